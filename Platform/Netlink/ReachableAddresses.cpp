#include "Platform/Netlink/ReachableAddresses.hpp"

#include <cstring>
#include <map>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Platform/Netlink/NetworkPathTable.hpp"

namespace veltrin {

std::vector<std::string> readReachableAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    NetworkPathTable table;
    std::map<std::string, std::int32_t> links;  // by name, in the order the list gives them
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name) continue;
        const int family = entry->ifa_addr->sa_family;
        std::vector<std::uint8_t> bytes;
        if (family == AF_INET) {
            const auto& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            bytes.resize(sizeof address);
            std::memcpy(bytes.data(), &address, sizeof address);
        } else if (family == AF_INET6) {
            const auto& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            bytes.resize(sizeof address);
            std::memcpy(bytes.data(), &address, sizeof address);
        } else {
            continue;
        }
        const auto [link, added] = links.try_emplace(entry->ifa_name, static_cast<std::int32_t>(links.size() + 1));
        table.apply(RtnetlinkLinkChange{link->second, entry->ifa_flags, false});
        table.apply(RtnetlinkAddressChange{link->second, static_cast<std::uint8_t>(family), 0, std::move(bytes), false});
    }
    ::freeifaddrs(list);
    return table.reachableAddresses();
}

}  // namespace veltrin
