#include "Platform/Netlink/NetworkPathTable.hpp"

#include <net/if.h>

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

LocalPathState NetworkPathTable::state() const {
    constexpr std::uint32_t usable = IFF_UP | IFF_RUNNING;
    for (const auto& [index, flags] : linkFlags_) {
        if ((flags & usable) != usable || (flags & IFF_LOOPBACK) != 0) continue;
        if (addresses_.contains(index)) return LocalPathState::satisfied;
    }
    return LocalPathState::unsatisfied;
}

}  // namespace veltrin
