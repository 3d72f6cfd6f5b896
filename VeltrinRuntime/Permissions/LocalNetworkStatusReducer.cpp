#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"

#include <type_traits>

namespace veltrin {

namespace {

NetworkDiscoveryStatus discoveryOf(const std::vector<DiscoveredPeer>& peers) {
    return peers.empty() ? NetworkDiscoveryStatus::noPeers() : NetworkDiscoveryStatus::found(peers);
}

}  // namespace

void LocalNetworkStatusReducer::reduce(LocalNetworkStatus& status, const LocalNetworkObservation& observation) {
    using O = LocalNetworkObservation;
    using Privacy = NetworkPrivacyStatus;
    using Connectivity = NetworkConnectivityStatus;
    std::visit(
        [&status](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, O::BrowserReady>) {
                if (status.privacy != Privacy::notApplicable && status.privacy != Privacy::policyDenied) {
                    status.privacy = Privacy::noObservableRestriction;
                }
                status.discovery = discoveryOf(o.peers);
            } else if constexpr (std::is_same_v<T, O::PeersChanged>) {
                status.discovery = discoveryOf(o.peers);
            } else if constexpr (std::is_same_v<T, O::BrowserFailed>) {
                status.discovery = NetworkDiscoveryStatus::failed(o.message);
            } else if constexpr (std::is_same_v<T, O::ConnectionFailed>) {
                status.connectivity = Connectivity::notTested;
                status.lastConnectionFailure = o.failure;
            } else if constexpr (std::is_same_v<T, O::AccessRequested>) {
                if (status.privacy != Privacy::notApplicable) status.privacy = Privacy::checking;
                status.discovery = NetworkDiscoveryStatus::searching();
                status.connectivity = Connectivity::notTested;
                status.accessRequested = true;
                status.lastConnectionFailure.reset();
            } else if constexpr (std::is_same_v<T, O::PolicyDenied>) {
                status.privacy = Privacy::policyDenied;
            } else if constexpr (std::is_same_v<T, O::ConnectionStarted>) {
                status.connectivity = Connectivity::connecting;
                status.lastConnectionFailure.reset();
            } else if constexpr (std::is_same_v<T, O::ConnectionReady>) {
                status.connectivity = Connectivity::reachable;
                status.lastConnectionFailure.reset();
            } else if constexpr (std::is_same_v<T, O::PathUnavailable>) {
                status.connectivity = Connectivity::noRoute;
            } else if constexpr (std::is_same_v<T, O::PathSatisfied>) {
                if (status.connectivity == Connectivity::noRoute) status.connectivity = Connectivity::notTested;
            }
        },
        observation.value);
}

LocalNetworkStatus LocalNetworkStatusReducer::reducing(LocalNetworkStatus status,
                                                       const LocalNetworkObservation& observation) {
    reduce(status, observation);
    return status;
}

}  // namespace veltrin
