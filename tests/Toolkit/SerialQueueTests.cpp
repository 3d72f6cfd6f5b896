#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Toolkit/SerialQueue.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsWorkInOrderOnItsOwnThread) {
    SerialQueue queue("test.order");
    EXPECT_EQ(queue.label(), "test.order");
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            EXPECT_TRUE(queue.isCurrent());
            seen.push_back(i);
        });
    }
    ASSERT_TRUE(queue.sync([] {}));
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueueTest, SyncOnItselfRunsInlineWithoutDeadlock) {
    SerialQueue queue("test.inline");
    std::vector<int> steps;
    queue.sync([&] {
        steps.push_back(1);
        queue.sync([&] { steps.push_back(2); });  // would deadlock if it hopped
        steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.syncResult([] { return 42; }), 42);
}

TEST(SerialQueueTest, CrossQueueSyncHopsAndReturns) {
    SerialQueue a("test.a");
    SerialQueue b("test.b");
    bool ranOnB = false;
    a.sync([&] {
        EXPECT_TRUE(a.isCurrent());
        b.sync([&] {
            ranOnB = b.isCurrent() && !a.isCurrent();
        });
    });
    EXPECT_TRUE(ranOnB);
}

TEST(SerialQueueTest, OneShotAndRepeatingTimers) {
    SerialQueue queue("test.timers");
    std::promise<bool> fired;
    auto once = queue.schedule(1ms, std::nullopt, [&] { fired.set_value(queue.isCurrent()); });
    ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);

    std::mutex m;
    int ticks = 0;
    std::promise<void> third;
    auto repeating = queue.schedule(1ms, 1ms, [&] {
        std::lock_guard lock(m);
        if (++ticks == 3) third.set_value();
    });
    ASSERT_EQ(third.get_future().wait_for(5s), std::future_status::ready);
    queue.sync([&] { repeating->cancel(); });
    int afterCancel = 0;
    {
        std::lock_guard lock(m);
        afterCancel = ticks;
    }
    std::this_thread::sleep_for(20ms);
    queue.sync([] {});
    std::lock_guard lock(m);
    EXPECT_EQ(ticks, afterCancel);  // cancelled on the queue: never runs again
}

TEST(SerialQueueTest, DestroyedTimerNeverFires) {
    SerialQueue queue("test.dropped-timer");
    bool fired = false;
    {
        auto timer = queue.schedule(5ms, std::nullopt, [&] { fired = true; });
    }
    std::this_thread::sleep_for(30ms);
    queue.sync([] {});
    EXPECT_FALSE(fired);
}

TEST(SerialQueueTest, ShutdownDrainsQueuedWorkThenRefusesMore) {
    SerialQueue queue("test.shutdown");
    int ran = 0;
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    auto pending = queue.schedule(1h, std::nullopt, [] { FAIL(); });
    queue.shutdown();
    EXPECT_EQ(ran, 10);
    EXPECT_TRUE(queue.isShutDown());
    queue.async([&] { ++ran; });
    EXPECT_FALSE(queue.sync([&] { ++ran; }));
    EXPECT_EQ(ran, 10);
    queue.shutdown();  // idempotent
}

TEST(SerialQueueTest, WorkPostedFromTheQueueStaysAheadOfWorkPostedLater) {
    // A handler posts A, then another thread posts B while that handler is still
    // running (as after a sync() whose work posted): A must run first.
    SerialQueue queue("test.fifo");
    std::vector<char> order;
    std::promise<void> posted;
    std::promise<void> otherPosted;
    queue.async([&] {
        queue.async([&] { order.push_back('A'); });
        posted.set_value();
        otherPosted.get_future().wait();
    });
    posted.get_future().wait();
    queue.async([&] { order.push_back('B'); });
    otherPosted.set_value();
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<char>{'A', 'B'}));
}

TEST(SerialQueueTest, MayBeDestroyedFromItsOwnThread) {
    auto queue = std::make_shared<SerialQueue>("test.self-destroy");
    std::promise<void> done;
    auto* raw = queue.get();
    raw->async([q = std::move(queue), &done]() mutable {
        q.reset();  // last reference dropped on the queue itself
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(SerialQueueTest, AManualQueueRunsOnlyWhenDrivenAndItsTimersOnlyWhenItsClockMoves) {
    SerialQueue queue("test.manual", SerialQueue::Manual{});
    std::vector<std::string> seen;
    queue.async([&] {
        seen.push_back("first");
        EXPECT_TRUE(queue.isCurrent());
        queue.async([&] { seen.push_back("posted by first"); });
    });
    EXPECT_TRUE(seen.empty());
    // sync runs in turn behind what was already submitted, and returns once nothing is left.
    EXPECT_TRUE(queue.sync([&] { seen.push_back("sync"); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "sync", "posted by first"}));
    EXPECT_FALSE(queue.isCurrent());

    seen.clear();
    auto late = queue.schedule(320ms, std::nullopt, [&] { seen.push_back("320"); });
    auto early = queue.schedule(100ms, std::nullopt, [&] {
        seen.push_back("100");
        queue.async([&] { seen.push_back("after 100"); });
    });
    auto every = queue.schedule(150ms, 150ms, [&] { seen.push_back("every"); });
    auto cancelled = queue.schedule(50ms, std::nullopt, [&] { seen.push_back("cancelled"); });
    cancelled->cancel();
    queue.runUntilIdle();
    EXPECT_TRUE(seen.empty());  // no wall clock: nothing falls due by itself
    queue.advance(99ms);
    EXPECT_TRUE(seen.empty());
    queue.advance(251ms);  // to 350 ms
    EXPECT_EQ(seen, (std::vector<std::string>{"100", "after 100", "every", "every", "320"}));
    every->cancel();
    queue.advance(1s);
    EXPECT_EQ(seen.size(), 5u);

    queue.shutdown();
    EXPECT_FALSE(queue.sync([&] { seen.push_back("after shutdown"); }));
    EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace veltrin
