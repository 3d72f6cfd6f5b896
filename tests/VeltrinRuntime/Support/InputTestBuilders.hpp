#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "LeaseModel/InputAuthorityMachine.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/SafetyReason.hpp"
#include "LeaseModel/SessionID.hpp"
#include "LeaseModel/TestValues.hpp"
#include "PeerLink/InputReadiness.hpp"
#include "VeltrinRuntime/Configuration/InputMode.hpp"
#include "VeltrinRuntime/Input/InputReadinessProjection.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"

namespace veltrin::test {

// A readiness report; by default a satellite ready to acquire (every flag, a fresh
// self-test, no fence). Set fields by name: ReadinessReportFields{.sequence = 2}.report().
// report() stops the test when the fields break the link's rules for a report.
struct ReadinessReportFields {
    SessionID sessionID = session(1);
    std::uint64_t sequence = 1;
    std::uint64_t selfTestAgeMilliseconds = 0;
    bool canAcquire = true;
    bool activeHealth = true;
    InputReadinessFlags flags = InputReadinessFlags::supportedMask;
    std::optional<LeaseFenceIdentity> activeFence = std::nullopt;

    InputReadiness report() const {
        return must(InputReadiness::make(sessionID, readiness(sequence), selfTestAgeMilliseconds, canAcquire,
                                         activeHealth, flags, activeFence));
    }
};

// A satellite holding the active lease `fence`: healthy, every flag, not acquiring.
inline InputReadiness activeLeaseReport(const LeaseFenceIdentity& fence, std::uint64_t sequence) {
    return ReadinessReportFields{.sessionID = fence.sessionID, .sequence = sequence, .canAcquire = false,
                                 .activeFence = fence}
        .report();
}

// A satellite that knows nothing yet: no flags, no self-test, nothing allowed.
inline InputReadiness notReadyReport(const SessionID& sessionID, std::uint64_t sequence) {
    return ReadinessReportFields{.sessionID = sessionID, .sequence = sequence,
                                 .selfTestAgeMilliseconds = std::numeric_limits<std::uint64_t>::max(),
                                 .canAcquire = false, .activeHealth = false, .flags = InputReadinessFlags(0)}
        .report();
}

// An input runtime state; by default control mode with the host settled. The safety
// reason follows the transfer state, as every producer derives it.
struct InputRuntimeStateFields {
    InputMode mode = InputMode::control;
    LeaseOwner desiredOwner = LeaseOwner::host;
    std::optional<LeaseOwner> effectiveOwner = LeaseOwner::host;
    InputTransferState transferState = InputTransferState::stableHost();
    InputRoutingMode routing = InputRoutingMode::hostPassThrough;
    InputReadinessProjection hostReadiness = InputReadinessProjection::unavailable();
    InputReadinessProjection satelliteReadiness = InputReadinessProjection::unavailable();
    bool cleanupUncertain = false;

    InputRuntimeState state() const {
        return InputRuntimeState(mode, desiredOwner, effectiveOwner, transferState, routing, hostReadiness,
                                 satelliteReadiness, safetyReasonOf(transferState), cleanupUncertain);
    }
};

// The states of one handover and return, as the authority machine passes through them.
namespace input_states {

inline InputRuntimeState hostSettled() { return InputRuntimeStateFields{}.state(); }

inline InputRuntimeState preparingSatellite() {
    return InputRuntimeStateFields{.desiredOwner = LeaseOwner::satellite,
                                   .transferState = InputTransferState::preparingSatellite()}
        .state();
}

inline InputRuntimeState satelliteSettled() {
    return InputRuntimeStateFields{.desiredOwner = LeaseOwner::satellite, .effectiveOwner = LeaseOwner::satellite,
                                   .transferState = InputTransferState::stableSatellite(),
                                   .routing = InputRoutingMode::satelliteForward}
        .state();
}

inline InputRuntimeState revokingSatellite(SafetyReason reason) {
    return InputRuntimeStateFields{.effectiveOwner = LeaseOwner::satellite,
                                   .transferState = InputTransferState::revokingSatellite(reason),
                                   .routing = InputRoutingMode::consumeAndDrop}
        .state();
}

inline InputRuntimeState pausedHost(SafetyReason reason) {
    return InputRuntimeStateFields{.transferState = InputTransferState::pausedHost(reason)}.state();
}

}  // namespace input_states

}  // namespace veltrin::test
