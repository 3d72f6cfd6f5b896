// The host's side of the input control plane. So far it runs the session lifecycle:
// a session opens with the host holding input and closes once the authority machine is
// back at rest on the host. Granting leases to the satellite, its timers and the router's
// evidence are not built yet: those operations run their prologue and return the timers'
// outputs.
#include <type_traits>
#include <utility>

#include "VeltrinRuntime/Input/InputControlPlane.hpp"

namespace veltrin {

namespace {

bool isHostAtRest(const InputAuthorityMachine& authority) {
    const auto state = authority.state().kind();
    return state == InputTransferState::Case::stableHost || state == InputTransferState::Case::pausedHost;
}

bool isReleaseOrder(const InputAuthorityEffect& effect) {
    return std::holds_alternative<InputAuthorityEffect::SendRevoke>(effect.value) ||
           std::holds_alternative<InputAuthorityEffect::AbortEpoch>(effect.value);
}

}  // namespace

InputControlPlane::Outputs InputControlPlane::requestOwner(LeaseOwner, ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    deferredVoluntaryHostReturn_ = false;
    return outputs;
}

InputControlPlane::Outputs InputControlPlane::completeRenewalDrain(const LeaseFenceIdentity&, std::uint64_t,
                                                                   ContinuousInstant at) {
    Outputs outputs;
    hostPrologue(at, outputs);
    return outputs;
}

InputControlPlane::Outputs InputControlPlane::completeHostRouteActivation(const HostInputRouteIntent&, bool,
                                                                          ContinuousInstant at) {
    Outputs outputs;
    hostPrologue(at, outputs);
    return outputs;
}

InputControlPlane::Outputs InputControlPlane::observeHostEvidence(const HostInputControlEvidence&,
                                                                  ContinuousInstant at) {
    return processTimers(at);
}

InputControlPlane::Outputs InputControlPlane::failBackToHost(SafetyReason, ContinuousInstant at) {
    Outputs outputs;
    if (!hostPrologue(at, outputs)) return outputs;
    deferredVoluntaryHostReturn_ = false;
    return outputs;
}

InputControlPlane::Outputs InputControlPlane::panic(const PanicTrigger&, ContinuousInstant at) {
    return processTimers(at);
}

InputControlPlane::Outputs InputControlPlane::rearmAfterPanic(ContinuousInstant at) { return processTimers(at); }

void InputControlPlane::processHostTimers(ContinuousInstant, Outputs&) {
    // No lease is ever granted yet, so no deadline can be due.
}

void InputControlPlane::receiveOnHost(const ControlMessage&, ContinuousInstant, ContinuousInstant, Outputs&) {
    // The satellite's reports and lease answers matter only once leases are granted.
}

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

void InputControlPlane::beginReturnRouteIfNeeded(ContinuousInstant, Outputs&) {
    // Without a granted lease the router never routes remotely: there is nothing to quarantine.
}

void InputControlPlane::finishHostRouteIfSettled(Outputs&) {
    // Without a quarantine or router evidence there is nothing to settle.
}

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

void InputControlPlane::beginHostReturn(SafetyReason reason, ContinuousInstant at, Outputs& outputs) {
    deferredVoluntaryHostReturn_ = false;
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::requestHost(reason, hostQuarantineNeutral())), at,
                           outputs);
    finishHostRouteIfSettled(outputs);
    if (isHostAtRest(authority_)) {
        (void)hostFence_.abortUncommittedEpoch();
        clearHostLeaseBookkeeping();
    }
    appendTransition(at, outputs);
}

void InputControlPlane::hostProtocolFailure(ContinuousInstant at, Outputs& outputs) {
    deferredVoluntaryHostReturn_ = false;
    applyHostReturnEffects(authority_.handle(InputAuthorityEvent::identifierOverflow(hostQuarantineNeutral())), at,
                           outputs);
    finishHostRouteIfSettled(outputs);
    if (isHostAtRest(authority_)) {
        (void)hostFence_.abortUncommittedEpoch();
        clearHostLeaseBookkeeping();
    }
}

}  // namespace veltrin
