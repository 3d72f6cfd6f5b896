#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ArbiterCore/Owner.hpp"

namespace veltrin {

// Why the arbiter fell back to the host.
enum class ArbiterSafetyCause {
    linkUnavailable,
    hostNotReady,
    satelliteNotReady,
    staleHostScore,
    staleSatelliteScore,
    camerasUnavailable,
    secureInput,
    hostLocked,
    satelliteLocked,
    userAbsent,
};

// The case name.
std::string_view description(ArbiterSafetyCause cause);

// Typed cause of one decision.
struct ArbiterDecisionCause {
    struct SafetyFallback {
        ArbiterSafetyCause cause;
        bool operator==(const SafetyFallback&) const = default;
    };
    struct Observation {
        bool operator==(const Observation&) const = default;
    };
    struct GazeSwitch {
        bool operator==(const GazeSwitch&) const = default;
    };
    struct Rearming {
        bool operator==(const Rearming&) const = default;
    };

    std::variant<SafetyFallback, Observation, GazeSwitch, Rearming> value;

    static ArbiterDecisionCause safetyFallback(ArbiterSafetyCause cause) { return {SafetyFallback{cause}}; }
    static ArbiterDecisionCause observation() { return {Observation{}}; }
    static ArbiterDecisionCause gazeSwitch() { return {GazeSwitch{}}; }
    static ArbiterDecisionCause rearming() { return {Rearming{}}; }

    bool operator==(const ArbiterDecisionCause&) const = default;

    // The case name, with the safety cause in parentheses: "safetyFallback(linkUnavailable)".
    std::string description() const;
};

// The outcome of one arbiter step.
struct ArbiterDecision {
    // The owner after this step.
    Owner owner = Owner::host;
    // The owner changed in this step.
    bool switched = false;
    // Only for a gaze switch: how long the winning candidate was held.
    std::optional<double> latencyMs;
    // Spanish text for the user and the diagnostics.
    std::string reason;
    ArbiterDecisionCause cause = ArbiterDecisionCause::observation();

    bool operator==(const ArbiterDecision&) const = default;
};

}  // namespace veltrin
