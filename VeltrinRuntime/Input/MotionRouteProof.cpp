#include "VeltrinRuntime/Input/MotionRouteProof.hpp"

namespace veltrin {

std::expected<MotionRouteProof, HostRoutePermitError> MotionRouteProof::make(SessionID sessionID,
                                                                             std::uint64_t offerSequence,
                                                                             std::uint64_t creditSequence,
                                                                             std::uint64_t probeSequence,
                                                                             ContinuousInstant expiresAtContinuous,
                                                                             std::uint64_t resourceGeneration) {
    if (offerSequence == 0 || creditSequence == 0 || probeSequence == 0) {
        return std::unexpected(HostRoutePermitError::zeroSequence);
    }
    if (resourceGeneration == 0) return std::unexpected(HostRoutePermitError::zeroResourceGeneration);
    return MotionRouteProof(sessionID, offerSequence, creditSequence, probeSequence, expiresAtContinuous,
                            resourceGeneration);
}

}  // namespace veltrin
