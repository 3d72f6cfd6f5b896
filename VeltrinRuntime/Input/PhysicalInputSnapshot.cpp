#include "VeltrinRuntime/Input/PhysicalInputSnapshot.hpp"

namespace veltrin {

std::string_view PointerDispatchKind::description() const {
    switch (kind()) {
        case Case::otherDragged: return "otherDragged";
        case Case::moved: return "moved";
        case Case::leftDragged: return "leftDragged";
        case Case::rightDragged: return "rightDragged";
    }
    return "moved";
}

bool PhysicalInputSnapshot::isNeutral() const {
    return baselineFence.has_value() && !requiresFreshNeutralBaseline && keysDown.empty() && buttonsDown.empty() &&
           (flags.rawValue & physicalModifierFlags) == 0 && openScrollSegments.empty();
}

bool PhysicalInputSnapshot::shouldDeferVoluntaryChange() const {
    return !isNeutral() || quarantineGeneration.has_value();
}

PointerDispatchKind PhysicalInputSnapshot::pointerDispatchKind() const {
    if (buttonsDown.empty()) return PointerDispatchKind::moved();
    const MouseButtonNumber lowest = *buttonsDown.begin();  // buttons are held in ascending order
    if (lowest.rawValue() == 1) return PointerDispatchKind::leftDragged();
    if (lowest.rawValue() == 2) return PointerDispatchKind::rightDragged();
    return PointerDispatchKind::otherDragged(lowest);
}

}  // namespace veltrin
