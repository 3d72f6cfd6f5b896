#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// The gate report built one entry at a time, in file order, so a journal can be summarised while
// it is read. Its memory does not grow with the number of switches: it keeps the open session,
// the counts, the latencies as a counted histogram, the identifiers of false marks (rare) and of
// the last few switches, and nothing else of the entries.
//
// A false mark is matched with the switches that follow it and with the last
// recentSwitchesKept switches before it (the runtime marks only the last one). Given the
// journal's marks ahead (a first pass over the file), every switch is matched wherever its
// mark stands, as GateCalculator::compute does.
class GateReportAccumulator {
public:
    static constexpr std::size_t recentSwitchesKept = 64;
    // Latencies are counted in tenths of a millisecond, so the percentiles are the journal's
    // latencies rounded to a tenth.
    static constexpr double latencyStepsPerMs = 10;

    GateReportAccumulator() = default;
    explicit GateReportAccumulator(std::unordered_set<std::string> markedIDsAhead);

    void add(const JournalEntry& entry);

    // The report over every entry added so far.
    GateReport report() const;

    std::size_t entriesAdded() const { return entriesAdded_; }

private:
    struct Session {
        double start;
        double lastSeen;
    };

    void closeSession(double end);

    std::size_t entriesAdded_ = 0;
    std::optional<Session> open_;
    double hours_ = 0;
    int switches_ = 0;
    int typing_ = 0;
    int latencySamples_ = 0;
    std::map<std::int64_t, std::uint64_t> latencySteps_;  // latency in steps → how many
    std::unordered_set<std::string> markedIDs_;
    std::unordered_set<std::string> unwantedIDs_;  // counted switches that are marked
    std::deque<std::string> recentSwitchIDs_;
};

}  // namespace veltrin
