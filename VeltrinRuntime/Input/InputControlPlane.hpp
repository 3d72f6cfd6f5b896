#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/HostLeaseFence.hpp"
#include "LeaseModel/InputAuthorityMachine.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/SafetyReason.hpp"
#include "LeaseModel/SatelliteLeaseFence.hpp"
#include "PeerLink/AbortEpochControl.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/PanicHostControl.hpp"
#include "VeltrinRuntime/Input/CursorOwnershipToken.hpp"
#include "VeltrinRuntime/Input/HostInputControlEvidence.hpp"
#include "VeltrinRuntime/Input/HostInputRouteIntent.hpp"
#include "VeltrinRuntime/Input/HostReturnSettlementProof.hpp"
#include "VeltrinRuntime/Input/HostRoutePermit.hpp"
#include "VeltrinRuntime/Input/InputControlPlaneOutput.hpp"
#include "VeltrinRuntime/Input/InputReadinessTracker.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"
#include "VeltrinRuntime/Input/PanicTrigger.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperCompletion.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperOperationToken.hpp"
#include "VeltrinRuntime/Input/SatelliteReadinessObservation.hpp"

namespace veltrin {

// The input-authority lease of one link session, for either role, as a plain value:
// no thread, no lock, no clock. Every operation takes the current continuous instant
// and returns the outputs the runtime carries out, in the order given.
//
// The plane is closed (no session) or open; an open plane may be closing and,
// independently, suspended. startSession opens it; closeSession and a protocol failure
// start closing; it closes, emitting closeLink last in that call's outputs and once per
// session, only when input is safely back with the host. A closed plane answers
// nothing but startSession. The instant of the latest timer run never moves back: an
// earlier instant runs no timers.
//
// On the satellite the plane answers the host's lease messages, arms and closes the
// injector helper for each granted lease and reports its readiness at least every
// 250 ms. On the host it grants the satellite one lease at a time (epoch, renewals every
// 250 ms, each acknowledged, committed and only then licensed to the router with a
// permit that expires by itself), and takes input back through a router quarantine that
// settles only once the quarantine is neutral and the satellite's lease is over. A
// session never closes with the router in quarantine.
class InputControlPlane {
public:
    using Outputs = std::vector<InputControlPlaneOutput>;

    // A closed plane with no session, keeping the satellite's observation.
    explicit InputControlPlane(std::optional<SatelliteReadinessObservation> satelliteReadiness = std::nullopt);

    // On a closed plane: a new session. On the satellite, `satellitePreparationSequence`
    // is the last readiness sequence published before it; the plane's reports continue
    // from it. On an open plane that is not closing: exactly closeSession(network).
    Outputs startSession(const LinkSessionContext& context,
                         std::optional<ReadinessSequence> satellitePreparationSequence, ContinuousInstant at);
    Outputs closeSession(SafetyReason reason, ContinuousInstant at);
    // Suspension blocks every new grant until resume.
    Outputs suspend(SafetyReason reason, ContinuousInstant at);
    Outputs resume(ContinuousInstant at);
    Outputs tick(ContinuousInstant at);
    // A message of the peer: it arrived at `receivedAt` and is processed at
    // `processedAt` (the arrival when absent).
    Outputs receive(const ControlMessage& message, ContinuousInstant receivedAt,
                    std::optional<ContinuousInstant> processedAt = std::nullopt);

    // Host.
    Outputs requestOwner(LeaseOwner owner, ContinuousInstant at);
    Outputs completeRenewalDrain(const LeaseFenceIdentity& fence, std::uint64_t holdResourceGeneration,
                                 ContinuousInstant at);
    Outputs completeHostRouteActivation(const HostInputRouteIntent& intent, bool succeeded, ContinuousInstant at);
    Outputs observeHostEvidence(const HostInputControlEvidence& evidence, ContinuousInstant at);
    Outputs failBackToHost(SafetyReason reason, ContinuousInstant at);
    Outputs panic(const PanicTrigger& trigger, ContinuousInstant at);
    Outputs rearmAfterPanic(ContinuousInstant at);
    // When the next renewal is due: 250 ms after the last one was sent, or earlier, once a
    // fresher motion proof is at hand, so that the next permit reaches the router before the
    // one it holds expires. The runtime wakes the plane then.
    std::optional<ContinuousInstant> hostRenewalDueAt() const;

    // Satellite.
    // A new observation of the satellite's own readiness; kept across sessions.
    Outputs observeSatelliteReadiness(const SatelliteReadinessObservation& observation, ContinuousInstant at);
    // The result of a helper command, matched by its token.
    Outputs completeSatelliteHelper(const SatelliteHelperCompletion& completion, ContinuousInstant at);
    // The helper ended its lease before this plane saw it end: input it refused came after its
    // own deadline. The epoch ends as a lapse ends it (the helper is closed and the host told);
    // the session stays open for the next grant.
    Outputs endSatelliteEpoch(ContinuousInstant at);

    bool isClosed() const { return closed_; }
    const std::optional<SafetyReason>& closingReason() const { return closingReason_; }
    bool isSuspended() const { return suspended_; }
    const std::optional<LinkSessionContext>& context() const { return context_; }
    const std::optional<ContinuousInstant>& lastProcessedAt() const { return lastProcessedAt_; }
    const std::optional<InputRuntimeState>& lastTransition() const { return lastTransition_; }
    const std::optional<SatelliteReadinessObservation>& satelliteConfiguration() const {
        return satelliteConfiguration_;
    }
    // The sequence of the last readiness report sent (satellite).
    const std::optional<ReadinessSequence>& satelliteReadinessSequence() const { return satelliteReadinessSequence_; }
    bool satelliteCleanupUncertain() const { return satelliteCleanupUncertain_; }
    bool hostCleanupUncertain() const { return cleanupUncertain_; }
    // The satellite's latest readiness allowed acquiring and is late, not yet stale, at `at`.
    bool satelliteReadinessIsLate(ContinuousInstant at) const {
        return readinessTracker_ && readinessTracker_->isLate(at);
    }
    // A helper command is awaiting its result (satellite).
    bool hasPendingSatelliteHelperOperation() const { return pendingSatelliteHelperOperation_.has_value(); }
    // An epoch is open and not being closed (satellite).
    bool satelliteEpochIsOpen() const { return satelliteEpochOpen_; }
    // A return the person asked for waits until they let go of what the host holds (host).
    bool awaitsHostRelease() const { return deferredVoluntaryHostReturn_; }

private:
    // A permit expires with the motion proof it was made with, which may already be a
    // renewal interval old: the renewal starts this long before the permit expires, which is
    // how late the satellite's acknowledgement may come before the router would abort. On a
    // busy machine one round of the link now and then takes over 100 ms.
    static constexpr std::uint64_t renewalLeadOverPermitMilliseconds = 200;

    // A route intent sent to the router, awaiting its result.
    struct PendingHostRouteActivation {
        HostInputRouteIntent intent;
        LeaseCommitted committed;
        ContinuousInstant renewalDueAt;
        bool wasRenewal = false;
    };
    // The helper command in flight: an arm with the grant being armed, or a close.
    struct PendingSatelliteHelperOperation {
        struct Arm {
            SatelliteHelperOperationToken token;
            SatellitePreparedGrant grant;
        };
        struct Close {
            SatelliteHelperOperationToken token;
        };
        std::variant<Arm, Close> value;

        const SatelliteHelperOperationToken& token() const {
            return std::visit([](const auto& v) -> const SatelliteHelperOperationToken& { return v.token; }, value);
        }
        bool isClose() const { return std::holds_alternative<Close>(value); }
    };

    bool isHost() const;
    bool isSatellite() const;
    bool isStale(ContinuousInstant at) const { return lastProcessedAt_ && at < *lastProcessedAt_; }
    // The prologue of an operation that goes on at a stale instant: nothing on a closed
    // plane, else the timers unless the instant is stale. False when the operation ends
    // there (the plane was or has just been closed).
    bool prologue(ContinuousInstant at, Outputs& outputs);
    // The same for a host operation; also false without a context or on the satellite.
    bool hostPrologue(ContinuousInstant at, Outputs& outputs);

    // Timer processing, then the role's timers, the transition step and the close step.
    Outputs processTimers(ContinuousInstant at);
    void resetForSession(const LinkSessionContext& context, std::optional<ReadinessSequence> preparationSequence,
                         ContinuousInstant at);
    InputRuntimeState projectedState(ContinuousInstant at) const;
    void appendTransition(ContinuousInstant at, Outputs& outputs);
    void finishLogicalCloseIfSafe(Outputs& outputs);
    Outputs protocolFailure(ContinuousInstant at);
    // closeLink, when this call produced it, goes after every other output of the call.
    static Outputs closeLinkLast(Outputs outputs);

    // Host (InputControlPlaneHost.cpp: lease, renewals, timers; InputControlPlaneHostReturn.cpp: the way back).
    void processHostTimers(ContinuousInstant at, Outputs& outputs);
    bool lapseHostPreparationIfOver(ContinuousInstant at, Outputs& outputs);
    SafetyReason satelliteHealthFailureReason(ContinuousInstant at) const;
    void runHostTimerSteps(ContinuousInstant at, Outputs& outputs);
    void receiveOnHost(const ControlMessage& message, ContinuousInstant receivedAt, ContinuousInstant at,
                       Outputs& outputs);
    void receiveReadinessOnHost(const InputReadiness& report, ContinuousInstant receivedAt, ContinuousInstant at,
                                Outputs& outputs);
    void receiveEpochReadyOnHost(const EpochReady& ready, ContinuousInstant at, Outputs& outputs);
    void receiveAcknowledgementOnHost(const LeaseAcknowledgement& acknowledgement, ContinuousInstant receivedAt,
                                      ContinuousInstant at, Outputs& outputs);
    void receiveCommittedOnHost(const LeaseCommitted& committed, ContinuousInstant receivedAt, ContinuousInstant at,
                                Outputs& outputs);
    void receiveRevokedOnHost(const LeaseRevoked& revoked, Outputs& outputs);
    void receivePanicOnHost(const PanicHostControl& panic, ContinuousInstant at, Outputs& outputs);
    void requestSatellite(ContinuousInstant at, Outputs& outputs);
    void startHostRenewal(ContinuousInstant at, Outputs& outputs);
    std::optional<HostRoutePermit> makeHostRoutePermit(const LeaseFenceIdentity& fence,
                                                       HostRouteAuthorityState authorityState, ContinuousInstant at);
    // One above the larger of the last issued generation and the evidence's; it becomes
    // the last issued. Nothing at the largest value.
    std::optional<std::uint64_t> takeResourceGeneration();
    bool hostMotionProofIsUsable(ContinuousInstant at) const;
    // The evidence's checks of the motion proof at `at`, whatever its resource generation.
    bool hostEvidenceVouchesForMotion(ContinuousInstant at) const;
    // During a renewal, the router has yet to report the generation last issued to it, and
    // its latest evidence, of an earlier generation, still vouches for the motion proof.
    bool hostMotionProofAwaitsRouter(ContinuousInstant at) const;
    bool hostEvidenceHasExactPhysicalFailure() const;
    bool hostRouterAtRest() const;
    bool hostMayRearm(ContinuousInstant at) const;
    void rearmPausedHostIfReady(ContinuousInstant at, Outputs& outputs);
    void completeHostReturnSettlement(const HostInputRouteIntent& intent, bool succeeded, ContinuousInstant at,
                                      Outputs& outputs);
    void applyHostEvidenceRules(const HostInputControlEvidence& evidence, ContinuousInstant at, Outputs& outputs);
    void applyAuthorityEffects(const std::vector<InputAuthorityEffect>& effects, Outputs& outputs);
    void applyHostReturnEffects(const std::vector<InputAuthorityEffect>& effects, ContinuousInstant at,
                                Outputs& outputs);
    void beginReturnRouteIfNeeded(ContinuousInstant at, Outputs& outputs);
    void finishHostRouteIfSettled(Outputs& outputs);
    void beginHostReturn(SafetyReason reason, ContinuousInstant at, Outputs& outputs);
    void beginHostFailback(SafetyReason reason, ContinuousInstant at, Outputs& outputs);
    void closeAfterFailback(ContinuousInstant at, Outputs& outputs);
    void hostProtocolFailure(ContinuousInstant at, Outputs& outputs);
    bool hostQuarantineNeutral() const;
    void clearHostLeaseBookkeeping();

    // Satellite (InputControlPlaneSatellite.cpp).
    void processSatelliteTimers(ContinuousInstant at, Outputs& outputs);
    void receiveOnSatellite(const ControlMessage& message, ContinuousInstant receivedAt, ContinuousInstant at,
                            Outputs& outputs);
    void receiveBeginEpoch(const BeginEpoch& message, ContinuousInstant at, Outputs& outputs);
    void receiveRenewal(const LeaseRenewal& renewal, ContinuousInstant receivedAt, ContinuousInstant at,
                        Outputs& outputs);
    void receiveCommit(const LeaseCommit& commit, ContinuousInstant at, Outputs& outputs);
    void appendSatelliteReadiness(ContinuousInstant at, Outputs& outputs);
    std::uint64_t satelliteSelfTestAge(ContinuousInstant at) const;
    bool satelliteObservationIsHealthy(ContinuousInstant at) const;
    bool satelliteBaseHealth(ContinuousInstant at) const;
    bool satelliteCanAcquire(ContinuousInstant at) const;
    std::optional<SatelliteHelperOperationToken> nextSatelliteHelperToken();
    void beginSatelliteHelperClose(ContinuousInstant at, Outputs& outputs);
    void abortSatelliteEpoch(AbortEpochReason reason, ContinuousInstant at, Outputs& outputs);
    void finishSatelliteHelperClose(const SatelliteHelperOperationToken& token, CleanupResult cleanup,
                                    std::optional<ReliableSequence> lastPosted, ContinuousInstant at,
                                    Outputs& outputs);
    void finishSatelliteHelperArm(const PendingSatelliteHelperOperation::Arm& arm,
                                  const SatelliteHelperCompletion& completion, ContinuousInstant at,
                                  Outputs& outputs);

    // Session.
    std::optional<LinkSessionContext> context_;
    std::optional<ContinuousInstant> lastProcessedAt_;
    bool closed_ = true;
    std::optional<SafetyReason> closingReason_;
    bool suspended_ = false;

    // Host lease.
    InputAuthorityMachine authority_;
    HostLeaseFence hostFence_;
    std::optional<InputReadinessTracker> readinessTracker_;
    std::optional<EpochID> epochCounter_;
    std::optional<ReadinessSequence> preparationReadinessSequence_;
    std::optional<ContinuousInstant> preparationExpiresAt_;
    std::optional<LeaseFenceIdentity> pendingFence_;
    std::optional<ContinuousInstant> pendingSentAt_;
    std::optional<LeaseFenceIdentity> activeFence_;
    std::optional<ContinuousInstant> nextRenewalAt_;
    std::optional<ContinuousInstant> safeFailbackDeadline_;
    bool cleanupUncertain_ = false;

    // Host router.
    std::optional<HostInputControlEvidence> hostEvidence_;
    std::uint64_t lastHostEvidenceGeneration_ = 0;
    std::uint64_t lastIssuedResourceGeneration_ = 0;
    std::optional<HostRoutePermit> activeRoutePermit_;
    std::optional<LeaseCommit> deferredRenewalCommit_;
    std::optional<std::uint64_t> renewalHoldResourceGeneration_;
    std::optional<HostRoutePermit> renewalHoldPermit_;
    std::optional<std::uint64_t> returnQuarantineResourceGeneration_;
    std::optional<LeaseFenceIdentity> returnRouteFence_;
    std::optional<HostReturnSettlementBasis> returnSettlementBasis_;
    bool returnGuardAwaitsFreshEvidence_ = false;
    bool deferredVoluntaryHostReturn_ = false;
    std::optional<PendingHostRouteActivation> pendingHostRouteActivation_;
    std::optional<HostInputRouteIntent> pendingHostReturnSettlement_;
    std::optional<CursorOwnershipToken> deferredHostCursorRestore_;
    // The router's generation after the last settlement it accepted: evidence of it
    // shows a router already settled, with nothing new to settle.
    std::optional<std::uint64_t> settledResourceGeneration_;

    // Satellite.
    SatelliteLeaseFence satelliteFence_;
    std::optional<SatelliteReadinessObservation> satelliteConfiguration_;
    std::optional<ContinuousInstant> satelliteConfigurationObservedAt_;
    std::optional<ReadinessSequence> satelliteReadinessSequence_;
    // The reports sent since the satellite last could not acquire, or since its helper or
    // flags last changed, all say the same: a host may begin an epoch on any of them, since its
    // begin can cross the next periodic report on the link. Absent after a report that
    // refused and before the plane's first report of a session.
    struct AcquirableReports {
        ReadinessSequence first;
        SessionID helperInstanceID;
        InputReadinessFlags flags;
    };
    std::optional<AcquirableReports> satelliteAcquirableReports_;
    std::optional<ContinuousInstant> satelliteSessionStartedAt_;
    std::optional<ContinuousInstant> nextReadinessAt_;
    std::optional<EpochID> satelliteEpoch_;
    bool satelliteEpochOpen_ = false;
    std::optional<LeaseFenceIdentity> satelliteStagedFence_;
    std::optional<LeaseFenceIdentity> satelliteActiveFence_;
    bool satelliteCleanupUncertain_ = false;
    std::uint64_t satelliteHelperOperationSequence_ = 0;
    std::optional<PendingSatelliteHelperOperation> pendingSatelliteHelperOperation_;

    // Both.
    std::optional<CursorOwnershipToken> cursorOwnershipToken_;
    std::optional<InputRuntimeState> lastTransition_;
};

}  // namespace veltrin
