#include "Platform/Systemd/SerialQueueHelperRegistrationTimeoutScheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace veltrin {
namespace {

bool becomesTrue(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(SerialQueueHelperRegistrationTimeoutScheduler, RunsTheActionOnItsLabelledQueue) {
    SerialQueueHelperRegistrationTimeoutScheduler scheduler;
    EXPECT_EQ(scheduler.queue().label(), "com.veltrin.rovori.injector.registration-timeouts");
    // Delays out of range run at once rather than never (or at a nonsense time).
    for (double delay : {0.05, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        std::atomic<bool> ran{false};
        std::atomic<bool> onQueue{false};
        auto token = scheduler.schedule(delay, [&] {
            onQueue = scheduler.queue().isCurrent();
            ran = true;
        });
        ASSERT_TRUE(becomesTrue(ran)) << delay;
        EXPECT_TRUE(onQueue.load());
    }
}

TEST(SerialQueueHelperRegistrationTimeoutScheduler, ACancelledTokenStopsTheAction) {
    SerialQueueHelperRegistrationTimeoutScheduler scheduler;
    std::atomic<bool> cancelledRan{false};
    std::atomic<bool> laterRan{false};
    auto cancelled = scheduler.schedule(0.1, [&] { cancelledRan = true; });
    auto later = scheduler.schedule(0.2, [&] { laterRan = true; });
    cancelled->cancel();
    ASSERT_TRUE(becomesTrue(laterRan));  // the queue has passed the cancelled one's time
    EXPECT_FALSE(cancelledRan.load());
    later->cancel();  // after running: nothing
}

}  // namespace
}  // namespace veltrin
