#pragma once

// What every MainExecutor form guarantees, as typed tests that each form's test file
// instantiates with an environment type:
//   struct Env {
//     MainExecutor& executor();
//     // Lets the executor run until `done` holds (read from the test's thread); false when
//     // it did not within a generous bound.
//     bool runUntil(const std::function<bool()>& done);
//     // Called inside a handler: work that takes `ms` milliseconds.
//     void stall(double ms);
//     // The executor's time in milliseconds.
//     double nowMs();
//   };

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Toolkit/MainExecutor.hpp"

namespace veltrin::main_executor_test {

using namespace std::chrono_literals;

// A list the executor appends to and the test reads.
template <typename T>
class SharedList {
public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

template <typename Env>
class MainExecutorContract : public ::testing::Test {
protected:
    Env env;
};

TYPED_TEST_SUITE_P(MainExecutorContract);

TYPED_TEST_P(MainExecutorContract, RunsWorkInSubmissionOrderAndIsCurrentOnlyThere) {
    MainExecutor& executor = this->env.executor();
    SharedList<int> order;
    std::atomic<bool> currentInside{true};
    std::thread other([&] {
        EXPECT_FALSE(executor.isCurrent());
        for (int i = 0; i < 50; ++i) {
            executor.async([&, i] {
                if (!executor.isCurrent()) currentInside = false;
                order.add(i);
            });
        }
    });
    other.join();
    // Work queued from inside work runs after what was queued before it.
    executor.async([&] { executor.async([&] { order.add(100); }); });
    ASSERT_TRUE(this->env.runUntil([&] { return order.size() == 51; }));
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    expected.push_back(100);
    EXPECT_EQ(order.values(), expected);
    EXPECT_TRUE(currentInside.load());
}

TYPED_TEST_P(MainExecutorContract, OneShotsRunInDueOrderAndCancelledOnesNever) {
    MainExecutor& executor = this->env.executor();
    SharedList<char> fired;
    auto late = executor.scheduleAfter(30ms, [&] { fired.add('c'); });
    auto cancelled = executor.scheduleAfter(10ms, [&] { fired.add('x'); });
    auto early = executor.scheduleAfter(5ms, [&] { fired.add('a'); });
    // Dropping a handle does not cancel its timer.
    executor.scheduleAfter(20ms, [&] { fired.add('b'); }).reset();
    cancelled->cancel();
    cancelled->cancel();
    ASSERT_TRUE(this->env.runUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired.values(), (std::vector<char>{'a', 'b', 'c'}));

    // Cancelling on the executor, before the due run, keeps it from running.
    std::shared_ptr<MainExecutorTimer> victim = executor.scheduleAfter(10ms, [&] { fired.add('y'); });
    executor.async([&] { victim->cancel(); });
    executor.scheduleAfter(40ms, [&] { fired.add('d'); });
    ASSERT_TRUE(this->env.runUntil([&] { return fired.size() == 4; }));
    EXPECT_EQ(fired.values().back(), 'd');
}

TYPED_TEST_P(MainExecutorContract, RepeatingTimerNeverCatchesUpAfterAStall) {
    MainExecutor& executor = this->env.executor();
    struct Run {
        double start;
        double end;
    };
    SharedList<Run> runs;
    std::mutex timerMutex;
    std::shared_ptr<MainExecutorTimer> timer;
    std::unique_lock hold(timerMutex);
    timer = executor.scheduleEvery(10ms, [&] {
        const double start = this->env.nowMs();
        // The first run takes five intervals.
        if (runs.size() == 0) this->env.stall(50);
        runs.add({start, this->env.nowMs()});
        if (runs.size() == 4) {
            std::lock_guard lock(timerMutex);
            timer->cancel();
        }
    });
    hold.unlock();
    ASSERT_TRUE(this->env.runUntil([&] { return runs.size() == 4; }));
    // Nothing more runs after the cancel, from inside the handler.
    std::atomic<bool> settled{false};
    executor.scheduleAfter(50ms, [&] { settled = true; });
    ASSERT_TRUE(this->env.runUntil([&] { return runs.size() > 4 || settled; }));
    const std::vector<Run> seen = runs.values();
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_GE(seen[0].end - seen[0].start, 50.0);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].start, seen[i - 1].end + 10.0) << "run " << i << " caught up";
    }
}

REGISTER_TYPED_TEST_SUITE_P(MainExecutorContract, RunsWorkInSubmissionOrderAndIsCurrentOnlyThere,
                            OneShotsRunInDueOrderAndCancelledOnesNever, RepeatingTimerNeverCatchesUpAfterAStall);

}  // namespace veltrin::main_executor_test
