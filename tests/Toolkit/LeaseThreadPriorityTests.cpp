#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Toolkit/LeaseThreadPriority.hpp"
#include "Toolkit/Support/RecordingThreadPriority.hpp"

namespace veltrin {

namespace {

using test_support::RecordingThreadPriority;

struct Asker {
    explicit Asker(ThreadPriorityKind kind = ThreadPriorityKind::realtime)
        : priority(raiser,
                   std::make_shared<RateLimitedLog>([this](std::string_view line) { lines.emplace_back(line); },
                                                    std::chrono::seconds(0)),
                   [](std::function<void()> work) { work(); }, kind) {}
    std::shared_ptr<RecordingThreadPriority> raiser = std::make_shared<RecordingThreadPriority>();
    std::vector<std::string> lines;
    LeaseThreadPriority priority;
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

// The camera's analysis asks for an interactive priority, never a real-time one, and its
// refusal says what a busy machine then delays.
TEST(LeaseThreadPriority, AnInteractiveAskerAsksForItsKindAndSaysWhatARefusalDelays) {
    Asker camera(ThreadPriorityKind::interactive);
    camera.priority.askForThisThread("the camera's analysis");
    EXPECT_EQ(camera.raiser->kinds(), std::vector{ThreadPriorityKind::interactive});
    ASSERT_EQ(camera.lines.size(), 1U);
    EXPECT_TRUE(camera.lines.front().starts_with("camera: no raised priority: the thread of the camera's analysis"))
        << camera.lines.front();
    EXPECT_NE(camera.lines.front().find("a gaze switch late"), std::string::npos) << camera.lines.front();

    Asker lease;
    lease.priority.askForThisThread("the lease's clock");
    EXPECT_EQ(lease.raiser->kinds(), std::vector{ThreadPriorityKind::realtime});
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

// A demotion (a raised thread ran past its bound and the kernel's signal put every raised thread
// back) is said once per notice that finds it, however many signals came, and makes every thread
// ask again at its next ask; notices without a demotion, or of one from before the asker
// existed, change nothing.
TEST(LeaseThreadPriority, AfterADemotionEveryThreadAsksAgainAndOneLineSaysSo) {
    Asker lease;
    lease.raiser->grant();
    std::mutex mutex;
    std::condition_variable turn;
    int step = 0;
    const auto waitFor = [&](int wanted) {
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return step >= wanted; });
    };
    const auto advance = [&] {
        std::lock_guard lock(mutex);
        ++step;
        turn.notify_all();
    };
    ThreadPriorityRaising::ThreadID tap = 0;
    std::thread other([&] {
        tap = lease.raiser->currentThread();
        lease.priority.askForThisThread("the host's event tap");
        advance();
        waitFor(2);
        lease.priority.askForThisThread("the host's event tap");
        lease.priority.askForThisThread("the host's event tap");
        advance();
    });
    const ThreadPriorityRaising::ThreadID clock = lease.raiser->currentThread();
    lease.priority.askForThisThread("the lease's clock");
    waitFor(1);
    lease.priority.noticeDemotions();
    lease.priority.askForThisThread("the lease's clock");
    EXPECT_EQ(lease.raiser->raised().size(), 2U);

    lease.raiser->demote();
    lease.raiser->demote();
    lease.priority.noticeDemotions();
    lease.priority.noticeDemotions();
    lease.priority.askForThisThread("the lease's clock");
    lease.priority.askForThisThread("the lease's clock");
    advance();
    waitFor(3);
    other.join();

    const auto raised = lease.raiser->raised();
    ASSERT_EQ(raised.size(), 4U);
    EXPECT_EQ(std::count(raised.begin(), raised.end(), clock), 2);
    EXPECT_EQ(std::count(raised.begin(), raised.end(), tap), 2);
    ASSERT_EQ(lease.lines.size(), 1U);
    EXPECT_TRUE(lease.lines.front().starts_with("input: real-time priority dropped: ")) << lease.lines.front();
    EXPECT_NE(lease.lines.front().find("real-time priority (VeltrinLinkQueue, thread 4321) ran past its bound"),
              std::string::npos)
        << lease.lines.front();

    // An asker made after the demotion, and one of interactive threads (never put back), take
    // it for none of theirs.
    for (const auto kind : {ThreadPriorityKind::realtime, ThreadPriorityKind::interactive}) {
        std::vector<std::string> lines;
        LeaseThreadPriority later(lease.raiser,
                                  std::make_shared<RateLimitedLog>(
                                      [&lines](std::string_view line) { lines.emplace_back(line); },
                                      std::chrono::seconds(0)),
                                  [](std::function<void()> work) { work(); }, kind);
        if (kind == ThreadPriorityKind::interactive) lease.raiser->demote();
        later.askForThisThread("the lease's clock");
        later.noticeDemotions();
        later.askForThisThread("the lease's clock");
        EXPECT_TRUE(lines.empty()) << lines.front();
    }
    EXPECT_EQ(lease.raiser->raised().size(), 6U);
}

}  // namespace

}  // namespace veltrin
