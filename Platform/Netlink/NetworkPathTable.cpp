#include "Platform/Netlink/NetworkPathTable.hpp"

#include <optional>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

namespace veltrin {

void NetworkPathTable::apply(const RtnetlinkLinkChange& change) {
    if (change.removed) {
        linkFlags_.erase(change.index);
        addresses_.erase(change.index);
    } else {
        linkFlags_[change.index] = change.flags;
    }
}

void NetworkPathTable::apply(const RtnetlinkAddressChange& change) {
    AddressKey key{change.family, change.prefixLength, change.address};
    if (change.removed) {
        auto found = addresses_.find(change.index);
        if (found == addresses_.end()) return;
        found->second.erase(key);
        if (found->second.empty()) addresses_.erase(found);
    } else {
        addresses_[change.index].insert(std::move(key));
    }
}

void NetworkPathTable::clear() {
    linkFlags_.clear();
    addresses_.clear();
}

namespace {

bool usableLink(std::uint32_t flags) {
    constexpr std::uint32_t upRunning = IFF_UP | IFF_RUNNING;
    return (flags & upRunning) == upRunning && (flags & IFF_LOOPBACK) == 0;
}

std::optional<std::string> addressText(std::uint8_t family, const std::vector<std::uint8_t>& bytes) {
    const int af = family == AF_INET ? AF_INET : AF_INET6;
    if (bytes.size() != (af == AF_INET ? 4U : 16U)) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(af, bytes.data(), text, sizeof text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

LocalPathState NetworkPathTable::state() const {
    for (const auto& [index, flags] : linkFlags_) {
        if (usableLink(flags) && addresses_.contains(index)) return LocalPathState::satisfied;
    }
    return LocalPathState::unsatisfied;
}

std::vector<std::string> NetworkPathTable::reachableAddresses() const {
    std::vector<std::string> out;
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        for (const auto& [index, flags] : linkFlags_) {
            const auto held = addresses_.find(index);
            if (!usableLink(flags) || held == addresses_.end()) continue;
            for (const auto& [keyFamily, prefix, bytes] : held->second) {
                if (keyFamily != family) continue;
                const bool linkLocalV6 = family == AF_INET6 && bytes.size() == 16 && bytes[0] == 0xfe &&
                                         (bytes[1] & 0xc0) == 0x80;
                if (linkLocalV6) continue;
                if (auto text = addressText(family, bytes)) out.push_back(std::move(*text));
            }
        }
    }
    return out;
}

}  // namespace veltrin
