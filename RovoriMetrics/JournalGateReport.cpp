#include "RovoriMetrics/JournalGateReport.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "RovoriMetrics/JournalLineDecoder.hpp"

namespace veltrin {

namespace {

// Hands each line's entry to `use`, which says whether to read on: a line as the writer makes it
// straight from the reader's buffer, any other through the parser, which decides whether it is an
// entry.
template <class Use>
std::expected<void, JournalError> forEachEntryView(const std::filesystem::path& fileURL, JournalLineDecoder& decoder,
                                                   Use use, std::string_view onlyLinesWith = {}) {
    return Journal::forEachLine(
        fileURL,
        [&](std::string_view line) -> std::expected<bool, JournalDecodeError> {
            if (const auto written = JournalLineDecoder::decodeWritten(line)) return use(*written);
            const auto parsed = decoder.decodeWithParser(line);
            if (!parsed) return std::unexpected(parsed.error());
            return use(JournalEntryView(*parsed));
        },
        onlyLinesWith);
}

// Reads the file again into a fresh accumulator, counting the microseconds its percentiles need,
// when the first reading's are not yet the journal's own.
std::expected<GateReportAccumulator, JournalError> readPercentilesExactly(
    const std::filesystem::path& fileURL, JournalLineDecoder& decoder, GateReportAccumulator first,
    const std::optional<GateReportAccumulator::IDSet>& marked) {
    const GateReportAccumulator::LatencySteps steps = first.stepsToReadExactly();
    if (steps.empty()) return first;
    first = GateReportAccumulator{};
    GateReportAccumulator exact = marked ? GateReportAccumulator(*marked) : GateReportAccumulator{};
    exact.readExactly(steps);
    const auto read = forEachEntryView(fileURL, decoder, [&](const JournalEntryView& entry) {
        exact.add(entry);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    return exact;
}

}  // namespace

std::expected<GateReportAccumulator, JournalError> readJournalGateReport(const std::filesystem::path& fileURL) {
    JournalLineDecoder decoder;
    GateReportAccumulator onePass;
    auto read = forEachEntryView(fileURL, decoder, [&](const JournalEntryView& entry) {
        onePass.add(entry);
        // Once a mark may name a switch further back, the marks must come first: no use reading on.
        return !onePass.mayMissMarkedSwitches();
    });
    if (!read) return std::unexpected(read.error());
    if (!onePass.mayMissMarkedSwitches()) return readPercentilesExactly(fileURL, decoder, std::move(onePass), {});

    // A bad line ends the marks' reading; the reading of every entry then fails at the first bad
    // line of the file, which may come before it.
    GateReportAccumulator::IDSet marked;
    const auto marks = forEachEntryView(
        fileURL, decoder,
        [&](const JournalEntryView& entry) {
            if (entry.kind == JournalEntry::Kind::falseMark && entry.decisionID) {
                GateReportAccumulator::insertID(marked, *entry.decisionID);
            }
            return true;
        },
        "false_mark");
    GateReportAccumulator accumulator(marked);
    read = forEachEntryView(fileURL, decoder, [&](const JournalEntryView& entry) {
        accumulator.add(entry);
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!marks) return std::unexpected(marks.error());
    return readPercentilesExactly(fileURL, decoder, std::move(accumulator), marked);
}

}  // namespace veltrin
