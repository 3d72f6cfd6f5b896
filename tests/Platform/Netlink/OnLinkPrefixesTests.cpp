#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Netlink/OnLinkPrefixes.hpp"

#include "Support/PrivateNetwork.hpp"

namespace veltrin {
namespace {

using test_support::inPrivateNetwork;
const auto run = test_support::runQuietly;

TEST(OnLinkPrefixes, AreThePrefixesOfTheIPv6AddressesOfLinksThatAreUp) {
    auto skipped = inPrivateNetwork([] {
        ASSERT_TRUE(run("ip link add vp0 type veth peer name vp0b"));
        ASSERT_TRUE(run("ip link set dev vp0 addrgenmode none"));
        ASSERT_TRUE(run("ip link set vp0b up && ip link set vp0 up"));
        ASSERT_TRUE(run("ip addr add fd00:64::1/64 dev vp0 nodad"));
        ASSERT_TRUE(run("ip addr add 2001:db8:5::7/48 dev vp0 nodad"));
        ASSERT_TRUE(run("ip addr add 192.0.2.1/24 dev vp0"));
        ASSERT_TRUE(run("ip link add vp1 type veth peer name vp1b && ip addr add fd00:99::1/64 dev vp1 nodad"));
        const auto prefixes = readOnLinkPrefixes();
        const auto has = [&](const char* text) { return std::ranges::find(prefixes, *Ipv6Prefix::parse(text)) != prefixes.end(); };
        EXPECT_TRUE(has("fd00:64::/64"));
        EXPECT_TRUE(has("2001:db8:5::/48"));
        EXPECT_FALSE(has("fd00:99::/64")) << "its link is down";
    });
    if (skipped) {
        if (std::getenv("CI") && ::geteuid() == 0) FAIL() << *skipped;
        GTEST_SKIP() << *skipped;
    }
}

}  // namespace
}  // namespace veltrin
