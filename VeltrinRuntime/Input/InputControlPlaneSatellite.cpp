// The satellite's side of the input control plane: readiness reports, the lease epoch
// opened for the host, each granted generation armed in the injector helper before its
// commit is confirmed, and the helper's close whenever the lease ends.
#include <limits>
#include <utility>

#include "LeaseModel/LeaseTiming.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"

namespace veltrin {

namespace {

constexpr std::uint64_t satelliteReadinessIntervalMilliseconds = 250;
// A self-test this old or older no longer counts.
constexpr std::uint64_t satelliteSelfTestAgeLimitMilliseconds = InputReadiness::maximumSelfTestAgeMilliseconds;
constexpr std::uint64_t largestSatelliteCounter = std::numeric_limits<std::uint64_t>::max();

}  // namespace

InputControlPlane::Outputs InputControlPlane::observeSatelliteReadiness(const SatelliteReadinessObservation& observation,
                                                                        ContinuousInstant at) {
    if (isStale(at)) return {};
    satelliteConfiguration_ = observation;
    satelliteConfigurationObservedAt_ = at;
    if (observation.revocationCleanup == CleanupResult::uncertain) {
        satelliteCleanupUncertain_ = true;
    } else if (!satelliteActiveFence_ && !satelliteStagedFence_ && !pendingSatelliteHelperOperation_) {
        satelliteCleanupUncertain_ = false;
    }
    if (closed_ || !isSatellite()) return {};
    Outputs outputs = processTimers(at);
    if (closed_) return outputs;
    appendSatelliteReadiness(at, outputs);
    appendTransition(at, outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::completeSatelliteHelper(const SatelliteHelperCompletion& completion,
                                                                      ContinuousInstant at) {
    if (closed_ || !isSatellite() || isStale(at)) return {};
    Outputs outputs = processTimers(at);
    if (closed_ || !pendingSatelliteHelperOperation_) return outputs;
    const auto pending = *pendingSatelliteHelperOperation_;
    if (completion.token() != pending.token()) return outputs;
    if (pending.isClose()) {
        // A close answered with anything but `closed` still ends: the helper drops its
        // controller when the connection is lost and its watchdog closes an expired
        // lease, so the release is only uncertain. Waiting instead would hold the epoch,
        // and with it every later session, until a restart.
        const auto* closed = std::get_if<SatelliteHelperCompletion::Closed>(&completion.value);
        finishSatelliteHelperClose(pending.token(), closed ? closed->cleanup : CleanupResult::uncertain,
                                   closed ? closed->lastPosted : std::nullopt, at, outputs);
    } else {
        finishSatelliteHelperArm(std::get<PendingSatelliteHelperOperation::Arm>(pending.value), completion, at,
                                 outputs);
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

InputControlPlane::Outputs InputControlPlane::endSatelliteEpoch(ContinuousInstant at) {
    Outputs outputs;
    if (!prologue(at, outputs) || !isSatellite() || !context_) return outputs;
    if (satelliteActiveFence_) {
        beginSatelliteHelperClose(at, outputs);
    } else {
        abortSatelliteEpoch(AbortEpochReason::fenceExpired, at, outputs);
    }
    appendTransition(at, outputs);
    finishLogicalCloseIfSafe(outputs);
    return closeLinkLast(std::move(outputs));
}

void InputControlPlane::finishSatelliteHelperClose(const SatelliteHelperOperationToken& token, CleanupResult cleanup,
                                                   std::optional<ReliableSequence> lastPosted, ContinuousInstant at,
                                                   Outputs& outputs) {
    pendingSatelliteHelperOperation_.reset();
    if (token.sessionID() != context_->sessionID() || token.epoch() != satelliteEpoch_) return;
    satelliteEpoch_.reset();
    satelliteStagedFence_.reset();
    satelliteActiveFence_.reset();
    satelliteCleanupUncertain_ = cleanup == CleanupResult::uncertain;
    appendSatelliteReadiness(at, outputs);
    outputs.push_back(InputControlPlaneOutput::send(
        ControlMessage::revoked(LeaseRevoked{token.sessionID(), token.epoch(), cleanup, lastPosted})));
}

void InputControlPlane::finishSatelliteHelperArm(const PendingSatelliteHelperOperation::Arm& arm,
                                                 const SatelliteHelperCompletion& completion, ContinuousInstant at,
                                                 Outputs& outputs) {
    pendingSatelliteHelperOperation_.reset();
    const auto* armed = std::get_if<SatelliteHelperCompletion::Armed>(&completion.value);
    if (!armed) {
        satelliteCleanupUncertain_ = true;
        beginSatelliteHelperClose(at, outputs);
        return;
    }
    const bool asGranted = armed->fence == arm.grant.fence() && armed->expiresAt == arm.grant.expiresAt &&
                           at < arm.grant.expiresAt && satelliteFence_.preparedGrant() == arm.grant;
    const auto committed =
        asGranted ? satelliteFence_.receiveCommit(LeaseCommit{arm.grant.fence()}, at) : std::nullopt;
    if (!committed) {
        beginSatelliteHelperClose(at, outputs);
        return;
    }
    satelliteActiveFence_ = arm.grant.fence();
    satelliteCleanupUncertain_ = false;
    satelliteStagedFence_.reset();
    appendSatelliteReadiness(at, outputs);
    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::leaseCommitted(*committed)));
}

void InputControlPlane::processSatelliteTimers(ContinuousInstant at, Outputs& outputs) {
    if (satelliteActiveFence_) {
        if (!satelliteFence_.isActive(at)) beginSatelliteHelperClose(at, outputs);
    } else if (satelliteStagedFence_) {
        const auto& grant = satelliteFence_.preparedGrant();
        if (!grant || grant->expiresAt <= at) abortSatelliteEpoch(AbortEpochReason::fenceExpired, at, outputs);
    }
    if (nextReadinessAt_ && at >= *nextReadinessAt_) appendSatelliteReadiness(at, outputs);
}

void InputControlPlane::receiveOnSatellite(const ControlMessage& message, ContinuousInstant receivedAt,
                                           ContinuousInstant at, Outputs& outputs) {
    switch (message.kind()) {
        case ControlMessage::Case::beginEpoch: receiveBeginEpoch(*message.get<BeginEpoch>(), at, outputs); break;
        case ControlMessage::Case::leaseRenewal:
            receiveRenewal(*message.get<LeaseRenewal>(), receivedAt, at, outputs);
            break;
        case ControlMessage::Case::leaseCommit: receiveCommit(*message.get<LeaseCommit>(), at, outputs); break;
        case ControlMessage::Case::revoke:
            if (message.get<RevokeLease>()->epoch == satelliteEpoch_) beginSatelliteHelperClose(at, outputs);
            break;
        case ControlMessage::Case::abortEpoch:
            // Whatever the host's reason, the lease ends.
            if (message.get<AbortEpochControl>()->epoch == satelliteEpoch_) beginSatelliteHelperClose(at, outputs);
            break;
        case ControlMessage::Case::panicHost:
            // A panic without an epoch names none to close.
            if (message.get<PanicHostControl>()->epoch == satelliteEpoch_ && satelliteEpochOpen_) {
                beginSatelliteHelperClose(at, outputs);
            }
            break;
        default: break;
    }
}

void InputControlPlane::receiveBeginEpoch(const BeginEpoch& message, ContinuousInstant at, Outputs& outputs) {
    if (satelliteEpochOpen_ || pendingSatelliteHelperOperation_) return;
    // Only a report of the unbroken series that ends with the one sent last may open an
    // epoch: an older one that allowed acquiring, before a report that did not, never does.
    const bool namesCurrentReport =
        satelliteReadinessSequence_ == message.readinessSequence ||
        (satelliteAcquirableReports_ && satelliteReadinessSequence_ &&
         satelliteAcquirableReports_->first <= message.readinessSequence &&
         message.readinessSequence <= *satelliteReadinessSequence_);
    if (message.sessionID != context_->sessionID() || !namesCurrentReport || !satelliteCanAcquire(at) ||
        !satelliteConfiguration_) {
        return;
    }
    const auto ready = satelliteFence_.beginCleanEpoch(message.sessionID, message.epoch, message.readinessSequence,
                                                       satelliteConfiguration_->helperInstanceID);
    if (!ready) return;
    satelliteEpoch_ = message.epoch;
    satelliteEpochOpen_ = true;
    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::epochReady(*ready)));
}

void InputControlPlane::receiveRenewal(const LeaseRenewal& renewal, ContinuousInstant receivedAt,
                                       ContinuousInstant at, Outputs& outputs) {
    if (pendingSatelliteHelperOperation_) return;
    // A limit past the end of time is never reached.
    const auto limit = receivedAt.advanced(LeaseTiming::satelliteTTLMilliseconds);
    if (limit && at >= *limit) {
        abortSatelliteEpoch(AbortEpochReason::fenceExpired, at, outputs);
        return;
    }
    const auto acknowledgement = satelliteFence_.receiveRenewal(renewal, receivedAt);
    if (!acknowledgement) return;
    satelliteStagedFence_ = acknowledgement->fence;
    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::leaseAcknowledgement(*acknowledgement)));
}

void InputControlPlane::receiveCommit(const LeaseCommit& commit, ContinuousInstant at, Outputs& outputs) {
    if (!pendingSatelliteHelperOperation_) {
        if (commit.fence == satelliteActiveFence_) {
            // A repeat for the generation in force: confirm again, the helper is already armed.
            if (const auto committed = satelliteFence_.receiveCommit(commit, at)) {
                appendSatelliteReadiness(at, outputs);
                outputs.push_back(InputControlPlaneOutput::send(ControlMessage::leaseCommitted(*committed)));
            }
            return;
        }
        if (const auto grant = satelliteFence_.preparedGrant(commit, at)) {
            if (!satelliteEpoch_) return;
            const auto token = nextSatelliteHelperToken();
            if (!token) return;
            pendingSatelliteHelperOperation_ = PendingSatelliteHelperOperation{
                PendingSatelliteHelperOperation::Arm{*token, *grant}};
            outputs.push_back(InputControlPlaneOutput::satelliteHelper(
                SatelliteHelperIntent::arm(*token, grant->fence(), grant->expiresAt)));
            return;
        }
    }
    if (commit.fence == satelliteStagedFence_) abortSatelliteEpoch(AbortEpochReason::fenceExpired, at, outputs);
}

std::uint64_t InputControlPlane::satelliteSelfTestAge(ContinuousInstant at) const {
    const auto reference = satelliteConfigurationObservedAt_ ? satelliteConfigurationObservedAt_
                                                             : satelliteSessionStartedAt_;
    if (!satelliteConfiguration_ || !reference) return largestSatelliteCounter;
    const auto elapsed = at.elapsedMilliseconds(*reference);
    if (!elapsed) return largestSatelliteCounter;
    const std::uint64_t observed = satelliteConfiguration_->selfTestAgeMilliseconds;
    return *elapsed > largestSatelliteCounter - observed ? largestSatelliteCounter : observed + *elapsed;
}

bool InputControlPlane::satelliteObservationIsHealthy(ContinuousInstant at) const {
    return satelliteConfiguration_ && satelliteConfiguration_->activeHealth &&
           satelliteConfiguration_->flags.contains(InputReadinessFlags::supportedMask) &&
           satelliteSelfTestAge(at) < satelliteSelfTestAgeLimitMilliseconds;
}

bool InputControlPlane::satelliteBaseHealth(ContinuousInstant at) const {
    // Without a reference instant, or before it, the age is the largest value and fails.
    return satelliteObservationIsHealthy(at) && !satelliteCleanupUncertain_;
}

bool InputControlPlane::satelliteCanAcquire(ContinuousInstant at) const {
    return satelliteObservationIsHealthy(at) && satelliteConfiguration_->canAcquireWhenClean &&
           !satelliteCleanupUncertain_ && !suspended_ && !satelliteEpochOpen_ && !satelliteActiveFence_ &&
           !pendingSatelliteHelperOperation_;
}

void InputControlPlane::appendSatelliteReadiness(ContinuousInstant at, Outputs& outputs) {
    if (closed_ || !context_) return;
    std::optional<ReadinessSequence> sequence = ReadinessSequence::make(1).value();
    if (satelliteReadinessSequence_) {
        const auto next = satelliteReadinessSequence_->incremented();
        if (!next) {
            auto failure = protocolFailure(at);
            outputs.insert(outputs.end(), failure.begin(), failure.end());
            return;
        }
        sequence = *next;
    }
    satelliteReadinessSequence_ = sequence;
    const auto report = InputReadiness::make(
        context_->sessionID(), *sequence, satelliteSelfTestAge(at), satelliteCanAcquire(at), satelliteBaseHealth(at),
        satelliteConfiguration_ ? satelliteConfiguration_->flags : InputReadinessFlags(0), satelliteActiveFence_);
    if (!report) {
        auto failure = protocolFailure(at);
        outputs.insert(outputs.end(), failure.begin(), failure.end());
        return;
    }
    if (!report->canAcquire() || !satelliteConfiguration_) {
        satelliteAcquirableReports_.reset();
    } else if (!satelliteAcquirableReports_ ||
               satelliteAcquirableReports_->helperInstanceID != satelliteConfiguration_->helperInstanceID ||
               satelliteAcquirableReports_->flags != satelliteConfiguration_->flags) {
        satelliteAcquirableReports_ =
            AcquirableReports{*sequence, satelliteConfiguration_->helperInstanceID, satelliteConfiguration_->flags};
    }
    // The tracker keeps the report sent last, for the published state.
    if (readinessTracker_) (void)readinessTracker_->accept(*report, at);
    outputs.push_back(InputControlPlaneOutput::send(ControlMessage::inputReadiness(*report)));
    nextReadinessAt_ = at.advanced(satelliteReadinessIntervalMilliseconds);
}

std::optional<SatelliteHelperOperationToken> InputControlPlane::nextSatelliteHelperToken() {
    if (!context_ || !satelliteEpoch_ || satelliteHelperOperationSequence_ == largestSatelliteCounter) {
        return std::nullopt;
    }
    ++satelliteHelperOperationSequence_;
    return SatelliteHelperOperationToken::make(context_->sessionID(), *satelliteEpoch_,
                                               satelliteHelperOperationSequence_)
        .value();
}

void InputControlPlane::beginSatelliteHelperClose(ContinuousInstant, Outputs& outputs) {
    if (!satelliteEpoch_ || (pendingSatelliteHelperOperation_ && pendingSatelliteHelperOperation_->isClose())) return;
    pendingSatelliteHelperOperation_.reset();
    (void)satelliteFence_.revoke();
    satelliteEpochOpen_ = false;
    satelliteCleanupUncertain_ = true;
    const auto token = nextSatelliteHelperToken();
    if (!token) return;
    pendingSatelliteHelperOperation_ = PendingSatelliteHelperOperation{PendingSatelliteHelperOperation::Close{*token}};
    outputs.push_back(InputControlPlaneOutput::satelliteHelper(SatelliteHelperIntent::close(*token)));
}

void InputControlPlane::abortSatelliteEpoch(AbortEpochReason reason, ContinuousInstant at, Outputs& outputs) {
    if (!context_ || !satelliteEpoch_ || (pendingSatelliteHelperOperation_ && pendingSatelliteHelperOperation_->isClose())) {
        return;
    }
    outputs.push_back(InputControlPlaneOutput::send(
        ControlMessage::abortEpoch(AbortEpochControl{context_->sessionID(), *satelliteEpoch_, reason})));
    beginSatelliteHelperClose(at, outputs);
}

}  // namespace veltrin
