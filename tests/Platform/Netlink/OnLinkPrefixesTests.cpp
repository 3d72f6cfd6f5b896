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

namespace veltrin {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `body` on a thread of its own in a network namespace of its own; nothing when that is
// not possible, saying why.
std::optional<std::string> inPrivateNetwork(const std::function<void()>& body) {
    std::optional<std::string> skipped;
    std::thread thread([&] {
        if (::geteuid() != 0) {
            skipped = "needs root for a network namespace of its own";
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        if (!run("ip link add vp0 type veth peer name vp0b")) {
            skipped = "cannot make a veth pair here (ip, the veth module)";
            return;
        }
        body();
    });
    thread.join();
    return skipped;
}

TEST(OnLinkPrefixes, AreThePrefixesOfTheIPv6AddressesOfLinksThatAreUp) {
    auto skipped = inPrivateNetwork([] {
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
