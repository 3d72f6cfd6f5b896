#include "LeaseModel/InputModelError.hpp"

#include <array>

namespace veltrin {

std::string_view InputModelError::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "invalidSessionIDLength", "invalidFlags", "invalidKeyCode", "invalidMouseButton",
        "invalidClickCount", "invalidWheelCount", "zeroIdentifier", "identifierOverflow",
        "invalidDelta", "invalidScrollComponent", "invalidScrollSemantics", "invalidSegmentToken",
        "mismatchedEpoch", "stateVersionRegression", "invalidMotionSnapshot",
        "invalidMotionAnchorClosure", "invalidPointerBarrier", "invalidScrollBoundary",
    };
    return names[value.index()];
}

}  // namespace veltrin
