#include "VeltrinRovoriApp/Views/Onboarding/OnboardingStepViews.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "../../Support/OnboardingViewRig.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/CalibrationStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/CameraStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ReadyStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/RoleStepView.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ValidationStepView.hpp"

namespace veltrin {
namespace {

using test_support::completeDraft;
using test_support::OnboardingViewRig;

TEST(OnboardingStepViews, EveryScreenGetsItsOwnStep) {
    OnboardingViewRig rig;
    rig.apply(rig.onboarding(completeDraft()));
    const auto make = [&](OnboardingScreen screen) {
        return std::unique_ptr<QWidget>(makeOnboardingStepView(screen, rig.model, rig.accessibility, nullptr));
    };
    EXPECT_NE(dynamic_cast<RoleStepView*>(make(OnboardingScreen::welcomeRole).get()), nullptr);
    EXPECT_NE(dynamic_cast<ConnectionStepView*>(make(OnboardingScreen::connection).get()), nullptr);
    EXPECT_NE(dynamic_cast<CameraStepView*>(make(OnboardingScreen::camera).get()), nullptr);
    EXPECT_NE(dynamic_cast<CalibrationStepView*>(make(OnboardingScreen::calibration).get()), nullptr);
    EXPECT_NE(dynamic_cast<ValidationStepView*>(make(OnboardingScreen::validation).get()), nullptr);
    EXPECT_NE(dynamic_cast<ReadyStepView*>(make(OnboardingScreen::ready).get()), nullptr);
}

TEST(OnboardingStepViews, TheCalibrationStepFollowsTheScreenReaderOnlyWhileItLives) {
    OnboardingViewRig rig;
    rig.apply(rig.onboarding(completeDraft()));
    auto view = std::unique_ptr<QWidget>(
        makeOnboardingStepView(OnboardingScreen::calibration, rig.model, rig.accessibility, nullptr));
    auto* step = dynamic_cast<CalibrationStepView*>(view.get());
    ASSERT_NE(step, nullptr);
    EXPECT_FALSE(step->screenReaderEnabled());
    rig.accessibility->setScreenReaderEnabled(true);
    EXPECT_TRUE(step->screenReaderEnabled());
    view.reset();
    // The destroyed step no longer listens.
    rig.accessibility->setScreenReaderEnabled(false);
}

}  // namespace
}  // namespace veltrin
