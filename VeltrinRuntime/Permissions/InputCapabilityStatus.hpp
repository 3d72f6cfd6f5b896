#pragma once

#include <optional>

#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionPhase.hpp"

namespace veltrin {

// Whether one input capability is available and, when it is not, why. Producers give a
// granted status no issue; an issue never changes what a granted phase means.
struct InputCapabilityStatus {
    InputPermissionPhase phase = InputPermissionPhase::pending;
    std::optional<InputPermissionIssue> issue;

    static InputCapabilityStatus pending() { return {InputPermissionPhase::pending, std::nullopt}; }
    static InputCapabilityStatus checking() { return {InputPermissionPhase::checking, std::nullopt}; }
    static InputCapabilityStatus granted() { return {InputPermissionPhase::granted, std::nullopt}; }
    static InputCapabilityStatus pending(InputPermissionIssue issue) { return {InputPermissionPhase::pending, issue}; }
    static InputCapabilityStatus deniedOrRestricted(InputPermissionIssue issue) {
        return {InputPermissionPhase::deniedOrRestricted, issue};
    }
    static InputCapabilityStatus error(InputPermissionIssue issue) { return {InputPermissionPhase::error, issue}; }

    bool isGranted() const { return phase == InputPermissionPhase::granted; }

    bool operator==(const InputCapabilityStatus&) const = default;
};

}  // namespace veltrin
