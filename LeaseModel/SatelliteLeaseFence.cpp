#include "LeaseModel/SatelliteLeaseFence.hpp"

#include <algorithm>

namespace veltrin {

std::optional<LeaseFenceIdentity> SatelliteLeaseFence::activeFence() const {
    if (!activeGrant_) return std::nullopt;
    return activeGrant_->fence();
}

std::optional<LeaseFenceIdentity> SatelliteLeaseFence::stagedFence() const {
    if (!stagedGrant_) return std::nullopt;
    return stagedGrant_->fence();
}

void SatelliteLeaseFence::closeEpoch() {
    if (epoch_) closedEpoch_ = closedEpoch_ ? std::max(*closedEpoch_, *epoch_) : *epoch_;
    epochOpen_ = false;
    stagedGrant_.reset();
    activeGrant_.reset();
}

void SatelliteLeaseFence::expire(ContinuousInstant now) {
    if (stagedGrant_ && stagedGrant_->expiresAt <= now) stagedGrant_.reset();
    if (activeGrant_ && activeGrant_->expiresAt <= now) closeEpoch();
}

bool SatelliteLeaseFence::matchesOpenEpoch(const LeaseFenceIdentity& fence) const {
    return epochOpen_ && sessionID_ == fence.sessionID && epoch_ == fence.epoch;
}

std::optional<EpochReady> SatelliteLeaseFence::beginCleanEpoch(const SessionID& sessionID, EpochID epoch,
                                                               ReadinessSequence readinessSequence,
                                                               const SessionID& helperInstanceID) {
    if (epochOpen_) return std::nullopt;
    if (sessionID_ == sessionID) {
        if (closedEpoch_ && *closedEpoch_ >= epoch) return std::nullopt;
    } else {
        closedEpoch_.reset();
    }
    sessionID_ = sessionID;
    epoch_ = epoch;
    helperInstanceID_ = helperInstanceID;
    readinessSequence_ = readinessSequence;
    epochOpen_ = true;
    highestGeneration_.reset();
    stagedGrant_.reset();
    activeGrant_.reset();
    return EpochReady{sessionID, epoch, readinessSequence, helperInstanceID};
}

std::optional<LeaseAcknowledgement> SatelliteLeaseFence::receiveRenewal(const LeaseRenewal& renewal,
                                                                        ContinuousInstant receivedAt) {
    expire(receivedAt);
    if (!matchesOpenEpoch(renewal.fence()) || renewal.owner() != LeaseOwner::satellite ||
        renewal.ttlMilliseconds() != LeaseTiming::satelliteTTLMilliseconds) {
        return std::nullopt;
    }
    if (highestGeneration_ && renewal.fence().generation <= *highestGeneration_) return std::nullopt;
    const auto expiresAt = receivedAt.advanced(LeaseTiming::satelliteTTLMilliseconds);
    if (!expiresAt) return std::nullopt;
    highestGeneration_ = renewal.fence().generation;
    stagedGrant_ = SatellitePreparedGrant{renewal, receivedAt, *expiresAt};
    return LeaseAcknowledgement{renewal.fence()};
}

std::optional<SatellitePreparedGrant> SatelliteLeaseFence::preparedGrant(const LeaseCommit& commit, ContinuousInstant now) {
    expire(now);
    if (!epochOpen_ || !stagedGrant_ || stagedGrant_->fence() != commit.fence || !(now < stagedGrant_->expiresAt)) {
        return std::nullopt;
    }
    return stagedGrant_;
}

std::optional<LeaseCommitted> SatelliteLeaseFence::receiveCommit(const LeaseCommit& commit, ContinuousInstant receivedAt) {
    expire(receivedAt);
    if (activeGrant_ && activeGrant_->fence() == commit.fence) return LeaseCommitted{commit.fence};
    if (!epochOpen_ || !stagedGrant_ || stagedGrant_->fence() != commit.fence || !(receivedAt < stagedGrant_->expiresAt)) {
        return std::nullopt;
    }
    activeGrant_ = stagedGrant_;
    stagedGrant_.reset();
    return LeaseCommitted{commit.fence};
}

bool SatelliteLeaseFence::isActive(ContinuousInstant now) {
    expire(now);
    return activeGrant_.has_value();
}

std::optional<RevokeLease> SatelliteLeaseFence::revoke() {
    if (!epochOpen_ || !sessionID_ || !epoch_) return std::nullopt;
    const RevokeLease revoke{*sessionID_, *epoch_};
    closeEpoch();
    return revoke;
}

}  // namespace veltrin
