#include "VeltrinRuntime/Input/HostInputControlEvidence.hpp"

#include <utility>

namespace veltrin {

HostInputControlEvidence::HostInputControlEvidence(
    std::uint64_t resourceGeneration, bool ledgerNeutral, bool quarantineNeutral, bool shouldDeferVoluntaryChange,
    std::optional<HostRouterAbort> routerAbort, std::int64_t callbackQueueCount, std::int64_t callbackQueueBytes,
    std::int64_t holdQueueCount, std::int64_t holdQueueBytes, bool tapActive, bool captureVerified,
    bool postPermission, bool secureInputInactive, bool hostUnlocked, std::optional<MotionRouteProof> motionProof)
    : resourceGeneration(resourceGeneration), ledgerNeutral(ledgerNeutral), quarantineNeutral(quarantineNeutral),
      shouldDeferVoluntaryChange(shouldDeferVoluntaryChange), routerAbort(std::move(routerAbort)),
      callbackQueueCount(callbackQueueCount), callbackQueueBytes(callbackQueueBytes), holdQueueCount(holdQueueCount),
      holdQueueBytes(holdQueueBytes), tapActive(tapActive), captureVerified(captureVerified),
      postPermission(postPermission), secureInputInactive(secureInputInactive), hostUnlocked(hostUnlocked),
      motionProof(std::move(motionProof)) {}

HostInputControlEvidence::HostInputControlEvidence(const HostRouterSafetyProjection& router, bool tapActive,
                                                   bool captureVerified, bool postPermission,
                                                   bool secureInputInactive, bool hostUnlocked,
                                                   std::optional<MotionRouteProof> motionProof)
    : HostInputControlEvidence(router.resourceGeneration, router.ledgerNeutral, router.quarantineNeutral,
                               router.shouldDeferVoluntaryChange, router.abort, router.callbackQueueCount,
                               router.callbackQueueBytes, router.holdQueueCount, router.holdQueueBytes, tapActive,
                               captureVerified, postPermission, secureInputInactive, hostUnlocked,
                               std::move(motionProof)) {}

}  // namespace veltrin
