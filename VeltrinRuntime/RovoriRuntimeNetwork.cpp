// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

asio::awaitable<void> RovoriRuntime::startNetworkForCurrentMode() { co_return; }

bool RovoriRuntime::networkRequestRemainsAuthorized(const RuntimeMode&, RuntimeRole,
                                                    const StoredAuthorityTicket&) const {
    return false;
}

asio::awaitable<void> RovoriRuntime::startListener(RuntimeLinkConfiguration) { co_return; }

asio::awaitable<void> RovoriRuntime::startDialer(RuntimeLinkConfiguration) { co_return; }

std::optional<PeerID> RovoriRuntime::currentAuthoritativeRemotePeerID() const { return std::nullopt; }

bool RovoriRuntime::currentModeHasNetworkAuthority() const { return false; }

void RovoriRuntime::scheduleDialerReconnect() {}

asio::awaitable<void> RovoriRuntime::drainNetwork(double) { co_return; }

void RovoriRuntime::invalidateNetworkAuthorityAndCallbacks() {}

}  // namespace veltrin
