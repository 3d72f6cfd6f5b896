#pragma once

#include <optional>
#include <vector>

#include "PeerLink/DnsSdBrowserUpdate.hpp"
#include "PeerLink/DiscoveredPeer.hpp"
#include "PeerLink/PeerID.hpp"
#include "VeltrinRuntime/Locked.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkObservation.hpp"

namespace veltrin {

// What one report of the service browser tells the runtime about the local network. Runs on
// the browser's queue. `lastPeers` is the browser's own box of the last peers it reported:
// a peers update stores the list without this computer's own service (a peer whose hinted
// identity is `localPeerID`; one without a hint stays), `ready` reports that list. A refused
// bus policy is `policyDenied`; any other failure is `browserFailed` with the text
// "Avahi falló (" + the domain word + a space + the code in decimal + ")". Service names and
// hints come from any host on the network: a hint only filters, it authenticates nothing.
LocalNetworkObservation browserUpdateObservation(const DnsSdBrowserUpdate& update, const PeerID& localPeerID,
                                                 Locked<std::vector<DiscoveredPeer>>& lastPeers);

}  // namespace veltrin
