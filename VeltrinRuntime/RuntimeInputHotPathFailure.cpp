#include "VeltrinRuntime/RuntimeInputHotPathFailure.hpp"

#include <array>

namespace veltrin {

std::string_view RuntimeInputHotPathFailure::description() const {
    static constexpr std::array<std::string_view, 10> names{
        "reliableSend", "reliableReceive", "motionSend", "motionReceive", "reliablePathClosed", "eventTap",
        "unsupportedReliableOperation", "injectorSessionBinding", "routeCoordinator", "panic",
    };
    return names[value.index()];
}

std::optional<SessionID> RuntimeInputHotPathFailure::sessionID() const {
    return std::visit([](const auto& v) -> std::optional<SessionID> { return v.sessionID; }, value);
}

bool RuntimeInputHotPathFailure::refusedLate() const {
    if (const auto* reliable = std::get_if<ReliableReceive>(&value)) return reliable->late;
    if (const auto* motion = std::get_if<MotionReceive>(&value)) return motion->late;
    return false;
}

}  // namespace veltrin
