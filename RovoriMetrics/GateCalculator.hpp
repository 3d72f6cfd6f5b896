#pragma once

#include <optional>
#include <span>

#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// The measurement journal summarised as the figures the switching must meet.
struct GateReport {
    // Total length of the measuring sessions in hours.
    double hoursMeasured = 0;
    // Switch decisions per measured hour.
    double totalSwitchesPerHour = 0;
    // Switches marked unwanted per measured hour.
    double unwantedSwitchesPerHour = 0;
    // Switch decisions made while typing.
    int switchesDuringTyping = 0;
    // The same per 8 measured hours.
    double switchesDuringTypingPer8Hours = 0;
    // Switch decisions that carry a latency.
    int latencySamples = 0;
    // Median latency.
    std::optional<double> latencyP50Ms;
    // 95th-percentile latency.
    std::optional<double> latencyP95Ms;
    // Too little measured to judge: fewer than minHours hours or fewer than minLatencySamples latencies.
    bool insufficientData = true;

    bool operator==(const GateReport&) const = default;
};

// Pure computation of the gate report over a journal's entries in file order.
namespace GateCalculator {

inline constexpr double minHours = 0.5;
inline constexpr int minLatencySamples = 5;

GateReport compute(std::span<const JournalEntry> entries);

// Nearest-rank percentile of an ascending list; nothing for an empty list.
std::optional<double> percentile(std::span<const double> sorted, double p);

}  // namespace GateCalculator

}  // namespace veltrin
