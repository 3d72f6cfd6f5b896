#include "VeltrinRuntime/AsyncDeadline.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>

#include "Support/MainExecutorDriving.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

TEST(AsyncDeadline, TimerDelayInWholeNanoseconds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double timeoutMs;
        std::uint64_t nanoseconds;
    } cases[] = {
        {0, 0},
        {-5, 0},
        {-infinity, 0},
        {nan, 0},
        {2000, 2'000'000'000},
        {0.0000005, 1},    // half a nanosecond rounds away from zero
        {0.0000004, 0},
        {1.0000015, 1'000'002},
        {1e13, 10'000'000'000'000'000'000ULL},
        {18446744073709.552, std::numeric_limits<std::uint64_t>::max()},
        {1e300, std::numeric_limits<std::uint64_t>::max()},
        {infinity, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsyncDeadline::timerNanoseconds(c.timeoutMs), c.nanoseconds) << c.timeoutMs;
    }
}

// One race on the manual main executor; its work waits until the test lets it end.
struct RaceRig {
    ManualRuntimeScheduler main;
    std::atomic<bool> workMayEnd{false};
    std::atomic<bool> workEnded{false};
    std::atomic<int> outcome{-1};

    void run(double timeoutMs) {
        asio::co_spawn(
            MainExecutorAsioAdapter(main),
            [this, timeoutMs]() -> asio::awaitable<void> {
                const DeadlineOutcome result = co_await AsyncDeadline::race(main, timeoutMs, [this]() -> asio::awaitable<void> {
                    while (!workMayEnd.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    workEnded = true;
                    co_return;
                });
                outcome = static_cast<int>(result);
            },
            asio::detached);
    }
    bool finished() { return test_support::runDueUntil(main, [&] { return outcome.load() != -1; }); }
};

TEST(AsyncDeadlineConcurrency, WorkThatOutlastsTheTimeoutTimesOutAndRunsOn) {
    RaceRig rig;
    rig.run(2000);
    rig.main.runDue();
    rig.main.advance(1999);
    EXPECT_EQ(rig.outcome.load(), -1);
    rig.main.advance(1);
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(static_cast<DeadlineOutcome>(rig.outcome.load()), DeadlineOutcome::timedOut);
    // The work was not cancelled: it ends when it ends.
    rig.workMayEnd = true;
    ASSERT_TRUE(test_support::runDueUntil(rig.main, [&] { return rig.workEnded.load(); }));
    EXPECT_EQ(static_cast<DeadlineOutcome>(rig.outcome.load()), DeadlineOutcome::timedOut);
}

TEST(AsyncDeadlineConcurrency, NonPositiveAndNaNTimeoutsDoNotWait) {
    for (const double timeoutMs : {0.0, -250.0, std::numeric_limits<double>::quiet_NaN()}) {
        RaceRig rig;
        rig.run(timeoutMs);
        // The time never moves: the timer is due at once.
        ASSERT_TRUE(rig.finished()) << timeoutMs;
        EXPECT_EQ(static_cast<DeadlineOutcome>(rig.outcome.load()), DeadlineOutcome::timedOut) << timeoutMs;
        EXPECT_EQ(rig.main.now(), 0);
        rig.workMayEnd = true;
        ASSERT_TRUE(test_support::runDueUntil(rig.main, [&] { return rig.workEnded.load(); }));
    }
}

TEST(AsyncDeadlineConcurrency, WorkThatEndsFirstCompletesAndTheTimerNeverResolves) {
    RaceRig rig;
    rig.workMayEnd = true;
    rig.run(2000);
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(static_cast<DeadlineOutcome>(rig.outcome.load()), DeadlineOutcome::completed);
    // The timer was cancelled: nothing is left to fire.
    ASSERT_TRUE(test_support::runDueUntil(rig.main, [&] { return rig.main.pendingCount() == 0; }));
    rig.main.advance(5000);
    EXPECT_EQ(static_cast<DeadlineOutcome>(rig.outcome.load()), DeadlineOutcome::completed);
}

}  // namespace
}  // namespace veltrin
