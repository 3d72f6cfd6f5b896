#include "LeaseModel/HostLeaseFence.hpp"

namespace veltrin {

std::optional<LeaseGeneration> HostLeaseFence::confirmedGeneration() const {
    if (!active_) return std::nullopt;
    return active_->renewal.fence().generation;
}

void HostLeaseFence::closeEpoch() {
    epochReady_ = false;
    epochClosed_ = true;
    pending_.reset();
    active_.reset();
}

bool HostLeaseFence::failbackCheckClosed(ContinuousInstant now) {
    if (epochClosed_) return false;
    const auto deadline = failbackDeadline();
    if (!deadline || now < *deadline) return false;
    closeEpoch();
    return true;
}

bool HostLeaseFence::withinCommitWindow(ContinuousInstant sentAt, ContinuousInstant now) {
    const auto end = sentAt.advanced(LeaseTiming::hostCommitWindowMilliseconds);
    return end && now < *end;
}

std::optional<RevokeLease> HostLeaseFence::currentRevoke() const {
    if (!sessionID_ || !epoch_) return std::nullopt;
    return RevokeLease{*sessionID_, *epoch_};
}

bool HostLeaseFence::beginEpoch(const SessionID& sessionID, EpochID epoch, ReadinessSequence readinessSequence) {
    if (!epochClosed_) return false;
    if (highestEpochSession_ == sessionID && highestEpochForSession_ && *highestEpochForSession_ >= epoch) return false;
    highestEpochSession_ = sessionID;
    highestEpochForSession_ = epoch;
    sessionID_ = sessionID;
    epoch_ = epoch;
    readinessSequence_ = readinessSequence;
    epochReady_ = false;
    epochClosed_ = false;
    lastGeneration_.reset();
    pending_.reset();
    active_.reset();
    lastAcknowledgementAt_.reset();
    return true;
}

bool HostLeaseFence::receiveEpochReady(const EpochReady& ready) {
    if (epochClosed_ || epochReady_) return false;
    if (sessionID_ != ready.sessionID || epoch_ != ready.epoch || readinessSequence_ != ready.readinessSequence) {
        return false;
    }
    epochReady_ = true;
    return true;
}

HostLeaseOutput HostLeaseFence::makeRenewal(ContinuousInstant now) {
    if (failbackCheckClosed(now)) return HostLeaseOutput::ignored();
    if (epochClosed_ || !epochReady_ || pending_ || !sessionID_ || !epoch_) return HostLeaseOutput::ignored();
    LeaseGeneration next = LeaseGeneration::make(1).value();
    if (lastGeneration_) {
        auto incremented = lastGeneration_->incremented();
        if (!incremented) {
            const RevokeLease revoke{*sessionID_, *epoch_};
            closeEpoch();
            return HostLeaseOutput::abortEpoch(revoke);
        }
        next = *incremented;
    }
    lastGeneration_ = next;
    const LeaseRenewal renewal =
        LeaseRenewal::make(LeaseFenceIdentity{*sessionID_, *epoch_, next}, LeaseOwner::satellite).value();
    pending_ = PendingRenewal{renewal, now, std::nullopt};
    return HostLeaseOutput::renewal(renewal);
}

HostLeaseOutput HostLeaseFence::receiveAcknowledgement(const LeaseAcknowledgement& acknowledgement, ContinuousInstant now) {
    if (failbackCheckClosed(now)) return HostLeaseOutput::ignored();
    if (epochClosed_ || !pending_ || pending_->acknowledgementReceivedAt) return HostLeaseOutput::ignored();
    if (pending_->renewal.fence() != acknowledgement.fence || !withinCommitWindow(pending_->sentAt, now)) {
        return HostLeaseOutput::ignored();
    }
    pending_->acknowledgementReceivedAt = now;
    lastAcknowledgementAt_ = now;
    return HostLeaseOutput::commit(LeaseCommit{acknowledgement.fence});
}

bool HostLeaseFence::receiveCommitted(const LeaseCommitted& committed, ContinuousInstant now) {
    if (failbackCheckClosed(now)) return false;
    if (epochClosed_) return false;
    if (active_ && active_->renewal.fence() == committed.fence && withinCommitWindow(active_->sentAt, now)) return true;
    if (!pending_ || !pending_->acknowledgementReceivedAt || pending_->renewal.fence() != committed.fence ||
        !withinCommitWindow(pending_->sentAt, now)) {
        return false;
    }
    active_ = ActiveRenewal{pending_->renewal, pending_->sentAt, *pending_->acknowledgementReceivedAt};
    pending_.reset();
    return true;
}

std::optional<ContinuousInstant> HostLeaseFence::failbackDeadline() const {
    if (!lastAcknowledgementAt_) return std::nullopt;
    return lastAcknowledgementAt_->advanced(LeaseTiming::hostFailbackWindowMilliseconds);
}

HostLeaseOutput HostLeaseFence::abortUncommittedEpoch() {
    if (epochClosed_ || active_ || (pending_ && pending_->acknowledgementReceivedAt)) return HostLeaseOutput::ignored();
    const auto revoke = currentRevoke();
    if (!revoke) return HostLeaseOutput::ignored();
    closeEpoch();
    return HostLeaseOutput::abortEpoch(*revoke);
}

bool HostLeaseFence::receiveRevoked(const LeaseRevoked& revoked) {
    if (epochClosed_ || sessionID_ != revoked.sessionID || epoch_ != revoked.epoch) return false;
    if (revoked.cleanup != CleanupResult::clean) return false;
    closeEpoch();
    return true;
}

bool HostLeaseFence::closeAfterFailback(ContinuousInstant now) {
    if (epochClosed_) return true;
    const auto deadline = failbackDeadline();
    if (!deadline || now < *deadline) return false;
    closeEpoch();
    return true;
}

}  // namespace veltrin
