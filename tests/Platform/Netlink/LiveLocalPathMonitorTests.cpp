#include "Platform/Netlink/LiveLocalPathMonitor.hpp"

#include "Support/PrivateNetwork.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veltrin {
namespace {

// The states one handler was told.
class States {
public:
    std::function<void(LocalPathState)> handler() {
        return [this](LocalPathState state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        };
    }
    std::vector<LocalPathState> values() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::optional<LocalPathState> last() const {
        std::lock_guard lock(mutex_);
        if (states_.empty()) return std::nullopt;
        return states_.back();
    }
    // Waits (generously) until the latest state is `state`.
    bool reaches(LocalPathState state) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (last() != state) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LocalPathState> states_;
};

using test_support::inPrivateNetwork;
const auto run = test_support::runQuietly;

TEST(LiveLocalPathMonitor, FollowsLinksAndAddressesOfItsNetwork) {
    auto skipped = inPrivateNetwork([] {
        ASSERT_TRUE(run("ip link set lo up"));
        LiveLocalPathMonitor monitor;
        States states;
        monitor.setOnStateChange(states.handler());
        monitor.start();
        monitor.start();  // does nothing
        // Only loopback: no path.
        ASSERT_TRUE(states.reaches(LocalPathState::unsatisfied));

        // A veth pair runs once both ends are up. No automatic IPv6 link-local addresses:
        // the addresses are the test's to give.
        ASSERT_TRUE(run("ip link add vp0 type veth peer name vp0b"));
        ASSERT_TRUE(run("ip link set dev vp0 addrgenmode none"));
        ASSERT_TRUE(run("ip link set dev vp0b addrgenmode none"));
        ASSERT_TRUE(run("ip link set vp0b up"));
        ASSERT_TRUE(run("ip link set vp0 up"));
        ASSERT_TRUE(run("ip addr add 192.0.2.1/24 dev vp0"));
        ASSERT_TRUE(states.reaches(LocalPathState::satisfied));
        ASSERT_TRUE(run("ip addr del 192.0.2.1/24 dev vp0"));
        ASSERT_TRUE(states.reaches(LocalPathState::unsatisfied));
        // A link-local address counts.
        ASSERT_TRUE(run("ip addr add fe80::1/64 dev vp0 nodad"));
        ASSERT_TRUE(states.reaches(LocalPathState::satisfied));
        ASSERT_TRUE(run("ip link set vp0 down"));
        ASSERT_TRUE(states.reaches(LocalPathState::unsatisfied));
        ASSERT_TRUE(run("ip link set vp0 up"));
        ASSERT_TRUE(run("ip addr add 198.51.100.7/24 dev vp0"));
        ASSERT_TRUE(states.reaches(LocalPathState::satisfied));
        ASSERT_TRUE(run("ip link del vp0"));
        ASSERT_TRUE(states.reaches(LocalPathState::unsatisfied));

        // Each report is a change: never the same state twice in a row.
        const auto seen = states.values();
        for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;

        bool completed = false;
        monitor.stop([&] { completed = true; });
        EXPECT_TRUE(completed);
        const std::size_t afterStop = states.values().size();
        ASSERT_TRUE(run("ip link add vp1 type veth peer name vp1b"));
        ASSERT_TRUE(run("ip link set vp1b up"));
        ASSERT_TRUE(run("ip link set vp1 up"));
        ASSERT_TRUE(run("ip addr add 203.0.113.5/24 dev vp1"));
        // The monitor is gone from the network: a fresh one sees the new path, the old one nothing.
        LiveLocalPathMonitor fresh;
        States freshStates;
        fresh.setOnStateChange(freshStates.handler());
        fresh.start();
        ASSERT_TRUE(freshStates.reaches(LocalPathState::satisfied));
        EXPECT_EQ(states.values().size(), afterStop);
        fresh.stop({});
    });
    if (skipped) {
        if (std::getenv("CI") && ::geteuid() == 0) FAIL() << *skipped;
        GTEST_SKIP() << *skipped;
    }
}

TEST(LiveLocalPathMonitor, StopBeforeStartCompletesAtOnce) {
    LiveLocalPathMonitor monitor;
    States states;
    monitor.setOnStateChange(states.handler());
    int completions = 0;
    monitor.stop([&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(states.values().empty());
}

}  // namespace
}  // namespace veltrin
