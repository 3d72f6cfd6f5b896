#include "VeltrinRuntime/Input/InputReadinessTracker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "VeltrinRuntime/Support/InputTestBuilders.hpp"
#include "VeltrinRuntime/Support/SchedulerContinuousTimeSource.hpp"

namespace veltrin {
namespace {

using namespace test;

constexpr std::uint64_t kMaxAge = std::numeric_limits<std::uint64_t>::max();
constexpr ContinuousInstant kReceivedAt{10'000'000'000};

ContinuousInstant after(std::uint64_t nanoseconds) { return ContinuousInstant{kReceivedAt.nanoseconds + nanoseconds}; }

TEST(InputReadinessTracker, ProjectionBoundaries) {
    const LeaseFenceIdentity active = fence(1, 3, 2);
    struct Case {
        std::string name;
        InputReadiness report;
        std::uint64_t elapsedNanoseconds;
        std::optional<LeaseFenceIdentity> expectedFence;
        bool isFresh;
        std::uint64_t selfTestAge;
        bool canAcquire;
        bool activeHealth;
    };
    std::vector<Case> cases = {
        {"fresh at 749.999999 ms", ReadinessReportFields{}.report(), 749'999'999, std::nullopt, true, 749, true, true},
        {"stale at 750 ms", ReadinessReportFields{}.report(), 750'000'000, std::nullopt, false, 750, false, false},
        {"self-test reaches 299999 ms", ReadinessReportFields{.selfTestAgeMilliseconds = 299'300}.report(),
         699'999'999, std::nullopt, true, 299'999, true, true},
        {"self-test reaches 300000 ms", ReadinessReportFields{.selfTestAgeMilliseconds = 299'300}.report(),
         700'000'000, std::nullopt, true, 300'000, false, false},
        {"self-test age saturates", notReadyReport(session(1), 1), 5'000'000'000, std::nullopt, false, kMaxAge, false,
         false},
        {"self-test age saturates from one below", 
         ReadinessReportFields{.selfTestAgeMilliseconds = kMaxAge - 1, .canAcquire = false, .activeHealth = false}
             .report(),
         2'000'000, std::nullopt, true, kMaxAge, false, false},
        {"active fence as expected", activeLeaseReport(active, 1), 1'000'000, active, true, 1, false, true},
        {"active fence of another generation", activeLeaseReport(active, 1), 1'000'000, fence(1, 3, 3), true, 1,
         false, false},
        {"active fence expected, none carried", ReadinessReportFields{}.report(), 1'000'000, active, true, 1, true,
         false},
        {"no fence expected, one carried", activeLeaseReport(active, 1), 1'000'000, std::nullopt, true, 1, false,
         true},
    };
    // A report lacking any one flag allows nothing, however fresh.
    for (std::uint16_t bit = 1; bit <= 32; bit <<= 1) {
        const InputReadinessFlags flags(InputReadinessFlags::supportedMask.rawValue & ~bit);
        cases.push_back({"without flag " + std::to_string(bit),
                         ReadinessReportFields{.canAcquire = false, .activeHealth = false, .flags = flags}.report(), 0,
                         std::nullopt, true, 0, false, false});
    }

    for (const Case& c : cases) {
        InputReadinessTracker tracker(session(1));
        ASSERT_TRUE(tracker.accept(c.report, kReceivedAt)) << c.name;
        const InputReadinessProjection p = tracker.projection(after(c.elapsedNanoseconds), c.expectedFence);
        EXPECT_EQ(p.sessionID, session(1)) << c.name;
        EXPECT_EQ(p.sequence, c.report.sequence()) << c.name;
        EXPECT_EQ(p.receivedAt, kReceivedAt) << c.name;
        EXPECT_EQ(p.flags, c.report.flags()) << c.name;
        EXPECT_EQ(p.isFresh, c.isFresh) << c.name;
        EXPECT_EQ(p.effectiveSelfTestAgeMilliseconds, c.selfTestAge) << c.name;
        EXPECT_EQ(p.canAcquire, c.canAcquire) << c.name;
        EXPECT_EQ(p.activeHealth, c.activeHealth) << c.name;
    }
}

// Past fresh and before stale, a report that allowed acquiring is late; nothing else is.
TEST(InputReadinessTracker, AReportThatAllowedAcquiringIsLateBetweenFreshAndStale) {
    struct Case {
        const char* name;
        InputReadiness report;
        std::uint64_t elapsedNanoseconds;
        bool late;
    };
    const Case cases[] = {
        {"still fresh", ReadinessReportFields{}.report(), 749'999'999, false},
        {"just past fresh", ReadinessReportFields{}.report(), 750'000'000, true},
        {"just before stale", ReadinessReportFields{}.report(), 1'999'999'999, true},
        {"stale", ReadinessReportFields{}.report(), 2'000'000'000, false},
        {"a report that could not acquire", notReadyReport(session(1), 1), 1'000'000'000, false},
        {"a report carrying an active lease", activeLeaseReport(fence(1, 3, 2), 1), 1'000'000'000, false},
    };
    for (const Case& c : cases) {
        InputReadinessTracker tracker(session(1));
        EXPECT_FALSE(tracker.isLate(after(c.elapsedNanoseconds))) << c.name << ": no report";
        ASSERT_TRUE(tracker.accept(c.report, kReceivedAt)) << c.name;
        EXPECT_EQ(tracker.isLate(after(c.elapsedNanoseconds)), c.late) << c.name;
    }
}

TEST(InputReadinessTracker, ProjectionWithoutAUsableReport) {
    InputReadinessTracker tracker(session(1));
    InputReadinessProjection expected = InputReadinessProjection::unavailable();
    expected.sessionID = session(1);
    EXPECT_EQ(tracker.projection(kReceivedAt, std::nullopt), expected);

    // An instant before the receive instant keeps the report's sequence, instant and flags only.
    const InputReadiness report = ReadinessReportFields{.sequence = 7, .selfTestAgeMilliseconds = 10}.report();
    ASSERT_TRUE(tracker.accept(report, kReceivedAt));
    expected.sequence = readiness(7);
    expected.receivedAt = kReceivedAt;
    expected.flags = InputReadinessFlags::supportedMask;
    EXPECT_EQ(tracker.projection(ContinuousInstant{kReceivedAt.nanoseconds - 1}, std::nullopt), expected);
    EXPECT_EQ(tracker.projection(ContinuousInstant{0}, std::nullopt), expected);
}

TEST(InputReadinessTracker, AcceptsOnlyNewerReportsOfItsSession) {
    InputReadinessTracker tracker(session(1));
    // Another session is refused even while no report is held.
    EXPECT_FALSE(tracker.accept(ReadinessReportFields{.sessionID = session(2)}.report(), kReceivedAt));
    EXPECT_EQ(tracker.latestSequence(), std::nullopt);

    const InputReadiness first = ReadinessReportFields{.sequence = 5}.report();
    ASSERT_TRUE(tracker.accept(first, kReceivedAt));
    const struct {
        const char* name;
        InputReadiness report;
        ContinuousInstant receivedAt;
    } refused[] = {
        {"same sequence, later", ReadinessReportFields{.sequence = 5, .selfTestAgeMilliseconds = 1}.report(),
         after(1'000'000)},
        {"earlier sequence", ReadinessReportFields{.sequence = 4}.report(), after(1'000'000)},
        {"later sequence, earlier instant", ReadinessReportFields{.sequence = 6}.report(),
         ContinuousInstant{kReceivedAt.nanoseconds - 1}},
        {"another session", ReadinessReportFields{.sessionID = session(2), .sequence = 9}.report(), after(1'000'000)},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(tracker.accept(c.report, c.receivedAt)) << c.name;
        EXPECT_EQ(tracker.latest(), (InputReadinessTracker::AcceptedReadiness{first, kReceivedAt})) << c.name;
    }

    // A later sequence received at the same instant is newer.
    ASSERT_TRUE(tracker.accept(ReadinessReportFields{.sequence = 6}.report(), kReceivedAt));
    EXPECT_EQ(tracker.latestSequence(), readiness(6));
    EXPECT_EQ(tracker.latestReceivedAt(), kReceivedAt);

    // Switching session forgets the report: a low sequence of the new session is taken,
    // the old session's reports are refused.
    tracker.reset(session(2));
    EXPECT_EQ(tracker.latest(), std::nullopt);
    EXPECT_FALSE(tracker.accept(ReadinessReportFields{.sequence = 99}.report(), after(1)));
    EXPECT_TRUE(tracker.accept(ReadinessReportFields{.sessionID = session(2), .sequence = 1}.report(), after(1)));
}

TEST(InputReadinessTracker, AgesWithTheRuntimeScheduler) {
    ManualRuntimeScheduler scheduler(2'000);
    const SchedulerContinuousTimeSource clock(scheduler);
    EXPECT_EQ(clock.now(), ContinuousInstant{2'000'000'000});

    InputReadinessTracker tracker(session(1));
    ASSERT_TRUE(tracker.accept(ReadinessReportFields{}.report(), clock.now()));
    scheduler.advance(749);
    EXPECT_TRUE(tracker.projection(clock.now(), std::nullopt).canAcquire);
    scheduler.advance(1);
    const InputReadinessProjection stale = tracker.projection(clock.now(), std::nullopt);
    EXPECT_FALSE(stale.isFresh);
    EXPECT_EQ(stale.effectiveSelfTestAgeMilliseconds, 750u);
}

}  // namespace
}  // namespace veltrin
