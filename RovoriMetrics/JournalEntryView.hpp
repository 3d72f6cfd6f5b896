#pragma once

#include <optional>
#include <string_view>

#include "RovoriMetrics/JournalEntry.hpp"

namespace veltrin {

// A journal entry whose strings are views into what it was read from (a line in the reader's
// buffer, or a JournalEntry): a report takes it without copying a string per line. Valid only
// while that stays unchanged.
struct JournalEntryView {
    JournalEntryView() = default;
    // Views into `entry`.
    explicit JournalEntryView(const JournalEntry& entry);

    // The entry with its strings copied.
    JournalEntry entry() const;

    double tsMs = 0;
    JournalEntry::Kind kind = JournalEntry::Kind::heartbeat;
    std::optional<std::string_view> decisionID;
    std::optional<std::string_view> from;
    std::optional<std::string_view> to;
    std::optional<double> latencyMs;
    std::optional<bool> duringTyping;
    std::optional<JournalEntry::InputAuthorityReason> inputAuthorityReason;
};

}  // namespace veltrin
