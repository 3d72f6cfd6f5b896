#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

std::string_view rawValue(RuntimeRole role) {
    switch (role) {
        case RuntimeRole::host: return "host";
        case RuntimeRole::satellite: return "satellite";
    }
    return "host";
}

std::string_view description(RuntimeRole role) { return rawValue(role); }

std::optional<RuntimeRole> runtimeRoleFromRawValue(std::string_view raw) {
    for (RuntimeRole role : allRuntimeRoles) {
        if (rawValue(role) == raw) return role;
    }
    return std::nullopt;
}

}  // namespace veltrin
