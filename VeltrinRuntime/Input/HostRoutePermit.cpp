#include "VeltrinRuntime/Input/HostRoutePermit.hpp"

namespace veltrin {

std::expected<HostRoutePermit, HostRoutePermitError> HostRoutePermit::make(LeaseFenceIdentity fence,
                                                                           ContinuousInstant expiresAtContinuous,
                                                                           HostRouteAuthorityState authorityState,
                                                                           MotionRouteProof motionProof,
                                                                           std::uint64_t resourceGeneration) {
    if (resourceGeneration == 0) return std::unexpected(HostRoutePermitError::zeroResourceGeneration);
    if (!(fence.sessionID == motionProof.sessionID())) return std::unexpected(HostRoutePermitError::sessionMismatch);
    if (authorityState != HostRouteAuthorityState::quarantineReturn &&
        motionProof.expiresAtContinuous() < expiresAtContinuous) {
        return std::unexpected(HostRoutePermitError::deadlineExceedsMotionProof);
    }
    return HostRoutePermit(fence, expiresAtContinuous, authorityState, motionProof, resourceGeneration);
}

bool HostRoutePermit::isValid(ContinuousInstant at) const {
    return at < expiresAtContinuous_ && at < motionProof_.expiresAtContinuous();
}

}  // namespace veltrin
