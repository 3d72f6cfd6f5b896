#include "VeltrinRovoriApp/Views/Onboarding/OnboardingStepViews.hpp"

#include <QLabel>

#include "VeltrinRovoriApp/Views/Onboarding/CalibrationStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/CameraStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepView.hpp"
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

// The calibration step follows the screen reader while it is shown.
QWidget* makeCalibrationStepView(const std::shared_ptr<AppModel>& model,
                                 const std::shared_ptr<AccessibilitySettings>& accessibility, QWidget* parent) {
    auto* view = new CalibrationStepView(model, accessibility->screenReaderEnabled(), parent);
    const std::size_t observer = accessibility->addObserver(
        [view, weak = std::weak_ptr<AccessibilitySettings>(accessibility)] {
            if (const auto settings = weak.lock()) view->setScreenReaderEnabled(settings->screenReaderEnabled());
        });
    QObject::connect(view, &QObject::destroyed, [observer, weak = std::weak_ptr<AccessibilitySettings>(accessibility)] {
        if (const auto settings = weak.lock()) settings->removeObserver(observer);
    });
    return view;
}

}  // namespace

QWidget* makeOnboardingStepView(OnboardingScreen screen, const std::shared_ptr<AppModel>& model,
                                const std::shared_ptr<AccessibilitySettings>& accessibility, QWidget* parent) {
    switch (screen) {
        case OnboardingScreen::welcomeRole: return new RoleStepView(model, parent);
        case OnboardingScreen::connection:
            // Opening a picked invitation file is a task of its own on the main executor.
            if (model->mainExecutor() == nullptr) return placeholder(parent, "ConnectionStepView");
            return new ConnectionStepView(model, *model->mainExecutor(), parent);
        case OnboardingScreen::camera: return new CameraStepView(model, parent);
        case OnboardingScreen::calibration: return makeCalibrationStepView(model, accessibility, parent);
        case OnboardingScreen::validation: return new ValidationStepView(model, parent);
        case OnboardingScreen::ready: return new ReadyStepView(model, parent);
    }
    return placeholder(parent, "UnknownStepView");
}

}  // namespace veltrin
