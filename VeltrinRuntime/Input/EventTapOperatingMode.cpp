#include "VeltrinRuntime/Input/EventTapOperatingMode.hpp"

namespace veltrin {

std::string_view description(EventTapOperatingMode mode) {
    switch (mode) {
        case EventTapOperatingMode::rovori: return "rovori";
        case EventTapOperatingMode::preparingControlProbe: return "preparingControlProbe";
        case EventTapOperatingMode::activeControl: return "activeControl";
    }
    return "rovori";
}

std::string_view description(EventTapEmergencyReason reason) {
    switch (reason) {
        case EventTapEmergencyReason::disabledByTimeout: return "disabledByTimeout";
        case EventTapEmergencyReason::disabledByUserInput: return "disabledByUserInput";
        case EventTapEmergencyReason::malformedCapturedEvent: return "malformedCapturedEvent";
        case EventTapEmergencyReason::physicalBaselineFailed: return "physicalBaselineFailed";
        case EventTapEmergencyReason::unexpectedRunLoopExit: return "unexpectedRunLoopExit";
        case EventTapEmergencyReason::lifecycleGenerationExhausted: return "lifecycleGenerationExhausted";
        case EventTapEmergencyReason::restartRefused: return "restartRefused";
    }
    return "disabledByTimeout";
}

}  // namespace veltrin
