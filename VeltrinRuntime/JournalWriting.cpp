#include "VeltrinRuntime/JournalWriting.hpp"

#include <utility>

namespace veltrin {

std::expected<GateReportAccumulator, JournalError> JournalWriting::readGateReport() {
    auto entries = readEntries();
    if (!entries) return std::unexpected(entries.error());
    return GateReportAccumulator::ofEntries(*entries);
}

}  // namespace veltrin
