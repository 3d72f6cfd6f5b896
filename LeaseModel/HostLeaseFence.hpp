#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/LeaseTiming.hpp"
#include "LeaseModel/SessionID.hpp"

namespace veltrin {

// Result of the host fence's sending operations.
struct HostLeaseOutput {
    struct Renewal { LeaseRenewal renewal; bool operator==(const Renewal&) const = default; };
    struct Commit { LeaseCommit commit; bool operator==(const Commit&) const = default; };
    // The fence has closed the epoch; the caller aborts the epoch it names.
    struct AbortEpoch { RevokeLease revoke; bool operator==(const AbortEpoch&) const = default; };
    struct Ignored { bool operator==(const Ignored&) const = default; };

    using Value = std::variant<Renewal, Commit, AbortEpoch, Ignored>;
    Value value;

    static HostLeaseOutput renewal(const LeaseRenewal& r) { return {Renewal{r}}; }
    static HostLeaseOutput commit(const LeaseCommit& c) { return {Commit{c}}; }
    static HostLeaseOutput abortEpoch(const RevokeLease& r) { return {AbortEpoch{r}}; }
    static HostLeaseOutput ignored() { return {Ignored{}}; }

    bool isIgnored() const { return std::holds_alternative<Ignored>(value); }
    bool operator==(const HostLeaseOutput&) const = default;
};

// The host's side of the lease handshake, as pure value logic: it opens an epoch,
// waits for the satellite's readiness, issues numbered renewals, commits an
// acknowledged renewal within the commit window, tracks the active renewal and
// closes the epoch once the satellite has not acknowledged for the failback window.
// Every time-dependent operation takes the current instant; a deadline that cannot
// be represented makes its guarded condition false (it never fires, never wraps).
class HostLeaseFence {
public:
    HostLeaseFence() = default;

    // 1 while a renewal is pending, else 0.
    int pendingRenewalCount() const { return pending_ ? 1 : 0; }
    // Generation of the active (committed) renewal.
    std::optional<LeaseGeneration> confirmedGeneration() const;
    // The satellite's EpochReady arrived and the epoch is open.
    bool hasEpochReady() const { return epochReady_ && !epochClosed_; }

    // Opens a new epoch (the caller then sends BeginEpoch). Refused while an epoch
    // is open, and for an epoch not above every epoch opened before in the session.
    bool beginEpoch(const SessionID& sessionID, EpochID epoch, ReadinessSequence readinessSequence);
    bool receiveEpochReady(const EpochReady& ready);
    HostLeaseOutput makeRenewal(ContinuousInstant now);
    HostLeaseOutput receiveAcknowledgement(const LeaseAcknowledgement& acknowledgement, ContinuousInstant now);
    bool receiveCommitted(const LeaseCommitted& committed, ContinuousInstant now);
    // Last acknowledgement + 900 ms; absent without an acknowledgement or on overflow.
    std::optional<ContinuousInstant> failbackDeadline() const;
    // Closes an epoch whose lease never reached the satellite (nothing active, no
    // pending renewal acknowledged).
    HostLeaseOutput abortUncommittedEpoch();
    // Closes the epoch on the satellite's clean revocation; an uncertain one changes nothing.
    bool receiveRevoked(const LeaseRevoked& revoked);
    // True when the epoch is closed or has just been closed because the failback
    // window has passed.
    bool closeAfterFailback(ContinuousInstant now);

private:
    struct PendingRenewal {
        LeaseRenewal renewal;
        ContinuousInstant sentAt;
        std::optional<ContinuousInstant> acknowledgementReceivedAt;
    };
    struct ActiveRenewal {
        LeaseRenewal renewal;
        ContinuousInstant sentAt;
        ContinuousInstant acknowledgementReceivedAt;
    };

    void closeEpoch();
    // Closes the open epoch once the failback window has passed; true when it did.
    bool failbackCheckClosed(ContinuousInstant now);
    static bool withinCommitWindow(ContinuousInstant sentAt, ContinuousInstant now);
    std::optional<RevokeLease> currentRevoke() const;

    std::optional<SessionID> sessionID_;
    std::optional<EpochID> epoch_;
    std::optional<ReadinessSequence> readinessSequence_;
    bool epochReady_ = false;
    bool epochClosed_ = true;
    std::optional<LeaseGeneration> lastGeneration_;
    std::optional<PendingRenewal> pending_;
    std::optional<ActiveRenewal> active_;
    std::optional<ContinuousInstant> lastAcknowledgementAt_;
    std::optional<EpochID> highestEpochForSession_;
    std::optional<SessionID> highestEpochSession_;
};

}  // namespace veltrin
