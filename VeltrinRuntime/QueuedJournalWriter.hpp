#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"

namespace veltrin {

// A journal writer in front of another (`sink`) that never makes the runtime's main executor
// wait for a write: `appendWithoutWaiting` queues the entry on the writer's own serial queue,
// "veltrin.journal.appends", and returns. Entries reach the sink in the order given, by
// either way of appending. Once a write failed, every later append fails with that error
// without a write, so the file never holds an entry whose predecessor was lost. Reads and
// `append` run on the same queue after what was queued before them, and wait.
class QueuedJournalWriter final : public JournalWriting {
public:
    explicit QueuedJournalWriter(std::shared_ptr<JournalWriting> sink);
    // Waits until every queued entry has been written or has failed: none is dropped.
    ~QueuedJournalWriter() override;

    QueuedJournalWriter(const QueuedJournalWriter&) = delete;
    QueuedJournalWriter& operator=(const QueuedJournalWriter&) = delete;

    std::expected<void, JournalError> append(const JournalEntry& entry) override;
    std::expected<std::vector<JournalEntry>, JournalError> readEntries() override;
    std::expected<GateReportAccumulator, JournalError> readGateReport() override;
    bool appendWithoutWaiting(const JournalEntry& entry, AppendFailed failed) override;
    void waitForAppends() override;

private:
    // On the queue only.
    std::expected<void, JournalError> write(const JournalEntry& entry);

    std::shared_ptr<JournalWriting> sink_;
    std::optional<JournalError> failure_;  // the first failed write's error; on the queue only
    SerialQueue queue_{"veltrin.journal.appends"};
};

}  // namespace veltrin
