#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/GateReportAccumulator.hpp"
#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// The measurement journal's gate report, kept up to date as entries are written: the journal
// is read into it once when measuring starts, and each entry written since is added to it, so
// no entry is held and a report costs one entry's work per append. The report is made again
// only after an entry was added, not on every read: the runtime reads it with every snapshot.
class MeasurementJournalReport {
public:
    // The entries taken in since the journal was loaded, the loaded ones included.
    std::size_t size() const { return accumulator_.entriesAdded(); }
    bool empty() const { return size() == 0; }

    void append(const JournalEntry& entry) {
        accumulator_.add(entry);
        report_.reset();
    }
    void replace(GateReportAccumulator loaded) {
        accumulator_ = std::move(loaded);
        report_.reset();
    }
    void clear() { replace(GateReportAccumulator{}); }

    const GateReport& gateReport() const {
        if (!report_) report_ = accumulator_.report();
        return *report_;
    }

private:
    GateReportAccumulator accumulator_;
    mutable std::optional<GateReport> report_;
};

}  // namespace veltrin
