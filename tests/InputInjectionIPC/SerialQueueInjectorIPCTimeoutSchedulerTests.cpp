#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

// The names of the actions that ran, in order, and on which queue.
struct Fired {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    bool allOnQueue = true;

    std::function<void()> action(const std::string& name, const SerialQueue& queue) {
        return [this, name, &queue] {
            std::lock_guard guard(mutex);
            names.push_back(name);
            allOnQueue = allOnQueue && queue.isCurrent();
            changed.notify_all();
        };
    }
    bool waitFor(const std::string& name) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return std::find(names.begin(), names.end(), name) != names.end(); });
    }
};

TEST(SerialQueueInjectorIPCTimeoutScheduler, RunsEachActionOnceItsTimeOutHasPassedUnlessCancelledFirst) {
    auto queue = std::make_shared<SerialQueue>("test.xpc-timeouts");
    SerialQueueInjectorIPCTimeoutScheduler scheduler(queue);
    Fired fired;
    const auto start = std::chrono::steady_clock::now();
    // A long time-out first, then shorter ones: the timer is brought forward for them.
    auto late = scheduler.schedule(0.4, fired.action("late", *queue));
    auto cancelled = scheduler.schedule(0.02, fired.action("cancelled", *queue));
    auto dropped = scheduler.schedule(0.02, fired.action("dropped", *queue));
    auto early = scheduler.schedule(0.05, fired.action("early", *queue));
    cancelled->cancel();
    dropped.reset();
    ASSERT_TRUE(fired.waitFor("early"));
    ASSERT_TRUE(fired.waitFor("late"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    std::lock_guard guard(fired.mutex);
    EXPECT_EQ(fired.names, (std::vector<std::string>{"early", "late"}));
    EXPECT_TRUE(fired.allOnQueue);
}

TEST(SerialQueueInjectorIPCTimeoutScheduler, ATimeOutScheduledAfterAllOthersEndedStillRuns) {
    auto queue = std::make_shared<SerialQueue>("test.xpc-timeouts");
    SerialQueueInjectorIPCTimeoutScheduler scheduler(queue);
    Fired fired;
    // Requests that are answered in time: scheduled and cancelled, many times over.
    for (int i = 0; i < 100; ++i) scheduler.schedule(0.01, fired.action("answered", *queue))->cancel();
    auto first = scheduler.schedule(0.01, fired.action("first", *queue));
    ASSERT_TRUE(fired.waitFor("first"));
    // The timer has nothing left: a new time-out arms it again.
    auto second = scheduler.schedule(0.01, fired.action("second", *queue));
    ASSERT_TRUE(fired.waitFor("second"));
    std::lock_guard guard(fired.mutex);
    EXPECT_EQ(fired.names, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace veltrin
