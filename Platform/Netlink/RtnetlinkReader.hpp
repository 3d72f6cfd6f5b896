#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace veltrin {

// What one routing-socket message says about the machine's links and addresses.
struct RtnetlinkLinkChange {
    std::int32_t index = 0;
    std::uint32_t flags = 0;  // IFF_… of the link
    bool removed = false;
    bool operator==(const RtnetlinkLinkChange&) const = default;
};

struct RtnetlinkAddressChange {
    std::int32_t index = 0;
    std::uint8_t family = 0;  // AF_INET or AF_INET6
    std::uint8_t prefixLength = 0;
    std::vector<std::uint8_t> address;  // 4 or 16 bytes
    bool removed = false;
    bool operator==(const RtnetlinkAddressChange&) const = default;
};

// The end of a dump, or the kernel's answer to a request (errorCode 0: acknowledged).
struct RtnetlinkDumpDone {
    std::uint32_t sequence = 0;
    bool interrupted = false;  // the tables changed during the dump: it may be incomplete
    bool operator==(const RtnetlinkDumpDone&) const = default;
};

struct RtnetlinkError {
    std::uint32_t sequence = 0;
    std::int32_t errorCode = 0;  // a negative errno
    bool operator==(const RtnetlinkError&) const = default;
};

using RtnetlinkMessage = std::variant<RtnetlinkLinkChange, RtnetlinkAddressChange, RtnetlinkDumpDone, RtnetlinkError>;

// Reads the messages of one datagram from a NETLINK_ROUTE socket. Every length and
// attribute is checked against what is left of the datagram: a message whose header does
// not fit ends the walk, a message too short for its kind or an attribute that overruns
// its message is skipped, and messages of other kinds are ignored. Only link and address
// messages of IPv4 and IPv6 are read.
std::vector<RtnetlinkMessage> readRtnetlinkMessages(std::span<const std::uint8_t> datagram);

}  // namespace veltrin
