#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>

#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "VeltrinRuntime/Input/PhysicalInputBaseline.hpp"
#include "VeltrinRuntime/Input/PhysicalInputSnapshot.hpp"

namespace veltrin {

// The host's account of what the person physically holds: keys, buttons, modifier flags
// and open scroll gestures, so that control never moves in the middle of a press, a drag
// or a scroll. It also numbers the state-changing events of a remote epoch. A plain value
// fed every physical captured event by its owner, which serialises access.
//
// A new ledger is not neutral: it needs a baseline read from the system. Events never
// make a ledger neutral again once its baseline could not vouch for neutrality; only a
// later baseline taken with nothing held and nothing awaited does.
class PhysicalInputLedger {
public:
    PhysicalInputLedger() = default;

    // Applies one event and returns the (possibly advanced) state version. Fails, changing
    // nothing, with invalidScrollSemantics for a scroll delta that cannot be coalesced or a
    // scroll boundary that is no boundary, and with identifierOverflow when a
    // state-changing event finds the version at its largest value.
    std::expected<InputStateVersion, InputModelError> observe(const InputEvent& event);

    void installBaseline(const PhysicalInputBaseline& baseline);
    void invalidateBaseline();

    // Restarts the version at 0; remoteEpochRequiresNeutralState unless neutral and
    // without quarantine.
    std::expected<void, PhysicalInputLedgerError> beginRemoteEpoch();
    // zeroIdentifier for generation 0; otherwise replaces any quarantine in force.
    std::expected<void, InputModelError> beginQuarantine(std::uint64_t resourceGeneration);
    // Clears the quarantine of exactly that generation when neutral.
    bool endQuarantineIfNeutral(std::uint64_t resourceGeneration);

    bool isNeutral() const { return state_.isNeutral(); }
    bool shouldDeferVoluntaryChange() const { return state_.shouldDeferVoluntaryChange(); }
    PhysicalInputSnapshot snapshot() const { return state_; }

    const std::set<InputKeyCode>& baselineKeysAwaitingUp() const { return baselineKeysAwaitingUp_; }
    const std::set<MouseButtonNumber>& baselineButtonsAwaitingUp() const { return baselineButtonsAwaitingUp_; }
    InputFlags baselineFlagsAwaitingClear() const { return baselineFlagsAwaitingClear_; }

    bool operator==(const PhysicalInputLedger&) const = default;

private:
    friend struct PhysicalInputLedgerTestAccess;

    void updateScrollSegments(const ScrollInput& scroll);
    void keyReleased(InputKeyCode code);

    PhysicalInputSnapshot state_;
    std::set<InputKeyCode> baselineKeysAwaitingUp_;
    std::set<MouseButtonNumber> baselineButtonsAwaitingUp_;
    InputFlags baselineFlagsAwaitingClear_;
    // The tap run whose baselines the awaited sets come from.
    std::optional<std::uint64_t> awaitingTapGeneration_;
};

}  // namespace veltrin
