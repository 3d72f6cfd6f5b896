#include "VeltrinRuntime/QueuedJournalWriter.hpp"

#include <cerrno>
#include <utility>

namespace veltrin {

namespace {

// The queue only shuts down when the writer is destroyed, so no caller can see this.
JournalError writerGone() { return JournalFileError{"queue", ECANCELED}; }

}  // namespace

QueuedJournalWriter::QueuedJournalWriter(std::shared_ptr<JournalWriting> sink) : sink_(std::move(sink)) {}

QueuedJournalWriter::~QueuedJournalWriter() { waitForAppends(); }

std::expected<void, JournalError> QueuedJournalWriter::write(const JournalEntry& entry) {
    if (failure_) return std::unexpected(*failure_);
    auto written = sink_->append(entry);
    if (!written) failure_ = written.error();
    return written;
}

std::expected<void, JournalError> QueuedJournalWriter::append(const JournalEntry& entry) {
    auto result = queue_.syncResult([&] { return write(entry); });
    if (!result) return std::unexpected(writerGone());
    return std::move(*result);
}

std::expected<std::vector<JournalEntry>, JournalError> QueuedJournalWriter::readEntries() {
    auto result = queue_.syncResult([&] { return sink_->readEntries(); });
    if (!result) return std::unexpected(writerGone());
    return std::move(*result);
}

std::expected<GateReportAccumulator, JournalError> QueuedJournalWriter::readGateReport() {
    auto result = queue_.syncResult([&] { return sink_->readGateReport(); });
    if (!result) return std::unexpected(writerGone());
    return std::move(*result);
}

bool QueuedJournalWriter::appendWithoutWaiting(const JournalEntry& entry, AppendFailed failed) {
    // The destructor waits for the queue, so the work may borrow the writer.
    queue_.async([this, entry, failed = std::move(failed)] {
        auto written = write(entry);
        if (!written && failed) failed(written.error());
    });
    return true;
}

void QueuedJournalWriter::waitForAppends() { queue_.sync([] {}); }

}  // namespace veltrin
