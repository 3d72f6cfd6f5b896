#pragma once

#include <string>

#include "ZuvidaZori/DiscoveredPeer.hpp"
#include "ZuvidaZori/ServiceBrowsing.hpp"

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
