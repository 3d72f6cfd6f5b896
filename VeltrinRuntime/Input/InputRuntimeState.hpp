#pragma once

#include <optional>

#include "LeaseModel/InputAuthorityMachine.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/SafetyReason.hpp"
#include "VeltrinRuntime/Configuration/InputMode.hpp"
#include "VeltrinRuntime/Input/InputReadinessProjection.hpp"

namespace veltrin {

// The reason a transfer state carries: revokingSatellite, failingBackSatellite,
// emergencyFailback and pausedHost give theirs; the four others give none.
std::optional<SafetyReason> safetyReasonOf(const InputTransferState& state);

// The published picture of input authority on this computer: the mode in force, who
// should and who does own input, where the lease handshake stands, how captured
// input is routed, both computers' readiness, why input last returned to the host and
// whether releasing held input is in doubt. A plain value; every field is compared.
struct InputRuntimeState {
    InputMode mode;
    LeaseOwner desiredOwner;
    // Absent while indeterminate.
    std::optional<LeaseOwner> effectiveOwner;
    InputTransferState transferState;
    InputRoutingMode routing;
    InputReadinessProjection hostReadiness;
    InputReadinessProjection satelliteReadiness;
    std::optional<SafetyReason> safetyReason;
    // Releasing every held key and button on the satellite was not confirmed.
    bool cleanupUncertain;

    // Every field as given (pass std::nullopt for an absent owner or reason).
    InputRuntimeState(InputMode mode, LeaseOwner desiredOwner, std::optional<LeaseOwner> effectiveOwner,
                      InputTransferState transferState, InputRoutingMode routing,
                      InputReadinessProjection hostReadiness, InputReadinessProjection satelliteReadiness,
                      std::optional<SafetyReason> safetyReason, bool cleanupUncertain);
    // Owners, transfer state and routing from the machine; the safety reason from its transfer state.
    InputRuntimeState(InputMode mode, const InputAuthorityMachine& authority, InputReadinessProjection hostReadiness,
                      InputReadinessProjection satelliteReadiness, bool cleanupUncertain);

    // Rovori mode, host desired and in force, stableHost, hostPassThrough, both
    // projections unavailable, no reason, cleanup not uncertain. It is also the
    // control plane's rovori state and the runtime's neutral state.
    static InputRuntimeState initial();

    bool operator==(const InputRuntimeState&) const = default;
};

}  // namespace veltrin
