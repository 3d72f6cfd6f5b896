#pragma once

#include <expected>
#include <filesystem>

#include "RovoriMetrics/GateReportAccumulator.hpp"
#include "RovoriMetrics/Journal.hpp"

namespace veltrin {

// The gate report of a journal file, read without holding its entries. One pass serves when every
// false mark follows its switch closely, as this program writes them; a mark that does not ends
// that reading and makes two more: the false marks first (only lines that name one are decoded),
// then every entry. When more than one microsecond shares the 0.1 ms step of a percentile's rank,
// the file is read once more to count them there. The accumulator goes on taking the entries
// appended afterwards. An empty report when the file does not exist.
std::expected<GateReportAccumulator, JournalError> readJournalGateReport(const std::filesystem::path& fileURL);

}  // namespace veltrin
