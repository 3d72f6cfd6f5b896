#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "VeltrinRuntime/LeaseThreadPriority.hpp"
#include "VeltrinRuntime/Support/RecordingThreadPriority.hpp"

namespace veltrin {

namespace {

using test_support::RecordingThreadPriority;

struct Asker {
    std::shared_ptr<RecordingThreadPriority> raiser = std::make_shared<RecordingThreadPriority>();
    std::vector<std::string> lines;
    LeaseThreadPriority priority{raiser,
                                 std::make_shared<RateLimitedLog>([this](std::string_view line) { lines.emplace_back(line); },
                                                                  std::chrono::seconds(0)),
                                 [](std::function<void()> work) { work(); }};
};

// Each thread is asked for once per owner, even when two owners take turns on one thread, and
// however many threads are refused, one line says so.
TEST(LeaseThreadPriority, AsksOnceForEachThreadAndSaysOnceThatNoneWasGranted) {
    Asker first;
    Asker second;
    first.priority.askForThisThread("the lease's clock");
    second.priority.askForThisThread("the lease's clock");
    first.priority.askForThisThread("the lease's clock");
    std::thread([&] {
        first.priority.askForThisThread("the host's event tap");
        first.priority.askForThisThread("the host's event tap");
    }).join();

    EXPECT_EQ(first.raiser->raised().size(), 2U);
    EXPECT_EQ(second.raiser->raised().size(), 1U);
    ASSERT_EQ(first.lines.size(), 1U);
    EXPECT_TRUE(first.lines.front().starts_with("input: no real-time priority: the thread of the lease's clock"))
        << first.lines.front();
    EXPECT_NE(first.lines.front().find("RLIMIT_RTPRIO"), std::string::npos) << first.lines.front();
}

TEST(LeaseThreadPriority, AGrantWritesNothingAndNoRaiserAsksForNothing) {
    Asker granted;
    granted.raiser->grant();
    granted.priority.askForThisThread("the lease's clock");
    EXPECT_EQ(granted.raiser->raised().size(), 1U);
    EXPECT_TRUE(granted.lines.empty());

    LeaseThreadPriority none(nullptr, nullptr, [](std::function<void()>) { FAIL() << "asked without a raiser"; });
    none.askForThisThread("the lease's clock");
}

}  // namespace

}  // namespace veltrin
