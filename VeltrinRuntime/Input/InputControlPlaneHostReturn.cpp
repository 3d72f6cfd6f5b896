// The host's way back: every return of input (voluntary, failback, revocation, abort,
// panic, protocol failure, session close) first orders the router into a quarantine,
// then tells the satellite to release, and settles the router back to local input only
// once its quarantine is neutral and the satellite's lease is over. The router's
// evidence, the source of most failbacks, and the panic paths are here too.
#include <algorithm>
#include <utility>

#include "LeaseModel/LeaseTiming.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"

namespace veltrin {

namespace {

bool returnAtRest(const InputAuthorityMachine& authority) {
    const auto state = authority.state().kind();
    return state == InputTransferState::Case::stableHost || state == InputTransferState::Case::pausedHost;
}

bool isReleaseOrder(const InputAuthorityEffect& effect) {
    return std::holds_alternative<InputAuthorityEffect::SendRevoke>(effect.value) ||
           std::holds_alternative<InputAuthorityEffect::AbortEpoch>(effect.value);
}

}  // namespace

bool InputControlPlane::hostQuarantineNeutral() const {
    if (!hostEvidence_ || !hostEvidence_->quarantineNeutral || returnGuardAwaitsFreshEvidence_) return false;
    return hostEvidence_->resourceGeneration ==
           returnQuarantineResourceGeneration_.value_or(lastIssuedResourceGeneration_);
}

void InputControlPlane::clearHostLeaseBookkeeping() {
    deferredVoluntaryHostReturn_ = false;
    preparationReadinessSequence_.reset();
    preparationExpiresAt_.reset();
    pendingFence_.reset();
    pendingSentAt_.reset();
    activeFence_.reset();
    nextRenewalAt_.reset();
    safeFailbackDeadline_.reset();
    deferredRenewalCommit_.reset();
    renewalHoldResourceGeneration_.reset();
    renewalHoldPermit_.reset();
    pendingHostRouteActivation_.reset();
}

void InputControlPlane::applyHostReturnEffects(const std::vector<InputAuthorityEffect>& effects, ContinuousInstant at,
                                               Outputs& outputs) {
    // The router is ordered into quarantine before the satellite is told to release.
    std::vector<InputAuthorityEffect> local;
    std::vector<InputAuthorityEffect> release;
    for (const auto& effect : effects) (isReleaseOrder(effect) ? release : local).push_back(effect);
    applyAuthorityEffects(local, outputs);
    beginReturnRouteIfNeeded(at, outputs);
    applyAuthorityEffects(release, outputs);
}

void InputControlPlane::beginReturnRouteIfNeeded(ContinuousInstant, Outputs& outputs) {
    if (!authority_.state().isReturnUnderWay() || returnQuarantineResourceGeneration_) return;
    if (pendingHostRouteActivation_ && !pendingHostRouteActivation_->wasRenewal) {
        if (const auto* install =
                std::get_if<HostInputRouteIntent::InstallInitial>(&pendingHostRouteActivation_->intent.value)) {
            // The router may not have installed the first route yet: it consumes under that permit's generation.
            const auto& permit = install->permit;
            outputs.push_back(InputControlPlaneOutput::hostRoute(
                HostInputRouteIntent::beginReturnConsumeOnly(permit.resourceGeneration(), permit.fence())));
            returnQuarantineResourceGeneration_ = permit.resourceGeneration();
            returnRouteFence_ = permit.fence();
            returnGuardAwaitsFreshEvidence_ = true;
            activeFence_ = pendingHostRouteActivation_->committed.fence;
            pendingHostRouteActivation_.reset();
            renewalHoldResourceGeneration_.reset();
            renewalHoldPermit_.reset();
            return;
        }
    }
    const std::optional<HostRoutePermit> permit = renewalHoldPermit_ ? renewalHoldPermit_ : activeRoutePermit_;
    const auto generation = takeResourceGeneration();
    if (!generation) return;
    std::optional<LeaseFenceIdentity> fence = permit ? std::optional(permit->fence()) : std::nullopt;
    std::optional<HostInputRouteIntent> intent;
    if (permit) {
        const auto expiry = safeFailbackDeadline_ ? safeFailbackDeadline_ : hostFence_.failbackDeadline();
        if (expiry && permit->fence().sessionID == permit->motionProof().sessionID()) {
            if (auto quarantine = HostRoutePermit::make(permit->fence(), *expiry,
                                                        HostRouteAuthorityState::quarantineReturn,
                                                        permit->motionProof(), *generation)) {
                intent = HostInputRouteIntent::beginReturnQuarantine(*quarantine);
            }
        }
    }
    if (!intent) intent = HostInputRouteIntent::beginReturnConsumeOnly(*generation, fence);
    outputs.push_back(InputControlPlaneOutput::hostRoute(std::move(*intent)));
    returnQuarantineResourceGeneration_ = *generation;
    returnRouteFence_ = fence;
    returnGuardAwaitsFreshEvidence_ = true;
    deferredRenewalCommit_.reset();
    renewalHoldResourceGeneration_.reset();
    renewalHoldPermit_.reset();
    pendingHostRouteActivation_.reset();
}

void InputControlPlane::finishHostRouteIfSettled(Outputs& outputs) {
    if (!returnAtRest(authority_) || pendingHostReturnSettlement_ || !hostQuarantineNeutral()) return;
    // A recorded quarantine guards exactly its own fence, or none: a lease given up before any
    // route was installed left the router's guard unfenced, and only a proof without one settles it.
    std::optional<LeaseFenceIdentity> fence = returnRouteFence_;
    if (!fence && !returnQuarantineResourceGeneration_) {
        fence = pendingFence_;
        if (!fence && activeRoutePermit_) fence = activeRoutePermit_->fence();
        if (!fence) fence = activeFence_;
    }
    std::uint64_t quarantineGeneration = 0;
    std::optional<HostReturnSettlementBasis> basis;
    if (!returnQuarantineResourceGeneration_) {
        // Settling a router that has not changed since its last settlement would only
        // start another round of settlement and evidence.
        if (hostEvidence_->resourceGeneration == settledResourceGeneration_) return;
        quarantineGeneration = hostEvidence_->resourceGeneration;
        basis = fence ? returnSettlementBasis_ : HostReturnSettlementBasis::noRemoteAuthority;
        if (hostEvidence_->routerAbort && hostEvidence_->routerAbort->fence) fence = hostEvidence_->routerAbort->fence;
    } else {
        quarantineGeneration = *returnQuarantineResourceGeneration_;
        basis = returnSettlementBasis_;
    }
    if (!basis) return;
    const auto generation = takeResourceGeneration();
    if (!generation) return;
    auto intent = HostInputRouteIntent::settleHost(*generation, HostReturnSettlementProof{quarantineGeneration, fence, *basis});
    pendingHostReturnSettlement_ = intent;
    outputs.push_back(InputControlPlaneOutput::hostRoute(std::move(intent)));
}

void InputControlPlane::completeHostReturnSettlement(const HostInputRouteIntent& intent, bool succeeded,
                                                     ContinuousInstant at, Outputs& outputs) {
    if (!pendingHostReturnSettlement_ || *pendingHostReturnSettlement_ != intent) return;
    pendingHostReturnSettlement_.reset();
    if (succeeded) {
        settledResourceGeneration_ = std::get<HostInputRouteIntent::SettleHost>(intent.value).resourceGeneration;
        returnQuarantineResourceGeneration_.reset();
        returnRouteFence_.reset();
        returnSettlementBasis_.reset();
        returnGuardAwaitsFreshEvidence_ = false;
        activeRoutePermit_.reset();
        deferredRenewalCommit_.reset();
        renewalHoldResourceGeneration_.reset();
        renewalHoldPermit_.reset();
        if (deferredHostCursorRestore_ && deferredHostCursorRestore_ == cursorOwnershipToken_) {
            const CursorOwnershipToken token = *cursorOwnershipToken_;
            deferredHostCursorRestore_.reset();
            cursorOwnershipToken_.reset();
            outputs.push_back(InputControlPlaneOutput::cursor(CursorIntent::restoreAfterHostSettlement(token)));
        } else {
            deferredHostCursorRestore_.reset();
        }
    }
    // A refusal keeps the quarantine, its fence, basis and any cursor restore: the next
    // timer run settles again with a new generation.
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
}

void InputControlPlane::beginHostReturn(SafetyReason reason, ContinuousInstant at, Outputs& outputs) {
    deferredVoluntaryHostReturn_ = false;
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::requestHost(reason, hostQuarantineNeutral())), at,
                           outputs);
    finishHostRouteIfSettled(outputs);
    if (returnAtRest(authority_)) {
        (void)hostFence_.abortUncommittedEpoch();
        clearHostLeaseBookkeeping();
    }
    appendTransition(at, outputs);
}

void InputControlPlane::beginHostFailback(SafetyReason reason, ContinuousInstant at, Outputs& outputs) {
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::requestHost(reason, hostQuarantineNeutral())), at,
                           outputs);
    finishHostRouteIfSettled(outputs);
    nextRenewalAt_.reset();
    if (!safeFailbackDeadline_) safeFailbackDeadline_ = hostFence_.failbackDeadline();
    if (returnAtRest(authority_)) clearHostLeaseBookkeeping();
    appendTransition(at, outputs);
}

void InputControlPlane::closeAfterFailback(ContinuousInstant at, Outputs& outputs) {
    (void)hostFence_.closeAfterFailback(at);
    returnSettlementBasis_ = HostReturnSettlementBasis::failbackDeadline;
    applyAuthorityEffects(authority_.handle(InputAuthorityEvent::deadlineReached(at)), outputs);
    finishHostRouteIfSettled(outputs);
    if (cleanupUncertain_ && authority_.effectiveOwner() == LeaseOwner::host) {
        applyAuthorityEffects(
            authority_.handle(InputAuthorityEvent::requestHost(SafetyReason::helper, hostQuarantineNeutral())), outputs);
    }
    if (returnAtRest(authority_)) clearHostLeaseBookkeeping();
}

void InputControlPlane::hostProtocolFailure(ContinuousInstant at, Outputs& outputs) {
    deferredVoluntaryHostReturn_ = false;
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::identifierOverflow(hostQuarantineNeutral())), at,
                           outputs);
    finishHostRouteIfSettled(outputs);
    if (returnAtRest(authority_)) {
        (void)hostFence_.abortUncommittedEpoch();
        clearHostLeaseBookkeeping();
    }
}

InputControlPlane::Outputs InputControlPlane::failBackToHost(SafetyReason reason, ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    deferredVoluntaryHostReturn_ = false;
    beginHostFailback(reason, at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

// Messages of the way back.

void InputControlPlane::receiveRevokedOnHost(const LeaseRevoked& revoked, Outputs& outputs) {
    const bool clean = hostFence_.receiveRevoked(revoked);
    if (revoked.cleanup == CleanupResult::uncertain) cleanupUncertain_ = true;
    auto effects = authority_.handle(InputAuthorityEvent::revoked(revoked, hostQuarantineNeutral()));
    if (clean) returnSettlementBasis_ = HostReturnSettlementBasis::cleanRevocation;
    applyAuthorityEffects(effects, outputs);
    finishHostRouteIfSettled(outputs);
    if (returnAtRest(authority_)) clearHostLeaseBookkeeping();
}

void InputControlPlane::receivePanicOnHost(const PanicHostControl& panic, ContinuousInstant at, Outputs& outputs) {
    std::optional<EpochID> current;
    if (pendingFence_) {
        current = pendingFence_->epoch;
    } else if (activeFence_) {
        current = activeFence_->epoch;
    } else if (authority_.state().kind() == InputTransferState::Case::preparingSatellite) {
        current = epochCounter_;
    }
    if (panic.epoch != current) return;
    deferredVoluntaryHostReturn_ = false;
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::panic(hostQuarantineNeutral())), at, outputs);
    finishHostRouteIfSettled(outputs);
    if (returnAtRest(authority_)) {
        (void)hostFence_.abortUncommittedEpoch();
        clearHostLeaseBookkeeping();
    }
}

// The router's evidence.

InputControlPlane::Outputs InputControlPlane::observeHostEvidence(const HostInputControlEvidence& evidence,
                                                                  ContinuousInstant at) {
    if (closed_ || isStale(at) || !isHost()) return processTimers(at);
    // A router that latched an abort takes no order until it is settled: its abort stays the
    // latest word even when an order issued after it was refused.
    const std::uint64_t issued = lastIssuedResourceGeneration_;
    const bool latest = issued == 0 || evidence.resourceGeneration == issued ||
                        (evidence.routerAbort && evidence.resourceGeneration < issued);
    const bool accepted =
        evidence.resourceGeneration != 0 && evidence.resourceGeneration >= lastHostEvidenceGeneration_ && latest;
    if (!accepted) return processTimers(at);
    lastHostEvidenceGeneration_ = evidence.resourceGeneration;
    lastIssuedResourceGeneration_ = std::max(lastIssuedResourceGeneration_, evidence.resourceGeneration);
    hostEvidence_ = evidence;
    Outputs outputs = processTimers(at);
    if (closed_) return outputs;
    applyHostEvidenceRules(evidence, at, outputs);
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

void InputControlPlane::applyHostEvidenceRules(const HostInputControlEvidence& evidence, ContinuousInstant at,
                                               Outputs& outputs) {
    if (returnGuardAwaitsFreshEvidence_ && returnQuarantineResourceGeneration_ == evidence.resourceGeneration) {
        returnGuardAwaitsFreshEvidence_ = false;
    }
    const auto state = authority_.state();
    if (!evidence.routerAbort) {
        const bool tapPaused = state == InputTransferState::pausedHost(SafetyReason::tap);
        if ((!evidence.tapActive || !evidence.captureVerified) && !tapPaused) {
            // A lost tap always ends in a deadline: without a lease there is nothing to
            // wait for, so the deadline is now.
            if (!safeFailbackDeadline_) safeFailbackDeadline_ = hostFence_.failbackDeadline();
            if (!safeFailbackDeadline_) {
                (void)hostFence_.abortUncommittedEpoch();
                clearHostLeaseBookkeeping();
                safeFailbackDeadline_ = at;
            }
            deferredVoluntaryHostReturn_ = false;
            applyHostReturnEffects(
                authority_.handle(InputAuthorityEvent::tapLost(safeFailbackDeadline_, evidence.quarantineNeutral)), at,
                outputs);
        } else if (!evidence.postPermission) {
            beginHostFailback(SafetyReason::permission, at, outputs);
        } else if (!evidence.secureInputInactive) {
            beginHostFailback(SafetyReason::secureInput, at, outputs);
        } else if (!evidence.hostUnlocked) {
            beginHostFailback(SafetyReason::locked, at, outputs);
        } else if (state.isReturnUnderWay() && evidence.quarantineNeutral) {
            applyAuthorityEffects(authority_.handle(InputAuthorityEvent::quarantineBecameNeutral()), outputs);
            finishHostRouteIfSettled(outputs);
            if (returnAtRest(authority_)) clearHostLeaseBookkeeping();
        } else if (authority_.effectiveOwner() == LeaseOwner::satellite && !hostMotionProofIsUsable(at)) {
            beginHostFailback(SafetyReason::network, at, outputs);
        } else if (deferredVoluntaryHostReturn_ && evidence.ledgerNeutral && !evidence.shouldDeferVoluntaryChange) {
            beginHostReturn(SafetyReason::userRequest, at, outputs);
        }
    } else {
        returnQuarantineResourceGeneration_ = evidence.resourceGeneration;
        returnRouteFence_ = evidence.routerAbort->fence;
        returnGuardAwaitsFreshEvidence_ = false;
        lastIssuedResourceGeneration_ = std::max(lastIssuedResourceGeneration_, evidence.resourceGeneration);
        deferredRenewalCommit_.reset();
        renewalHoldResourceGeneration_.reset();
        renewalHoldPermit_.reset();
        // A permit that ran out before its renewal reached the router is lateness, a lapsed
        // lease; every other abort is a fault of the input path.
        const bool lapsed = evidence.routerAbort->reason == HostRouterAbortReason::permitExpired;
        applyHostReturnEffects(
            authority_.handle(lapsed ? InputAuthorityEvent::requestHost(SafetyReason::lease, evidence.quarantineNeutral)
                                     : InputAuthorityEvent::identifierOverflow(evidence.quarantineNeutral)),
            at, outputs);
        if (returnAtRest(authority_) && !returnSettlementBasis_) {
            returnSettlementBasis_ = HostReturnSettlementBasis::noRemoteAuthority;
        }
        finishHostRouteIfSettled(outputs);
    }
    if (returnQuarantineResourceGeneration_ && returnAtRest(authority_) && hostQuarantineNeutral()) {
        if (!returnSettlementBasis_ && !returnRouteFence_) {
            returnSettlementBasis_ = HostReturnSettlementBasis::noRemoteAuthority;
        }
        finishHostRouteIfSettled(outputs);
    }
}

// Panic.

InputControlPlane::Outputs InputControlPlane::panic(const PanicTrigger& trigger, ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    std::optional<HostRoutePermit> permit = renewalHoldPermit_ ? renewalHoldPermit_ : activeRoutePermit_;
    if (!permit && pendingHostRouteActivation_) {
        const auto& intent = pendingHostRouteActivation_->intent;
        if (const auto* install = std::get_if<HostInputRouteIntent::InstallInitial>(&intent.value)) {
            permit = install->permit;
        } else if (const auto* commit = std::get_if<HostInputRouteIntent::CommitRenewal>(&intent.value)) {
            permit = commit->permit;
        }
    }
    const std::uint64_t expectedGeneration = permit ? permit->resourceGeneration() : lastIssuedResourceGeneration_;
    // A latch re-applied right after a new session comes before any generation is issued.
    const bool generationMatches =
        trigger.resourceGeneration == expectedGeneration || (!permit && lastIssuedResourceGeneration_ == 0);
    const std::optional<LeaseFenceIdentity> permitFence = permit ? std::optional(permit->fence()) : std::nullopt;
    // With no permit, a guard left by an earlier session names that session's fence.
    const bool foreignGuard = !permit && trigger.fence && trigger.fence->sessionID != context_->sessionID();
    if (!generationMatches || (trigger.fence != permitFence && !foreignGuard)) {
        return closeLinkLast(std::move(outputs));
    }
    returnQuarantineResourceGeneration_ = trigger.resourceGeneration;
    returnRouteFence_ = trigger.fence;
    returnGuardAwaitsFreshEvidence_ = true;
    lastIssuedResourceGeneration_ = std::max(lastIssuedResourceGeneration_, trigger.resourceGeneration);
    renewalHoldResourceGeneration_.reset();
    renewalHoldPermit_.reset();
    if (pendingHostRouteActivation_) {
        activeFence_ = pendingHostRouteActivation_->committed.fence;
        pendingHostRouteActivation_.reset();
    }
    deferredVoluntaryHostReturn_ = false;
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::panic(false)), at, outputs);
    if (foreignGuard) {
        // That session's lease has long run out: its guard settles on the deadline.
        returnSettlementBasis_ = HostReturnSettlementBasis::failbackDeadline;
    } else if (returnAtRest(authority_)) {
        returnSettlementBasis_ = HostReturnSettlementBasis::noRemoteAuthority;
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::rearmAfterPanic(ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    // Once the panic's return has settled, nothing is left to prove.
    const bool settled = returnSettlementBasis_ || (!returnQuarantineResourceGeneration_ && !pendingHostReturnSettlement_);
    // A router that settled back to host-local has no quarantine left to be neutral: its
    // evidence at the settled generation stands for it.
    const bool routerSettledAtRest = !returnQuarantineResourceGeneration_ && !pendingHostReturnSettlement_ &&
                                     hostEvidence_ && settledResourceGeneration_ == hostEvidence_->resourceGeneration;
    if (!suspended_ && authority_.state() == InputTransferState::pausedHost(SafetyReason::panic) &&
        authority_.effectiveOwner() == LeaseOwner::host && !cleanupUncertain_ &&
        (hostQuarantineNeutral() || routerSettledAtRest) &&
        hostMotionProofIsUsable(at) && hostRouterAtRest() && readinessTracker_ &&
        readinessTracker_->projection(at, std::nullopt).canAcquire && settled) {
        auto effects = authority_.handle(InputAuthorityEvent::rearm());
        if (authority_.state().kind() == InputTransferState::Case::stableHost) {
            applyAuthorityEffects(effects, outputs);
            if (returnQuarantineResourceGeneration_) finishHostRouteIfSettled(outputs);
        }
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

}  // namespace veltrin
