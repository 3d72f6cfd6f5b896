#include "VeltrinRuntime/Input/CapturedInputOrigin.hpp"

namespace veltrin {

template <>
std::optional<CapturedInputOrigin> enumFromRaw<CapturedInputOrigin>(std::uint8_t raw) {
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<CapturedInputOrigin>(raw);
}

std::string_view description(CapturedInputOrigin origin) {
    switch (origin) {
        case CapturedInputOrigin::hardwareLocal: return "hardwareLocal";
        case CapturedInputOrigin::veltrinPrivateProbe: return "veltrinPrivateProbe";
        case CapturedInputOrigin::otherSynthetic: return "otherSynthetic";
    }
    return "otherSynthetic";
}

}  // namespace veltrin
