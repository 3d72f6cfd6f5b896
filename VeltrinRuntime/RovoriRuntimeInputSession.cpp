// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::handleInputSessionContext(const LinkSessionContext&, std::uint64_t) {}

void RovoriRuntime::handleInputControl(const ControlMessage&, ContinuousInstant, std::uint64_t) {}

bool RovoriRuntime::inputSessionIsStructurallyEligible(const LinkSessionContext&, std::uint64_t) const {
    return false;
}

bool RovoriRuntime::inputSessionIsEligible(const LinkSessionContext&, std::uint64_t) const { return false; }

bool RovoriRuntime::inputControlIsEnabled() const { return false; }

void RovoriRuntime::stagePendingInputSession(const LinkSessionContext&, std::uint64_t) {}

void RovoriRuntime::activatePendingInputSessionIfEligible() {}

void RovoriRuntime::startInputSession(const LinkSessionContext&, std::uint64_t) {}

void RovoriRuntime::scheduleInputTickIfNeeded(std::uint64_t, std::uint64_t) {}

void RovoriRuntime::inputTick(std::uint64_t, std::uint64_t) {}

void RovoriRuntime::closeInputControlPlane(SafetyReason) {}

void RovoriRuntime::resetInputControlToHost(bool, bool) {}

}  // namespace veltrin
