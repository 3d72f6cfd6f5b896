#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "RovoriMetrics/EvidenceClock.hpp"

namespace veltrin {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(EvidenceClockTest, LocalRunStartsAtTheLastSampleWithoutEvidence) {
    EvidenceClock clock;
    clock.observeLocal("local", false, false, 1000);
    clock.observeLocal("local", true, false, 1100);
    EXPECT_EQ(clock.runID("local"), 1u);
    EXPECT_EQ(clock.startLowerBound("local"), 1000.0);
    clock.observeLocal("local", true, true, 1200);  // qualifies; id and start unchanged
    EXPECT_EQ(clock.runID("local"), 1u);
    EXPECT_EQ(clock.latency("local", 1500), 500.0);
    EXPECT_EQ(clock.latency("local", 900), 0.0);  // never negative

    // A positive sample without window evidence after qualifying closes the run.
    clock.observeLocal("local", true, false, 1300);
    EXPECT_EQ(clock.runID("local"), std::nullopt);
    EXPECT_EQ(clock.latency("local", 1500), std::nullopt);
    clock.observeLocal("local", true, false, 1400);
    EXPECT_EQ(clock.runID("local"), 2u);
    EXPECT_EQ(clock.startLowerBound("local"), 1300.0);

    // Not yet qualified: further positive samples change nothing, a negative one closes it.
    clock.observeLocal("local", true, false, 1450);
    EXPECT_EQ(clock.runID("local"), 2u);
    clock.observeLocal("local", false, false, 1500);
    EXPECT_EQ(clock.runID("local"), std::nullopt);

    // Non-finite capture times are ignored; targets are independent.
    clock.observeLocal("local", true, true, nan);
    clock.observeLocal("local", true, true, inf);
    EXPECT_EQ(clock.runID("local"), std::nullopt);
    clock.observeLocal("other", true, true, 1600);
    EXPECT_EQ(clock.runID("other"), 3u);
    EXPECT_EQ(clock.startLowerBound("other"), std::nullopt);  // no sample without evidence yet
    EXPECT_EQ(clock.latency("other", 2000), std::nullopt);
}

TEST(EvidenceClockTest, ResetBoundsTheStart) {
    EvidenceClock clock;
    clock.observeLocal("local", false, false, 1000);
    clock.observeLocal("local", true, true, 1100);
    clock.reset("local", 2000);
    EXPECT_EQ(clock.runID("local"), std::nullopt);

    clock.observeLocal("local", false, false, 1900);
    clock.observeLocal("local", true, true, 2100);
    EXPECT_TRUE(clock.runID("local"));
    EXPECT_EQ(clock.startLowerBound("local"), std::nullopt);
    EXPECT_EQ(clock.latency("local", 2500), std::nullopt);

    // A no-evidence time at the bound itself is accepted.
    clock.reset("local", 2000);
    clock.observeLocal("local", false, false, 2000);
    clock.observeLocal("local", true, false, 2100);
    EXPECT_EQ(clock.startLowerBound("local"), 2000.0);

    // Reset without a bound (or with a non-finite one) removes it; the no-evidence time goes too.
    for (std::optional<double> bound : {std::optional<double>{}, std::optional<double>{nan}}) {
        clock.reset("local", 5000);
        clock.reset("local", bound);
        clock.observeLocal("local", true, false, 2300);
        EXPECT_EQ(clock.startLowerBound("local"), std::nullopt);
        clock.observeLocal("local", false, false, 2400);
        clock.observeLocal("local", true, false, 2500);
        EXPECT_EQ(clock.startLowerBound("local"), 2400.0);
    }
}

TEST(EvidenceClockTest, RemoteRunsAreBackDated) {
    EvidenceClock clock;
    clock.observeRemote("remote", 7, 40.0, 5000, 20.0);
    EXPECT_EQ(clock.runID("remote"), 7u);
    EXPECT_EQ(clock.startLowerBound("remote"), 4940.0);
    clock.observeRemote("remote", 7, 30.0, 5030, 20.0);  // 4980: later, the earlier start stays
    EXPECT_EQ(clock.startLowerBound("remote"), 4940.0);
    clock.observeRemote("remote", 7, 100.0, 5030, 20.0);  // 4910: earlier, taken
    EXPECT_EQ(clock.startLowerBound("remote"), 4910.0);
    EXPECT_EQ(clock.latency("remote", 5100), 190.0);

    clock.observeRemote("remote", 8, 40.0, 6000, 20.0);
    EXPECT_EQ(clock.runID("remote"), 8u);
    EXPECT_EQ(clock.startLowerBound("remote"), 5940.0);

    // Without a run id or an age the run ends.
    clock.observeRemote("remote", std::nullopt, 40.0, 6100, 20.0);
    EXPECT_EQ(clock.runID("remote"), std::nullopt);
    clock.observeRemote("remote", 9, 40.0, 6100, 20.0);
    clock.observeRemote("remote", 9, std::nullopt, 6200, 20.0);
    EXPECT_EQ(clock.runID("remote"), std::nullopt);

    // Reports that cannot bound the start open the run without one.
    struct Case {
        const char* name;
        double age, receivedAt;
        std::optional<double> transport;
    };
    for (const Case& c : {Case{"no transport bound", 40, 7000, std::nullopt}, Case{"negative age", -1, 7000, 20.0},
                          Case{"infinite age", inf, 7000, 20.0}, Case{"NaN receipt", 40, nan, 20.0},
                          Case{"negative transport", 40, 7000, -1.0}, Case{"infinite transport", 40, 7000, inf}}) {
        SCOPED_TRACE(c.name);
        EvidenceClock fresh;
        fresh.observeRemote("remote", 3, c.age, c.receivedAt, c.transport);
        EXPECT_EQ(fresh.runID("remote"), 3u);
        EXPECT_EQ(fresh.startLowerBound("remote"), std::nullopt);
    }

    // A start before the not-before time is dropped.
    clock.reset("remote", 7950);
    clock.observeRemote("remote", 10, 40.0, 8000, 20.0);  // 7940
    EXPECT_EQ(clock.startLowerBound("remote"), std::nullopt);
    clock.observeRemote("remote", 10, 20.0, 8000, 20.0);  // 7960
    EXPECT_EQ(clock.startLowerBound("remote"), 7960.0);
}

TEST(EvidenceClockTest, TransportUpperBound) {
    struct Case {
        double sent, received, echo;
        std::optional<double> bound;
    };
    for (const Case& c : {Case{1000, 1030, 40, std::nullopt}, Case{1000, 1100, 40, 60.0}, Case{1000, 1040, 40, 0.0},
                          Case{1000, 1100, -1, std::nullopt}, Case{nan, 1100, 40, std::nullopt},
                          Case{1000, inf, 40, std::nullopt}, Case{1000, 1100, nan, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.sent << " " << c.received << " " << c.echo);
        EXPECT_EQ(EvidenceClock::transportUpperBoundMs(c.sent, c.received, c.echo), c.bound);
    }
}

}  // namespace
}  // namespace veltrin
