#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperOperationToken.hpp"

namespace veltrin {

// What became of a SatelliteHelperIntent, reported back by the runtime.
struct SatelliteHelperCompletion {
    struct Armed {
        SatelliteHelperOperationToken token;
        LeaseFenceIdentity fence;
        ContinuousInstant expiresAt;
        bool operator==(const Armed&) const = default;
    };
    struct Closed {
        SatelliteHelperOperationToken token;
        CleanupResult cleanup;
        // The highest reliable sequence of the token's epoch the helper posted, when that is known.
        std::optional<ReliableSequence> lastPosted = std::nullopt;
        bool operator==(const Closed&) const = default;
    };
    struct Failed {
        SatelliteHelperOperationToken token;
        bool operator==(const Failed&) const = default;
    };

    using Value = std::variant<Armed, Closed, Failed>;
    enum class Case : std::uint8_t { armed, closed, failed };

    Value value;

    static SatelliteHelperCompletion armed(const SatelliteHelperOperationToken& token, const LeaseFenceIdentity& fence,
                                           ContinuousInstant expiresAt) {
        return {Armed{token, fence, expiresAt}};
    }
    static SatelliteHelperCompletion closed(const SatelliteHelperOperationToken& token, CleanupResult cleanup,
                                            std::optional<ReliableSequence> lastPosted = std::nullopt) {
        return {Closed{token, cleanup, lastPosted}};
    }
    static SatelliteHelperCompletion failed(const SatelliteHelperOperationToken& token) { return {Failed{token}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    const SatelliteHelperOperationToken& token() const {
        return std::visit([](const auto& v) -> const SatelliteHelperOperationToken& { return v.token; }, value);
    }

    bool operator==(const SatelliteHelperCompletion&) const = default;
};

}  // namespace veltrin
