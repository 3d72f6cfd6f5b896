#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PeerLink/PeerID.hpp"

namespace veltrin {

enum class ServiceAddressFamily : std::uint8_t { ipv4, ipv6 };

// A found DNS-SD service as the browser resolved it: the service's identity
// (instance name, type, domain, the interface and family it was found on) and
// where to connect (host name, numeric address and port). The dialer connects to
// `address`:`port`; an IPv6 link-local address needs `interfaceIndex` as its scope.
struct ServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    std::int32_t interfaceIndex = 0;
    ServiceAddressFamily family = ServiceAddressFamily::ipv4;
    std::string hostName;
    std::string address;
    std::uint16_t port = 0;

    bool operator==(const ServiceEndpoint&) const = default;
};

// One found service. `displayName` is the instance name exactly as advertised by
// some host on the network: plain text, never to be read as markup. The hinted
// identity is only a hint; the handshake authenticates the real one.
struct DiscoveredPeer {
    std::string displayName;
    ServiceEndpoint endpoint;
    std::optional<PeerID> hintedPeerID;

    bool operator==(const DiscoveredPeer&) const = default;
};

}  // namespace veltrin
