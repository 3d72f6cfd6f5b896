#include "VeltrinRovoriApp/Views/Onboarding/OnboardingStepViews.hpp"

#include <QLabel>

#include "VeltrinRovoriApp/Views/Onboarding/ReadyStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/RoleStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ValidationStepView.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

QWidget* placeholder(QWidget* parent, const char* name) {
    auto* label = plainLabel(parent, TextStyle::bodySecondary);
    label->setObjectName(name);
    return label;
}

}  // namespace

QWidget* makeOnboardingStepView(OnboardingScreen screen, const std::shared_ptr<AppModel>& model,
                                const std::shared_ptr<AccessibilitySettings>&, QWidget* parent) {
    switch (screen) {
        case OnboardingScreen::welcomeRole: return new RoleStepView(model, parent);
        case OnboardingScreen::connection: return placeholder(parent, "ConnectionStepView");
        case OnboardingScreen::camera: return placeholder(parent, "CameraStepView");
        case OnboardingScreen::calibration: return placeholder(parent, "CalibrationStepView");
        case OnboardingScreen::validation: return new ValidationStepView(model, parent);
        case OnboardingScreen::ready: return new ReadyStepView(model, parent);
    }
    return placeholder(parent, "UnknownStepView");
}

}  // namespace veltrin
