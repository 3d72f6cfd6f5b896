#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/JournalEntry.hpp"
#include "RovoriMetrics/JournalEntryView.hpp"

namespace veltrin {

// The gate report built one entry at a time, in file order, so a journal can be summarised while
// it is read. Its memory does not grow with the number of switches: it keeps the open session,
// the counts, the latencies as a counted histogram, the identifiers of false marks (rare) and of
// the last few switches, and nothing else of the entries.
//
// A latency from 0 to 10 s counts as the smallest whole microsecond not below it, so one just
// above a gate never reads as on it, in a step of 0.1 ms. A percentile there is the largest
// microsecond counted in the step holding its rank: the journal's latency at that rank when one
// microsecond alone falls in the step, in the steps holding the median's and the 95th
// percentile's gates (800 and 1,500 ms: every microsecond there is counted, so a verdict is
// exact) and in the steps a second reading was told to count exactly (readExactly); otherwise
// above it by less than the step. Outside that range (odd timings, a damaged file) it is the
// largest latency of its log-spaced bucket, 32 to an octave, never below the latency itself.
//
// A false mark is matched with the switches that follow it and with the last
// recentSwitchesKept switches before it (the runtime marks only the last one). Given the
// journal's marks ahead (a first pass over the file), every switch is matched wherever its
// mark stands, as GateCalculator::compute does.
class GateReportAccumulator {
public:
    static constexpr std::size_t recentSwitchesKept = 64;

    // Identifiers, looked up by view.
    struct IDHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
    };
    using IDSet = std::unordered_set<std::string, IDHash, std::equal_to<>>;
    // Adds `id` unless it is there; whether it was added.
    static bool insertID(IDSet& set, std::string_view id);

    // The steps of 0.1 ms, by their start in tenths of a millisecond.
    using LatencySteps = std::vector<std::uint32_t>;

    GateReportAccumulator() = default;
    explicit GateReportAccumulator(const IDSet& markedIDsAhead);

    // A list of entries in file order, with its marks ahead, read a second time when its
    // percentiles are not yet the journal's own (stepsToReadExactly).
    static GateReportAccumulator ofEntries(std::span<const JournalEntry> entries);

    void add(const JournalEntry& entry);
    // The same, keeping nothing of the views once it returns.
    void add(const JournalEntryView& entry);

    // The report over every entry added so far.
    GateReport report() const;

    // The steps holding a percentile's rank whose microseconds were not all counted, where more
    // than one fell: the same entries added to an accumulator that reads them exactly give a
    // report whose percentiles are the journal's latencies. Empty when this one's already are.
    LatencySteps stepsToReadExactly() const;
    // Before any entry is added: counts every microsecond in `steps` too.
    void readExactly(const LatencySteps& steps);

    std::size_t entriesAdded() const { return entriesAdded_; }

    // Whether a false mark came whose identifier was not among the last recentSwitchesKept
    // switches, without the marks given ahead: a switch further back may be one it marks.
    bool mayMissMarkedSwitches() const { return markBeyondRecent_; }

private:
    struct Session {
        double start;
        double lastSeen;
    };

    // Latencies from 0 to 10 s counted per tenth of a millisecond (with a sum per block, so a rank
    // walks blocks first) with the largest microsecond in each, and per microsecond in the tenths
    // that keep them, once more than one falls there: a page of their hundred counts. The rest
    // in log-spaced buckets.
    class LatencyHistogram {
    public:
        static constexpr std::int64_t microsPerTenth = 100;
        static constexpr std::int64_t denseTenths = 100'000;  // 10 s
        static constexpr std::int64_t blockTenths = 1024;
        static constexpr double bucketsPerOctave = 32;
        // The tenths holding the median's gate (800 ms) and the 95th percentile's (1,500 ms).
        static constexpr std::array<std::uint32_t, 2> gateTenths{8'000, 15'000};
        void add(double latencyMs);
        // Counts every microsecond of `tenth` from now on.
        void keepMicroseconds(std::uint32_t tenth);
        // The latency at position rank (from 0) in ascending order; nothing past the last.
        std::optional<double> latencyAt(std::uint64_t rank) const;
        // The tenth holding position rank when more than one microsecond fell there uncounted.
        std::optional<std::uint32_t> inexactTenthAt(std::uint64_t rank) const;

    private:
        // Latencies of one sign beyond the dense range, by magnitude from `smallestMs` up.
        struct LogBuckets {
            double smallestMs;
            std::vector<std::uint64_t> counts;
            std::vector<double> largest;  // the largest latency counted in each
            std::uint64_t total = 0;
            void add(double magnitudeMs, double latencyMs);
        };
        // A position among the latencies from 0 to 10 s: its tenth, and its position there.
        struct DensePlace {
            std::size_t tenth;
            std::uint64_t rankInTenth;
        };
        static constexpr std::uint8_t sharedBit = 0x80;
        void addMicros(std::int64_t micros);
        bool keepsMicroseconds(std::size_t tenth) const;
        // Where position rank falls: its dense place, or nothing below zero and from 10 s.
        std::optional<DensePlace> densePlace(std::uint64_t rank) const;

        std::vector<std::uint32_t> tenths_;
        std::vector<std::uint64_t> blocks_;
        // The largest microsecond counted in each tenth, with sharedBit once another fell there.
        std::vector<std::uint8_t> largestMicro_;
        std::vector<std::uint32_t> keptTenths_;  // besides the gates'
        std::map<std::uint32_t, std::array<std::uint32_t, microsPerTenth>> pages_;
        std::uint64_t denseTotal_ = 0;
        LogBuckets below_{0.001, {}, {}};   // below zero, by magnitude
        LogBuckets above_{10'000, {}, {}};  // from 10 s
    };

    // The median and the 95th percentile.
    static constexpr std::array<double, 2> percentiles{0.5, 0.95};
    // The position in ascending order of percentile p's latency; nothing without latencies.
    std::optional<std::uint64_t> latencyRank(double p) const;
    void closeSession(double end);
    // Whether a counted switch bears the marked identifier `id`; nothing when it is not marked.
    bool* markOf(std::string_view id);
    void countUnwanted(bool& counted);
    void fillMarkFilter();
    std::array<std::size_t, 2> filterBits(std::size_t hash) const;
    void setFilterBits(std::size_t hash);
    void rememberSwitch(std::string_view id);

    std::size_t entriesAdded_ = 0;
    std::optional<Session> open_;
    double hours_ = 0;
    int switches_ = 0;
    int typing_ = 0;
    int latencySamples_ = 0;
    LatencyHistogram latencies_;
    // Each false mark's identifier, and whether a counted switch bears it (an unwanted switch).
    std::unordered_map<std::string, bool, IDHash, std::equal_to<>> markedIDs_;
    // Two bits per identifier in markedIDs_ (16 bits per mark, at least 64): most switches are
    // not marked, and the bits tell nearly all of them apart without a look in the set.
    std::vector<std::uint64_t> markFilter_;
    std::size_t unwanted_ = 0;  // marked identifiers a counted switch bears
    std::array<std::string, recentSwitchesKept> recentSwitchIDs_;  // a ring, reused
    std::size_t recentSwitches_ = 0;                               // switches with an identifier so far
    bool marksAhead_ = false;
    bool markBeyondRecent_ = false;
};

}  // namespace veltrin
