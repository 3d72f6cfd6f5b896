#pragma once

#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {

// The host's two input capabilities: posting events to the system, and the event tap
// really withholding captured input from the local system.
struct HostInputPermissionState {
    InputCapabilityStatus postEvent;
    InputCapabilityStatus captureSuppression;

    static HostInputPermissionState pending() {
        return {InputCapabilityStatus::pending(), InputCapabilityStatus::pending()};
    }
    static HostInputPermissionState checking() {
        return {InputCapabilityStatus::checking(), InputCapabilityStatus::checking()};
    }

    bool operator==(const HostInputPermissionState&) const = default;
};

}  // namespace veltrin
