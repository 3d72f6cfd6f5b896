#include "VeltrinRuntime/Input/CGEventTapOperatingMode.hpp"

namespace veltrin {

std::string_view description(CGEventTapOperatingMode mode) {
    switch (mode) {
        case CGEventTapOperatingMode::rovori: return "rovori";
        case CGEventTapOperatingMode::preparingControlProbe: return "preparingControlProbe";
        case CGEventTapOperatingMode::activeControl: return "activeControl";
    }
    return "rovori";
}

std::string_view description(CGEventTapEmergencyReason reason) {
    switch (reason) {
        case CGEventTapEmergencyReason::disabledByTimeout: return "disabledByTimeout";
        case CGEventTapEmergencyReason::disabledByUserInput: return "disabledByUserInput";
        case CGEventTapEmergencyReason::malformedCapturedEvent: return "malformedCapturedEvent";
        case CGEventTapEmergencyReason::physicalBaselineFailed: return "physicalBaselineFailed";
        case CGEventTapEmergencyReason::unexpectedRunLoopExit: return "unexpectedRunLoopExit";
        case CGEventTapEmergencyReason::lifecycleGenerationExhausted: return "lifecycleGenerationExhausted";
        case CGEventTapEmergencyReason::restartRefused: return "restartRefused";
    }
    return "disabledByTimeout";
}

}  // namespace veltrin
