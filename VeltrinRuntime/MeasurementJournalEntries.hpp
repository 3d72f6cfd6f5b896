#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// The measurement journal held in memory, in file order, with its gate report. Every
// change goes through this type, so the report is computed again only after the entries
// changed, not on every read: the runtime reads it with every snapshot.
class MeasurementJournalEntries {
public:
    const std::vector<JournalEntry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    void append(JournalEntry entry) {
        entries_.push_back(std::move(entry));
        report_.reset();
    }
    void replace(std::vector<JournalEntry> entries) {
        entries_ = std::move(entries);
        report_.reset();
    }
    void clear() {
        entries_.clear();
        report_.reset();
    }

    // GateCalculator::compute over every entry.
    const GateReport& gateReport() const {
        if (!report_) report_ = GateCalculator::compute(entries_);
        return *report_;
    }

private:
    std::vector<JournalEntry> entries_;
    mutable std::optional<GateReport> report_;
};

}  // namespace veltrin
