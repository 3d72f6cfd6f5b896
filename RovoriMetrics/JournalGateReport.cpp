#include "RovoriMetrics/JournalGateReport.hpp"

#include <string_view>
#include <utility>

#include "RovoriMetrics/JournalLineDecoder.hpp"

namespace veltrin {

namespace {

// Hands each line's entry to `use`: a line as the writer makes it straight from the reader's
// buffer, any other through the parser, which decides whether it is an entry.
template <class Use>
std::expected<void, JournalError> forEachEntryView(const std::filesystem::path& fileURL, JournalLineDecoder& decoder,
                                                   Use use, std::string_view onlyLinesWith = {}) {
    return Journal::forEachLine(
        fileURL,
        [&](std::string_view line) -> std::expected<void, JournalDecodeError> {
            if (const auto written = JournalLineDecoder::decodeWritten(line)) {
                use(*written);
                return {};
            }
            const auto parsed = decoder.decodeWithParser(line);
            if (!parsed) return std::unexpected(parsed.error());
            use(JournalEntryView(*parsed));
            return {};
        },
        onlyLinesWith);
}

}  // namespace

std::expected<GateReportAccumulator, JournalError> readJournalGateReport(const std::filesystem::path& fileURL) {
    JournalLineDecoder decoder;
    GateReportAccumulator onePass;
    auto read = forEachEntryView(fileURL, decoder, [&](const JournalEntryView& entry) { onePass.add(entry); });
    if (!read) return std::unexpected(read.error());
    if (!onePass.mayMissMarkedSwitches()) return onePass;

    GateReportAccumulator::IDSet marked;
    auto marks = forEachEntryView(
        fileURL, decoder,
        [&](const JournalEntryView& entry) {
            if (entry.kind == JournalEntry::Kind::falseMark && entry.decisionID) marked.emplace(*entry.decisionID);
        },
        "false_mark");
    if (!marks) return std::unexpected(marks.error());
    GateReportAccumulator accumulator(std::move(marked));
    read = forEachEntryView(fileURL, decoder, [&](const JournalEntryView& entry) { accumulator.add(entry); });
    if (!read) return std::unexpected(read.error());
    return accumulator;
}

}  // namespace veltrin
