#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/QtMainExecutor.hpp"
#include "tests/Toolkit/Support/MainExecutorContract.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

bool processEventsUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// The executor on this test's thread, which runs Qt's events while it waits.
struct QtEventLoopEnv {
    QtEventLoopEnv() { test_support::viewApplication(); }
    std::unique_ptr<QtMainExecutor> main = std::make_unique<QtMainExecutor>();

    MainExecutor& executor() { return *main; }
    bool runUntil(const std::function<bool()>& done) { return processEventsUntil(done); }
    void stall(double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); }
    double nowMs() {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

namespace main_executor_test {
using QtForm = ::testing::Types<QtEventLoopEnv>;
INSTANTIATE_TYPED_TEST_SUITE_P(QtEventLoop, MainExecutorContract, QtForm);
}  // namespace main_executor_test

namespace {

TEST(QtMainExecutorTest, WorkAndTimersOfADestroyedExecutorNeverRunAndTheirHandlersAreReleased) {
    test_support::viewApplication();
    std::atomic<bool> ran{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watched = token;
    std::shared_ptr<MainExecutorTimer> pending;
    {
        QtMainExecutor main;
        main.async([&, token] { ran = true; });
        pending = main.scheduleAfter(1ms, [&, token] { ran = true; });
        std::thread other([&] { main.scheduleAfter(1ms, [&, token] { ran = true; }); });
        other.join();
        token.reset();
    }
    EXPECT_TRUE(watched.expired());
    // Late submissions through the lifeline and a late cancel are harmless.
    pending->cancel();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(ran.load());
}

TEST(QtMainExecutorTest, ACancelFromAnotherThreadReleasesTheHandlerBeforeItsDueTime) {
    test_support::viewApplication();
    QtMainExecutor main;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watched = token;
    std::atomic<bool> ran{false};
    auto timer = main.scheduleAfter(1h, [&ran, token] { ran = true; });
    token.reset();
    std::thread other([&] { timer->cancel(); });
    other.join();
    ASSERT_TRUE(processEventsUntil([&] { return watched.expired(); }));
    EXPECT_FALSE(ran.load());
}

TEST(QtMainExecutorTest, AZeroOrNegativeDelayRunsOnTheNextTurnOfTheLoop) {
    test_support::viewApplication();
    QtMainExecutor main;
    int runs = 0;
    main.scheduleAfter(0ns, [&] { ++runs; });
    main.scheduleAfter(-5ms, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(processEventsUntil([&] { return runs == 2; }));
}

}  // namespace
}  // namespace veltrin
