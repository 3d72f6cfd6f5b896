#include "RovoriMetrics/GateCalculator.hpp"

#include <cmath>
#include <utility>

#include "RovoriMetrics/GateReportAccumulator.hpp"

namespace veltrin::GateCalculator {

GateReport compute(std::span<const JournalEntry> entries) { return GateReportAccumulator::ofEntries(entries).report(); }

std::optional<double> percentile(std::span<const double> sorted, double p) {
    if (sorted.empty()) return std::nullopt;
    const double last = static_cast<double>(sorted.size() - 1);
    double position = std::ceil(p * static_cast<double>(sorted.size())) - 1;
    if (!(position >= 0)) position = 0;  // also a NaN p
    if (position > last) position = last;
    return sorted[static_cast<std::size_t>(position)];
}

}  // namespace veltrin::GateCalculator
