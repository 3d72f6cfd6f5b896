#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/InputReadiness.hpp"

namespace veltrin {

// One computer's input-path readiness as seen at one instant, computed from the last
// accepted readiness report (InputReadinessTracker). A plain record.
struct InputReadinessProjection {
    // The link session the readiness belongs to.
    std::optional<SessionID> sessionID;
    // The report it was computed from, and when that report was received.
    std::optional<ReadinessSequence> sequence;
    std::optional<ContinuousInstant> receivedAt;
    // The report's self-test age plus the time since it was received (saturating).
    std::optional<std::uint64_t> effectiveSelfTestAgeMilliseconds;
    InputReadinessFlags flags = InputReadinessFlags(0);
    bool isFresh = false;
    // The satellite may be given input authority now.
    bool canAcquire = false;
    // An active lease is healthy on the reporting side.
    bool activeHealth = false;
    // The report names an active lease fence: the reporting side still holds a lease, or is
    // still releasing one.
    bool holdsLease = false;

    // Nothing known: no session, no report, empty flags, nothing allowed. Also the
    // runtime's empty projection.
    static InputReadinessProjection unavailable() { return InputReadinessProjection(); }

    // A fresh report that lacks only the motion lane's flag: the peer's lane evidence came too
    // late to count as recent, as on a busy machine, while everything else is in order.
    bool lacksOnlyMotionLaneEvidence() const {
        const InputReadinessFlags others(static_cast<std::uint16_t>(InputReadinessFlags::supportedMask.rawValue &
                                                                    ~InputReadinessFlags::motionLaneReady.rawValue));
        return isFresh && flags.contains(others) && !flags.contains(InputReadinessFlags::motionLaneReady);
    }

    // A fresh report that cannot take input only because the reporting side has not finished
    // with its last lease (its helper still closing it): not yet, rather than no.
    bool stillReleasingALease() const { return isFresh && !canAcquire && holdsLease; }

    bool operator==(const InputReadinessProjection&) const = default;
};

}  // namespace veltrin
