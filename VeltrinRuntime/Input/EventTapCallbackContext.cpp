#include "VeltrinRuntime/Input/EventTapCallbackContext.hpp"

namespace veltrin {

namespace {

bool isCapturedType(std::uint32_t type) {
    namespace t = captured_event_type;
    switch (type) {
        case t::keyDown: case t::keyUp: case t::flagsChanged:
        case t::leftMouseDown: case t::leftMouseUp: case t::rightMouseDown: case t::rightMouseUp:
        case t::otherMouseDown: case t::otherMouseUp:
        case t::mouseMoved: case t::leftMouseDragged: case t::rightMouseDragged: case t::otherMouseDragged:
        case t::scrollWheel:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool EventTapCallbackContext::shouldPassLocal(const CapturedEventRecord& event, const std::function<void()>& rearm) {
    const bool active = operatingMode == EventTapOperatingMode::activeControl;
    {
        std::unique_lock guard(fence->lock, std::try_to_lock);
        if (!guard.owns_lock()) return !active;
        if (!fence->active) return true;
    }
    if (event.type == captured_event_type::tapDisabledByTimeout ||
        event.type == captured_event_type::tapDisabledByUserInput) {
        if (active) {
            consumeOnlyGuard.store(true);
            emergency(event.type == captured_event_type::tapDisabledByTimeout
                          ? EventTapEmergencyReason::disabledByTimeout
                          : EventTapEmergencyReason::disabledByUserInput);
        }
        if (rearm) rearm();
        return true;
    }
    if (consumeOnlyGuard.load()) return false;

    const auto decoded = codec.decode(event, clock.now());
    if (!decoded) {
        if (!isCapturedType(event.type) || !active) return true;
        consumeOnlyGuard.store(true);
        emergency(EventTapEmergencyReason::malformedCapturedEvent);
        return false;
    }
    const CapturedInputEvent& captured = *decoded;
    if (captured.origin == CapturedInputOrigin::otherSynthetic) return true;
    if (!active) {
        if (captured.origin == CapturedInputOrigin::veltrinPrivateProbe) {
            if (privateProbeConsumed) privateProbeConsumed(captured);
            return false;
        }
        return true;
    }
    return decide(captured).kind() == HostInputRouteDecision::Case::passLocal;
}

void EventTapCallbackContext::rearm() {
    std::function<void()> operation;
    {
        std::unique_lock guard(rearmLock, std::try_to_lock);
        if (!guard.owns_lock()) return;
        operation = liveRearm;
    }
    if (operation) operation();
}

void EventTapCallbackContext::setLiveRearm(std::function<void()> operation) {
    std::lock_guard guard(rearmLock);
    liveRearm = std::move(operation);
}

void EventTapCallbackContext::holdDevices(bool hold, HoldAnswer answer) {
    HoldOperation operation;
    {
        std::lock_guard guard(rearmLock);
        operation = liveHold;
    }
    if (!answer) answer = [](bool) {};
    if (!operation) return answer(!hold);
    operation(hold, std::move(answer));
}

void EventTapCallbackContext::setLiveHold(HoldOperation operation) {
    std::lock_guard guard(rearmLock);
    liveHold = std::move(operation);
}

void EventTapCallbackContext::postInputOwedHome() {
    std::function<void()> operation;
    {
        std::lock_guard guard(rearmLock);
        operation = livePostHome;
    }
    if (operation) operation();
}

void EventTapCallbackContext::setLivePostHome(std::function<void()> operation) {
    std::lock_guard guard(rearmLock);
    livePostHome = std::move(operation);
}

bool veltrinInputTapCallback(EventTapCallbackContext* context, const CapturedEventRecord& event) {
    if (context == nullptr) return true;
    return context->shouldPassLocal(event, [context] { context->rearm(); });
}

}  // namespace veltrin
