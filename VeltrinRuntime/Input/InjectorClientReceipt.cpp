#include "VeltrinRuntime/Input/InjectorClientReceipt.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorClientReceipt::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "connected",          "controllerSessionBound", "batchAccepted",  "motionAccepted", "pointerBarrierAccepted",
        "scrollBoundaryAccepted", "fenceInstalled",     "closed",         "selfTestPassed", "recoveryVerified",
    };
    return names[value.index()];
}

}  // namespace veltrin
