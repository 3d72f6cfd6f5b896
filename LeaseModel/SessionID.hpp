#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// Opaque 32-byte identifier of a link session, and of an injector helper
// instance. Equal by bytes; no ordering. JSON: standard padded Base64 (44 characters).
class SessionID {
public:
    static constexpr std::size_t byteCount = 32;
    using Storage = std::array<std::uint8_t, byteCount>;

    // invalidSessionIDLength(count) unless exactly 32 bytes are given.
    static std::expected<SessionID, InputModelError> make(ByteView bytes);
    explicit SessionID(const Storage& bytes) : bytes_(bytes) {}

    const Storage& bytes() const { return bytes_; }
    ByteView view() const { return bytes_; }

    json::Json toJson() const;
    // Text that is not strict Base64 is a data error; a decoded length other than
    // 32 is invalidSessionIDLength(length).
    static std::expected<SessionID, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const SessionID&) const = default;

private:
    Storage bytes_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::SessionID> {
    std::size_t operator()(const veltrin::SessionID& id) const noexcept;
};
