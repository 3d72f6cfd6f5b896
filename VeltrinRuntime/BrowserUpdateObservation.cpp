#include "VeltrinRuntime/BrowserUpdateObservation.hpp"

#include <string>
#include <utility>

namespace veltrin {

LocalNetworkObservation browserUpdateObservation(const DnsSdBrowserUpdate& update, const PeerID& localPeerID,
                                                 Locked<std::vector<DiscoveredPeer>>& lastPeers) {
    if (const auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&update.value)) {
        std::vector<DiscoveredPeer> others;
        others.reserve(peers->list.size());
        for (const DiscoveredPeer& peer : peers->list) {
            if (peer.hintedPeerID && *peer.hintedPeerID == localPeerID) continue;
            others.push_back(peer);
        }
        lastPeers.set(others);
        return LocalNetworkObservation::peersChanged(std::move(others));
    }
    if (const auto* failed = std::get_if<DnsSdBrowserUpdate::Failed>(&update.value)) {
        if (failed->error.isPolicyDenied()) return LocalNetworkObservation::policyDenied();
        std::string message = "Avahi falló (";
        message += rawValue(failed->error.domain);
        message += ' ';
        message += std::to_string(failed->error.code);
        message += ')';
        return LocalNetworkObservation::browserFailed(std::move(message));
    }
    return LocalNetworkObservation::browserReady(lastPeers.get());
}

}  // namespace veltrin
