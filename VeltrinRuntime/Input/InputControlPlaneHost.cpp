// The host's way towards the satellite: acquiring a lease, renewing it every 250 ms,
// licensing the router with permits that expire by themselves, and the host's timers.
// The way back (returns, evidence, panic and settlement) is in InputControlPlaneHostReturn.cpp.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "LeaseModel/LeaseTiming.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"

namespace veltrin {

namespace {

using Case = InputTransferState::Case;

bool hostLeaseAtRest(const InputAuthorityMachine& authority) {
    const auto state = authority.state().kind();
    return state == Case::stableHost || state == Case::pausedHost;
}

bool reached(ContinuousInstant at, const std::optional<ContinuousInstant>& deadline) {
    return deadline && !(at < *deadline);
}

const HostRoutePermit* permitOf(const HostInputRouteIntent& intent) {
    if (const auto* install = std::get_if<HostInputRouteIntent::InstallInitial>(&intent.value)) return &install->permit;
    if (const auto* commit = std::get_if<HostInputRouteIntent::CommitRenewal>(&intent.value)) return &commit->permit;
    if (const auto* hold = std::get_if<HostInputRouteIntent::BeginRenewalHold>(&intent.value)) return &hold->permit;
    if (const auto* quarantine = std::get_if<HostInputRouteIntent::BeginReturnQuarantine>(&intent.value)) {
        return &quarantine->permit;
    }
    return nullptr;
}

}  // namespace

// Predicates on the router's evidence.

bool InputControlPlane::hostEvidenceVouchesForMotion(ContinuousInstant at) const {
    if (!hostEvidence_ || !context_) return false;
    const auto& e = *hostEvidence_;
    return !e.routerAbort && e.tapActive && e.captureVerified && e.postPermission && e.secureInputInactive &&
           e.hostUnlocked && e.motionProof && e.motionProof->sessionID() == context_->sessionID() &&
           at < e.motionProof->expiresAtContinuous();
}

bool InputControlPlane::hostMotionProofIsUsable(ContinuousInstant at) const {
    return hostEvidence_ && hostEvidence_->resourceGeneration == lastIssuedResourceGeneration_ &&
           hostEvidenceVouchesForMotion(at);
}

bool InputControlPlane::hostMotionProofAwaitsRouter(ContinuousInstant at) const {
    // The router reports a renewal's hold or route only once it has taken the order, which it
    // does on its own thread: meanwhile the latest evidence is of the route in force.
    const bool orderOutstanding =
        (deferredRenewalCommit_ && renewalHoldResourceGeneration_ == lastIssuedResourceGeneration_) ||
        pendingHostRouteActivation_.has_value();
    return orderOutstanding && hostEvidence_ && hostEvidence_->resourceGeneration < lastIssuedResourceGeneration_ &&
           hostEvidenceVouchesForMotion(at);
}

bool InputControlPlane::hostEvidenceHasExactPhysicalFailure() const {
    if (!hostEvidence_ || hostEvidence_->resourceGeneration != lastIssuedResourceGeneration_) return false;
    const auto& e = *hostEvidence_;
    return e.routerAbort || !e.tapActive || !e.captureVerified || !e.postPermission || !e.secureInputInactive ||
           !e.hostUnlocked;
}

// Why input comes home from a satellite that no longer vouches for its lease: the motion lane's
// lateness (network, as when the host's own lane evidence ages out) when its report lacks only that
// lane's evidence, the helper otherwise.
SafetyReason InputControlPlane::satelliteHealthFailureReason(ContinuousInstant at) const {
    const bool laneLate = readinessTracker_ && readinessTracker_->projection(at, std::nullopt).lacksOnlyMotionLaneEvidence();
    return laneLate ? SafetyReason::network : SafetyReason::helper;
}

bool InputControlPlane::hostRouterAtRest() const {
    if (!hostEvidence_ || hostEvidence_->resourceGeneration != lastIssuedResourceGeneration_) return false;
    const auto& e = *hostEvidence_;
    return e.ledgerNeutral && !e.shouldDeferVoluntaryChange && e.callbackQueueCount == 0 &&
           e.callbackQueueBytes == 0 && e.holdQueueCount == 0 && e.holdQueueBytes == 0;
}

std::optional<std::uint64_t> InputControlPlane::takeResourceGeneration() {
    const std::uint64_t base =
        std::max(lastIssuedResourceGeneration_, hostEvidence_ ? hostEvidence_->resourceGeneration : 0);
    if (base == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    lastIssuedResourceGeneration_ = base + 1;
    return lastIssuedResourceGeneration_;
}

std::optional<HostRoutePermit> InputControlPlane::makeHostRoutePermit(const LeaseFenceIdentity& fence,
                                                                       HostRouteAuthorityState authorityState,
                                                                       ContinuousInstant at) {
    if (!hostEvidence_ || !pendingSentAt_) return std::nullopt;
    const auto& e = *hostEvidence_;
    if (e.resourceGeneration != lastIssuedResourceGeneration_ || e.routerAbort || !e.tapActive ||
        !e.captureVerified || !e.postPermission || !e.secureInputInactive || !e.hostUnlocked || !e.motionProof) {
        return std::nullopt;
    }
    const MotionRouteProof proof = *e.motionProof;
    if (!(at < proof.expiresAtContinuous()) || proof.sessionID() != fence.sessionID) return std::nullopt;
    const auto windowEnd = pendingSentAt_->advanced(LeaseTiming::hostCommitWindowMilliseconds);
    if (!windowEnd || !(at < *windowEnd)) return std::nullopt;
    const ContinuousInstant expiry = std::min(proof.expiresAtContinuous(), *windowEnd);
    const std::uint64_t previous = lastIssuedResourceGeneration_;
    const auto generation = takeResourceGeneration();
    if (!generation) return std::nullopt;
    auto permit = HostRoutePermit::make(fence, expiry, authorityState, proof, *generation);
    if (!permit) {
        lastIssuedResourceGeneration_ = previous;
        return std::nullopt;
    }
    return *permit;
}

// Requesting the satellite.

InputControlPlane::Outputs InputControlPlane::requestOwner(LeaseOwner owner, ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    if (owner == LeaseOwner::host) {
        const auto state = authority_.state().kind();
        if (authority_.effectiveOwner() == LeaseOwner::satellite &&
            (state == Case::stableSatellite || state == Case::renewingGeneration) && hostEvidence_ &&
            hostEvidence_->shouldDeferVoluntaryChange) {
            deferredVoluntaryHostReturn_ = true;
            appendTransition(at, outputs);
        } else {
            beginHostReturn(SafetyReason::userRequest, at, outputs);
        }
        finishLogicalCloseIfSafe(outputs);
        return closeLinkLast(std::move(outputs));
    }
    deferredVoluntaryHostReturn_ = false;
    requestSatellite(at, outputs);
    return closeLinkLast(std::move(outputs));
}

void InputControlPlane::requestSatellite(ContinuousInstant at, Outputs& outputs) {
    if (suspended_ || pendingHostReturnSettlement_ || deferredHostCursorRestore_ ||
        authority_.state().kind() != Case::stableHost || authority_.effectiveOwner() != LeaseOwner::host ||
        !hostMotionProofIsUsable(at) || !hostRouterAtRest() || !readinessTracker_) {
        return;
    }
    const auto projection = readinessTracker_->projection(at, std::nullopt);
    if (!projection.canAcquire || !projection.sequence) {
        appendTransition(at, outputs);
        return;
    }
    const auto expiresAt =
        projection.receivedAt ? projection.receivedAt->advanced(LeaseTiming::satelliteTTLMilliseconds) : std::nullopt;
    const auto epoch = epochCounter_ ? epochCounter_->incremented() : EpochID::make(1);
    if (!expiresAt || !epoch ||
        !hostFence_.beginEpoch(context_->sessionID(), *epoch, *projection.sequence)) {
        for (auto& output : protocolFailure(at)) outputs.push_back(std::move(output));
        return;
    }
    epochCounter_ = *epoch;
    // A return that ended on the router's evidence may have left the last epoch's fences
    // and deadline behind; the new epoch starts from none.
    clearHostLeaseBookkeeping();
    const auto effects =
        authority_.handle(InputAuthorityEvent::requestSatellite(context_->sessionID(), *epoch, *projection.sequence));
    preparationReadinessSequence_ = *projection.sequence;
    preparationExpiresAt_ = *expiresAt;
    applyAuthorityEffects(effects, outputs);
    appendTransition(at, outputs);
}

// Renewals.

std::optional<ContinuousInstant> InputControlPlane::hostRenewalDueAt() const {
    if (!nextRenewalAt_ || !activeRoutePermit_) return nextRenewalAt_;
    // Early only with a fresher motion proof at hand, which the next permit is made with.
    const auto& latest = hostEvidence_ ? hostEvidence_->motionProof : std::nullopt;
    if (!latest || !(activeRoutePermit_->motionProof().expiresAtContinuous() < latest->expiresAtContinuous())) {
        return nextRenewalAt_;
    }
    const std::uint64_t expiry = activeRoutePermit_->expiresAtContinuous().nanoseconds;
    const std::uint64_t lead = renewalLeadOverPermitMilliseconds * 1'000'000;
    return std::min(*nextRenewalAt_, ContinuousInstant{expiry > lead ? expiry - lead : 0});
}

void InputControlPlane::startHostRenewal(ContinuousInstant at, Outputs& outputs) {
    const auto made = hostFence_.makeRenewal(at);
    if (const auto* renewal = std::get_if<HostLeaseOutput::Renewal>(&made.value)) {
        pendingFence_ = renewal->renewal.fence();
        pendingSentAt_ = at;
        applyAuthorityEffects(authority_.handle(InputAuthorityEvent::renewalStarted(*pendingFence_)), outputs);
        outputs.push_back(InputControlPlaneOutput::send(ControlMessage::leaseRenewal(renewal->renewal)));
        nextRenewalAt_.reset();
    } else if (const auto* abort = std::get_if<HostLeaseOutput::AbortEpoch>(&made.value)) {
        outputs.push_back(InputControlPlaneOutput::send(ControlMessage::abortEpoch(
            {abort->revoke.sessionID, abort->revoke.epoch, AbortEpochReason::protocolViolation})));
        for (auto& output : protocolFailure(at)) outputs.push_back(std::move(output));
    }
}

InputControlPlane::Outputs InputControlPlane::completeRenewalDrain(const LeaseFenceIdentity& fence,
                                                                   std::uint64_t holdResourceGeneration,
                                                                   ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    const auto windowEnd =
        pendingSentAt_ ? pendingSentAt_->advanced(LeaseTiming::hostCommitWindowMilliseconds) : std::nullopt;
    if (authority_.state().kind() == Case::renewingGeneration && deferredRenewalCommit_ &&
        deferredRenewalCommit_->fence == fence && renewalHoldResourceGeneration_ == holdResourceGeneration &&
        pendingFence_ == fence && windowEnd && at < *windowEnd) {
        deferredRenewalCommit_.reset();
        outputs.push_back(InputControlPlaneOutput::send(ControlMessage::leaseCommit({fence})));
    }
    return outputs;
}

// Route activation results.

InputControlPlane::Outputs InputControlPlane::completeHostRouteActivation(const HostInputRouteIntent& intent,
                                                                          bool succeeded, ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    if (intent.kind() == HostInputRouteIntent::Case::settleHost) {
        completeHostReturnSettlement(intent, succeeded, at, outputs);
        return closeLinkLast(std::move(outputs));
    }
    if (!pendingHostRouteActivation_ || pendingHostRouteActivation_->intent != intent) return outputs;
    const PendingHostRouteActivation pending = std::move(*pendingHostRouteActivation_);
    pendingHostRouteActivation_.reset();
    const bool returning = authority_.state().isReturnUnderWay();
    if (succeeded && !returning && hostMotionProofIsUsable(at)) {
        const auto kind = intent.kind();
        const auto* permit = permitOf(intent);
        if (permit && (kind == HostInputRouteIntent::Case::installInitial ||
                       kind == HostInputRouteIntent::Case::commitRenewal)) {
            activeRoutePermit_ = *permit;
        } else {
            activeRoutePermit_.reset();
        }
        activeFence_ = pending.committed.fence;
        pendingFence_.reset();
        pendingSentAt_.reset();
        deferredRenewalCommit_.reset();
        renewalHoldResourceGeneration_.reset();
        renewalHoldPermit_.reset();
        applyAuthorityEffects(authority_.handle(InputAuthorityEvent::leaseCommitted(pending.committed)), outputs);
        nextRenewalAt_ = pending.renewalDueAt;
        if (reached(at, hostRenewalDueAt())) startHostRenewal(at, outputs);
        appendTransition(at, outputs);
    } else {
        if (!pending.wasRenewal && intent.kind() == HostInputRouteIntent::Case::installInitial) {
            // The router may already route under the permit: its generation is the quarantine.
            const auto& permit = std::get<HostInputRouteIntent::InstallInitial>(intent.value).permit;
            returnQuarantineResourceGeneration_ = permit.resourceGeneration();
            returnRouteFence_ = permit.fence();
            returnGuardAwaitsFreshEvidence_ = true;
            lastIssuedResourceGeneration_ = std::max(lastIssuedResourceGeneration_, permit.resourceGeneration());
            renewalHoldResourceGeneration_.reset();
            renewalHoldPermit_.reset();
            activeFence_ = pending.committed.fence;
        }
        beginHostFailback(SafetyReason::network, at, outputs);
    }
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

// Messages.

void InputControlPlane::receiveOnHost(const ControlMessage& message, ContinuousInstant receivedAt, ContinuousInstant at,
                                      Outputs& outputs) {
    if (const auto* report = message.get<InputReadiness>()) {
        receiveReadinessOnHost(*report, receivedAt, at, outputs);
    } else if (const auto* ready = message.get<EpochReady>()) {
        receiveEpochReadyOnHost(*ready, at, outputs);
    } else if (const auto* acknowledgement = message.get<LeaseAcknowledgement>()) {
        receiveAcknowledgementOnHost(*acknowledgement, receivedAt, at, outputs);
    } else if (const auto* committed = message.get<LeaseCommitted>()) {
        receiveCommittedOnHost(*committed, receivedAt, at, outputs);
    } else if (const auto* revoked = message.get<LeaseRevoked>()) {
        receiveRevokedOnHost(*revoked, outputs);
    } else if (const auto* abort = message.get<AbortEpochControl>()) {
        // A lease that ran out on the satellite before its renewal arrived is lateness, as when
        // the host's own commit window lapses; only any other abort is a broken peer.
        beginHostFailback(
            abort->reason == AbortEpochReason::fenceExpired ? SafetyReason::lease : SafetyReason::protocolViolation, at,
            outputs);
    } else if (const auto* panic = message.get<PanicHostControl>()) {
        receivePanicOnHost(*panic, at, outputs);
    }
}

void InputControlPlane::receiveReadinessOnHost(const InputReadiness& report, ContinuousInstant receivedAt,
                                               ContinuousInstant at, Outputs& outputs) {
    if (!readinessTracker_) return;
    if (readinessTracker_->accept(report, receivedAt)) (void)lapseHostPreparationIfOver(at, outputs);
    if (cleanupUncertain_ && readinessTracker_->projection(at, std::nullopt).canAcquire) {
        cleanupUncertain_ = false;
        if (authority_.state() == InputTransferState::pausedHost(SafetyReason::helper)) {
            applyAuthorityEffects(authority_.handle(InputAuthorityEvent::rearm()), outputs);
        }
    }
}

void InputControlPlane::receiveEpochReadyOnHost(const EpochReady& ready, ContinuousInstant at, Outputs& outputs) {
    if (!hostFence_.receiveEpochReady(ready)) return;
    applyAuthorityEffects(authority_.handle(InputAuthorityEvent::epochReady(ready)), outputs);
    preparationReadinessSequence_.reset();
    preparationExpiresAt_.reset();
    startHostRenewal(at, outputs);
}

void InputControlPlane::receiveAcknowledgementOnHost(const LeaseAcknowledgement& acknowledgement,
                                                     ContinuousInstant receivedAt, ContinuousInstant at,
                                                     Outputs& outputs) {
    const auto state = authority_.state().kind();
    if ((state != Case::preparingSatellite && state != Case::renewingGeneration) ||
        pendingFence_ != acknowledgement.fence) {
        return;
    }
    const auto answer = hostFence_.receiveAcknowledgement(acknowledgement, receivedAt);
    if (const auto* abort = std::get_if<HostLeaseOutput::AbortEpoch>(&answer.value)) {
        outputs.push_back(InputControlPlaneOutput::send(ControlMessage::abortEpoch(
            {abort->revoke.sessionID, abort->revoke.epoch, AbortEpochReason::protocolViolation})));
        for (auto& output : protocolFailure(at)) outputs.push_back(std::move(output));
        return;
    }
    const auto* commit = std::get_if<HostLeaseOutput::Commit>(&answer.value);
    if (!commit) return;
    const auto deadline = hostFence_.failbackDeadline();
    if (!deadline) {
        for (auto& output : protocolFailure(at)) outputs.push_back(std::move(output));
        return;
    }
    auto effects = authority_.handle(InputAuthorityEvent::leaseAcknowledged(acknowledgement, *deadline));
    const auto sendCommit = InputAuthorityEffect::sendLeaseCommit(commit->commit);
    const auto commitEffect = std::find(effects.begin(), effects.end(), sendCommit);
    if (commitEffect == effects.end()) {
        for (auto& output : protocolFailure(at)) outputs.push_back(std::move(output));
        return;
    }
    safeFailbackDeadline_ = *deadline;
    if (activeFence_) {
        // A renewal: the router holds input under the new generation; the commit goes
        // out once it has drained what it captured before.
        const auto permit = makeHostRoutePermit(commit->commit.fence, HostRouteAuthorityState::holdDuringRenewal, at);
        if (!permit) {
            beginHostFailback(SafetyReason::network, at, outputs);
            return;
        }
        deferredRenewalCommit_ = commit->commit;
        renewalHoldResourceGeneration_ = permit->resourceGeneration();
        renewalHoldPermit_ = *permit;
        effects.erase(commitEffect);
        applyAuthorityEffects(effects, outputs);
        outputs.push_back(InputControlPlaneOutput::hostRoute(HostInputRouteIntent::beginRenewalHold(*permit)));
        return;
    }
    if (!hostMotionProofIsUsable(at)) {
        beginHostFailback(SafetyReason::network, at, outputs);
        return;
    }
    applyAuthorityEffects(effects, outputs);
}

void InputControlPlane::receiveCommittedOnHost(const LeaseCommitted& committed, ContinuousInstant receivedAt,
                                               ContinuousInstant at, Outputs& outputs) {
    const auto state = authority_.state().kind();
    if ((state != Case::preparingSatellite && state != Case::renewingGeneration) || pendingFence_ != committed.fence ||
        pendingHostRouteActivation_) {
        return;
    }
    const bool renewal = activeFence_.has_value();
    if (!renewal) {
        // A key or button the router last reported held is no reason to fail back: the router
        // stages the first route only once the host is at rest, within the lease's deadlines.
        if (!hostMotionProofIsUsable(at)) {
            beginHostFailback(SafetyReason::lease, at, outputs);
            return;
        }
    } else if (deferredRenewalCommit_) {
        return;
    }
    if (!hostFence_.receiveCommitted(committed, receivedAt)) return;
    if (!readinessTracker_ || !readinessTracker_->projection(at, committed.fence).activeHealth) {
        beginHostFailback(satelliteHealthFailureReason(at), at, outputs);
        return;
    }
    const auto renewalDueAt =
        pendingSentAt_ ? pendingSentAt_->advanced(LeaseTiming::renewalIntervalMilliseconds) : std::nullopt;
    if (!renewalDueAt) {
        for (auto& output : protocolFailure(at)) outputs.push_back(std::move(output));
        return;
    }
    const auto permit = makeHostRoutePermit(committed.fence, HostRouteAuthorityState::routeSatellite, at);
    if (!permit) {
        beginHostFailback(SafetyReason::network, at, outputs);
        return;
    }
    auto intent = renewal ? HostInputRouteIntent::commitRenewal(*permit) : HostInputRouteIntent::installInitial(*permit);
    outputs.push_back(InputControlPlaneOutput::hostRoute(intent));
    pendingHostRouteActivation_ = PendingHostRouteActivation{std::move(intent), committed, *renewalDueAt, renewal};
}

// Timers.

void InputControlPlane::processHostTimers(ContinuousInstant at, Outputs& outputs) {
    runHostTimerSteps(at, outputs);
    // A quarantine left unsettled (the router refused) is settled again on the stored evidence.
    if (returnQuarantineResourceGeneration_ && !pendingHostReturnSettlement_) finishHostRouteIfSettled(outputs);
}

// A preparation lapses with the readiness report it was begun on, and at once when a newer
// report no longer allows acquiring. A newer report that still allows it leaves the begin
// standing: it may have crossed the begin on the link, and the satellite opens the epoch on
// any report of a series that allowed acquiring throughout.
bool InputControlPlane::lapseHostPreparationIfOver(ContinuousInstant at, Outputs& outputs) {
    if (authority_.state().kind() != Case::preparingSatellite || pendingFence_) return false;
    const auto standing = [&] {
        if (!preparationExpiresAt_ || !preparationReadinessSequence_ || reached(at, preparationExpiresAt_) ||
            !readinessTracker_) {
            return false;
        }
        const InputReadinessProjection latest = readinessTracker_->projection(at, std::nullopt);
        return latest.sequence == preparationReadinessSequence_ || (latest.sequence && latest.canAcquire);
    };
    if (standing()) return false;
    applyHostReturnEffects(
        authority_.handle(InputAuthorityEvent::requestHost(SafetyReason::userRequest, hostQuarantineNeutral())), at,
        outputs);
    (void)hostFence_.abortUncommittedEpoch();
    clearHostLeaseBookkeeping();
    appendTransition(at, outputs);
    return true;
}

void InputControlPlane::runHostTimerSteps(ContinuousInstant at, Outputs& outputs) {
    if (lapseHostPreparationIfOver(at, outputs)) return;
    if (reached(at, safeFailbackDeadline_) && !hostLeaseAtRest(authority_)) {
        beginHostFailback(SafetyReason::lease, at, outputs);
        closeAfterFailback(at, outputs);
        return;
    }
    if (pendingSentAt_) {
        if (const auto windowEnd = pendingSentAt_->advanced(LeaseTiming::hostCommitWindowMilliseconds);
            reached(at, windowEnd)) {
            if (safeFailbackDeadline_ || activeFence_) {
                beginHostFailback(SafetyReason::lease, at, outputs);
            } else {
                (void)hostFence_.abortUncommittedEpoch();
                applyAuthorityEffects(
                    authority_.handle(InputAuthorityEvent::requestHost(SafetyReason::userRequest, hostQuarantineNeutral())),
                    outputs);
                clearHostLeaseBookkeeping();
                return;
            }
        }
    }
    switch (authority_.state().kind()) {
        case Case::pausedHost:
            rearmPausedHostIfReady(at, outputs);
            break;
        case Case::stableHost:
        case Case::preparingSatellite:
            break;
        case Case::revokingSatellite:
        case Case::failingBackSatellite:
        case Case::emergencyFailback:
            if (reached(at, safeFailbackDeadline_)) closeAfterFailback(at, outputs);
            break;
        case Case::stableSatellite:
            if (!readinessTracker_ || !activeFence_ || !readinessTracker_->projection(at, activeFence_).activeHealth) {
                beginHostFailback(satelliteHealthFailureReason(at), at, outputs);
            } else if (hostEvidenceHasExactPhysicalFailure()) {
                // Handled when the evidence arrived.
            } else if (!hostMotionProofIsUsable(at)) {
                beginHostFailback(SafetyReason::network, at, outputs);
            } else if (reached(at, hostRenewalDueAt())) {
                startHostRenewal(at, outputs);
            }
            break;
        case Case::renewingGeneration: {
            const bool healthy = readinessTracker_ && (readinessTracker_->projection(at, pendingFence_).activeHealth ||
                                                       readinessTracker_->projection(at, activeFence_).activeHealth);
            if (!healthy) {
                beginHostFailback(satelliteHealthFailureReason(at), at, outputs);
            } else if (!hostEvidenceHasExactPhysicalFailure() && !hostMotionProofIsUsable(at) &&
                       !hostMotionProofAwaitsRouter(at)) {
                beginHostFailback(SafetyReason::network, at, outputs);
            }
            break;
        }
    }
}

// A pause for a reason that has gone away ends once everything is back in order; a
// pause for a panic or a protocol violation waits for the user.
bool InputControlPlane::hostMayRearm(ContinuousInstant at) const {
    return !closed_ && !suspended_ && !closingReason_ && authority_.effectiveOwner() == LeaseOwner::host &&
           !cleanupUncertain_ && !pendingHostReturnSettlement_ && !returnQuarantineResourceGeneration_ &&
           !deferredHostCursorRestore_ && hostMotionProofIsUsable(at) && hostRouterAtRest() && readinessTracker_ &&
           readinessTracker_->projection(at, std::nullopt).canAcquire;
}

void InputControlPlane::rearmPausedHostIfReady(ContinuousInstant at, Outputs& outputs) {
    const auto* paused = std::get_if<InputTransferState::PausedHost>(&authority_.state().value);
    if (!paused || paused->reason == SafetyReason::panic || paused->reason == SafetyReason::protocolViolation) return;
    if (!hostMayRearm(at)) return;
    // Its only effect is the routing, which the router follows by permits: nothing goes out.
    applyAuthorityEffects(authority_.handle(InputAuthorityEvent::rearm()), outputs);
}

// Authority effects into outputs.

void InputControlPlane::applyAuthorityEffects(const std::vector<InputAuthorityEffect>& effects, Outputs& outputs) {
    for (const auto& effect : effects) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, InputAuthorityEffect::BeginEpoch>) {
                    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::beginEpoch(e.message)));
                } else if constexpr (std::is_same_v<E, InputAuthorityEffect::SendLeaseCommit>) {
                    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::leaseCommit(e.commit)));
                } else if constexpr (std::is_same_v<E, InputAuthorityEffect::SendRevoke>) {
                    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::revoke(e.revoke)));
                } else if constexpr (std::is_same_v<E, InputAuthorityEffect::AbortEpoch>) {
                    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::abortEpoch(
                        {e.revoke.sessionID, e.revoke.epoch, AbortEpochReason::peerRequested})));
                } else if constexpr (std::is_same_v<E, InputAuthorityEffect::StopRenewals>) {
                    nextRenewalAt_.reset();
                } else if constexpr (std::is_same_v<E, InputAuthorityEffect::ParkHostCursor>) {
                    const auto& fence = activeFence_ ? activeFence_ : pendingFence_;
                    if (fence) {
                        cursorOwnershipToken_ = CursorOwnershipToken{fence->sessionID, fence->epoch};
                        outputs.push_back(
                            InputControlPlaneOutput::cursor(CursorIntent::parkAfterRemoteCommit(*cursorOwnershipToken_)));
                    }
                } else if constexpr (std::is_same_v<E, InputAuthorityEffect::RestoreHostCursor>) {
                    // The restore waits for the end of the return.
                    if (cursorOwnershipToken_) deferredHostCursorRestore_ = cursorOwnershipToken_;
                }
                // setRouting: the router follows its permits.
            },
            effect.value);
    }
}

}  // namespace veltrin
