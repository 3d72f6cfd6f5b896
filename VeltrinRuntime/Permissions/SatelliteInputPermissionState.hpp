#pragma once

#include <cstdint>
#include <optional>

#include "VeltrinRuntime/Permissions/InputCapabilityStatus.hpp"

namespace veltrin {

// The satellite's three input capabilities: the helper's registration with the user's
// service manager, the helper's access to post events, and its self-test, with the age in
// milliseconds of the last positive self-test when one is known.
struct SatelliteInputPermissionState {
    // A self-test this old or older is stale (five minutes).
    static constexpr std::uint64_t maximumSelfTestAgeMilliseconds = 300000;

    InputCapabilityStatus helperRegistration;
    InputCapabilityStatus helperPostEvent;
    InputCapabilityStatus selfTest;
    std::optional<std::uint64_t> selfTestAgeMilliseconds;

    static SatelliteInputPermissionState pending() {
        return {InputCapabilityStatus::pending(), InputCapabilityStatus::pending(), InputCapabilityStatus::pending(),
                std::nullopt};
    }
    static SatelliteInputPermissionState checking() {
        return {InputCapabilityStatus::checking(), InputCapabilityStatus::checking(),
                InputCapabilityStatus::checking(), std::nullopt};
    }

    // A granted self-test of known age below five minutes.
    bool hasFreshSelfTest() const {
        return selfTest.isGranted() && selfTestAgeMilliseconds.has_value() &&
               *selfTestAgeMilliseconds < maximumSelfTestAgeMilliseconds;
    }

    bool operator==(const SatelliteInputPermissionState&) const = default;
};

}  // namespace veltrin
