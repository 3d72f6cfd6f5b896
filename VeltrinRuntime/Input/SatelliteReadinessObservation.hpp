#pragma once

#include <cstdint>

#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/InputReadiness.hpp"

namespace veltrin {

// The satellite's own input path as its permission service last saw it: the helper
// instance, the readiness flags, the self-test age when observed, whether an active
// lease would be healthy, whether a clean satellite may take input, and how the last
// release of held input ended.
struct SatelliteReadinessObservation {
    SessionID helperInstanceID;
    InputReadinessFlags flags;
    std::uint64_t selfTestAgeMilliseconds = 0;
    bool activeHealth = false;
    bool canAcquireWhenClean = false;
    CleanupResult revocationCleanup = CleanupResult::clean;

    bool operator==(const SatelliteReadinessObservation&) const = default;
};

}  // namespace veltrin
