#include "Platform/Netlink/OnLinkPrefixes.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace veltrin {

std::vector<Ipv6Prefix> readOnLinkPrefixes() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<Ipv6Prefix> prefixes;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET6) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        asio::ip::address_v6::bytes_type address{};
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, address.size());
        std::uint8_t mask[16];
        std::memcpy(mask, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask)->sin6_addr, sizeof mask);
        unsigned length = 0;
        for (const std::uint8_t byte : mask) length += static_cast<unsigned>(std::popcount(byte));
        Ipv6Prefix prefix(asio::ip::address_v6(address), length);
        if (std::ranges::find(prefixes, prefix) == prefixes.end()) prefixes.push_back(prefix);
    }
    ::freeifaddrs(list);
    return prefixes;
}

}  // namespace veltrin
