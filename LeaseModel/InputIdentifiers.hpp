#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ModelJson.hpp"

namespace veltrin {

// An unsigned 64-bit identifier that is never zero. Its JSON form is the bare
// raw value; reading 0 fails with zeroIdentifier. Each instantiation is its own
// type (EpochID, LeaseGeneration, ...), equal, hashed and ordered by raw value.
template <typename Tag>
class NonZeroInputIdentifier {
public:
    static std::expected<NonZeroInputIdentifier, InputModelError> make(std::uint64_t rawValue) {
        if (rawValue == 0) return std::unexpected(InputModelError::zeroIdentifier());
        return NonZeroInputIdentifier(rawValue);
    }

    std::uint64_t rawValue() const { return rawValue_; }

    // The next identifier; identifierOverflow at the largest value (never wraps).
    std::expected<NonZeroInputIdentifier, InputModelError> incremented() const {
        if (rawValue_ == std::numeric_limits<std::uint64_t>::max()) {
            return std::unexpected(InputModelError::identifierOverflow());
        }
        return NonZeroInputIdentifier(rawValue_ + 1);
    }

    json::Json toJson() const { return rawValue_; }
    static std::expected<NonZeroInputIdentifier, ModelJsonError> fromJson(const json::Json& value) {
        auto raw = model_json::readUInt64(value, "identifier");
        if (!raw) return std::unexpected(raw.error());
        auto made = make(*raw);
        if (!made) return std::unexpected(ModelJsonError(made.error()));
        return *made;
    }

    auto operator<=>(const NonZeroInputIdentifier&) const = default;

private:
    explicit NonZeroInputIdentifier(std::uint64_t rawValue) : rawValue_(rawValue) {}
    std::uint64_t rawValue_;
};

using EpochID = NonZeroInputIdentifier<struct EpochIDTag>;
using LeaseGeneration = NonZeroInputIdentifier<struct LeaseGenerationTag>;
using ReliableSequence = NonZeroInputIdentifier<struct ReliableSequenceTag>;
using ReadinessSequence = NonZeroInputIdentifier<struct ReadinessSequenceTag>;

// Version of the held-input state; 0 is a valid version.
class InputStateVersion {
public:
    explicit InputStateVersion(std::uint64_t rawValue = 0) : rawValue_(rawValue) {}

    std::uint64_t rawValue() const { return rawValue_; }
    // The next version; identifierOverflow at the largest value.
    std::expected<InputStateVersion, InputModelError> incremented() const;

    json::Json toJson() const { return rawValue_; }
    static std::expected<InputStateVersion, ModelJsonError> fromJson(const json::Json& value);

    auto operator<=>(const InputStateVersion&) const = default;

private:
    std::uint64_t rawValue_;
};

}  // namespace veltrin

template <typename Tag>
struct std::hash<veltrin::NonZeroInputIdentifier<Tag>> {
    std::size_t operator()(const veltrin::NonZeroInputIdentifier<Tag>& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.rawValue());
    }
};

template <>
struct std::hash<veltrin::InputStateVersion> {
    std::size_t operator()(const veltrin::InputStateVersion& v) const noexcept {
        return std::hash<std::uint64_t>{}(v.rawValue());
    }
};
