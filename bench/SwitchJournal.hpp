#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin::bench {

// Entry `index` of a journal in sessions of one start, 38 switches and one end, a switch every
// 30 s, each switch with an identifier of its own.
inline JournalEntry switchJournalEntry(std::size_t index) {
    const double ms = 30'000.0 * static_cast<double>(index);
    const std::size_t inSession = index % 40;
    if (inSession == 0) return JournalEntry(ms, JournalEntry::Kind::sessionStart);
    if (inSession == 39) return JournalEntry(ms, JournalEntry::Kind::sessionEnd);
    return JournalEntry(ms, JournalEntry::Kind::switchDecision, "d" + std::to_string(index), "host", "satellite",
                        80.0 + static_cast<double>(index % 50), false);
}

// The first `count` entries of that journal.
inline std::vector<JournalEntry> switchJournalOf(std::size_t count) {
    std::vector<JournalEntry> entries;
    entries.reserve(count);
    while (entries.size() < count) entries.push_back(switchJournalEntry(entries.size()));
    return entries;
}

}  // namespace veltrin::bench
