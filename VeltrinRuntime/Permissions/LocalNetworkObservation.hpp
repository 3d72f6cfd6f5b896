#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "PeerLink/DiscoveredPeer.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"

namespace veltrin {

// One thing learnt about the local network, from the service browser, the path
// monitor, the link's connectivity or the user; folded into a LocalNetworkStatus.
class LocalNetworkObservation {
public:
    struct BrowserReady { std::vector<DiscoveredPeer> peers; bool operator==(const BrowserReady&) const = default; };
    struct PeersChanged { std::vector<DiscoveredPeer> peers; bool operator==(const PeersChanged&) const = default; };
    struct BrowserFailed { std::string message; bool operator==(const BrowserFailed&) const = default; };
    struct ConnectionFailed {
        NetworkConnectionFailure failure;
        bool operator==(const ConnectionFailed&) const = default;
    };
    struct AccessRequested { bool operator==(const AccessRequested&) const = default; };
    struct PolicyDenied { bool operator==(const PolicyDenied&) const = default; };
    struct ConnectionStarted { bool operator==(const ConnectionStarted&) const = default; };
    struct ConnectionReady { bool operator==(const ConnectionReady&) const = default; };
    struct PathUnavailable { bool operator==(const PathUnavailable&) const = default; };
    struct PathSatisfied { bool operator==(const PathSatisfied&) const = default; };

    using Value = std::variant<BrowserReady, PeersChanged, BrowserFailed, ConnectionFailed, AccessRequested,
                               PolicyDenied, ConnectionStarted, ConnectionReady, PathUnavailable, PathSatisfied>;
    enum class Case : std::uint8_t {
        browserReady, peersChanged, browserFailed, connectionFailed, accessRequested, policyDenied,
        connectionStarted, connectionReady, pathUnavailable, pathSatisfied,
    };

    Value value;

    static LocalNetworkObservation browserReady(std::vector<DiscoveredPeer> peers) {
        return {BrowserReady{std::move(peers)}};
    }
    static LocalNetworkObservation peersChanged(std::vector<DiscoveredPeer> peers) {
        return {PeersChanged{std::move(peers)}};
    }
    static LocalNetworkObservation browserFailed(std::string message) { return {BrowserFailed{std::move(message)}}; }
    static LocalNetworkObservation connectionFailed(NetworkConnectionFailure failure) {
        return {ConnectionFailed{std::move(failure)}};
    }
    static LocalNetworkObservation accessRequested() { return {AccessRequested{}}; }
    static LocalNetworkObservation policyDenied() { return {PolicyDenied{}}; }
    static LocalNetworkObservation connectionStarted() { return {ConnectionStarted{}}; }
    static LocalNetworkObservation connectionReady() { return {ConnectionReady{}}; }
    static LocalNetworkObservation pathUnavailable() { return {PathUnavailable{}}; }
    static LocalNetworkObservation pathSatisfied() { return {PathSatisfied{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The case name only: never the peers' names or a message.
    std::string_view description() const;

    bool operator==(const LocalNetworkObservation&) const = default;
};

}  // namespace veltrin
