#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin::bench {

// `count` journal entries in sessions of one start, 38 switches and one end, a switch every 30 s.
inline std::vector<JournalEntry> switchJournalOf(std::size_t count) {
    std::vector<JournalEntry> entries;
    entries.reserve(count);
    double ms = 0;
    while (entries.size() < count) {
        const std::size_t inSession = entries.size() % 40;
        if (inSession == 0) {
            entries.emplace_back(ms, JournalEntry::Kind::sessionStart);
        } else if (inSession == 39) {
            entries.emplace_back(ms, JournalEntry::Kind::sessionEnd);
        } else {
            entries.emplace_back(ms, JournalEntry::Kind::switchDecision, "d" + std::to_string(entries.size()),
                                 "host", "satellite", 80.0 + static_cast<double>(entries.size() % 50), false);
        }
        ms += 30'000;
    }
    return entries;
}

}  // namespace veltrin::bench
