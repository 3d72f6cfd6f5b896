#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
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

// A journal of `lines` entries, `entryAt(i)` each, in a temporary folder of its own that goes
// with it; `made()` says whether the folder could be made.
class TemporaryJournal {
public:
    template <class EntryAt>
    TemporaryJournal(std::size_t lines, EntryAt entryAt) {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-journal.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        std::ofstream out(file(), std::ios::binary);
        for (std::size_t i = 0; i < lines; ++i) out << *encodeJournalLine(entryAt(i)) << '\n';
    }
    ~TemporaryJournal() {
        std::error_code ignored;
        if (made()) std::filesystem::remove_all(folder_, ignored);
    }
    TemporaryJournal(const TemporaryJournal&) = delete;
    TemporaryJournal& operator=(const TemporaryJournal&) = delete;

    bool made() const { return !folder_.empty(); }
    std::filesystem::path file() const { return folder_ / "journal.jsonl"; }

private:
    std::filesystem::path folder_;
};

}  // namespace veltrin::bench
