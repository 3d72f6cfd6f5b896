// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<void> RovoriRuntime::start() { co_return; }

asio::awaitable<void> RovoriRuntime::pause() { co_return; }

asio::awaitable<void> RovoriRuntime::resume() { co_return; }

asio::awaitable<bool> RovoriRuntime::enterMeasuringResets() { co_return false; }

void RovoriRuntime::suspendInputControlPlane(SafetyReason) {}

void RovoriRuntime::resumeInputControlPlane() {}

void RovoriRuntime::establishFreshResumeBoundary(double) {}

asio::awaitable<DeadlineOutcome> RovoriRuntime::waitForInputSettlement(double) {
    co_return DeadlineOutcome::completed;
}

asio::awaitable<void> RovoriRuntime::waitUntilInputSettled() { co_return; }

}  // namespace veltrin
