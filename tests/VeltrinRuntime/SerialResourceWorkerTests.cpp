#include "VeltrinRuntime/SerialResourceWorker.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support/MainExecutorDriving.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

using Worker = SerialResourceWorker<int>;

// Makes resource g for generation g (none for the generations told to fail) and logs
// every make and teardown. The first make can be held until the test lets it go.
struct ResourceLog {
    std::mutex mutex;
    std::vector<std::string> entries;
    std::set<std::uint64_t> failing;
    bool holdFirstMake = false;
    std::promise<void> making;
    std::shared_future<void> release;

    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return entries;
    }

    Worker::Make make() {
        return [this](std::uint64_t generation) -> std::optional<int> {
            add("make " + std::to_string(generation));
            if (holdFirstMake && generation == 1) {
                making.set_value();
                release.wait();
            }
            if (failing.contains(generation)) return std::nullopt;
            return static_cast<int>(generation);
        };
    }
    Worker::Teardown teardown() {
        return [this](int resource) { add("teardown " + std::to_string(resource)); };
    }
};

struct Interleaving {
    const char* name;
    // 's' start, 'p' stop. With the first make held, the later requests are all queued
    // while it runs; otherwise each completes before the next is made.
    std::string requests;
    bool holdFirstMake;
    std::set<std::uint64_t> failing;
    std::vector<std::string> expectedLog;
    std::uint64_t expectedGeneration;  // 0: nothing installed
};

TEST(SerialResourceWorkerConcurrency, EveryInterleavingEndsAsTheLastRequestAsked) {
    const std::vector<Interleaving> cases = {
        {"stop while make runs tears the new instance down once", "sp", true, {}, {"make 1", "teardown 1"}, 0},
        {"a start while make runs supersedes it", "ss", true, {}, {"make 1", "teardown 1", "make 2"}, 2},
        {"superseded starts never make", "sssps", true, {}, {"make 1", "teardown 1", "make 5"}, 5},
        {"a stop before the pending start runs: it never makes", "ssp", true, {}, {"make 1", "teardown 1"}, 0},
        {"start while installed: make, tear the old down, install", "ss", false, {}, {"make 1", "make 2", "teardown 1"}, 2},
        {"make giving none keeps the installed instance", "ss", false, {2}, {"make 1", "make 2"}, 1},
        {"make giving none on the first start installs nothing", "s", false, {1}, {"make 1"}, 0},
        {"stop removes the installed instance", "sp", false, {}, {"make 1", "teardown 1"}, 0},
        {"a second stop finds nothing", "spp", false, {}, {"make 1", "teardown 1"}, 0},
    };
    for (const Interleaving& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceLog log;
        log.failing = c.failing;
        log.holdFirstMake = c.holdFirstMake;
        std::promise<void> releaseFirst;
        log.release = releaseFirst.get_future().share();
        Worker worker("test.worker", log.make(), log.teardown());

        std::atomic<std::size_t> completed{0};
        auto request = [&](char kind) {
            if (kind == 's') {
                worker.start([&] { ++completed; });
            } else {
                worker.stop([&] { ++completed; });
            }
        };
        auto waitCompleted = [&](std::size_t count) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (completed.load() < count && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return completed.load() == count;
        };

        if (c.holdFirstMake) {
            request(c.requests[0]);
            log.making.get_future().wait();
            for (std::size_t i = 1; i < c.requests.size(); ++i) request(c.requests[i]);
            releaseFirst.set_value();
            ASSERT_TRUE(waitCompleted(c.requests.size()));
        } else {
            releaseFirst.set_value();
            for (std::size_t i = 0; i < c.requests.size(); ++i) {
                request(c.requests[i]);
                ASSERT_TRUE(waitCompleted(i + 1));
            }
        }

        EXPECT_EQ(log.all(), c.expectedLog);
        EXPECT_EQ(worker.isRunning(), c.expectedGeneration != 0);
        EXPECT_EQ(worker.currentGeneration(), c.expectedGeneration);
        EXPECT_EQ(worker.currentResource(),
                  c.expectedGeneration == 0 ? std::nullopt : std::optional<int>(static_cast<int>(c.expectedGeneration)));
    }
}

TEST(SerialResourceWorkerConcurrency, AwaitingCallersResumeOnTheMainExecutor) {
    ManualRuntimeScheduler main;
    ResourceLog log;
    std::promise<void> released;
    released.set_value();
    log.release = released.get_future().share();
    Worker worker("test.worker", log.make(), log.teardown());
    std::atomic<int> step{0};
    std::atomic<bool> onMain{true};
    asio::co_spawn(
        MainExecutorAsioAdapter(main),
        [&]() -> asio::awaitable<void> {
            co_await worker.start(asio::use_awaitable);
            if (!main.isCurrent()) onMain = false;
            step = 1;
            co_await worker.stop(asio::use_awaitable);
            if (!main.isCurrent()) onMain = false;
            step = 2;
        },
        asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(main, [&] { return step.load() == 2; }));
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(log.all(), (std::vector<std::string>{"make 1", "teardown 1"}));
    EXPECT_FALSE(worker.isRunning());
}

TEST(SerialResourceWorkerDeathTest, ReadingTheWorkerFromInsideMakeStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Worker* self = nullptr;
            Worker worker(
                "test.worker", [&](std::uint64_t) -> std::optional<int> { return self->isRunning() ? 1 : 2; },
                [](int) {});
            self = &worker;
            worker.start([] {});
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "read from inside make or teardown");
}

}  // namespace
}  // namespace veltrin
