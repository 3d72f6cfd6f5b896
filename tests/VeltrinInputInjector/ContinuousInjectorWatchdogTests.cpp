#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>

#include "VeltrinInputInjector/ContinuousInjectorWatchdog.hpp"

namespace veltrin {
namespace {

// A clock the test moves by hand (read from the watchdog's queue).
class SteppedClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return {nanoseconds.load()}; }
    std::atomic<std::uint64_t> nanoseconds{1'000'000'000};
};

struct WatchdogFixture : ::testing::Test {
    // The longest poll interval: the timer's own polls are rare, the test polls by hand.
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("watchdog.test");
    ContinuousInjectorWatchdog watchdog{clock, ContinuousInjectorWatchdog::maximumPollIntervalNanoseconds, queue};

    // Polls on the watchdog's queue, as its timer does.
    void pollOnQueue() { queue->sync([&] { watchdog.poll(); }); }
    ContinuousInstant in(std::uint64_t nanoseconds) const { return {clock->nanoseconds.load() + nanoseconds}; }
};

TEST_F(WatchdogFixture, APastDeadlineFiresOnceAtTheFirstPollOnItsQueue) {
    std::promise<bool> fired;
    std::atomic<int> calls{0};
    watchdog.arm(ContinuousInstant{5}, [&] {
        if (calls.fetch_add(1) == 0) fired.set_value(queue->isCurrent());
    });
    // The timer polls right after arm; no hand-made poll is needed.
    auto result = fired.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    for (int i = 0; i < 3; ++i) pollOnQueue();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(WatchdogFixture, FiresOnlyAtOrAfterTheDeadline) {
    int calls = 0;
    watchdog.arm(in(1'000), [&] { ++calls; });
    pollOnQueue();
    clock->nanoseconds += 999;
    pollOnQueue();
    EXPECT_EQ(calls, 0);
    clock->nanoseconds += 1;
    pollOnQueue();
    pollOnQueue();
    EXPECT_EQ(calls, 1);
}

TEST_F(WatchdogFixture, ReArmingSupersedesAndCancelPreventsTheCallback) {
    int first = 0;
    int second = 0;
    watchdog.arm(in(100), [&] { ++first; });
    watchdog.arm(in(200), [&] { ++second; });
    clock->nanoseconds += 150;
    pollOnQueue();
    EXPECT_EQ(first + second, 0);  // the earlier deadline no longer counts
    clock->nanoseconds += 50;
    pollOnQueue();
    pollOnQueue();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    int cancelled = 0;
    watchdog.arm(in(10), [&] { ++cancelled; });
    watchdog.cancel();
    clock->nanoseconds += 1'000;
    pollOnQueue();
    EXPECT_EQ(cancelled, 0);
}

TEST_F(WatchdogFixture, TheCallbackMayArmAgain) {
    std::atomic<int> calls{0};
    std::promise<void> second;
    std::function<void()> callback = [&] {
        if (calls.fetch_add(1) == 0) {
            watchdog.arm(ContinuousInstant{0}, callback);
        } else {
            second.set_value();
        }
    };
    watchdog.arm(ContinuousInstant{0}, callback);
    ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    pollOnQueue();
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(WatchdogFixture, EveryArmAndCancelStepsTheGeneration) {
    EXPECT_EQ(watchdog.generation(), 0u);
    watchdog.arm(in(1'000), [] {});
    watchdog.cancel();
    watchdog.cancel();
    EXPECT_EQ(watchdog.generation(), 3u);
    EXPECT_EQ(ContinuousInjectorWatchdog::steppedGeneration(0), 1u);
    EXPECT_EQ(ContinuousInjectorWatchdog::steppedGeneration(41), 42u);
    EXPECT_EQ(ContinuousInjectorWatchdog::steppedGeneration(std::numeric_limits<std::uint64_t>::max()), 1u);
}

TEST(ContinuousInjectorWatchdog, DroppedWithAPendingArmingNeverCalls) {
    auto clock = std::make_shared<SteppedClock>();
    auto queue = std::make_shared<SerialQueue>("watchdog.test");
    std::atomic<int> calls{0};
    {
        ContinuousInjectorWatchdog watchdog(clock, 1'000'000, queue);
        watchdog.arm(ContinuousInstant{clock->nanoseconds.load() + 1}, [&] { ++calls; });
    }
    clock->nanoseconds += 10;
    queue->sync([] {});
    EXPECT_EQ(calls.load(), 0);
}

TEST(ContinuousInjectorWatchdogDeathTest, RefusesAPollIntervalOutOfRange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto clock = std::make_shared<SteppedClock>();
    for (std::uint64_t interval : {std::uint64_t{0}, std::uint64_t{50'000'001}}) {
        EXPECT_DEATH(ContinuousInjectorWatchdog(clock, interval, std::make_shared<SerialQueue>("watchdog.test")),
                     "poll interval") << interval;
    }
    ContinuousInjectorWatchdog shortest(clock, 1, std::make_shared<SerialQueue>("watchdog.test"));
    ContinuousInjectorWatchdog longest(clock, 50'000'000, std::make_shared<SerialQueue>("watchdog.test"));
}

}  // namespace
}  // namespace veltrin
