#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// What a tap run does: `rovori` means no tap; `preparingControlProbe` watches only for the
// program's own capture probe; `activeControl` hands every captured event to the router.
enum class EventTapOperatingMode : std::uint8_t { rovori, preparingControlProbe, activeControl };

std::string_view description(EventTapOperatingMode mode);

// Why a tap became unsafe.
enum class EventTapEmergencyReason : std::uint8_t {
    disabledByTimeout,
    disabledByUserInput,
    malformedCapturedEvent,
    physicalBaselineFailed,
    unexpectedRunLoopExit,
    lifecycleGenerationExhausted,
    // A start the owner made again after an emergency did not come up (a grab refused, no display).
    restartRefused,
};

std::string_view description(EventTapEmergencyReason reason);

}  // namespace veltrin
