#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "RovoriMetrics/GateCalculator.hpp"
#include "HeapUse.hpp"
#include "RovoriMetrics/GateReportAccumulator.hpp"

namespace veltrin {
namespace {

using Kind = JournalEntry::Kind;
constexpr double minute = 60000;

JournalEntry at(double ts, Kind kind) { return JournalEntry(ts, kind); }

JournalEntry switchAt(double ts, std::optional<double> latency = std::nullopt, std::optional<std::string> id = {},
                      std::optional<bool> typing = {}) {
    JournalEntry e = at(ts, Kind::switchDecision);
    e.latencyMs = latency;
    e.decisionID = std::move(id);
    e.duringTyping = typing;
    return e;
}

JournalEntry falseMark(double ts, std::string id) {
    JournalEntry e = at(ts, Kind::falseMark);
    e.decisionID = std::move(id);
    return e;
}

TEST(GateCalculatorTest, EmptyJournal) {
    const GateReport report = GateCalculator::compute({});
    EXPECT_EQ(report, GateReport{});
    EXPECT_EQ(report.hoursMeasured, 0);
    EXPECT_EQ(report.totalSwitchesPerHour, 0);
    EXPECT_EQ(report.latencyP50Ms, std::nullopt);
    EXPECT_TRUE(report.insufficientData);
}

TEST(GateCalculatorTest, SessionsAndRates) {
    struct Case {
        const char* name;
        std::vector<JournalEntry> entries;
        double hours;
        double switchesPerHour;
        int typing;
        double typingPer8Hours;
    };
    const std::vector<Case> cases = {
        {"half an hour, three switches",
         {at(0, Kind::sessionStart), switchAt(minute), switchAt(2 * minute), switchAt(3 * minute),
          at(30 * minute, Kind::sessionEnd)},
         0.5, 6, 0, 0},
        {"one minute, two switches while typing",
         {at(0, Kind::sessionStart), switchAt(1000, {}, {}, true), switchAt(2000, {}, {}, true),
          switchAt(3000, {}, {}, false), at(minute, Kind::sessionEnd)},
         1.0 / 60, 180, 2, 2 * 8 * 60},
        {"open session ends at its last heartbeat",
         {at(0, Kind::sessionStart), at(10 * minute, Kind::heartbeat), at(30 * minute, Kind::heartbeat)}, 0.5, 0, 0, 0},
        {"end before the last seen time closes at the last seen time",
         {at(0, Kind::sessionStart), at(30 * minute, Kind::heartbeat), at(5 * minute, Kind::sessionEnd)}, 0.5, 0, 0,
         0},
        {"a new start closes the open session at its last seen time",
         {at(0, Kind::sessionStart), switchAt(6 * minute), at(60 * minute, Kind::sessionStart),
          at(90 * minute, Kind::sessionEnd)},
         0.6, 1 / 0.6, 0, 0},
        {"switches outside sessions are not counted; authority entries do not extend sessions",
         {switchAt(0), at(minute, Kind::sessionStart), at(2 * minute, Kind::inputAuthority),
          at(31 * minute, Kind::sessionEnd), switchAt(32 * minute), at(33 * minute, Kind::sessionEnd)},
         0.5, 0, 0, 0},
        {"a session of zero length gives no hours; rates use 0.001 h",
         {at(0, Kind::sessionStart), switchAt(0, {}, {}, true), at(0, Kind::sessionEnd)}, 0, 1000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GateReport report = GateCalculator::compute(c.entries);
        EXPECT_DOUBLE_EQ(report.hoursMeasured, c.hours);
        EXPECT_DOUBLE_EQ(report.totalSwitchesPerHour, c.switchesPerHour);
        EXPECT_EQ(report.switchesDuringTyping, c.typing);
        EXPECT_DOUBLE_EQ(report.switchesDuringTypingPer8Hours, c.typingPer8Hours);
        EXPECT_TRUE(report.insufficientData);  // fewer than five latencies
    }
}

TEST(GateCalculatorTest, UnwantedSwitches) {
    const std::vector<JournalEntry> entries = {
        falseMark(0, "a"),  // before the switch it marks, outside any session: still counts
        at(0, Kind::sessionStart),
        switchAt(1000, {}, "a"),
        switchAt(2000, {}, "b"),
        switchAt(3000),
        falseMark(4000, "b"),
        falseMark(5000, "b"),  // marked twice, counted once
        falseMark(6000, "zzz"),  // matches no switch
        at(30 * minute, Kind::sessionEnd),
        switchAt(31 * minute, {}, "c"),  // not counted, so its mark counts nothing
        falseMark(32 * minute, "c"),
    };
    const GateReport report = GateCalculator::compute(entries);
    EXPECT_DOUBLE_EQ(report.unwantedSwitchesPerHour, 4);
    EXPECT_DOUBLE_EQ(report.totalSwitchesPerHour, 6);
}

TEST(GateCalculatorTest, LatencyPercentiles) {
    auto session = [](std::vector<double> latencies) {
        std::vector<JournalEntry> entries = {at(0, Kind::sessionStart)};
        double t = 1000;
        for (double l : latencies) entries.push_back(switchAt(t += 1000, l));
        entries.push_back(switchAt(t + 1000));  // no latency: not a sample
        entries.push_back(at(60 * minute, Kind::sessionEnd));
        return entries;
    };
    struct SessionCase {
        const char* name;
        std::vector<double> latencies;
        int samples;
        std::optional<double> p50;
        std::optional<double> p95;
        bool insufficient;
    };
    const std::vector<SessionCase> sessions = {
        {"five latencies", {500, 100, 400, 200, 300}, 5, 300.0, 500.0, false},
        {"four latencies", {100, 200, 300, 400}, 4, 200.0, 400.0, true},
        {"NaN latencies are left out", {500, NAN, 100, 400, NAN, 200, 300}, 5, 300.0, 500.0, false},
        {"nothing but NaN latencies", {NAN, NAN, NAN, NAN, NAN}, 0, std::nullopt, std::nullopt, true},
        {"latencies of ten seconds and more, and below zero",
         {250000, 9999.9, -3, 10000, 0.04}, 5, 9999.9, 250000.0, false},
        {"the median below zero", {6, -1, -7, 5, -3}, 5, -1.0, 6.0, false},
    };
    for (const SessionCase& c : sessions) {
        SCOPED_TRACE(c.name);
        const GateReport report = GateCalculator::compute(session(c.latencies));
        EXPECT_EQ(report.latencySamples, c.samples);
        EXPECT_EQ(report.latencyP50Ms, c.p50);
        EXPECT_EQ(report.latencyP95Ms, c.p95);
        EXPECT_EQ(report.insufficientData, c.insufficient);
    }

    struct Case {
        std::vector<double> sorted;
        double p;
        std::optional<double> value;
    };
    for (const Case& c : {Case{{}, 0.5, std::nullopt}, Case{{7}, 0.95, 7.0}, Case{{1, 2, 3, 4, 5}, 0.5, 3.0},
                          Case{{1, 2, 3, 4, 5}, 0.95, 5.0}, Case{{1, 2, 3, 4, 5}, 0, 1.0},
                          Case{{1, 2, 3, 4, 5}, 2, 5.0}, Case{{1, 2, 3, 4, 5}, -1, 1.0},
                          Case{{1, 2, 3, 4, 5}, NAN, 1.0}}) {  // a NaN p gives the smallest
        EXPECT_EQ(GateCalculator::percentile(c.sorted, c.p), c.value) << c.p;
    }
    EXPECT_EQ(GateCalculator::minHours, 0.5);
    EXPECT_EQ(GateCalculator::minLatencySamples, 5);
}

// The report read while the journal is still being read (an open session counted up to its
// last sign of life) leaves the accumulation as it was.
TEST(GateCalculatorTest, AReportAskedMidwayChangesNothingThatFollows) {
    const std::vector<JournalEntry> entries{
        at(0, Kind::sessionStart), switchAt(10 * minute, 300, "a", true), at(20 * minute, Kind::heartbeat),
        switchAt(30 * minute, 500, "b"), falseMark(31 * minute, "a"), at(40 * minute, Kind::sessionEnd),
        at(50 * minute, Kind::sessionStart), switchAt(80 * minute, 700, "c"), at(90 * minute, Kind::heartbeat)};
    GateReportAccumulator accumulator;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        accumulator.add(entries[i]);
        EXPECT_EQ(accumulator.report(), GateCalculator::compute(std::span(entries).first(i + 1))) << "after " << i;
    }
    EXPECT_NEAR(accumulator.report().hoursMeasured, (40.0 + 40.0) / 60.0, 1e-9);
}

// The percentiles of one reading are the largest microsecond of their 0.1 ms step, at most a step
// above the journal's latency at their rank.
void expectWithinTheirStep(const GateReport& report, const GateReport& exact) {
    for (const auto& [read, latency] : {std::pair(report.latencyP50Ms, exact.latencyP50Ms),
                                        std::pair(report.latencyP95Ms, exact.latencyP95Ms)}) {
        ASSERT_TRUE(read && latency);
        EXPECT_GE(*read, *latency);
        EXPECT_EQ(std::llround(*read * 1000) / 100, std::llround(*latency * 1000) / 100) << "one step";
    }
    GateReport rest = report;
    rest.latencyP50Ms = exact.latencyP50Ms;
    rest.latencyP95Ms = exact.latencyP95Ms;
    EXPECT_EQ(rest, exact);
}

// A journal of many distinct switches, their latencies drawn to the microsecond over 150–2,000 ms
// as the runtime journals them: the accumulator holds the same whatever their number, its
// report is compute's but for the percentiles, which compute reads again exactly. Each journal
// has the same five marks, one before its switch, one long after it and the rest right after
// theirs.
TEST(GateCalculatorTest, TheAccumulatorDoesNotGrowWithTheSwitches) {
    auto journal = [](int switches) {
        std::mt19937 draw(7);
        std::uniform_int_distribution<int> micros(150'000, 2'000'000);
        std::vector<JournalEntry> entries{falseMark(0, "switch-7"), at(0, Kind::sessionStart)};
        for (int i = 0; i < switches; ++i) {
            const std::string id = "switch-" + std::to_string(i);
            entries.push_back(switchAt(1000.0 * (i + 1), micros(draw) / 1000.0, id, i % 4 == 0));
            if (i == 10 || i == switches / 2 || i == switches - 1) entries.push_back(falseMark(1000.0 * (i + 1) + 1, id));
        }
        entries.push_back(falseMark(1000.0 * (switches + 1), "switch-3"));
        entries.push_back(at(1000.0 * (switches + 2), Kind::sessionEnd));
        return entries;
    };
    std::vector<std::size_t> held;
    for (const int switches : {10000, 100000}) {
        SCOPED_TRACE(switches);
        const auto entries = journal(switches);
        const std::size_t before = test::liveHeapBytes();
        GateReportAccumulator accumulator;
        for (const JournalEntry& e : entries) accumulator.add(e);
        held.push_back(test::liveHeapBytes() - before);
        const GateReport report = accumulator.report();
        // All but the mark of switch-3, which stands too far after it for one pass.
        EXPECT_DOUBLE_EQ(report.unwantedSwitchesPerHour * report.hoursMeasured, 4);
        EXPECT_EQ(report.latencySamples, switches);

        const GateReport computed = GateCalculator::compute(entries);
        EXPECT_DOUBLE_EQ(computed.unwantedSwitchesPerHour * computed.hoursMeasured, 5);
        GateReportAccumulator::IDSet marks{"switch-3", "switch-7", "switch-10", "switch-" + std::to_string(switches / 2),
                                           "switch-" + std::to_string(switches - 1)};
        GateReportAccumulator ahead(marks);
        for (const JournalEntry& e : entries) ahead.add(e);
        expectWithinTheirStep(ahead.report(), computed);
        EXPECT_FALSE(ahead.stepsToReadExactly().empty());

        // The percentiles are the latencies themselves.
        std::vector<double> latencies;
        for (const JournalEntry& e : entries) {
            if (e.latencyMs) latencies.push_back(*e.latencyMs);
        }
        std::ranges::sort(latencies);
        EXPECT_EQ(computed.latencyP50Ms, GateCalculator::percentile(latencies, 0.5));
        EXPECT_EQ(computed.latencyP95Ms, GateCalculator::percentile(latencies, 0.95));
    }
    EXPECT_LT(held[0], 256u << 10);
    EXPECT_LT(held[1], held[0] + (4u << 10));
}

// Latencies as the journal gives them, to the microsecond: the percentiles are an exact sort's,
// also where the 95th lands a few hundredths of a millisecond past the gate. A latency finer
// than a microsecond reads as the next whole one up, so it never falls back onto the gate.
TEST(GateCalculatorTest, ThePercentilesAreTheJournalsLatencies) {
    auto journalOf = [](const std::vector<double>& latencies) {
        std::vector<JournalEntry> entries{at(0, Kind::sessionStart)};
        double t = 0;
        for (const double l : latencies) entries.push_back(switchAt(t += 1000, l));
        entries.push_back(at(60 * minute, Kind::sessionEnd));
        return entries;
    };
    std::vector<double> spread;
    for (int i = 0; i < 20000; ++i) spread.push_back(150 + static_cast<double>((i * 7919) % 1850000) / 1000);
    std::vector<double> pastTheGate;
    for (int i = 0; i < 94; ++i) pastTheGate.push_back(600 + i * 9.0);
    pastTheGate.push_back(1500.04);
    for (int i = 0; i < 5; ++i) pastTheGate.push_back(1600 + i);
    std::vector<double> oneTenth{800.001, 800.099, 800.05, 800.001, 800.05, 800.002, 800.099};
    // Many microseconds in the steps holding the gates: one reading alone is exact there.
    std::vector<double> atTheGates;
    for (int i = 0; i < 20; ++i) atTheGates.push_back((800'000 + i * 5) / 1000.0);
    for (int i = 0; i < 100; ++i) atTheGates.push_back((1'500'000 + i * 37 % 100) / 1000.0);
    for (const auto* set : {&spread, &pastTheGate, &oneTenth, &atTheGates}) {
        const std::vector<double>& latencies = *set;
        std::vector<double> sorted = latencies;
        std::ranges::sort(sorted);
        const GateReport report = GateCalculator::compute(journalOf(latencies));
        EXPECT_EQ(report.latencyP50Ms, GateCalculator::percentile(sorted, 0.5));
        EXPECT_EQ(report.latencyP95Ms, GateCalculator::percentile(sorted, 0.95));

        GateReportAccumulator oneReading;
        for (const JournalEntry& e : journalOf(latencies)) oneReading.add(e);
        if (set == &spread) {
            expectWithinTheirStep(oneReading.report(), report);
        } else {
            EXPECT_EQ(oneReading.report(), report);
            EXPECT_TRUE(oneReading.stepsToReadExactly().empty());
        }
    }
    EXPECT_EQ(GateCalculator::compute(journalOf(pastTheGate)).latencyP95Ms, 1500.04);
    EXPECT_EQ(GateCalculator::compute(journalOf(atTheGates)).latencyP50Ms, 1500.039);

    const std::vector<double> finer{1159.3818250000477, 1500.0000000001, 1500.0004, 1500.0004, 1500.0004};
    const GateReport report = GateCalculator::compute(journalOf(finer));
    EXPECT_EQ(report.latencyP50Ms, 1500.001);
    EXPECT_GT(*report.latencyP95Ms, 1500);
}

// Latencies from 10 s up come only from odd timings or a damaged file, but each distinct one
// must not cost the accumulator more memory.
TEST(GateCalculatorTest, LatenciesPastTenSecondsTakeNoMoreMemoryAsTheyCome) {
    std::vector<std::size_t> held;
    for (const int switches : {10000, 100000}) {
        const std::size_t before = test::liveHeapBytes();
        GateReportAccumulator accumulator;
        accumulator.add(at(0, Kind::sessionStart));
        for (int i = 0; i < switches; ++i) accumulator.add(switchAt(1000.0 * (i + 1), 10000 + i * 1.337));
        held.push_back(test::liveHeapBytes() - before);
        // Never below the latency at the rank, and within its bucket's 2 %.
        const double p95 = 10000 + (std::ceil(0.95 * switches) - 1) * 1.337;
        EXPECT_GE(*accumulator.report().latencyP95Ms, p95);
        EXPECT_LT(*accumulator.report().latencyP95Ms, p95 * 1.025);
    }
    EXPECT_LT(held[1], held[0] + (4u << 10));
}

}  // namespace
}  // namespace veltrin
