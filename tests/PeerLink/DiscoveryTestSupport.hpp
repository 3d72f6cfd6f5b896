#pragma once

#include <ostream>
#include <string>

#include "PeerLink/DnsSdBrowserUpdate.hpp"
#include "PeerLink/DiscoveredPeer.hpp"
#include "PeerLink/ServiceBrowsing.hpp"

namespace veltrin::testing_discovery {

inline ServiceEndpoint endpoint(const std::string& name, std::int32_t interfaceIndex = 2,
                                ServiceAddressFamily family = ServiceAddressFamily::ipv4,
                                std::string address = "192.0.2.10", std::uint16_t port = 50123) {
    return {name, "_veltrin-rovori._tcp", "local", interfaceIndex, family, "host.local", std::move(address), port};
}

inline DiscoveredPeer peer(const std::string& name, std::uint16_t port = 50123) {
    return {name, endpoint(name, 2, ServiceAddressFamily::ipv4, "192.0.2.10", port), std::nullopt};
}

inline ServiceBrowseResult result(const std::string& name, std::vector<std::string> txt = {},
                                  std::int32_t interfaceIndex = 2,
                                  ServiceAddressFamily family = ServiceAddressFamily::ipv4,
                                  std::string address = "192.0.2.10", std::uint16_t port = 50123) {
    return {endpoint(name, interfaceIndex, family, std::move(address), port), std::move(txt)};
}

}  // namespace veltrin::testing_discovery

namespace veltrin {

// Readable failures for the discovery values.
inline void PrintTo(const ServiceEndpoint& e, std::ostream* os) {
    *os << "{" << e.name << " " << e.type << " " << e.domain << " if" << e.interfaceIndex
        << (e.family == ServiceAddressFamily::ipv4 ? " ipv4 " : " ipv6 ") << e.hostName << " " << e.address << ":"
        << e.port << "}";
}

inline void PrintTo(const DiscoveredPeer& p, std::ostream* os) {
    *os << "{" << p.displayName << " ";
    PrintTo(p.endpoint, os);
    *os << " hint " << (p.hintedPeerID ? p.hintedPeerID->value() : "none") << "}";
}

inline void PrintTo(const DnsSdBrowserError& e, std::ostream* os) { *os << rawValue(e.domain) << " " << e.code; }

inline void PrintTo(const DnsSdBrowserUpdate& u, std::ostream* os) {
    if (auto* peers = std::get_if<DnsSdBrowserUpdate::Peers>(&u.value)) {
        *os << "peers[";
        for (const auto& p : peers->list) PrintTo(p, os);
        *os << "]";
    } else if (auto* failed = std::get_if<DnsSdBrowserUpdate::Failed>(&u.value)) {
        *os << "failed(";
        PrintTo(failed->error, os);
        *os << ")";
    } else {
        *os << "ready";
    }
}

}  // namespace veltrin
