#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

using Screen = OnboardingScreen;
using P = OnboardingViewPresentation;

TEST(OnboardingViewPresentation, FooterByScreenBusyDraftAndActivation) {
    for (const Screen screen : allOnboardingScreens) {
        for (const bool busy : {false, true}) {
            for (const bool hasDraft : {false, true}) {
                for (const bool canActivate : {false, true}) {
                    OnboardingFrameReading r;
                    r.screen = screen;
                    r.isBusy = busy;
                    r.hasDraft = hasDraft;
                    r.canActivateInputControl = canActivate;
                    const P p = P::of(r);
                    const bool ready = screen == Screen::ready;
                    SCOPED_TRACE(testing::Message() << rawValue(screen) << busy << hasDraft << canActivate);
                    EXPECT_EQ(p.backEnabled, screen != Screen::welcomeRole && !busy);
                    EXPECT_EQ(p.busyIndicatorShown, busy);
                    EXPECT_EQ(p.cancelEnabled, hasDraft && !busy);
                    EXPECT_EQ(p.startControlShown, ready);
                    EXPECT_EQ(p.startControlEnabled, ready && canActivate);
                }
            }
        }
    }
}

TEST(OnboardingViewPresentation, StepTitleCounterAndPositionAgree) {
    const char* titles[] = {"Bienvenida y rol", "Conectar los equipos", "Cámara",
                            "Calibración",      "Validación rápida",    "Listo"};
    for (const Screen screen : allOnboardingScreens) {
        OnboardingFrameReading r;
        r.screen = screen;
        const P p = P::of(r);
        EXPECT_EQ(p.stepTitle, titles[rawValue(screen)]);
        EXPECT_EQ(p.stepPosition, rawValue(screen) + 1);
        EXPECT_EQ(p.stepCounter, "Paso " + std::to_string(rawValue(screen) + 1) + " de 6");
    }
}

TEST(OnboardingViewPresentation, TheActionErrorIsHiddenOnTheLastStepTheRuntimeErrorNever) {
    OnboardingFrameReading r;
    r.presentedError = "La configuración cambió. Vuelve a abrir el asistente.";
    r.runtimeError = RuntimeError::cameraUnavailable();
    for (const Screen screen : allOnboardingScreens) {
        r.screen = screen;
        const P p = P::of(r);
        EXPECT_EQ(p.actionError.has_value(), screen != Screen::ready);
        ASSERT_TRUE(p.runtimeError.has_value());
        EXPECT_EQ(p.runtimeError->title, "Veltrin necesita atención");
        if (p.actionError) {
            EXPECT_EQ(p.actionError->title, "No se pudo completar la acción");
            EXPECT_EQ(p.actionError->message, *r.presentedError);
        }
    }
}

TEST(OnboardingViewPresentation, StartControlTitleFollowsThePreparation) {
    OnboardingFrameReading r;
    r.screen = Screen::ready;
    r.role = RuntimeRole::host;
    EXPECT_EQ(P::of(r).startControlTitle, "Empezar");
    r.preparation.lastIssue = InputPermissionIssue::postEventFailed;
    EXPECT_EQ(P::of(r).startControlTitle, "Volver a intentar");
    r.preparation.gates = InputControlPreparationGates::allGrantedGates();
    EXPECT_EQ(P::of(r).startControlTitle, "Empezar");
}

TEST(OnboardingFrameReading, AModelWithoutSnapshotCannotStartControl) {
    const auto model = AppModel::make({});
    const auto r = OnboardingFrameReading::of(*model);
    EXPECT_FALSE(r.hasDraft);
    EXPECT_FALSE(r.canActivateInputControl);
    EXPECT_EQ(r.preparation, InputControlPreparationState::disabled());
    EXPECT_FALSE(P::of(*model).cancelEnabled);
}

}  // namespace
}  // namespace veltrin
