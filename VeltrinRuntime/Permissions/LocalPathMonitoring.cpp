#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"

#include <array>

namespace veltrin {

std::string_view description(LocalPathState state) {
    static constexpr std::array<std::string_view, 3> names{"satisfied", "unsatisfied", "indeterminate"};
    return names[static_cast<std::size_t>(state)];
}

}  // namespace veltrin
