#include "VeltrinRuntime/Input/InjectorClientError.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorClientError::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "transport",          "helper",           "alreadyConnected",     "notConnected",
        "controllerSessionRequired", "controllerSessionMismatch", "noInstalledFence", "fenceMismatch",
        "deadlineExpired",    "closing",          "cleanupUncertain",     "unexpectedResponse",
        "identifierOverflow", "invalidReliableBatch", "invalidMotionOperation", "motionSuperseded",
        "queueOverflow",
    };
    return names[value.index()];
}

}  // namespace veltrin
