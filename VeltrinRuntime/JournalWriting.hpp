#pragma once

#include <expected>
#include <vector>

#include "RovoriMetrics/GateReportAccumulator.hpp"
#include "RovoriMetrics/Journal.hpp"
#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// How the runtime writes and reads its measurement journal.
class JournalWriting {
public:
    virtual ~JournalWriting() = default;

    virtual std::expected<void, JournalError> append(const JournalEntry& entry) = 0;
    // A writer that cannot read back has no entries.
    virtual std::expected<std::vector<JournalEntry>, JournalError> readEntries() {
        return std::vector<JournalEntry>{};
    }
    // The gate report of every entry, ready to take the entries appended next. Made from
    // readEntries() unless the writer reads its entries without holding them.
    virtual std::expected<GateReportAccumulator, JournalError> readGateReport();
};

}  // namespace veltrin
