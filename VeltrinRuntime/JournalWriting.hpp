#pragma once

#include <expected>
#include <functional>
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

    // Called with a write's error on the writer's own thread.
    using AppendFailed = std::function<void(const JournalError&)>;
    // Queues `entry` after every entry given before it and returns without waiting for the
    // write; a write that fails calls `failed`. False when this writer cannot queue (it has no
    // thread of its own): the caller then appends and waits.
    virtual bool appendWithoutWaiting(const JournalEntry& entry, AppendFailed failed) {
        static_cast<void>(entry);
        static_cast<void>(failed);
        return false;
    }
    // Returns once every queued entry has been written or has failed.
    virtual void waitForAppends() {}
};

}  // namespace veltrin
