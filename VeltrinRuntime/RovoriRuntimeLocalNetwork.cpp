// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<void> RovoriRuntime::startLocalNetworkObserversIfNeeded() { co_return; }

asio::awaitable<void> RovoriRuntime::continueLocalNetworkSetup() { co_return; }

bool RovoriRuntime::localNetworkSetupNeedsRestart() const { return false; }

bool RovoriRuntime::shouldResumeAuthenticatedOnboardingNetwork() const { return false; }

}  // namespace veltrin
