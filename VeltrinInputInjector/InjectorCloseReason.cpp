#include "VeltrinInputInjector/InjectorCloseReason.hpp"

#include <array>

namespace veltrin {

std::string_view description(InjectorCloseReason reason) {
    static constexpr std::array<std::string_view, 9> names{
        "startup",       "recoverySweep", "requested",  "leaseExpired", "reliableGap",
        "queueOverflow", "invalidEvent",  "postFailed", "shutdown",
    };
    return names[static_cast<std::size_t>(reason)];
}

}  // namespace veltrin
