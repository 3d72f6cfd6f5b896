#include <gtest/gtest.h>

#include <limits>

#include "PeerLink/RemoteReportState.hpp"

namespace veltrin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

GazeReport report(std::uint64_t healthSeq, std::uint64_t sampleSeq, double healthAgeMs = 10,
                  double sampleAgeMs = 20) {
    GazeReport r;
    r.healthSeq = healthSeq;
    r.cameraOperational = true;
    r.locked = healthSeq % 2 == 0;
    r.ready = true;
    r.healthAgeMs = healthAgeMs;
    r.score = 0.5 + static_cast<double>(sampleSeq) / 100;
    r.neutralScore = 0.25;
    r.confidence = 0.8;
    r.sampleAgeMs = sampleAgeMs;
    r.sampleSeq = sampleSeq;
    return r;
}

TEST(RemoteReportState, DatesHealthAndSampleBackByAgeAndTransportBound) {
    RemoteReportState state;
    state.apply(report(5, 4, 120, 200), 10000, 30);
    ASSERT_TRUE(state.health());
    ASSERT_TRUE(state.sample());
    EXPECT_EQ(state.health()->observedAtMs, 9850);
    EXPECT_EQ(state.sample()->sampleAtMs, 9770);
    EXPECT_EQ(state.sample()->score, report(5, 4).score);
    EXPECT_FALSE(state.health()->locked);

    EXPECT_TRUE(state.healthIsFresh(10600, 750));
    EXPECT_FALSE(state.healthIsFresh(10601, 750));
    EXPECT_FALSE(state.healthIsFresh(9849, 750));  // stamped later than now
    EXPECT_TRUE(state.healthIsFresh(9850, 750));
    EXPECT_FALSE(state.healthIsFresh(kNaN, 750));
    EXPECT_FALSE(state.healthIsFresh(10000, kNaN));
    EXPECT_FALSE(RemoteReportState().healthIsFresh(0, 750));
}

TEST(RemoteReportState, HalvesAdvanceIndependentlyAndOnlyForward) {
    RemoteReportState state;
    state.apply(report(5, 4), 1000, 0);
    const RemoteReportState afterFirst = state;
    state.apply(report(5, 4), 2000, 0);  // the same report again
    EXPECT_EQ(state, afterFirst);

    state.apply(report(7, 3), 3000, 0);  // newer health, older sample
    EXPECT_EQ(state.health()->observedAtMs, 3000 - 10);
    EXPECT_EQ(state.sample(), afterFirst.sample());

    state.apply(report(6, 9), 4000, 0);  // older health, newer sample
    EXPECT_EQ(state.health()->observedAtMs, 3000 - 10);
    EXPECT_EQ(state.sample()->sampleAtMs, 4000 - 20);
}

TEST(RemoteReportState, RefusesReportsItCannotDate) {
    struct Case {
        const char* name;
        GazeReport report;
        double arrival;
        std::optional<double> bound;
        bool healthTaken;
        bool sampleTaken;
    };
    const Case cases[] = {
        {"no transport bound", report(1, 1), 1000, std::nullopt, false, false},
        {"negative bound", report(1, 1), 1000, -1, false, false},
        {"negative zero bound counts as zero", report(1, 1), 1000, -0.0, true, true},
        {"infinite bound", report(1, 1), 1000, kInf, false, false},
        {"NaN arrival", report(1, 1), kNaN, 5, false, false},
        {"bad health age stops the whole report", report(1, 1, -1, 20), 1000, 5, false, false},
        {"NaN health age", report(1, 1, kNaN, 20), 1000, 5, false, false},
        {"bad sample age keeps the health", report(1, 1, 10, kInf), 1000, 5, true, false},
        {"zero sequences are never new", report(0, 0), 1000, 5, false, false},
    };
    for (const Case& c : cases) {
        RemoteReportState state;
        state.apply(c.report, c.arrival, c.bound);
        EXPECT_EQ(state.health().has_value(), c.healthTaken) << c.name;
        EXPECT_EQ(state.sample().has_value(), c.sampleTaken) << c.name;
    }

    // A bad health age only matters while the health is newer: with an older
    // health sequence the same report still brings its sample.
    RemoteReportState state;
    state.apply(report(9, 1), 1000, 0);
    state.apply(report(8, 2, -1, 20), 2000, 0);
    EXPECT_EQ(state.sample()->sampleAtMs, 2000 - 20);
    EXPECT_EQ(state.health()->observedAtMs, 1000 - 10);
}

TEST(RemoteReportState, BeginSessionForgetsEverything) {
    RemoteReportState state;
    state.apply(report(50, 60), 1000, 0);
    state.beginSession();
    EXPECT_EQ(state, RemoteReportState());
    state.apply(report(0, 0), 2000, 0);
    EXPECT_FALSE(state.health());
    state.apply(report(1, 1), 2000, 0);
    EXPECT_TRUE(state.health());
    EXPECT_TRUE(state.sample());
}

}  // namespace
}  // namespace veltrin
