#include "VeltrinInputInjector/InjectorSinkEffect.hpp"

#include <array>

namespace veltrin {

std::string_view InjectorSinkEffect::description() const {
    static constexpr std::array<std::string_view, std::variant_size_v<Value>> names{
        "stoppedAccepting", "flushed", "post", "startupFinished", "recoverySweepFinished", "closed",
    };
    return names[value.index()];
}

std::string_view description(InjectorSinkResult result) {
    static constexpr std::array<std::string_view, 3> names{"posted", "probeObserved", "failed"};
    return names[static_cast<std::size_t>(result)];
}

}  // namespace veltrin
