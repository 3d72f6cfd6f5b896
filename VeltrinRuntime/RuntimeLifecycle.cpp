#include "VeltrinRuntime/RuntimeLifecycle.hpp"

#include <array>

namespace veltrin {

namespace {
constexpr std::array<RuntimeLifecycle, 5> allRuntimeLifecycles{
    RuntimeLifecycle::onboarding, RuntimeLifecycle::measuring, RuntimeLifecycle::calibrating,
    RuntimeLifecycle::paused, RuntimeLifecycle::stopping};
}  // namespace

std::string_view rawValue(RuntimeLifecycle lifecycle) {
    switch (lifecycle) {
        case RuntimeLifecycle::onboarding: return "onboarding";
        case RuntimeLifecycle::measuring: return "measuring";
        case RuntimeLifecycle::calibrating: return "calibrating";
        case RuntimeLifecycle::paused: return "paused";
        case RuntimeLifecycle::stopping: return "stopping";
    }
    return "onboarding";
}

std::optional<RuntimeLifecycle> runtimeLifecycleFromRawValue(std::string_view raw) {
    for (RuntimeLifecycle lifecycle : allRuntimeLifecycles) {
        if (rawValue(lifecycle) == raw) return lifecycle;
    }
    return std::nullopt;
}

}  // namespace veltrin
