#include "RovoriMetrics/JournalGateReport.hpp"

#include <string>
#include <unordered_set>
#include <utility>

namespace veltrin {

std::expected<GateReportAccumulator, JournalError> readJournalGateReport(const std::filesystem::path& fileURL) {
    GateReportAccumulator onePass;
    auto read = Journal::forEachEntry(fileURL, [&](JournalEntry&& entry) { onePass.add(entry); });
    if (!read) return std::unexpected(read.error());
    if (!onePass.mayMissMarkedSwitches()) return onePass;

    std::unordered_set<std::string> marked;
    auto marks = Journal::forEachEntry(
        fileURL,
        [&](JournalEntry&& entry) {
            if (entry.kind == JournalEntry::Kind::falseMark && entry.decisionID) {
                marked.insert(std::move(*entry.decisionID));
            }
        },
        "false_mark");
    if (!marks) return std::unexpected(marks.error());
    GateReportAccumulator accumulator(std::move(marked));
    read = Journal::forEachEntry(fileURL, [&](JournalEntry&& entry) { accumulator.add(entry); });
    if (!read) return std::unexpected(read.error());
    return accumulator;
}

}  // namespace veltrin
