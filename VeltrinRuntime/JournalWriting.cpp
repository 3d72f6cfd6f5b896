#include "VeltrinRuntime/JournalWriting.hpp"

#include <utility>

namespace veltrin {

std::expected<GateReportAccumulator, JournalError> JournalWriting::readGateReport() {
    auto entries = readEntries();
    if (!entries) return std::unexpected(entries.error());
    GateReportAccumulator::IDSet marked;
    for (const JournalEntry& e : *entries) {
        if (e.kind == JournalEntry::Kind::falseMark && e.decisionID) marked.insert(*e.decisionID);
    }
    GateReportAccumulator accumulator(marked);
    for (const JournalEntry& e : *entries) accumulator.add(e);
    return accumulator;
}

}  // namespace veltrin
