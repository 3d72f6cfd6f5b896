#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Toolkit/Support/MainExecutorContract.hpp"

namespace veltrin {
namespace {

TEST(ManualRuntimeScheduler, RunsHandlersInDueOrderAtTheirTimes) {
    ManualRuntimeScheduler scheduler(1000);
    const RuntimeClock clock = scheduler.clock();
    std::vector<std::string> log;
    auto note = [&](std::string name) { return [&log, &clock, name] { log.push_back(name + "@" + std::to_string(int(clock()))); }; };

    auto repeating = scheduler.scheduleRepeating(100, note("tick"));
    auto cancelled = scheduler.scheduleOnce(50, note("cancelled"));
    (void)scheduler.scheduleOnce(-5, note("negative"));  // a dropped token does not cancel
    auto once = scheduler.scheduleOnce(150, note("once"));
    (void)scheduler.scheduleOnce(100, note("same time, later"));
    cancelled->cancel();
    cancelled->cancel();

    scheduler.advance(250);
    EXPECT_EQ(log, (std::vector<std::string>{"negative@1000", "tick@1100", "same time, later@1100", "once@1150", "tick@1200"}));
    EXPECT_EQ(scheduler.now(), 1250);

    repeating->cancel();
    once->cancel();  // already ran: nothing
    scheduler.advance(1000);
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(ManualRuntimeScheduler, HandlersMayScheduleAndCancel) {
    ManualRuntimeScheduler scheduler;
    int ticks = 0;
    int hops = 0;
    std::unique_ptr<RuntimeTimerToken> token;
    token = scheduler.scheduleRepeating(10, [&] {
        if (++ticks == 3) token->cancel();
    });
    (void)scheduler.scheduleOnce(0, [&] { (void)scheduler.scheduleOnce(0, [&] { ++hops; }); });
    scheduler.runDue();
    EXPECT_EQ(hops, 1);
    EXPECT_EQ(ticks, 0);
    scheduler.advance(100);
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace veltrin

// The manual scheduler as the tests' main executor runs the same contract as the real one.
namespace veltrin {
namespace {

struct ManualSchedulerEnv {
    ManualRuntimeScheduler scheduler;

    MainExecutor& executor() { return scheduler; }
    bool runUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 100000; ++step) {
            if (done()) return true;
            scheduler.advance(1);
        }
        return done();
    }
    void stall(double ms) { scheduler.advance(ms); }
    double nowMs() { return scheduler.now(); }
};

}  // namespace

namespace main_executor_test {
using ManualForm = ::testing::Types<ManualSchedulerEnv>;
INSTANTIATE_TYPED_TEST_SUITE_P(ManualRuntimeScheduler, MainExecutorContract, ManualForm);
}  // namespace main_executor_test
}  // namespace veltrin
