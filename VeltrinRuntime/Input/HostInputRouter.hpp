#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "VeltrinRuntime/Input/CapturedInputEvent.hpp"
#include "VeltrinRuntime/Input/HostInputRouteDecision.hpp"
#include "VeltrinRuntime/Input/HostInputRouterError.hpp"
#include "VeltrinRuntime/Input/HostReturnSettlementProof.hpp"
#include "VeltrinRuntime/Input/HostRoutePermit.hpp"
#include "VeltrinRuntime/Input/HostRouteState.hpp"
#include "VeltrinRuntime/Input/HostRoutedInput.hpp"
#include "VeltrinRuntime/Input/HostRouterSafetyProjection.hpp"
#include "VeltrinRuntime/Input/PanicShortcut.hpp"
#include "VeltrinRuntime/Input/PanicTrigger.hpp"
#include "VeltrinRuntime/Input/PhysicalInputBaseline.hpp"
#include "VeltrinRuntime/Input/PhysicalInputLedger.hpp"

namespace veltrin {

// The single decision point for every event the host captures: it stays on the host, is
// routed to the satellite, is held during a lease renewal, is dropped, or starts the
// panic return. Around that decision it keeps the route state the control plane orders,
// the capture callbacks in flight, the routes not yet taken by the link, the held events,
// the physical input ledger, the reliable numbering of routed events and a latched abort.
//
// One mutex (not recursive) guards everything; every public operation takes it for its
// whole body and calls nothing outside the router while holding it. Time is passed in.
//
// Per captured event, on the capture thread: beginCallback(), at most one route() with
// that ticket, finishCallback(). Every consumeEnqueue is later completed exactly once
// with completeEnqueue(routeID).
//
// Control operations fail before changing anything, except the recorded aborts: an
// exhausted barrier identifier, and an expired permit, a full queue or an exhausted
// identifier while committing held events. Those leave the router consume-only with the
// abort latched until the host is settled.
//
// Keys held for a renewal that never commits, and keys routed that the link never got when
// input comes home, were swallowed by the capture and never reach the satellite: those that
// are whole on the host go to the host instead, owed until the capture side takes them
// (takeInputOwedHome) and posts them there before anything later.
//
// Keys the link carried may still reach neither computer: the satellite's helper refuses what
// arrives after its own lease ran out. So while input comes home from an epoch in which keys
// went to the satellite, what is owed home waits for the satellite's account of the epoch (the
// last reliable sequence its helper posted, accountForSatellite) or for the host to settle: the
// keys it never posted go home first, whole, then the keys typed since, in the order typed.
// An account that comes after the host settled without it still sends home the keys it never
// posted, each press with its release, after the keys typed since.
class HostInputRouter {
public:
    static constexpr std::int64_t callbackQueueCountLimit = 512;
    static constexpr std::int64_t callbackQueueByteLimit = 131072;
    static constexpr std::int64_t holdQueueCountLimit = 256;
    static constexpr std::int64_t holdQueueByteLimit = 65536;
    // Pointer moves and scroll deltas older than this are stale.
    static constexpr std::uint64_t motionLifetimeMilliseconds = 200;
    // Keys kept for the satellite's account; older ones were posted long before it can come.
    static constexpr std::size_t keysSentLimit = 512;

    // The initial resource generation must be non-zero (a programming error otherwise).
    HostInputRouter(std::uint64_t initialResourceGeneration, PanicShortcut panicShortcut);

    HostInputRouter(const HostInputRouter&) = delete;
    HostInputRouter& operator=(const HostInputRouter&) = delete;

    // Capture path.
    // No ticket when callback identifiers are exhausted (the abort identifierOverflow is
    // then latched).
    std::optional<HostRouteCallbackTicket> beginCallback();
    HostInputRouteDecision route(const CapturedInputEvent& captured, const HostRouteCallbackTicket& callback,
                                 ContinuousInstant now);
    void finishCallback(const HostRouteCallbackTicket& callback);
    void completeEnqueue(std::uint64_t routeID);
    // Marks a route as handed to the link (a button's first item does); false when it is no
    // longer pending: input came home before the link got it, and it must not be sent.
    bool claimForLink(std::uint64_t routeID);
    // The keys owed to the host, oldest first; they are no longer owed once taken. Without the
    // mutex while nothing is owed.
    std::vector<InputEvent> takeInputOwedHome();
    bool owesInputHome() const { return owesHome_.load(std::memory_order_acquire); }
    // The satellite's account of an epoch as its helper closed: the last reliable sequence it
    // posted (none: nothing), trusted only when the close was clean. Keys sent after it are owed
    // home once input is on its way there. Returns how many keys and releases it sent home after
    // the host had settled without it.
    std::size_t accountForSatellite(const SessionID& sessionID, EpochID epoch, std::optional<ReliableSequence> lastPosted,
                                    bool clean);
    // No account will come (the session ended): what waited for one is owed now, nothing added.
    void giveUpOnSatelliteAccount();

    HostRouterSafetyProjection safetyProjection() const;
    HostRouteState state() const;
    // A copy of the physical input ledger's state.
    PhysicalInputSnapshot physicalInputSnapshot() const;
    void updatePanicShortcut(PanicShortcut panicShortcut);

    // Puts the host into consume-only under a guard tied to the current generation and
    // fence; returns the trigger. zeroIdentifier for a guard generation of 0.
    std::expected<PanicTrigger, InputModelError> installPanicReturnGuard(ContinuousInstant at);
    std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> beginPhysicalInputBaseline(
        std::uint64_t tapGeneration);
    std::expected<void, HostInputRouterFailure> installPhysicalInputBaseline(const PhysicalInputBaseline& baseline);

    // Route transitions.
    std::expected<std::optional<HostRouteDrainBarrier>, HostInputRouterFailure> publishRemote(
        const HostRoutePermit& permit);
    std::expected<void, HostInputRouterFailure> stageInitialRemote(const HostRoutePermit& permit);
    std::expected<void, HostInputRouterFailure> commitStagedInitialRemote(const HostRoutePermit& permit);
    bool isDrained(const HostRouteDrainBarrier& barrier) const;
    // Removes a drained quarantine barrier; always false for a renewal barrier.
    bool completeDrainBarrier(const HostRouteDrainBarrier& barrier);
    std::expected<HostHoldDrainResult, HostInputRouterFailure> commitHeldEvents(const HostRoutePermit& permit,
                                                                              const HostRouteDrainBarrier& barrier,
                                                                              ContinuousInstant now);
    std::expected<void, HostInputRouterFailure> beginReturnConsumeOnly(std::uint64_t resourceGeneration,
                                                                       std::optional<LeaseFenceIdentity> fence);
    std::expected<void, HostInputRouterFailure> adoptConsumeOnlyGuard(std::uint64_t resourceGeneration,
                                                                      std::optional<LeaseFenceIdentity> fence);
    std::expected<void, HostInputRouterFailure> adoptPanicReturnGuard(std::uint64_t resourceGeneration,
                                                                      std::optional<LeaseFenceIdentity> fence) {
        return adoptConsumeOnlyGuard(resourceGeneration, fence);
    }
    std::expected<void, HostInputRouterFailure> settleHost(std::uint64_t resourceGeneration,
                                                           const HostReturnSettlementProof& proof);

private:
    friend struct HostInputRouterTestAccess;

    struct ActiveCallback {
        HostRouteState state;
        bool routed = false;
        bool operator==(const ActiveCallback&) const = default;
    };
    // A key routed to the satellite, and for a press whether it was whole on the host when pressed.
    struct RoutedKey {
        LeaseFenceIdentity fence;
        std::uint64_t sequence = 0;
        InputEvent event;
        bool wholeBefore = false;
        bool operator==(const RoutedKey&) const = default;
    };
    struct PendingRoute {
        std::int64_t byteCount = 0;
        std::uint64_t resourceGeneration = 0;
        std::optional<RoutedKey> key{};
        bool handedToLink = false;
        bool operator==(const PendingRoute&) const = default;
    };
    struct SatelliteAccount {
        SessionID sessionID;
        EpochID epoch;
        std::optional<ReliableSequence> lastPosted;
        bool clean = false;
        bool operator==(const SatelliteAccount&) const = default;
    };
    struct HeldInput {
        std::uint64_t id = 0;
        CapturedInputEvent captured;
        InputStateVersion inputStateVersion;
        // For a key press: what the person held just before it.
        std::optional<PhysicalInputSnapshot> heldBefore{};
        bool operator==(const HeldInput&) const = default;
    };
    // Everything the mutex guards, so that a refused operation can be shown to have
    // changed nothing.
    struct Fields {
        PanicShortcut panicShortcut;
        HostRouteState state;
        PhysicalInputLedger physicalLedger{};
        std::map<std::uint64_t, ActiveCallback> activeCallbacks{};
        std::map<std::uint64_t, HostRouteDrainBarrier> issuedBarriers{};
        std::map<std::uint64_t, PendingRoute> pendingRoutes{};
        std::int64_t pendingRouteBytes = 0;
        std::deque<HeldInput> heldInputs{};
        std::int64_t heldBytes = 0;
        std::optional<HostRouterAbort> abort{};
        std::optional<LeaseFenceIdentity> returnFence{};
        std::optional<std::uint64_t> activeTapGeneration{};
        // The generation of a first route staged and not yet committed or displaced.
        std::optional<std::uint64_t> stagedGeneration{};
        // Keys pressed while input was on its way home and passed to the host, or held on the
        // host as a return began from local input; their release follows them there.
        std::set<InputKeyCode> keysHomeDuringReturn{};
        // Held keys given back to the host and not yet taken by the capture side.
        std::deque<InputEvent> inputOwedHome{};
        // Keys the link got in the current epoch, oldest first, at most keysSentLimit.
        std::deque<RoutedKey> keysSentToSatellite{};
        std::optional<SatelliteAccount> satelliteAccount{};
        // The epoch's keys when the host settled without the satellite's account: a late account
        // still gives home those it never posted, until the next epoch's first key.
        std::deque<RoutedKey> keysAwaitingLateAccount{};
        // Motion was routed since the last reliable event: the satellite has not yet got the
        // closing totals of the pointer anchor it belongs to.
        bool motionSinceReliableEvent = false;
        // Input is on its way home and keys went to the satellite: what is owed home waits for
        // the satellite's account, so that keys it never posted go first.
        bool owedHomeWaitsForAccount = false;
        std::uint64_t nextCallbackID = 1;
        std::uint64_t nextBarrierID = 1;
        std::uint64_t nextRouteID = 1;
        std::uint64_t nextHoldID = 1;
        std::uint64_t nextReliableSequence = 1;
        bool operator==(const Fields&) const = default;
    };

    // How many reliable sequences routing `event` takes after motion (or none) since the last
    // reliable event: a button always, and a key or flags change after motion, take two, the
    // first for the pointer barrier that closes the motion ahead of it; motion takes none.
    static std::uint64_t reliableSequencesFor(const InputEvent& event, bool motionSinceReliableEvent);

    // The helpers below run with the mutex held.
    bool keyGoesHomeDuringReturn(const CapturedInputEvent& captured, const HostRouteState& loaded) const;
    bool isWholeOnTheHost(PhysicalInputSnapshot held) const;
    void recordAbort(HostRouterAbortReason reason);
    // Routes the link never got and held input, oldest first, will not reach the satellite:
    // whole keys are owed to the host, the rest dropped.
    void discardBarriersAndHeldInputs();
    std::expected<PanicTrigger, InputModelError> installPanicReturnGuardLocked(ContinuousInstant at);
    HostInputRouteDecision routeLoaded(const CapturedInputEvent& captured, const HostRouteState& loaded,
                                       InputStateVersion version, ContinuousInstant now, bool wholeBefore,
                                       std::optional<PhysicalInputSnapshot> heldBefore);
    std::expected<HostRoutedInput, InputModelError> makeRoutedInput(const CapturedInputEvent& captured,
                                                                    InputStateVersion version,
                                                                    const HostRoutePermit& permit, bool wholeBefore);
    // Owes a key home when whole by the return's rule; false when it stays dropped.
    bool oweKeyHome(const InputEvent& key, bool wholeBefore);
    static bool accountsFor(const SatelliteAccount& account, const LeaseFenceIdentity& fence);
    // The keys of `sent` after the account's sequence, in order: each whole press (once, and not
    // of a key in `kept`) and the release the link carried after it. Returns the presses left
    // without one.
    static std::map<InputKeyCode, KeyInput> appendUnposted(const std::deque<RoutedKey>& sent,
                                                           const SatelliteAccount& account,
                                                           const std::set<InputKeyCode>& kept,
                                                           std::vector<InputEvent>& out);
    // Once input is on its way home and the satellite's account is in: its unposted whole keys
    // go ahead of everything owed.
    void giveUnpostedKeysHomeIfAccounted();
    // Lets what is owed home go, account or not, and forgets the epoch's keys.
    void stopWaitingForAccount();
    // Settled without the account: what waited goes now, and the epoch's keys wait on for it.
    void settleWithoutAccount();
    // A late account for the keys that waited on: those the satellite never posted go home now,
    // each press with its release, after what already went.
    std::size_t giveLateUnpostedKeysHome();
    bool barrierMatches(const HostRouteDrainBarrier& barrier) const;
    bool isDrainedLocked(const HostRouteDrainBarrier& barrier) const;
    std::expected<HostRouteDrainBarrier, HostInputRouterFailure> issueBarrier(HostRouteDrainBarrier::Purpose purpose,
                                                                             std::uint64_t previousGeneration,
                                                                             std::uint64_t nextGeneration);
    std::expected<HostHoldDrainResult, HostInputRouterFailure> routeHeldInputs(const HostRoutePermit& permit,
                                                                             ContinuousInstant now);

    mutable std::mutex lock_;
    Fields fields_;
    // Whether inputOwedHome holds anything: the capture side looks without the mutex.
    std::atomic<bool> owesHome_{false};
};

// A pointer move or scroll delta captured in the future, or 200 ms or more before `now`
// (a capture instant too large to add 200 ms to counts as stale too).
bool isExpiredMotion(const CapturedInputEvent& captured, ContinuousInstant now);

}  // namespace veltrin
