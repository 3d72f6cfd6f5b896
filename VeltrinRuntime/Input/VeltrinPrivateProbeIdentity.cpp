#include "VeltrinRuntime/Input/VeltrinPrivateProbeIdentity.hpp"

#include <unistd.h>

namespace veltrin {

std::optional<VeltrinPrivateProbeIdentity> VeltrinPrivateProbeIdentity::derive(
    const CapturedEventRecord& event, std::uint64_t userData, std::int64_t ownProcessID) {
    if (userData == 0 || event.type != captured_event_type::mouseMoved || event.sourceUserData != userData) {
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(event.sourceStateID) < 2 || event.sourceUnixProcessID != ownProcessID) {
        return std::nullopt;
    }
    if (event.deltaX != 0 || event.deltaY != 0) return std::nullopt;
    return VeltrinPrivateProbeIdentity{event.sourceStateID, event.sourceUnixProcessID, userData};
}

std::optional<VeltrinPrivateProbeIdentity> VeltrinPrivateProbeIdentity::derive(
    const CapturedEventRecord& event, std::uint64_t userData) {
    return derive(event, userData, static_cast<std::int64_t>(::getpid()));
}

}  // namespace veltrin
