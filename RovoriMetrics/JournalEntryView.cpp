#include "RovoriMetrics/JournalEntryView.hpp"

#include <string>

namespace veltrin {

namespace {

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

std::optional<std::string> copyOf(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

}  // namespace

JournalEntryView::JournalEntryView(const JournalEntry& entry)
    : tsMs(entry.tsMs),
      kind(entry.kind),
      decisionID(viewOf(entry.decisionID)),
      from(viewOf(entry.from)),
      to(viewOf(entry.to)),
      latencyMs(entry.latencyMs),
      duringTyping(entry.duringTyping),
      inputAuthorityReason(entry.inputAuthorityReason) {}

JournalEntry JournalEntryView::entry() const {
    return JournalEntry(tsMs, kind, copyOf(decisionID), copyOf(from), copyOf(to), latencyMs, duringTyping,
                        inputAuthorityReason);
}

}  // namespace veltrin
