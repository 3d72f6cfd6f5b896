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

    // Nothing known: no session, no report, empty flags, nothing allowed. Also the
    // runtime's empty projection.
    static InputReadinessProjection unavailable() { return InputReadinessProjection(); }

    bool operator==(const InputReadinessProjection&) const = default;
};

}  // namespace veltrin
