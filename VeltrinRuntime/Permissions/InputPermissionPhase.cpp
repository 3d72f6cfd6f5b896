#include "VeltrinRuntime/Permissions/InputPermissionPhase.hpp"

namespace veltrin {

std::string_view rawValue(InputPermissionPhase phase) {
    switch (phase) {
        case InputPermissionPhase::pending: return "pending";
        case InputPermissionPhase::checking: return "checking";
        case InputPermissionPhase::granted: return "granted";
        case InputPermissionPhase::deniedOrRestricted: return "deniedOrRestricted";
        case InputPermissionPhase::error: return "error";
    }
    return "pending";
}

std::optional<InputPermissionPhase> inputPermissionPhaseFromRawValue(std::string_view raw) {
    for (const auto phase : allInputPermissionPhases) {
        if (rawValue(phase) == raw) return phase;
    }
    return std::nullopt;
}

}  // namespace veltrin
