#include "LeaseModel/InputAuthorityMachine.hpp"

#include <array>

namespace veltrin {

std::string_view description(InputRoutingMode mode) {
    static constexpr std::array<std::string_view, 5> names{"hostPassThrough", "satelliteForward", "consumeAndHold",
                                                           "consumeAndDrop", "unavailable"};
    return names[static_cast<std::size_t>(mode)];
}

std::string_view InputTransferState::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "stableHost", "preparingSatellite", "stableSatellite", "renewingGeneration",
        "revokingSatellite", "failingBackSatellite", "emergencyFailback", "pausedHost",
    };
    return names[value.index()];
}

bool InputTransferState::isReturnUnderWay() const {
    return std::holds_alternative<RevokingSatellite>(value) || std::holds_alternative<FailingBackSatellite>(value) ||
           std::holds_alternative<EmergencyFailback>(value);
}

bool InputAuthorityMachine::matchesCurrentEpoch(const SessionID& sessionID, EpochID epoch) const {
    return sessionID_ && epoch_ && *sessionID_ == sessionID && *epoch_ == epoch;
}

std::optional<RevokeLease> InputAuthorityMachine::currentRevoke() const {
    if (!sessionID_ || !epoch_) return std::nullopt;
    return RevokeLease{*sessionID_, *epoch_};
}

InputTransferState InputAuthorityMachine::withReason(SafetyReason reason) const {
    if (const auto* failing = std::get_if<InputTransferState::FailingBackSatellite>(&state_.value)) {
        return InputTransferState::failingBackSatellite(reason, failing->deadline);
    }
    if (const auto* emergency = std::get_if<InputTransferState::EmergencyFailback>(&state_.value)) {
        return InputTransferState::emergencyFailback(reason, emergency->deadline);
    }
    return InputTransferState::revokingSatellite(reason);
}

std::vector<InputAuthorityEffect> InputAuthorityMachine::handle(const InputAuthorityEvent& event) {
    using E = InputAuthorityEvent;
    return std::visit(
        [this](const auto& e) -> Effects {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::RequestSatellite>) return requestSatellite(e);
            if constexpr (std::is_same_v<T, E::EpochReady>) return epochReady(e.ready);
            if constexpr (std::is_same_v<T, E::LeaseAcknowledged>) return leaseAcknowledged(e);
            if constexpr (std::is_same_v<T, E::LeaseCommitted>) return leaseCommitted(e.committed.fence);
            if constexpr (std::is_same_v<T, E::RenewalStarted>) return renewalStarted(e.fence);
            if constexpr (std::is_same_v<T, E::RequestHost>) return startReturn(e.reason, e.quarantineNeutral);
            if constexpr (std::is_same_v<T, E::Revoked>) return revoked(e.revoked, e.quarantineNeutral);
            if constexpr (std::is_same_v<T, E::DeadlineReached>) return deadlineReached(e.now);
            if constexpr (std::is_same_v<T, E::Panic>) return startReturn(SafetyReason::panic, e.quarantineNeutral);
            if constexpr (std::is_same_v<T, E::TapLost>) return tapLost(e.failbackDeadline, e.quarantineNeutral);
            if constexpr (std::is_same_v<T, E::IdentifierOverflow>) return identifierOverflow(e.quarantineNeutral);
            if constexpr (std::is_same_v<T, E::QuarantineBecameNeutral>) return quarantineBecameNeutral();
            if constexpr (std::is_same_v<T, E::Rearm>) return rearm();
        },
        event.value);
}

InputAuthorityMachine::Effects InputAuthorityMachine::requestSatellite(const InputAuthorityEvent::RequestSatellite& e) {
    if (effectiveOwner_ != LeaseOwner::host || state_.kind() != InputTransferState::Case::stableHost) return {};
    desiredOwner_ = LeaseOwner::satellite;
    sessionID_ = e.sessionID;
    epoch_ = e.epoch;
    readinessSequence_ = e.readinessSequence;
    epochReadyFence_.reset();
    acknowledgedFence_.reset();
    activeFence_.reset();
    pendingRenewalFence_.reset();
    failbackDeadline_.reset();
    returnDeadlineElapsed_ = false;
    cleanRevocationReceived_ = false;
    quarantineNeutral_ = true;
    state_ = InputTransferState::preparingSatellite();
    routing_ = InputRoutingMode::hostPassThrough;
    return {InputAuthorityEffect::beginEpoch(BeginEpoch{e.sessionID, e.epoch, e.readinessSequence}),
            InputAuthorityEffect::setRouting(InputRoutingMode::hostPassThrough)};
}

InputAuthorityMachine::Effects InputAuthorityMachine::epochReady(const veltrin::EpochReady& ready) {
    if (state_.kind() != InputTransferState::Case::preparingSatellite) return {};
    if (!matchesCurrentEpoch(ready.sessionID, ready.epoch) || readinessSequence_ != ready.readinessSequence) return {};
    epochReadyFence_ = std::pair{ready.sessionID, ready.epoch};
    return {};
}

InputAuthorityMachine::Effects InputAuthorityMachine::renewalStarted(const LeaseFenceIdentity& fence) {
    if (!matchesCurrentEpoch(fence.sessionID, fence.epoch) || pendingRenewalFence_) return {};
    switch (state_.kind()) {
        case InputTransferState::Case::preparingSatellite:
            if (activeFence_ || !epochReadyFence_) return {};
            pendingRenewalFence_ = fence;
            acknowledgedFence_.reset();
            return {};
        case InputTransferState::Case::stableSatellite:
            if (effectiveOwner_ != LeaseOwner::satellite || !activeFence_ || !(activeFence_->generation < fence.generation)) {
                return {};
            }
            state_ = InputTransferState::renewingGeneration();
            pendingRenewalFence_ = fence;
            acknowledgedFence_.reset();
            return {};
        default:
            return {};
    }
}

InputAuthorityMachine::Effects InputAuthorityMachine::leaseAcknowledged(const InputAuthorityEvent::LeaseAcknowledged& e) {
    const LeaseFenceIdentity& fence = e.acknowledgement.fence;
    const auto kind = state_.kind();
    const bool preparing = kind == InputTransferState::Case::preparingSatellite;
    const bool renewing = kind == InputTransferState::Case::renewingGeneration;
    if (!matchesCurrentEpoch(fence.sessionID, fence.epoch) || !epochReadyFence_ ||
        *epochReadyFence_ != std::pair{fence.sessionID, fence.epoch} || !(preparing || renewing) || acknowledgedFence_ ||
        pendingRenewalFence_ != fence) {
        return {};
    }
    acknowledgedFence_ = fence;
    failbackDeadline_ = e.failbackDeadline;
    if (preparing) return {InputAuthorityEffect::sendLeaseCommit(LeaseCommit{fence})};
    routing_ = InputRoutingMode::consumeAndHold;
    return {InputAuthorityEffect::setRouting(InputRoutingMode::consumeAndHold),
            InputAuthorityEffect::sendLeaseCommit(LeaseCommit{fence})};
}

InputAuthorityMachine::Effects InputAuthorityMachine::leaseCommitted(const LeaseFenceIdentity& fence) {
    const auto kind = state_.kind();
    const bool preparing = kind == InputTransferState::Case::preparingSatellite;
    const bool renewing = kind == InputTransferState::Case::renewingGeneration;
    if (!matchesCurrentEpoch(fence.sessionID, fence.epoch) || acknowledgedFence_ != fence || !epochReadyFence_ ||
        *epochReadyFence_ != std::pair{fence.sessionID, fence.epoch} || !(preparing || renewing)) {
        return {};
    }
    activeFence_ = fence;
    acknowledgedFence_.reset();
    pendingRenewalFence_.reset();
    desiredOwner_ = LeaseOwner::satellite;
    effectiveOwner_ = LeaseOwner::satellite;
    state_ = InputTransferState::stableSatellite();
    routing_ = InputRoutingMode::satelliteForward;
    if (preparing) {
        return {InputAuthorityEffect::setRouting(InputRoutingMode::satelliteForward), InputAuthorityEffect::parkHostCursor()};
    }
    return {InputAuthorityEffect::setRouting(InputRoutingMode::satelliteForward)};
}

InputAuthorityMachine::Effects InputAuthorityMachine::revoked(const LeaseRevoked& revoked, bool quarantineNeutral) {
    if (!matchesCurrentEpoch(revoked.sessionID, revoked.epoch) || !state_.isReturnUnderWay()) return {};
    quarantineNeutral_ = quarantineNeutral;
    if (revoked.cleanup == CleanupResult::clean) {
        cleanRevocationReceived_ = true;
        if (quarantineNeutral) return finishReturn();
        return {};
    }
    if (failbackDeadline_) state_ = InputTransferState::failingBackSatellite(returnReason_, *failbackDeadline_);
    return {};
}

InputAuthorityMachine::Effects InputAuthorityMachine::deadlineReached(ContinuousInstant now) {
    if (!state_.isReturnUnderWay() || !failbackDeadline_ || now < *failbackDeadline_) return {};
    returnDeadlineElapsed_ = true;
    if (quarantineNeutral_) return finishReturn();
    return {};
}

InputAuthorityMachine::Effects InputAuthorityMachine::tapLost(std::optional<ContinuousInstant> deadline,
                                                             bool quarantineNeutral) {
    std::optional<ContinuousInstant> newDeadline = failbackDeadline_;
    if (deadline) {
        if (!failbackDeadline_) {
            newDeadline = deadline;
        } else if (*failbackDeadline_ < *deadline) {
            newDeadline = deadline;
            returnDeadlineElapsed_ = false;
        }
    }
    desiredOwner_ = LeaseOwner::host;
    effectiveOwner_.reset();
    failbackDeadline_ = newDeadline;
    if (returnReason_ != SafetyReason::panic) returnReason_ = SafetyReason::tap;
    pauseAfterReturn_ = true;
    quarantineNeutral_ = quarantineNeutral;
    state_ = InputTransferState::emergencyFailback(returnReason_, newDeadline);
    routing_ = InputRoutingMode::unavailable;
    Effects effects{InputAuthorityEffect::stopRenewals(), InputAuthorityEffect::setRouting(InputRoutingMode::unavailable)};
    if (auto revoke = currentRevoke()) effects.push_back(InputAuthorityEffect::abortEpoch(*revoke));
    return effects;
}

InputAuthorityMachine::Effects InputAuthorityMachine::identifierOverflow(bool quarantineNeutral) {
    desiredOwner_ = LeaseOwner::host;
    returnReason_ = SafetyReason::protocolViolation;
    pauseAfterReturn_ = true;
    quarantineNeutral_ = quarantineNeutral;
    Effects effects;
    if (state_.isReturnUnderWay()) {
        state_ = withReason(SafetyReason::protocolViolation);
        effects = {InputAuthorityEffect::stopRenewals(), InputAuthorityEffect::setRouting(routing_)};
        if (auto revoke = currentRevoke()) effects.push_back(InputAuthorityEffect::abortEpoch(*revoke));
        if (quarantineNeutral && (cleanRevocationReceived_ || returnDeadlineElapsed_)) {
            for (auto& effect : finishReturn()) effects.push_back(std::move(effect));
        }
        return effects;
    }
    returnDeadlineElapsed_ = false;
    cleanRevocationReceived_ = false;
    if (effectiveOwner_ != LeaseOwner::host || acknowledgedFence_ || activeFence_) {
        // The satellite may hold input.
        effectiveOwner_.reset();
        if (routing_ != InputRoutingMode::unavailable) routing_ = InputRoutingMode::consumeAndDrop;
        if (failbackDeadline_) {
            state_ = InputTransferState::failingBackSatellite(SafetyReason::protocolViolation, *failbackDeadline_);
        } else {
            state_ = InputTransferState::emergencyFailback(SafetyReason::protocolViolation, std::nullopt);
            routing_ = InputRoutingMode::unavailable;
        }
    } else {
        effectiveOwner_ = LeaseOwner::host;
        state_ = InputTransferState::pausedHost(SafetyReason::protocolViolation);
        routing_ = InputRoutingMode::hostPassThrough;
    }
    effects = {InputAuthorityEffect::stopRenewals(), InputAuthorityEffect::setRouting(routing_)};
    if (auto revoke = currentRevoke()) effects.push_back(InputAuthorityEffect::abortEpoch(*revoke));
    return effects;
}

InputAuthorityMachine::Effects InputAuthorityMachine::quarantineBecameNeutral() {
    quarantineNeutral_ = true;
    if (cleanRevocationReceived_ || returnDeadlineElapsed_) return finishReturn();
    return {};
}

InputAuthorityMachine::Effects InputAuthorityMachine::rearm() {
    if (effectiveOwner_ != LeaseOwner::host || state_.kind() != InputTransferState::Case::pausedHost) return {};
    desiredOwner_ = LeaseOwner::host;
    state_ = InputTransferState::stableHost();
    routing_ = InputRoutingMode::hostPassThrough;
    returnDeadlineElapsed_ = false;
    cleanRevocationReceived_ = false;
    quarantineNeutral_ = true;
    returnReason_ = SafetyReason::userRequest;
    pauseAfterReturn_ = false;
    return {InputAuthorityEffect::setRouting(InputRoutingMode::hostPassThrough)};
}

InputAuthorityMachine::Effects InputAuthorityMachine::startReturn(SafetyReason reason, bool quarantineNeutral) {
    if (state_.isReturnUnderWay()) {
        quarantineNeutral_ = quarantineNeutral;
        const bool escalates =
            (reason == SafetyReason::panic && returnReason_ != SafetyReason::panic) ||
            (isEscalatingReason(reason) &&
             (returnReason_ == SafetyReason::userRequest || returnReason_ == SafetyReason::gaze));
        if (escalates) {
            returnReason_ = reason;
            pauseAfterReturn_ = true;
            state_ = withReason(reason);
        }
        if (quarantineNeutral && (cleanRevocationReceived_ || returnDeadlineElapsed_)) return finishReturn();
        return {};
    }
    if (state_.kind() == InputTransferState::Case::pausedHost) {
        if (reason == SafetyReason::panic) {
            returnReason_ = SafetyReason::panic;
            pauseAfterReturn_ = true;
            state_ = InputTransferState::pausedHost(SafetyReason::panic);
        }
        quarantineNeutral_ = quarantineNeutral;
        return {};
    }
    const bool wasPreparing = state_.kind() == InputTransferState::Case::preparingSatellite;
    desiredOwner_ = LeaseOwner::host;
    returnReason_ = reason;
    pauseAfterReturn_ = reason != SafetyReason::userRequest && reason != SafetyReason::gaze;
    quarantineNeutral_ = quarantineNeutral;
    returnDeadlineElapsed_ = false;
    if (effectiveOwner_ != LeaseOwner::host || acknowledgedFence_) {
        // The satellite may hold the lease: revoke it and swallow input meanwhile.
        state_ = InputTransferState::revokingSatellite(reason);
        routing_ = InputRoutingMode::consumeAndDrop;
        cleanRevocationReceived_ = false;
        Effects effects{InputAuthorityEffect::stopRenewals(), InputAuthorityEffect::setRouting(InputRoutingMode::consumeAndDrop)};
        if (auto revoke = currentRevoke()) effects.push_back(InputAuthorityEffect::sendRevoke(*revoke));
        return effects;
    }
    state_ = pauseAfterReturn_ ? InputTransferState::pausedHost(reason) : InputTransferState::stableHost();
    routing_ = InputRoutingMode::hostPassThrough;
    Effects effects{InputAuthorityEffect::stopRenewals(), InputAuthorityEffect::setRouting(InputRoutingMode::hostPassThrough)};
    if (wasPreparing) {
        if (auto revoke = currentRevoke()) effects.push_back(InputAuthorityEffect::abortEpoch(*revoke));
    }
    return effects;
}

InputAuthorityMachine::Effects InputAuthorityMachine::finishReturn() {
    desiredOwner_ = LeaseOwner::host;
    effectiveOwner_ = LeaseOwner::host;
    state_ = pauseAfterReturn_ ? InputTransferState::pausedHost(returnReason_) : InputTransferState::stableHost();
    routing_ = InputRoutingMode::hostPassThrough;
    acknowledgedFence_.reset();
    activeFence_.reset();
    pendingRenewalFence_.reset();
    failbackDeadline_.reset();
    returnDeadlineElapsed_ = false;
    cleanRevocationReceived_ = false;
    return {InputAuthorityEffect::setRouting(InputRoutingMode::hostPassThrough), InputAuthorityEffect::restoreHostCursor()};
}

}  // namespace veltrin
