#pragma once

#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/LeaseTiming.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// A grant staged by a renewal: it lives 750 ms from the renewal's receipt.
struct SatellitePreparedGrant {
    LeaseRenewal renewal;
    ContinuousInstant receivedAt;
    ContinuousInstant expiresAt;

    const LeaseFenceIdentity& fence() const { return renewal.fence(); }
    bool operator==(const SatellitePreparedGrant&) const = default;
};

// The satellite's side of the lease handshake, as pure value logic: it opens a
// clean epoch, stages a grant for each acceptable renewal, activates the staged
// grant when its commit arrives, lets grants expire and revokes the epoch.
// The satellite's control plane asks preparedGrant(matching:at:) first, arms the
// injector with the grant's fence and expiry, and calls receiveCommit once armed.
class SatelliteLeaseFence {
public:
    SatelliteLeaseFence() = default;

    // 1 while a grant is staged (no expiry check), else 0.
    int preparedGrantCount() const { return stagedGrant_ ? 1 : 0; }
    // Fences of the stored active and staged grants (no expiry check).
    std::optional<LeaseFenceIdentity> activeFence() const;
    std::optional<LeaseFenceIdentity> stagedFence() const;
    // The stored staged grant (no expiry check).
    const std::optional<SatellitePreparedGrant>& preparedGrant() const { return stagedGrant_; }

    // Opens an epoch; the EpochReady is sent back to the host. Refused while an
    // epoch is open, and for an epoch not above the highest one closed in the session.
    std::optional<EpochReady> beginCleanEpoch(const SessionID& sessionID, EpochID epoch,
                                              ReadinessSequence readinessSequence, const SessionID& helperInstanceID);
    // Stages a grant for a renewal of the open epoch with a higher generation.
    std::optional<LeaseAcknowledgement> receiveRenewal(const LeaseRenewal& renewal, ContinuousInstant receivedAt);
    // The staged grant a commit refers to, while it is valid.
    std::optional<SatellitePreparedGrant> preparedGrant(const LeaseCommit& commit, ContinuousInstant now);
    // Activates the staged grant (its expiry still counts from the renewal's receipt).
    std::optional<LeaseCommitted> receiveCommit(const LeaseCommit& commit, ContinuousInstant receivedAt);
    // An unexpired active grant exists (an expired one closes the epoch).
    bool isActive(ContinuousInstant now);
    // Closes the open epoch.
    std::optional<RevokeLease> revoke();

private:
    void expire(ContinuousInstant now);
    void closeEpoch();
    bool matchesOpenEpoch(const LeaseFenceIdentity& fence) const;

    std::optional<SessionID> sessionID_;
    std::optional<EpochID> epoch_;
    std::optional<SessionID> helperInstanceID_;
    std::optional<ReadinessSequence> readinessSequence_;
    std::optional<EpochID> closedEpoch_;
    bool epochOpen_ = false;
    std::optional<LeaseGeneration> highestGeneration_;
    std::optional<SatellitePreparedGrant> stagedGrant_;
    std::optional<SatellitePreparedGrant> activeGrant_;
};

}  // namespace veltrin
