#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "PeerLink/DiscoveredPeer.hpp"

namespace veltrin {

// Whether a local-network privacy protection let the application through.
enum class NetworkPrivacyStatus : std::uint8_t {
    notApplicable,            // the system has no such protection (always so on Linux)
    unknown,
    checking,
    policyDenied,
    noObservableRestriction,
};
std::string_view description(NetworkPrivacyStatus status);

// Whether a link connection got through.
enum class NetworkConnectivityStatus : std::uint8_t { notTested, connecting, reachable, noRoute };
std::string_view description(NetworkConnectivityStatus status);

// Why the last link connection failed.
class NetworkConnectionFailure {
public:
    struct Other { std::string message; bool operator==(const Other&) const = default; };
    struct TimedOut { bool operator==(const TimedOut&) const = default; };
    struct Refused { bool operator==(const Refused&) const = default; };

    using Value = std::variant<Other, TimedOut, Refused>;
    enum class Case : std::uint8_t { other, timedOut, refused };

    Value value;

    static NetworkConnectionFailure other(std::string message) { return {Other{std::move(message)}}; }
    static NetworkConnectionFailure timedOut() { return {TimedOut{}}; }
    static NetworkConnectionFailure refused() { return {Refused{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const NetworkConnectionFailure&) const = default;
};

// What service discovery has found.
class NetworkDiscoveryStatus {
public:
    struct Found { std::vector<DiscoveredPeer> peers; bool operator==(const Found&) const = default; };
    struct Failed { std::string message; bool operator==(const Failed&) const = default; };
    struct Searching { bool operator==(const Searching&) const = default; };
    struct NoPeers { bool operator==(const NoPeers&) const = default; };

    using Value = std::variant<Found, Failed, Searching, NoPeers>;
    enum class Case : std::uint8_t { found, failed, searching, noPeers };

    Value value;

    static NetworkDiscoveryStatus found(std::vector<DiscoveredPeer> peers) { return {Found{std::move(peers)}}; }
    static NetworkDiscoveryStatus failed(std::string message) { return {Failed{std::move(message)}}; }
    static NetworkDiscoveryStatus searching() { return {Searching{}}; }
    static NetworkDiscoveryStatus noPeers() { return {NoPeers{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const NetworkDiscoveryStatus&) const = default;
};

// Why the two computers can or cannot see each other on the local network. Changed
// only by LocalNetworkStatusReducer.
struct LocalNetworkStatus {
    NetworkPrivacyStatus privacy = NetworkPrivacyStatus::notApplicable;
    NetworkDiscoveryStatus discovery = NetworkDiscoveryStatus::searching();
    NetworkConnectivityStatus connectivity = NetworkConnectivityStatus::notTested;
    // The user asked for local-network access to be set up.
    bool accessRequested = false;
    std::optional<NetworkConnectionFailure> lastConnectionFailure;

    // Searching, not tested, nothing requested, no failure; privacy unknown where a
    // local-network protection applies, else notApplicable.
    static LocalNetworkStatus initial(bool localNetworkProtectionApplies);
    // Linux has no local-network privacy protection: initial(false).
    static LocalNetworkStatus initial() { return initial(false); }

    bool operator==(const LocalNetworkStatus&) const = default;
};

}  // namespace veltrin
