#pragma once

#include <cstdint>
#include <optional>

#include "VeltrinRuntime/Input/HostRouterSafetyProjection.hpp"
#include "VeltrinRuntime/Input/MotionRouteProof.hpp"

namespace veltrin {

// The host's safety evidence for the input control plane: the router's projection, the
// event tap and capture, the posting permission, secure input, the screen lock and the
// motion lane's proof.
struct HostInputControlEvidence {
    std::uint64_t resourceGeneration = 0;
    bool ledgerNeutral = false;
    bool quarantineNeutral = false;
    bool shouldDeferVoluntaryChange = false;
    std::optional<HostRouterAbort> routerAbort;
    std::int64_t callbackQueueCount = 0;
    std::int64_t callbackQueueBytes = 0;
    std::int64_t holdQueueCount = 0;
    std::int64_t holdQueueBytes = 0;
    bool tapActive = false;
    bool captureVerified = false;
    bool postPermission = false;
    bool secureInputInactive = false;
    bool hostUnlocked = false;
    std::optional<MotionRouteProof> motionProof;

    HostInputControlEvidence() = default;
    HostInputControlEvidence(std::uint64_t resourceGeneration, bool ledgerNeutral, bool quarantineNeutral,
                             bool shouldDeferVoluntaryChange, std::optional<HostRouterAbort> routerAbort,
                             std::int64_t callbackQueueCount, std::int64_t callbackQueueBytes,
                             std::int64_t holdQueueCount, std::int64_t holdQueueBytes, bool tapActive,
                             bool captureVerified, bool postPermission, bool secureInputInactive, bool hostUnlocked,
                             std::optional<MotionRouteProof> motionProof);
    // The first nine fields from the router's projection (its abort becomes `routerAbort`).
    HostInputControlEvidence(const HostRouterSafetyProjection& router, bool tapActive, bool captureVerified,
                             bool postPermission, bool secureInputInactive, bool hostUnlocked,
                             std::optional<MotionRouteProof> motionProof);

    bool operator==(const HostInputControlEvidence&) const = default;
};

}  // namespace veltrin
