#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "PeerLink/ReliableInputControl.hpp"

namespace veltrin {

// The reliable input items of one link session on their way to the link, in the order the
// router numbered them, with at most `maximumInFlight` sends awaiting the link's answer (the
// link's control path holds 256 frames, shared with lease messages). A mouse button is one entry
// of two items, its pointer barrier and then its batch: the batch leaves only once the barrier
// was accepted, and nothing queued behind the button leaves before its batch.
// A plain value, guarded by its owner's mutex.
class ReliableInputOutbox {
public:
    static constexpr std::size_t maximumInFlight = 4;

    struct Send {
        std::uint64_t routeID = 0;
        ReliableInputControl item;
        // The entry's last item: its answer finishes the entry.
        bool last = true;
    };
    enum class Answer : std::uint8_t {
        // The entry is done (its last item answered, or an item refused) and removed.
        finished,
        // The barrier was accepted; the batch leaves with a later takeNext().
        more,
        // No entry awaits this answer (it was cleared when its session ended).
        unknown,
    };

    // `items` holds one item, or a button's barrier and batch.
    void enqueue(std::uint64_t routeID, std::vector<ReliableInputControl> items);
    // The next item to hand to the link, marked as sent; nothing when the limit is reached,
    // the queue is empty, or a button waits for its barrier's answer.
    std::optional<Send> takeNext();
    Answer answer(std::uint64_t routeID, bool accepted);
    // Empties the outbox: returns the route identifiers of the entries with an item not yet
    // sent, which the caller finishes; entries awaiting an answer are forgotten (their answer
    // comes back as unknown).
    std::vector<std::uint64_t> clear();
    // Drops one entry whose send the link never answered, freeing its places in flight; a
    // late answer for it comes back as unknown.
    void forget(std::uint64_t routeID);

    std::size_t inFlight() const { return inFlight_; }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t routeID;
        std::vector<ReliableInputControl> items;
        std::size_t sent = 0;
        std::size_t answered = 0;
        bool awaiting() const { return sent > answered; }
    };

    std::deque<Entry> entries_;
    std::size_t inFlight_ = 0;
};

}  // namespace veltrin
