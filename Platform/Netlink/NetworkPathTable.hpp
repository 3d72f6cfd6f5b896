#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Netlink/RtnetlinkReader.hpp"
#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"

namespace veltrin {

// The machine's links and addresses as routing-socket messages tell them, and the path
// state they give: satisfied when a link other than loopback is up and running with an
// address (a link-local one counts), unsatisfied when there is none.
class NetworkPathTable {
public:
    void apply(const RtnetlinkLinkChange& change);
    void apply(const RtnetlinkAddressChange& change);
    void clear();

    LocalPathState state() const;
    // What another computer can type to reach this one: the addresses of the links `state`
    // counts, IPv4 before IPv6, in their usual text form. IPv6 link-local ones are left out:
    // typing one needs the link's name as well.
    std::vector<std::string> reachableAddresses() const;

private:
    using AddressKey = std::tuple<std::uint8_t, std::uint8_t, std::vector<std::uint8_t>>;  // family, prefix, bytes
    std::map<std::int32_t, std::uint32_t> linkFlags_;
    std::map<std::int32_t, std::set<AddressKey>> addresses_;
};

}  // namespace veltrin
