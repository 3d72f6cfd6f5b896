#pragma once

#include <optional>

#include "VeltrinRuntime/Permissions/InputControlPreparationGates.hpp"

namespace veltrin {

// Where control preparation stands, as the runtime's snapshot shows it.
struct InputControlPreparationState {
    bool featureEnabled = false;
    bool inFlight = false;
    InputControlPreparationGates gates = InputControlPreparationGates::allPending();
    std::optional<InputPermissionIssue> lastIssue;

    static InputControlPreparationState disabled() { return {}; }

    bool canAttemptPreparation() const { return featureEnabled && !inFlight; }
    // All four gates granted, whatever the switch and the last issue say.
    bool gatesVerified() const { return gates.allGranted(); }

    bool operator==(const InputControlPreparationState&) const = default;
};

}  // namespace veltrin
