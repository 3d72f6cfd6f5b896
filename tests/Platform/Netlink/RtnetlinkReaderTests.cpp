#include "Platform/Netlink/RtnetlinkReader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include "Platform/Netlink/NetworkPathTable.hpp"

namespace veltrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
void put(Bytes& bytes, const T& value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

void pad(Bytes& bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}

Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

Bytes attribute(std::uint16_t type, const Bytes& data, std::uint16_t claimedLength = 0) {
    Bytes bytes;
    put(bytes, rtattr{static_cast<unsigned short>(claimedLength ? claimedLength : sizeof(rtattr) + data.size()), type});
    bytes.insert(bytes.end(), data.begin(), data.end());
    pad(bytes);
    return bytes;
}

Bytes message(std::uint16_t type, const Bytes& payload, std::uint32_t sequence = 0, std::uint16_t flags = 0) {
    Bytes bytes;
    put(bytes, nlmsghdr{static_cast<std::uint32_t>(sizeof(nlmsghdr) + payload.size()), type, flags, sequence, 0});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    pad(bytes);
    return bytes;
}

Bytes link(std::uint16_t type, int index, unsigned flags) {
    Bytes payload;
    ifinfomsg info{};
    info.ifi_family = AF_UNSPEC;
    info.ifi_index = index;
    info.ifi_flags = flags;
    put(payload, info);
    payload += attribute(IFLA_IFNAME, {'d', '0', 0});
    return message(type, payload);
}

Bytes addressPayload(std::uint8_t family, int index, const Bytes& attributes) {
    Bytes payload;
    ifaddrmsg info{};
    info.ifa_family = family;
    info.ifa_prefixlen = family == AF_INET ? 24 : 64;
    info.ifa_index = static_cast<unsigned>(index);
    put(payload, info);
    payload += attributes;
    return payload;
}

const Bytes v4{192, 0, 2, 1};
const Bytes v4Peer{192, 0, 2, 9};
const Bytes v6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(RtnetlinkReader, ReadsLinksAddressesDoneAndErrors) {
    Bytes datagram = link(RTM_NEWLINK, 2, IFF_UP | IFF_RUNNING);
    datagram += link(RTM_DELLINK, 3, 0);
    // On a point-to-point link IFA_LOCAL is our own address, IFA_ADDRESS the peer's.
    datagram += message(RTM_NEWADDR, addressPayload(AF_INET, 2, attribute(IFA_ADDRESS, v4Peer) + attribute(IFA_LOCAL, v4)));
    datagram += message(RTM_DELADDR, addressPayload(AF_INET6, 2, attribute(IFA_ADDRESS, v6)));
    datagram += message(NLMSG_DONE, Bytes(4, 0), 7, NLM_F_MULTI | NLM_F_DUMP_INTR);
    Bytes errorPayload;
    put(errorPayload, std::int32_t{-EBUSY});
    datagram += message(NLMSG_ERROR, errorPayload, 8);

    const std::vector<RtnetlinkMessage> expected{
        RtnetlinkLinkChange{2, IFF_UP | IFF_RUNNING, false},
        RtnetlinkLinkChange{3, 0, true},
        RtnetlinkAddressChange{2, AF_INET, 24, v4, false},
        RtnetlinkAddressChange{2, AF_INET6, 64, v6, true},
        RtnetlinkDumpDone{7, true},
        RtnetlinkError{8, -EBUSY},
    };
    EXPECT_EQ(readRtnetlinkMessages(datagram), expected);
}

TEST(RtnetlinkReader, BoundsEveryLengthAndSkipsWhatItCannotRead) {
    const Bytes good = link(RTM_NEWLINK, 2, IFF_UP);
    const RtnetlinkMessage goodLink = RtnetlinkLinkChange{2, IFF_UP, false};
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<RtnetlinkMessage> expected;
    };
    Bytes overlong = good;
    reinterpret_cast<nlmsghdr*>(overlong.data())->nlmsg_len = 4096;  // claims more than there is
    Bytes tiny = good;
    reinterpret_cast<nlmsghdr*>(tiny.data())->nlmsg_len = 3;  // shorter than its own header
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"header cut", Bytes(good.begin(), good.begin() + 10), {}},
        {"message overruns the datagram", overlong + good, {}},
        {"length below the header", tiny + good, {}},
        {"link body cut", message(RTM_NEWLINK, Bytes(8, 0)) + good, {goodLink}},
        {"unknown type", message(RTM_NEWROUTE, Bytes(12, 0)) + good, {goodLink}},
        {"attribute overruns its message",
         message(RTM_NEWADDR, addressPayload(AF_INET, 2, attribute(IFA_ADDRESS, v4, 200))) + good, {goodLink}},
        {"attribute length below its header",
         message(RTM_NEWADDR, addressPayload(AF_INET, 2, attribute(IFA_ADDRESS, v4, 2))) + good, {goodLink}},
        {"address of the wrong size",
         message(RTM_NEWADDR, addressPayload(AF_INET, 2, attribute(IFA_ADDRESS, v6))) + good, {goodLink}},
        {"address family other than IP",
         message(RTM_NEWADDR, addressPayload(AF_PACKET, 2, attribute(IFA_ADDRESS, v4))) + good, {goodLink}},
        {"address without address", message(RTM_NEWADDR, addressPayload(AF_INET, 2, {})) + good, {goodLink}},
        {"error without code", message(NLMSG_ERROR, {}) + good, {goodLink}},
    };
    for (const auto& c : cases) EXPECT_EQ(readRtnetlinkMessages(c.datagram), c.expected) << c.name;
}

TEST(NetworkPathTable, SatisfiedOnlyByAnUpRunningLinkOtherThanLoopbackWithAnAddress) {
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    NetworkPathTable table;
    EXPECT_EQ(table.state(), LocalPathState::unsatisfied);
    table.apply(RtnetlinkLinkChange{1, upRunning | IFF_LOOPBACK, false});
    table.apply(RtnetlinkAddressChange{1, AF_INET, 8, {127, 0, 0, 1}, false});
    EXPECT_EQ(table.state(), LocalPathState::unsatisfied);
    table.apply(RtnetlinkLinkChange{2, IFF_UP, false});
    table.apply(RtnetlinkAddressChange{2, AF_INET6, 64, v6, false});
    EXPECT_EQ(table.state(), LocalPathState::unsatisfied);  // no carrier
    table.apply(RtnetlinkLinkChange{2, upRunning, false});
    EXPECT_EQ(table.state(), LocalPathState::satisfied);  // a link-local address counts
    table.apply(RtnetlinkAddressChange{2, AF_INET, 24, v4, false});
    table.apply(RtnetlinkAddressChange{2, AF_INET6, 64, v6, true});
    EXPECT_EQ(table.state(), LocalPathState::satisfied);
    table.apply(RtnetlinkAddressChange{2, AF_INET, 25, v4, true});  // not the one it holds
    EXPECT_EQ(table.state(), LocalPathState::satisfied);
    table.apply(RtnetlinkAddressChange{2, AF_INET, 24, v4, true});
    EXPECT_EQ(table.state(), LocalPathState::unsatisfied);
    table.apply(RtnetlinkAddressChange{2, AF_INET, 24, v4, false});
    table.apply(RtnetlinkLinkChange{2, upRunning, true});
    EXPECT_EQ(table.state(), LocalPathState::unsatisfied);
    // A link that comes back under the same index brings none of its old addresses.
    table.apply(RtnetlinkLinkChange{2, upRunning, false});
    EXPECT_EQ(table.state(), LocalPathState::unsatisfied);
}

TEST(NetworkPathTable, ReachableAddressesAreThoseOfUsableLinksIPv4First) {
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    const Bytes global6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    const Bytes linkLocal6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
    const Bytes uniqueLocal6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    NetworkPathTable table;
    EXPECT_TRUE(table.reachableAddresses().empty());
    table.apply(RtnetlinkLinkChange{1, upRunning | IFF_LOOPBACK, false});
    table.apply(RtnetlinkAddressChange{1, AF_INET, 8, {127, 0, 0, 1}, false});
    table.apply(RtnetlinkLinkChange{2, upRunning, false});
    table.apply(RtnetlinkAddressChange{2, AF_INET6, 64, linkLocal6, false});
    EXPECT_TRUE(table.reachableAddresses().empty());  // loopback, and a link-local IPv6 only
    table.apply(RtnetlinkAddressChange{2, AF_INET6, 64, global6, false});
    table.apply(RtnetlinkAddressChange{2, AF_INET, 24, {192, 168, 1, 20}, false});
    table.apply(RtnetlinkLinkChange{3, IFF_UP, false});  // no carrier
    table.apply(RtnetlinkAddressChange{3, AF_INET, 24, {10, 0, 0, 5}, false});
    table.apply(RtnetlinkLinkChange{4, upRunning, false});
    table.apply(RtnetlinkAddressChange{4, AF_INET, 16, {169, 254, 7, 9}, false});
    table.apply(RtnetlinkAddressChange{4, AF_INET6, 64, uniqueLocal6, false});
    EXPECT_EQ(table.reachableAddresses(),
              (std::vector<std::string>{"192.168.1.20", "169.254.7.9", "2001:db8::10", "fd00::1"}));
    table.apply(RtnetlinkLinkChange{3, upRunning, false});
    table.apply(RtnetlinkLinkChange{4, upRunning, true});
    EXPECT_EQ(table.reachableAddresses(), (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "2001:db8::10"}));
}

}  // namespace
}  // namespace veltrin
