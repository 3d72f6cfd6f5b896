#include "VeltrinRuntime/Input/InputControlPlane.hpp"

#include <algorithm>
#include <utility>

namespace veltrin {

InputControlPlane::InputControlPlane(std::optional<SatelliteReadinessObservation> satelliteReadiness)
    : satelliteConfiguration_(std::move(satelliteReadiness)) {}

bool InputControlPlane::isHost() const { return context_ && context_->localRole() == PeerRole::host; }

bool InputControlPlane::isSatellite() const { return context_ && context_->localRole() == PeerRole::satellite; }

bool InputControlPlane::prologue(ContinuousInstant at, Outputs& outputs) {
    if (closed_) return false;
    if (!isStale(at)) outputs = processTimers(at);
    return !closed_;
}

bool InputControlPlane::hostPrologue(ContinuousInstant at, Outputs& outputs) {
    return prologue(at, outputs) && isHost();
}

InputControlPlane::Outputs InputControlPlane::processTimers(ContinuousInstant at) {
    Outputs outputs;
    if (closed_ || isStale(at)) return outputs;
    lastProcessedAt_ = at;
    if (!context_) return outputs;
    if (isHost()) {
        processHostTimers(at, outputs);
    } else {
        processSatelliteTimers(at, outputs);
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::startSession(const LinkSessionContext& context,
                                                           std::optional<ReadinessSequence> satellitePreparationSequence,
                                                           ContinuousInstant at) {
    if (!closed_) {
        // The current session ends first; the runtime starts the new one after closeLink.
        if (!closingReason_) return closeSession(SafetyReason::network, at);
        return processTimers(at);
    }
    resetForSession(context, satellitePreparationSequence, at);
    const bool satelliteWithoutObservation = isSatellite() && !satelliteConfiguration_;
    if (!context.capabilities().contains(LinkCapabilities::inputV1) || satelliteWithoutObservation) {
        lastTransition_ = InputRuntimeState::initial();
        return {InputControlPlaneOutput::transition(*lastTransition_)};
    }
    closed_ = false;
    Outputs outputs;
    appendTransition(at, outputs);
    if (isSatellite()) appendSatelliteReadiness(at, outputs);
    return closeLinkLast(std::move(outputs));
}

void InputControlPlane::resetForSession(const LinkSessionContext& context,
                                        std::optional<ReadinessSequence> preparationSequence, ContinuousInstant at) {
    // An uncertain release on the satellite stays in doubt only for the same satellite.
    const bool keepHostCleanupUncertain = cleanupUncertain_ && context_ && context_->localRole() == PeerRole::host &&
                                          context.localRole() == PeerRole::host &&
                                          context_->remotePeerID() == context.remotePeerID();
    InputControlPlane fresh(satelliteConfiguration_);
    fresh.satelliteConfigurationObservedAt_ = satelliteConfigurationObservedAt_;
    fresh.cleanupUncertain_ = keepHostCleanupUncertain;
    fresh.satelliteCleanupUncertain_ =
        satelliteConfiguration_ && satelliteConfiguration_->revocationCleanup == CleanupResult::uncertain;
    fresh.context_ = context;
    // The instant of the latest timer run never moves back, not even across sessions.
    fresh.lastProcessedAt_ = lastProcessedAt_ && at < *lastProcessedAt_ ? *lastProcessedAt_ : at;
    fresh.readinessTracker_ = InputReadinessTracker(context.sessionID());
    if (context.localRole() == PeerRole::satellite) fresh.satelliteReadinessSequence_ = preparationSequence;
    fresh.satelliteSessionStartedAt_ = at;
    *this = std::move(fresh);
}

InputControlPlane::Outputs InputControlPlane::closeSession(SafetyReason reason, ContinuousInstant at) {
    Outputs outputs;
    if (!prologue(at, outputs) || closingReason_) return outputs;
    closingReason_ = reason;
    suspended_ = true;
    deferredVoluntaryHostReturn_ = false;
    if (isSatellite()) {
        if (satelliteEpoch_) beginSatelliteHelperClose(at, outputs);
    } else if (isHost()) {
        beginHostReturn(reason, at, outputs);
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::suspend(SafetyReason reason, ContinuousInstant at) {
    Outputs outputs;
    if (!prologue(at, outputs) || closingReason_) return outputs;
    suspended_ = true;
    deferredVoluntaryHostReturn_ = false;
    if (isSatellite()) {
        if (satelliteEpochOpen_) {
            beginSatelliteHelperClose(at, outputs);
        } else {
            appendSatelliteReadiness(at, outputs);
        }
    } else if (isHost()) {
        beginHostReturn(reason, at, outputs);
    }
    appendTransition(at, outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::resume(ContinuousInstant at) {
    Outputs outputs;
    if (!prologue(at, outputs) || closingReason_) return outputs;
    suspended_ = false;
    if (isSatellite()) appendSatelliteReadiness(at, outputs);
    appendTransition(at, outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::tick(ContinuousInstant at) { return processTimers(at); }

InputControlPlane::Outputs InputControlPlane::receive(const ControlMessage& message, ContinuousInstant receivedAt,
                                                      std::optional<ContinuousInstant> processedAt) {
    const ContinuousInstant at = processedAt.value_or(receivedAt);
    Outputs outputs;
    if (!prologue(at, outputs) || !context_ || at < receivedAt) return outputs;
    if (const auto sessionID = message.sessionID(); sessionID && *sessionID != context_->sessionID()) return outputs;
    if (isHost()) {
        // While closing, the host only waits for the satellite's revocation.
        if (!closingReason_ || message.kind() == ControlMessage::Case::revoked) {
            receiveOnHost(message, receivedAt, at, outputs);
        }
    } else {
        receiveOnSatellite(message, receivedAt, at, outputs);
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

InputRuntimeState InputControlPlane::projectedState(ContinuousInstant at) const {
    if (!context_) return InputRuntimeState::initial();
    const auto unavailable = InputReadinessProjection::unavailable();
    const auto satelliteReadiness =
        readinessTracker_ ? readinessTracker_->projection(at, isHost() ? activeFence_ : satelliteActiveFence_)
                          : unavailable;
    if (isHost()) return InputRuntimeState(InputMode::control, authority_, unavailable, satelliteReadiness, cleanupUncertain_);
    const bool active = satelliteActiveFence_.has_value();
    const LeaseOwner owner = active ? LeaseOwner::satellite : LeaseOwner::host;
    return InputRuntimeState(InputMode::control, owner, owner,
                             active ? InputTransferState::stableSatellite() : InputTransferState::stableHost(),
                             active ? InputRoutingMode::satelliteForward : InputRoutingMode::hostPassThrough,
                             unavailable, satelliteReadiness,
                             satelliteCleanupUncertain_ ? std::optional(SafetyReason::helper) : std::nullopt,
                             satelliteCleanupUncertain_);
}

void InputControlPlane::appendTransition(ContinuousInstant at, Outputs& outputs) {
    // A settlement under way hides the state until the router has answered.
    if (isHost() && pendingHostReturnSettlement_) return;
    auto state = projectedState(at);
    if (lastTransition_ == state) return;
    lastTransition_ = state;
    outputs.push_back(InputControlPlaneOutput::transition(std::move(state)));
}

void InputControlPlane::finishLogicalCloseIfSafe(Outputs& outputs) {
    if (!closingReason_) return;
    bool safe = false;
    if (isHost()) {
        const auto state = authority_.state().kind();
        safe = (state == InputTransferState::Case::stableHost || state == InputTransferState::Case::pausedHost) &&
               !pendingHostReturnSettlement_ && !deferredHostCursorRestore_ && !returnQuarantineResourceGeneration_;
    } else {
        safe = !satelliteActiveFence_ && !satelliteStagedFence_ && !satelliteEpoch_ &&
               !pendingSatelliteHelperOperation_;
    }
    if (!safe) return;
    const SafetyReason reason = *closingReason_;
    closed_ = true;
    closingReason_.reset();
    outputs.push_back(InputControlPlaneOutput::closeLink(reason));
}

InputControlPlane::Outputs InputControlPlane::protocolFailure(ContinuousInstant at) {
    Outputs outputs;
    // A plane closed earlier in the same call has nothing left to fail.
    if (closed_) return outputs;
    closingReason_ = SafetyReason::protocolViolation;
    suspended_ = true;
    if (isSatellite()) {
        if (satelliteEpochOpen_) beginSatelliteHelperClose(at, outputs);
    } else if (isHost()) {
        hostProtocolFailure(at, outputs);
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return outputs;
}

InputControlPlane::Outputs InputControlPlane::closeLinkLast(Outputs outputs) {
    const auto closeLink = std::find_if(outputs.begin(), outputs.end(), [](const InputControlPlaneOutput& output) {
        return output.kind() == InputControlPlaneOutput::Case::closeLink;
    });
    if (closeLink != outputs.end()) std::rotate(closeLink, closeLink + 1, outputs.end());
    return outputs;
}

}  // namespace veltrin
