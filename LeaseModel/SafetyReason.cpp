#include "LeaseModel/SafetyReason.hpp"

#include <array>

namespace veltrin {

template <>
std::optional<SafetyReason> enumFromRaw<SafetyReason>(std::uint8_t raw) {
    if (raw >= 1 && raw <= 12) return static_cast<SafetyReason>(raw);
    return std::nullopt;
}

bool isEscalatingReason(SafetyReason reason) {
    switch (reason) {
        case SafetyReason::secureInput: case SafetyReason::locked: case SafetyReason::permission:
        case SafetyReason::helper: case SafetyReason::selfTest: case SafetyReason::network: case SafetyReason::tap:
        case SafetyReason::protocolViolation:
            return true;
        case SafetyReason::userRequest: case SafetyReason::panic: case SafetyReason::lease: case SafetyReason::gaze:
            return false;
    }
    return false;
}

std::string_view description(SafetyReason reason) {
    static constexpr std::array<std::string_view, 12> names{
        "userRequest", "panic", "secureInput", "locked", "permission", "helper",
        "selfTest", "network", "lease", "tap", "protocolViolation", "gaze",
    };
    return names[static_cast<std::size_t>(reason) - 1];
}

}  // namespace veltrin
