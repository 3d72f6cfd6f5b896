#include "VeltrinRuntime/Input/CapturedEventCodecError.hpp"

namespace veltrin {

std::string_view CapturedEventCodecError::description() const {
    switch (kind()) {
        case Case::unsupportedEventType: return "unsupportedEventType";
        case Case::invalidPhase: return "invalidPhase";
        case Case::invalidMomentumPhase: return "invalidMomentumPhase";
        case Case::invalidClickCount: return "invalidClickCount";
        case Case::invalidMouseButton: return "invalidMouseButton";
        case Case::segmentTokenExhausted: return "segmentTokenExhausted";
    }
    return "unsupportedEventType";
}

std::string_view description(const CapturedEventDecodeError& error) {
    return std::visit([](const auto& e) { return e.description(); }, error);
}

}  // namespace veltrin
