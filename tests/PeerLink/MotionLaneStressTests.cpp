#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "PeerLink/Support/LoopbackLanes.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// A minute of motion at 120 snapshots a second over loopback while every core is kept
// busy: the lanes must never close on their own, and must end healthy.
TEST(MotionLaneStress, StaysUpForAMinuteUnderCpuLoad) {
    testing::LoopbackLanes lanes;
    ASSERT_TRUE(lanes.establish());

    std::atomic<bool> stop{false};
    std::vector<std::thread> burners;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        burners.emplace_back([&stop] {
            // Background load, as other programs would be: busy, but not above the link.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
            volatile std::uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    }

    const auto end = std::chrono::steady_clock::now() + 60s;
    int sent = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (lanes.host->sendMotion({static_cast<std::uint8_t>(sent)}, lanes.fence, nullptr)) ++sent;
        std::this_thread::sleep_for(8ms);
    }
    stop = true;
    for (auto& t : burners) t.join();

    // Health may dip while the machine is saturated; it must come back by itself.
    bool healthy = false;
    for (int i = 0; i < 100 && !healthy; ++i) {
        healthy = lanes.host->snapshot().activeHealth && lanes.satellite->snapshot().activeHealth;
        if (!healthy) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(healthy);
    for (auto& e : lanes.hostEvents.events) {
        if (auto* c = std::get_if<MotionLaneEvent::Closed>(&e.value)) {
            ADD_FAILURE() << "host lane closed: " << description(c->reason);
        }
    }
    EXPECT_EQ(lanes.hostEvents.closes, 0);
    EXPECT_EQ(lanes.satelliteEvents.closes, 0);
    EXPECT_GT(lanes.satelliteEvents.motionData, 0);
    std::printf("motion sent %d, delivered %d, health losses host %d satellite %d\n", sent,
                lanes.satelliteEvents.motionData, lanes.hostEvents.healthLosses, lanes.satelliteEvents.healthLosses);
}

}  // namespace
}  // namespace veltrin
