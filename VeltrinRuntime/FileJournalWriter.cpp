#include "VeltrinRuntime/FileJournalWriter.hpp"

#include <cerrno>
#include <utility>

#include "RovoriMetrics/JournalGateReport.hpp"

namespace veltrin {

namespace {

// The queue only shuts down when the writer is destroyed, so no caller can see this.
JournalError writerGone() { return JournalFileError{"queue", ECANCELED}; }

}  // namespace

FileJournalWriter::FileJournalWriter(std::filesystem::path fileURL) : journal_(std::move(fileURL)) {}

std::expected<void, JournalError> FileJournalWriter::append(const JournalEntry& entry) {
    auto result = queue_.syncResult([&] { return journal_.append(entry); });
    if (!result) return std::unexpected(writerGone());
    return std::move(*result);
}

std::expected<std::vector<JournalEntry>, JournalError> FileJournalWriter::readEntries() {
    auto result = queue_.syncResult([&] { return Journal::read(journal_.fileURL()); });
    if (!result) return std::unexpected(writerGone());
    return std::move(*result);
}

std::expected<GateReportAccumulator, JournalError> FileJournalWriter::readGateReport() {
    auto result = queue_.syncResult([&] { return readJournalGateReport(journal_.fileURL()); });
    if (!result) return std::unexpected(writerGone());
    return std::move(*result);
}

}  // namespace veltrin
