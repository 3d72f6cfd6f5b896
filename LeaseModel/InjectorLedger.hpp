#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "LeaseModel/SessionID.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"

namespace veltrin {

// What to release to return the satellite to neutral: keys first by ascending
// code, then buttons by ascending number; scroll segments to end, ascending.
struct InjectorReleasePlan {
    std::vector<InputControl> controls;
    std::vector<std::uint64_t> cancelledScrollSegments;

    bool operator==(const InjectorReleasePlan&) const = default;
};

// Outcome of applying an event or motion snapshot to the ledger. Anything but
// applied leaves the ledger unchanged.
struct LedgerApplicationResult {
    // The event or snapshot does not belong to the open epoch or is malformed.
    struct Rejected { InputModelError error; bool operator==(const Rejected&) const = default; };
    // The event breaks the state-version sequence: the epoch cannot go on consistently.
    struct AbortEpoch { InputModelError error; bool operator==(const AbortEpoch&) const = default; };
    struct Applied { bool operator==(const Applied&) const = default; };

    using Value = std::variant<Rejected, AbortEpoch, Applied>;
    Value value;

    static LedgerApplicationResult rejected(InputModelError e) { return {Rejected{e}}; }
    static LedgerApplicationResult abortEpoch(InputModelError e) { return {AbortEpoch{e}}; }
    static LedgerApplicationResult applied() { return {Applied{}}; }

    bool isApplied() const { return std::holds_alternative<Applied>(value); }
    bool operator==(const LedgerApplicationResult&) const = default;
};

// The version rule of a reliable event: a state-changing event must carry the
// current version + 1 (identifierOverflow when the current one is the largest),
// any other event the current version; a version below the current one is a
// regression. Nothing when the event fits; otherwise the abortEpoch result.
std::optional<LedgerApplicationResult> stateVersionVerdict(bool changesReliableState, InputStateVersion current,
                                                           InputStateVersion carried);

// The injector's record of input it pressed on the satellite and has not yet
// released: keys and buttons held down, scroll segments begun and not ended, the
// held-input state version, and the session and epoch whose events it accepts.
// Pure value logic: no clock, no I/O, no locking (its owner serialises access).
//
// Contract: beginEpoch() discards whatever is held WITHOUT producing a release
// plan. Callers must only begin an epoch on a neutral ledger (take releaseAll()'s
// plan and post it first), or they lose track of held input.
class InjectorLedger {
public:
    InjectorLedger() = default;

    // No control held and no scroll segment open (session, epoch, version aside).
    bool isNeutral() const { return downs_.empty() && openScrollSegments_.empty(); }
    // The version; absent outside an epoch.
    std::optional<InputStateVersion> currentStateVersion() const { return stateVersion_; }
    const std::set<InputControl>& pendingControls() const { return downs_; }
    std::set<MouseButtonNumber> pendingButtons() const;

    // Enters the epoch with version 0, dropping held controls and open segments
    // without a plan (see the contract above).
    void beginEpoch(const SessionID& sessionID, EpochID epoch);
    // Reliable event rules: scroll semantics, then the epoch, then the version (a
    // state-changing event needs version + 1, motion the current version).
    LedgerApplicationResult apply(const TaggedInputEvent& event);
    // A motion snapshot's fence, version and optional scroll total; a version out of
    // step is refused without aborting the epoch, and the version never changes.
    LedgerApplicationResult applyMotionMetadata(const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion,
                                                const std::optional<ScrollInput>& scroll);
    // The plan for everything held; the ledger then leaves its epoch (initial state).
    InjectorReleasePlan releaseAll();
    // The unconditional plan for start-up and sweeps: keys 0...127, buttons 1...5.
    static InjectorReleasePlan startupReleaseAll();

    // Equal when everything held, the session, epoch and version are.
    bool operator==(const InjectorLedger&) const = default;

private:
    bool inEpoch(const LeaseFenceIdentity& fence) const;
    static void updateScrollSegments(std::set<std::uint64_t>& segments, const ScrollInput& scroll);

    std::optional<SessionID> sessionID_;
    std::optional<EpochID> epoch_;
    std::set<InputControl> downs_;
    std::set<std::uint64_t> openScrollSegments_;
    std::optional<InputStateVersion> stateVersion_;
};

}  // namespace veltrin
