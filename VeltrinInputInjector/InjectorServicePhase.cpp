#include "VeltrinInputInjector/InjectorServicePhase.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorServicePhase::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "notStarted", "idle", "active", "closing", "selfTesting", "checkingPostEventAccess", "shutdown",
    };
    return names[value.index()];
}

}  // namespace veltrin
