#include "VeltrinRuntime/LiveScheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

// The live scheduler over the tests' manual executor, reading the executor's own time.
struct ManualLive {
    ManualRuntimeScheduler executor;
    LiveScheduler scheduler{executor, [this] {
                                return std::chrono::nanoseconds(std::llround(executor.now() * 1e6));
                            }};
};

TEST(LiveScheduler, OneShotWithNegativeOrNaNDelayFiresOnTheNextPass) {
    for (double delay : {-5.0, std::numeric_limits<double>::quiet_NaN(), 0.0,
                         -std::numeric_limits<double>::infinity()}) {
        ManualLive live;
        int fired = 0;
        auto token = live.scheduler.scheduleOnce(delay, [&] { ++fired; });
        EXPECT_EQ(fired, 0) << delay;  // never inline
        live.executor.runDue();
        EXPECT_EQ(fired, 1) << delay;
        live.executor.advance(1000);
        EXPECT_EQ(fired, 1) << delay;
    }
}

TEST(LiveScheduler, CancelStopsATimerAndAgainDoesNothing) {
    ManualLive live;
    std::vector<double> times;
    auto repeating = live.scheduler.scheduleRepeating(10, [&] { times.push_back(live.executor.now()); });
    auto once = live.scheduler.scheduleOnce(25, [&] { times.push_back(-1); });
    live.executor.advance(20);
    repeating->cancel();
    repeating->cancel();
    once->cancel();
    once->cancel();
    live.executor.advance(100);
    EXPECT_EQ(times, (std::vector<double>{10, 20}));
    EXPECT_EQ(live.executor.pendingCount(), 0U);

    // Cancelling from inside its own handler ends the timer there.
    std::unique_ptr<RuntimeTimerToken> self;
    int runs = 0;
    self = live.scheduler.scheduleRepeating(5, [&] {
        if (++runs == 2) self->cancel();
    });
    live.executor.advance(100);
    EXPECT_EQ(runs, 2);
}

TEST(LiveScheduler, ADroppedTokenKeepsItsTimer) {
    ManualLive live;
    int repeats = 0;
    int once = 0;
    live.scheduler.scheduleRepeating(10, [&] { ++repeats; }).reset();
    live.scheduler.scheduleOnce(15, [&] { ++once; }).reset();
    live.executor.advance(50);
    EXPECT_EQ(repeats, 5);
    EXPECT_EQ(once, 1);
}

TEST(LiveScheduler, ARepeatingTimerDelayedByABusyExecutorKeepsItsPeriodWithoutBursting) {
    ManualLive live;
    std::vector<double> times;
    bool stalled = false;
    auto token = live.scheduler.scheduleRepeating(10, [&] {
        times.push_back(live.executor.now());
        // The run at 10 ms takes 35 ms: the runs due at 20, 30 and 40 are skipped.
        if (!std::exchange(stalled, true)) live.executor.advance(35);
    });
    live.executor.advance(80);
    EXPECT_EQ(times, (std::vector<double>{10, 50, 60, 70, 80}));

    // Work queued ahead of the timer delays it: it fires once, late, then on its grid again.
    times.clear();
    live.executor.async([&] { live.executor.advance(13); });
    live.executor.advance(20);
    EXPECT_EQ(times, (std::vector<double>{93, 100}));
}

TEST(LiveScheduler, NonPositiveOrNaNIntervalRepeatsEveryTenthOfAMillisecond) {
    for (double interval : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 0.00001}) {
        ManualLive live;
        int runs = 0;
        auto token = live.scheduler.scheduleRepeating(interval, [&] { ++runs; });
        live.executor.advance(1.0);
        EXPECT_EQ(runs, 10) << interval;
        token->cancel();
    }
    // A huge interval is taken as given, never overflowing.
    ManualLive live;
    int runs = 0;
    auto token = live.scheduler.scheduleRepeating(std::numeric_limits<double>::infinity(), [&] { ++runs; });
    live.executor.advance(1e9);
    EXPECT_EQ(runs, 0);
}

TEST(LiveScheduler, HandlersRunOnTheMainExecutorsThread) {
    SerialQueue queue("test.main");
    SerialQueueMainExecutor executor(queue);
    LiveScheduler scheduler(executor);
    std::atomic<int> onQueue{0};
    std::atomic<int> elsewhere{0};
    auto count = [&] { (queue.isCurrent() ? onQueue : elsewhere)++; };
    auto once = scheduler.scheduleOnce(1, count);
    auto repeating = scheduler.scheduleRepeating(1, count);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (onQueue.load() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    repeating->cancel();
    EXPECT_GE(onQueue.load(), 4);
    EXPECT_EQ(elsewhere.load(), 0);
    queue.shutdown();
}

TEST(LiveScheduler, CarriesTheCamerasMainThreadExecutor) {
    SerialQueue queue("test.main");
    SerialQueueMainExecutor executor(queue);
    LiveScheduler scheduler(executor);
    // Made on the main executor, which it remembers as the main thread.
    auto mainThread = queue.syncResult([&] { return std::make_unique<SchedulerMainThreadExecutor>(scheduler); });
    ASSERT_TRUE(mainThread.has_value());
    EXPECT_FALSE((*mainThread)->isMainThread());
    bool ranOnMain = false;
    std::thread camera([&] { (*mainThread)->runAndWait([&] { ranOnMain = queue.isCurrent(); }); });
    camera.join();
    EXPECT_TRUE(ranOnMain);
    queue.shutdown();
}

}  // namespace
}  // namespace veltrin
