#include "VeltrinRuntime/RuntimeMode.hpp"

namespace veltrin {

std::string_view RuntimeMode::description() const {
    switch (kind()) {
        case Case::onboarding: return "onboarding";
        case Case::measuring: return "measuring";
        case Case::calibrating: return "calibrating";
        case Case::paused: return "paused";
        case Case::stopping: return "stopping";
    }
    return "stopping";
}

const OnboardingDraft* RuntimeMode::onboardingDraft() const {
    if (const auto* onboarding = std::get_if<Onboarding>(&value)) return &onboarding->draft;
    if (const auto* calibrating = std::get_if<Calibrating>(&value)) {
        if (const auto* draft = std::get_if<CalibrationContext::Draft>(&calibrating->context.value)) return &draft->draft;
    }
    return nullptr;
}

}  // namespace veltrin
