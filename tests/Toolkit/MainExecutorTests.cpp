#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "Support/MainExecutorContract.hpp"
#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct SerialQueueEnv {
    SerialQueue queue{"test.main"};
    SerialQueueMainExecutor main{queue};

    MainExecutor& executor() { return main; }
    bool runUntil(const std::function<bool()>& done) { return waitFor(done); }
    void stall(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }
    double nowMs() {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

namespace main_executor_test {
using SerialQueueForm = ::testing::Types<SerialQueueEnv>;
INSTANTIATE_TYPED_TEST_SUITE_P(SerialQueue, MainExecutorContract, SerialQueueForm);
}  // namespace main_executor_test

namespace {

TEST(SerialQueueMainExecutorTest, TimersOfAShutDownQueueNeverRun) {
    std::atomic<bool> ran{false};
    {
        SerialQueue queue("test.shutdown");
        SerialQueueMainExecutor main(queue);
        main.scheduleAfter(1h, [&] { ran = true; });
        main.scheduleEvery(1h, [&] { ran = true; });
    }
    EXPECT_FALSE(ran.load());
}

TEST(MainExecutorCoroutineTest, ResumesOnTheMainExecutorAfterWorkOnTheDetachedPool) {
    SerialQueue queue("test.coroutines");
    SerialQueueMainExecutor main(queue);
    std::atomic<int> stage{0};
    std::atomic<bool> alwaysOnMain{true};
    std::atomic<bool> workOffMain{false};
    std::optional<std::string> result;  // written on the queue, read after it is done
    asio::co_spawn(
        MainExecutorAsioAdapter(main),
        [&]() -> asio::awaitable<void> {
            if (!main.isCurrent()) alwaysOnMain = false;
            result = co_await runDetached([&] {
                workOffMain = !main.isCurrent();
                return std::string("stored");
            });
            if (!main.isCurrent()) alwaysOnMain = false;
            co_await runDetached([] {});
            if (!main.isCurrent()) alwaysOnMain = false;
            stage = 1;
        },
        asio::detached);
    ASSERT_TRUE(waitFor([&] { return stage.load() == 1; }));
    queue.sync([] {});
    EXPECT_EQ(result, "stored");
    EXPECT_TRUE(workOffMain.load());
    EXPECT_TRUE(alwaysOnMain.load());
}

// A store's answer is often a std::expected of a record without a default constructor.
TEST(MainExecutorCoroutineTest, DetachedWorkMayReturnAValueWithoutADefault) {
    struct Record {
        explicit Record(int value) : value(value) {}
        int value;
    };
    SerialQueue queue("test.coroutines");
    SerialQueueMainExecutor main(queue);
    std::atomic<int> answers{0};
    std::optional<std::expected<Record, std::string>> stored, refused;  // written on the queue
    asio::co_spawn(
        MainExecutorAsioAdapter(main),
        [&]() -> asio::awaitable<void> {
            stored = co_await runDetached([] { return std::expected<Record, std::string>(Record(7)); });
            refused = co_await runDetached(
                [] { return std::expected<Record, std::string>(std::unexpected(std::string("changed"))); });
            answers = 2;
        },
        asio::detached);
    ASSERT_TRUE(waitFor([&] { return answers.load() == 2; }));
    queue.sync([] {});
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->value, 7);
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(), "changed");
}

// A coroutine waiting on the detached pool when its main executor goes away: the pool's
// answer must not reach the destroyed executor; the coroutine is dropped instead.
TEST(MainExecutorCoroutineTest, WorkFinishingAfterItsMainExecutorIsGoneIsDropped) {
    std::atomic<bool> release{false};
    std::atomic<bool> workDone{false};
    std::atomic<bool> resumed{false};
    auto frameGone = std::make_shared<int>(0);
    std::weak_ptr<int> watch = frameGone;
    {
        SerialQueue queue("test.coroutines");
        SerialQueueMainExecutor main(queue);
        asio::co_spawn(
            MainExecutorAsioAdapter(main),
            [&, held = std::move(frameGone)]() -> asio::awaitable<void> {
                co_await runDetached([&] {
                    while (!release.load()) std::this_thread::sleep_for(1ms);
                    workDone = true;
                });
                resumed = true;
            },
            asio::detached);
        queue.sync([] {});
    }
    release = true;
    ASSERT_TRUE(waitFor([&] { return workDone.load() && watch.expired(); }));
    EXPECT_FALSE(resumed.load());
}

TEST(MainExecutorCoroutineTest, DetachedTasksRunAndReadTheirCancellationFlag) {
    TaskCancellation cancellation;
    std::atomic<bool> gate{false};
    std::atomic<int> outcome{0};  // 1: ran to the end, 2: saw the cancel
    spawnDetached([cancellation, &gate, &outcome]() -> asio::awaitable<void> {
        while (!gate.load()) std::this_thread::sleep_for(1ms);
        outcome = cancellation.isCancelled() ? 2 : 1;
        co_return;
    });
    cancellation.cancel();
    gate = true;
    ASSERT_TRUE(waitFor([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 2);
}

TEST(MainExecutorCoroutineTest, CancellationHandlersRunOnceWhetherAddedBeforeOrAfterTheCancel) {
    TaskCancellation cancellation;
    int before = 0;
    int after = 0;
    cancellation.onCancel([&] { ++before; });
    EXPECT_EQ(before, 0);
    const TaskCancellation copy = cancellation;
    copy.cancel();
    cancellation.cancel();
    EXPECT_EQ(before, 1);
    cancellation.onCancel([&] { ++after; });  // already cancelled: runs at once
    EXPECT_EQ(after, 1);
}

TEST(OneShotValueTest, FirstResolutionWinsWhicheverSideComesFirst) {
    SerialQueue queue("test.oneshot");
    SerialQueueMainExecutor main(queue);
    for (const bool resolveFirst : {true, false}) {
        auto value = std::make_shared<OneShotValue<int>>();
        if (resolveFirst) {
            EXPECT_TRUE(value->resolve(1));
            EXPECT_FALSE(value->resolve(2));
        }
        std::atomic<int> got{0};
        std::atomic<bool> onMain{false};
        asio::co_spawn(
            MainExecutorAsioAdapter(main),
            [&, value]() -> asio::awaitable<void> {
                const int v = co_await value->value(asio::use_awaitable);
                onMain = main.isCurrent();
                got = v;
            },
            asio::detached);
        if (!resolveFirst) {
            std::thread([value] {
                value->resolve(1);
                value->resolve(2);
            }).join();
        }
        ASSERT_TRUE(waitFor([&] { return got.load() != 0; })) << resolveFirst;
        EXPECT_EQ(got.load(), 1);
        EXPECT_TRUE(onMain.load());
        EXPECT_TRUE(value->isResolved());
    }
}

TEST(OneShotValueConcurrencyTest, ExactlyOneOfManyRacingResolversWins) {
    for (int round = 0; round < 50; ++round) {
        auto value = std::make_shared<OneShotValue<int>>();
        std::atomic<int> wins{0};
        std::atomic<int> delivered{0};
        value->value([&](int v) { delivered = v; });
        std::vector<std::thread> threads;
        for (int i = 1; i <= 4; ++i) {
            threads.emplace_back([&, i] {
                if (value->resolve(i)) ++wins;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(wins.load(), 1);
        ASSERT_TRUE(waitFor([&] { return delivered.load() != 0; }));
    }
}

}  // namespace
}  // namespace veltrin
