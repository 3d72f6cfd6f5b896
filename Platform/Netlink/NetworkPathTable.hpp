#pragma once

#include <cstdint>
#include <map>
#include <set>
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

private:
    using AddressKey = std::tuple<std::uint8_t, std::uint8_t, std::vector<std::uint8_t>>;  // family, prefix, bytes
    std::map<std::int32_t, std::uint32_t> linkFlags_;
    std::map<std::int32_t, std::set<AddressKey>> addresses_;
};

}  // namespace veltrin
