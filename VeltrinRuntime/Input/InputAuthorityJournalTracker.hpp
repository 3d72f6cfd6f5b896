#pragma once

#include <optional>
#include <utility>

#include "LeaseModel/SafetyReason.hpp"
#include "RovoriMetrics/JournalEntry.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"

namespace veltrin {

// The journal's authority reason of the same name.
JournalEntry::InputAuthorityReason inputAuthorityReason(SafetyReason reason);

// Turns the stream of published input states into input-authority journal
// entries: one each time the effective owner changes, with how long the change
// took (from the first unsettled state) and why. A plain value: the caller gives
// the time in its milliseconds.
class InputAuthorityJournalTracker {
public:
    explicit InputAuthorityJournalTracker(InputRuntimeState previousState = InputRuntimeState::initial())
        : previousState_(std::move(previousState)) {}

    // Takes the next published state; an entry when the effective owner changed. A
    // non-finite time resets the tracker to the state and writes nothing.
    std::optional<JournalEntry> observe(const InputRuntimeState& state, double atMs,
                                        std::optional<JournalEntry::InputAuthorityReason> reason);

    const InputRuntimeState& previousState() const { return previousState_; }
    // When the change under way began; absent while authority is settled.
    std::optional<double> transitionStartedAtMs() const { return transitionStartedAtMs_; }
    std::optional<JournalEntry::InputAuthorityReason> pendingReason() const { return pendingReason_; }

private:
    InputRuntimeState previousState_;
    std::optional<double> transitionStartedAtMs_;
    std::optional<JournalEntry::InputAuthorityReason> pendingReason_;
};

}  // namespace veltrin
