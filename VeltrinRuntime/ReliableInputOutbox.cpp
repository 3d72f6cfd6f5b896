#include "VeltrinRuntime/ReliableInputOutbox.hpp"

#include <algorithm>

#include "Toolkit/Precondition.hpp"

namespace veltrin {

void ReliableInputOutbox::enqueue(std::uint64_t routeID, std::vector<ReliableInputControl> items) {
    requirePrecondition(!items.empty(), "a reliable outbox entry holds at least one item");
    entries_.push_back(Entry{routeID, std::move(items)});
}

std::optional<ReliableInputOutbox::Send> ReliableInputOutbox::takeNext() {
    if (inFlight_ >= maximumInFlight) return std::nullopt;
    for (auto& entry : entries_) {
        if (entry.awaiting()) {
            // A button waiting for its barrier's answer holds back everything behind it.
            if (entry.sent < entry.items.size()) return std::nullopt;
            continue;
        }
        const auto index = entry.sent++;
        ++inFlight_;
        return Send{entry.routeID, entry.items[index], entry.sent == entry.items.size()};
    }
    return std::nullopt;
}

ReliableInputOutbox::Answer ReliableInputOutbox::answer(std::uint64_t routeID, bool accepted) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.routeID == routeID && e.awaiting(); });
    if (it == entries_.end()) return Answer::unknown;
    ++it->answered;
    --inFlight_;
    if (accepted && it->sent < it->items.size()) return Answer::more;
    entries_.erase(it);
    return Answer::finished;
}

std::vector<std::uint64_t> ReliableInputOutbox::clear() {
    std::vector<std::uint64_t> unsent;
    for (const auto& entry : entries_) {
        if (entry.sent < entry.items.size() && !entry.awaiting()) unsent.push_back(entry.routeID);
    }
    entries_.clear();
    inFlight_ = 0;
    return unsent;
}

void ReliableInputOutbox::forget(std::uint64_t routeID) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.routeID == routeID; });
    if (it == entries_.end()) return;
    inFlight_ -= it->sent - it->answered;
    entries_.erase(it);
}

}  // namespace veltrin
