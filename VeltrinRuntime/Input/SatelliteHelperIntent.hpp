#pragma once

#include <cstdint>
#include <variant>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperOperationToken.hpp"

namespace veltrin {

// The control plane's orders to the satellite's injector helper.
struct SatelliteHelperIntent {
    // Install the lease fence in the helper until the lease expires.
    struct Arm {
        SatelliteHelperOperationToken token;
        LeaseFenceIdentity fence;
        ContinuousInstant expiresAt;
        bool operator==(const Arm&) const = default;
    };
    // Close the helper's session, releasing everything it holds down.
    struct Close {
        SatelliteHelperOperationToken token;
        bool operator==(const Close&) const = default;
    };

    using Value = std::variant<Arm, Close>;
    enum class Case : std::uint8_t { arm, close };

    Value value;

    static SatelliteHelperIntent arm(const SatelliteHelperOperationToken& token, const LeaseFenceIdentity& fence,
                                     ContinuousInstant expiresAt) {
        return {Arm{token, fence, expiresAt}};
    }
    static SatelliteHelperIntent close(const SatelliteHelperOperationToken& token) { return {Close{token}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    const SatelliteHelperOperationToken& token() const {
        return std::visit([](const auto& v) -> const SatelliteHelperOperationToken& { return v.token; }, value);
    }

    bool operator==(const SatelliteHelperIntent&) const = default;
};

}  // namespace veltrin
