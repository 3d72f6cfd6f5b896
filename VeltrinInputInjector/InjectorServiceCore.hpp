#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InjectorLedger.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "VeltrinInputInjector/InjectionSelfTestBackend.hpp"
#include "VeltrinInputInjector/InjectorAdmissionResults.hpp"
#include "VeltrinInputInjector/InjectorArmResult.hpp"
#include "VeltrinInputInjector/InjectorCloseReason.hpp"
#include "VeltrinInputInjector/InjectorEventSink.hpp"
#include "VeltrinInputInjector/InjectorMotionTracker.hpp"
#include "VeltrinInputInjector/InjectorNonceSource.hpp"
#include "VeltrinInputInjector/InjectorPostCommand.hpp"
#include "VeltrinInputInjector/InjectorPostEventAccessPermit.hpp"
#include "VeltrinInputInjector/InjectorServiceLimits.hpp"
#include "VeltrinInputInjector/InjectorServicePhase.hpp"
#include "VeltrinInputInjector/InjectorTurnResult.hpp"
#include "VeltrinInputInjector/InjectorWatchdog.hpp"

namespace veltrin {

// The helper's one state machine for injected input. It holds the lease the
// application armed (a fence and an absolute expiry on the continuous clock),
// admits leased input against two held-input ledgers (as admitted, as posted),
// keeps a bounded queue of post commands that it hands to the event sink in short
// turns, and on every close releases whatever the posted input still holds,
// proving the release with a probe. It reads time only through its clock, never
// posts an event itself and never schedules work.
//
// One non-recursive mutex guards everything; every public operation holds it for
// its whole body, a whole posting turn included. The clock, the nonce source, the
// watchdog and the sink are called under it and must never call back into the
// core. The only callback made outside the lock is the work-available handler,
// after a watchdog close.
//
// Build it with std::make_shared: the watchdog's callback finds the core through
// a weak reference (a core not owned by a shared_ptr ignores its watchdog).
class InjectorServiceCore final : public InjectionSelfTestExclusionGate,
                                  public std::enable_shared_from_this<InjectorServiceCore> {
public:
    static constexpr std::uint64_t maximumLeaseTTLNanoseconds = 750'000'000;

    // Every cost of an ordinary command against maximumQueuedBytes.
    static constexpr std::int64_t motionPostCost = 384;
    static constexpr std::int64_t controlEventCost = 96;   // key, flags and button events
    static constexpr std::int64_t pointerEventCost = 128;  // mouseMoved, pointerBarrier
    static constexpr std::int64_t scrollEventCost = 256;   // scrollDelta, scrollBoundary

    InjectorServiceCore(std::shared_ptr<const ContinuousTimeSource> clock, std::shared_ptr<InjectorEventSink> sink,
                        std::shared_ptr<InjectorWatchdog> watchdog, std::shared_ptr<InjectorNonceSource> nonceSource,
                        InjectorServiceLimits limits);
    InjectorServiceCore(const InjectorServiceCore&) = delete;
    InjectorServiceCore& operator=(const InjectorServiceCore&) = delete;

    // --- State and arming ---------------------------------------------------

    // Replaces the handler called (outside the lock, from the watchdog's thread)
    // after the watchdog has closed a lease; the service then drains the cleanup.
    void installWorkAvailableHandler(std::function<void()> handler);
    // Begins the start-up sweep once; false (and nothing changes) when already started.
    bool start();
    InjectorServicePhase currentPhase() const;
    // The phase, or nothing when the lock is not free within `within` (a posting turn holds
    // it): for a caller that must not wait on the core without a limit.
    std::optional<InjectorServicePhase> currentPhase(std::chrono::nanoseconds within) const;
    // Binds the controller's link session: only while idle, ready, neutral and with
    // an empty queue. The bound session answers true again without change.
    bool beginControllerSession(const SessionID& sessionID);
    // Arms a new epoch from idle, or renews the active lease with a higher generation.
    InjectorArmResult arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt);
    std::optional<LeaseFenceIdentity> currentFence() const;
    int queuedPostCount() const;
    // Both ledgers hold no control and no open scroll segment.
    bool isLedgerNeutral() const;
    // The admission tracker's epoch watermark.
    MotionWatermark currentMotionWatermark() const;
    // An unproven cleanup still blocks arming.
    bool requiresRecovery() const;

    // --- Admission (all-or-nothing) -----------------------------------------

    InjectorAdmissionResult enqueueOrdinary(const TaggedInputEvent& event);
    InjectorMotionAdmissionResult enqueueMotion(const ReceivedMotionSnapshot& snapshot);
    InjectorPointerBarrierAdmissionResult enqueuePointerBarrier(const PointerBarrierOperation& operation);
    InjectorScrollBoundaryAdmissionResult enqueueScrollBoundary(const ScrollBoundaryOperation& operation);

    // --- Posting --------------------------------------------------------------

    // One turn: at most maximumPostsPerTurn commands, and no further command once
    // maximumTurnNanoseconds have passed since the turn began.
    InjectorTurnResult processTurn();

    // --- Closing, cleanup and recovery -----------------------------------------

    void requestClose();
    void handleWake();
    bool beginRecoverySweep();
    void shutdown();
    std::optional<CleanupResult> takeLastCloseResult();
    std::optional<CleanupResult> takeLastRecoverySweepResult();

    std::variant<InjectionSelfTestPermit, InjectionSelfTestGateRejection> acquireSelfTestPermit() override;
    InjectionSelfTestPermitFinalization finalizeSelfTestPermit(InjectionSelfTestPermit permit,
                                                               InjectionSelfTestPermitOutcome outcome) override;
    std::variant<InjectorPostEventAccessPermit, InjectorPostEventAccessGateRejection> acquirePostEventAccessPermit();
    InjectorPostEventAccessPermitFinalization finalizePostEventAccessPermit(InjectorPostEventAccessPermit permit);

    // The cleanup sequence: an unconditional scroll cancel if asked, a cancel per
    // open segment of the plan, a release per control of the plan, a probe last.
    static std::vector<InjectorPostCommand> cleanupPosts(const InjectorReleasePlan& releasePlan,
                                                         bool includeUnconditionalScrollCancel, std::uint64_t probeNonce);
    // The cost of a command against maximumQueuedBytes (0 for cleanup and self-test).
    static std::int64_t cost(const InjectorPostCommand& command);

private:
    enum class PhaseKind : std::uint8_t {
        notStarted, idle, active, closing, selfTesting, checkingPostEventAccess, shutdown,
    };
    enum class CleanupPurpose : std::uint8_t { startup, epoch, recoverySweep };
    enum class RecoveryState : std::uint8_t { ready, uncertain, sweepVerifiedAwaitingSelfTest };
    struct ClosingState {
        InjectorCloseReason reason = InjectorCloseReason::startup;
        CleanupPurpose purpose = CleanupPurpose::startup;
        bool terminateAfterClose = false;
        bool cleanupFailed = false;
        bool probeObserved = false;
        bool operator==(const ClosingState&) const = default;
    };
    struct LastPointerOperation {
        PointerBarrierOperation operation;
        InjectorPointerBarrierAcceptance acceptance;
        bool operator==(const LastPointerOperation&) const = default;
    };
    struct LastScrollOperation {
        ScrollBoundaryOperation operation;
        InjectorScrollBoundaryAcceptance acceptance;
        bool operator==(const LastScrollOperation&) const = default;
    };
    using LastDedicatedOperation = std::variant<LastPointerOperation, LastScrollOperation>;

public:
    // A copy of the core's whole state, taken under the lock: every field an
    // operation reads or changes (not the collaborators, the limits or the
    // work-available handler). Two snapshots are equal only when the states are,
    // so a test can show that an operation changed nothing. Only for reading.
    struct StateSnapshot {
        PhaseKind phase;
        ClosingState closing;
        std::optional<LeaseFenceIdentity> fence;
        std::optional<ContinuousInstant> expiresAt;
        std::uint64_t lastReliableSequence;
        InjectorMotionTracker admissionMotion;
        InjectorMotionTracker postedMotion;
        std::optional<LastDedicatedOperation> lastDedicatedOperation;
        InjectorLedger admissionLedger;
        InjectorLedger postedLedger;
        std::deque<InjectorPostCommand> pendingPosts;
        std::int64_t pendingOrdinaryBytes;
        std::optional<CleanupResult> startupCleanupResult;
        std::optional<CleanupResult> lastCloseResult;
        std::optional<CleanupResult> lastRecoverySweepResult;
        RecoveryState recoveryState;
        std::optional<SessionID> controllerSessionID;
        std::optional<EpochID> closedEpochWatermark;
        std::uint64_t watchdogToken;
        std::uint64_t nextSelfTestPermitRawValue;
        std::optional<InjectionSelfTestPermit> activeSelfTestPermit;
        bool shutdownRequestedDuringSelfTest;
        std::uint64_t nextPostEventAccessPermitRawValue;
        std::optional<InjectorPostEventAccessPermit> activePostEventAccessPermit;
        bool shutdownRequestedDuringPostEventAccess;

        bool operator==(const StateSnapshot&) const = default;
    };
    StateSnapshot stateSnapshot() const;

private:
    // State and arming.
    InjectorServicePhase publicPhaseLocked() const;
    void armWatchdogLocked(ContinuousInstant deadline);
    InjectorArmResult finishArmLocked(const LeaseFenceIdentity& fence, ContinuousInstant deadline);
    void advanceWatchdogTokenLocked();
    std::uint64_t nextNonceLocked();

    // Admission.
    std::optional<InjectorServiceError> validateAdmissionLocked(const LeaseFenceIdentity& fence);
    std::optional<InjectorServiceError> checkSequenceLocked(ReliableSequence sequence);
    InjectorServiceError refuseLocked(InjectorCloseReason reason, InjectorServiceError error);
    InjectorServiceError refuseInvalidEventLocked();
    // Takes the judged copies as the admission state and queues their commands, or,
    // when the commands do not fit, closes the epoch with queueOverflow and keeps nothing.
    std::optional<InjectorServiceError> commitAdmissionLocked(InjectorLedger&& ledger, InjectorMotionTracker&& tracker,
                                                              const std::vector<InjectorPostCommand>& commands);
    // The last barrier or boundary when this operation repeats it under the same sequence.
    template <typename Last>
    const Last* repeatOfLastOperationLocked(const decltype(Last::operation)& operation, ReliableSequence sequence) const;

    // Posting.
    bool canEnqueueCommandsLocked(const std::vector<InjectorPostCommand>& commands) const;
    bool enqueueCommandsLocked(const std::vector<InjectorPostCommand>& commands);
    bool ordinaryStillLeasedLocked(const LeaseFenceIdentity& fence) const;
    bool discardExpiredMotionLocked(const InjectorMotionPost& post);
    void handlePostResultLocked(const InjectorPostCommand& command, InjectorSinkResult result);
    void applyConservativeFailedPostLocked(const TaggedInputEvent& event);
    void applyConservativeFailedMotionLocked(const InjectorMotionPost& post);

    // Closing.
    void beginClosingLocked(InjectorCloseReason reason, bool terminateAfterClose);
    void beginUnconditionalSweepLocked(InjectorCloseReason reason, CleanupPurpose purpose);
    void finalizeCleanupIfDrainedLocked();
    void watchdogDidFire(std::uint64_t token);

    mutable std::timed_mutex lock_;
    const std::shared_ptr<const ContinuousTimeSource> clock_;
    const std::shared_ptr<InjectorEventSink> sink_;
    const std::shared_ptr<InjectorWatchdog> watchdog_;
    const std::shared_ptr<InjectorNonceSource> nonceSource_;
    const InjectorServiceLimits limits_;

    // Every field from here on but the work-available handler is in StateSnapshot.
    PhaseKind phase_ = PhaseKind::notStarted;
    ClosingState closing_;  // meaningful only while closing
    std::optional<LeaseFenceIdentity> fence_;
    std::optional<ContinuousInstant> expiresAt_;
    std::uint64_t lastReliableSequence_ = 0;
    InjectorMotionTracker admissionMotion_;
    InjectorMotionTracker postedMotion_;
    std::optional<LastDedicatedOperation> lastDedicatedOperation_;
    InjectorLedger admissionLedger_;
    InjectorLedger postedLedger_;
    std::deque<InjectorPostCommand> pendingPosts_;
    std::int64_t pendingOrdinaryBytes_ = 0;
    std::optional<CleanupResult> startupCleanupResult_;
    std::optional<CleanupResult> lastCloseResult_;
    std::optional<CleanupResult> lastRecoverySweepResult_;
    RecoveryState recoveryState_ = RecoveryState::ready;
    std::optional<SessionID> controllerSessionID_;
    std::optional<EpochID> closedEpochWatermark_;
    std::uint64_t watchdogToken_ = 0;
    std::uint64_t nextSelfTestPermitRawValue_ = 0;
    std::optional<InjectionSelfTestPermit> activeSelfTestPermit_;
    bool shutdownRequestedDuringSelfTest_ = false;
    std::uint64_t nextPostEventAccessPermitRawValue_ = 0;
    std::optional<InjectorPostEventAccessPermit> activePostEventAccessPermit_;
    bool shutdownRequestedDuringPostEventAccess_ = false;
    std::function<void()> workAvailableHandler_;
};

}  // namespace veltrin
