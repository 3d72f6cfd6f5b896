#pragma once

#include <optional>

#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {

// The four gates control preparation must pass, in this order.
struct InputControlPreparationGates {
    InputCapabilityStatus captureSuppression;
    InputCapabilityStatus helper;
    InputCapabilityStatus selfTest;
    InputCapabilityStatus motionLane;

    static InputControlPreparationGates allPending() {
        return {InputCapabilityStatus::pending(), InputCapabilityStatus::pending(), InputCapabilityStatus::pending(),
                InputCapabilityStatus::pending()};
    }
    static InputControlPreparationGates allGrantedGates() {
        return {InputCapabilityStatus::granted(), InputCapabilityStatus::granted(), InputCapabilityStatus::granted(),
                InputCapabilityStatus::granted()};
    }

    // All four phases granted; issues are ignored.
    bool allGranted() const {
        return captureSuppression.isGranted() && helper.isGranted() && selfTest.isGranted() && motionLane.isGranted();
    }

    // The issue of the first gate, in order, that is not granted (which may have none);
    // none when all are granted.
    std::optional<InputPermissionIssue> firstIssue() const {
        for (const InputCapabilityStatus* gate : {&captureSuppression, &helper, &selfTest, &motionLane}) {
            if (!gate->isGranted()) return gate->issue;
        }
        return std::nullopt;
    }

    bool operator==(const InputControlPreparationGates&) const = default;
};

}  // namespace veltrin
