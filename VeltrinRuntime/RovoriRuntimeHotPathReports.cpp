// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::handleInputHotPathFailure(const RuntimeInputHotPathFailure&) {}

void RovoriRuntime::handleHostRenewalDrained(const SessionID&, const LeaseFenceIdentity&, std::uint64_t) {}

void RovoriRuntime::handleHostRouterProjection(const SessionID&, const HostRouterSafetyProjection&) {}

void RovoriRuntime::handleMotionLaneStatus(const MotionLaneStatus&, ContinuousInstant) {}

}  // namespace veltrin
