#include "VeltrinRovoriApp/Views/Onboarding/OnboardingView.hpp"

#include "Toolkit/PrintfFormat.hpp"
#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ReadyInputControlPresentation.hpp"

namespace veltrin {

OnboardingFrameReading OnboardingFrameReading::of(const AppModel& model) {
    const auto& snapshot = model.snapshot();
    return {model.screen(),
            model.isBusy(),
            model.draft().has_value(),
            model.draft() ? model.draft()->role : std::nullopt,
            model.presentedError(),
            model.onboardingRuntimeError(),
            model.canActivateInputControl(),
            snapshot ? snapshot->controlPreparation : InputControlPreparationState::disabled()};
}

std::string OnboardingViewPresentation::stepTitleOf(OnboardingScreen screen) {
    switch (screen) {
        case OnboardingScreen::welcomeRole: return "Bienvenida y rol";
        case OnboardingScreen::connection: return "Conectar los equipos";
        case OnboardingScreen::camera: return "Cámara";
        case OnboardingScreen::calibration: return "Calibración";
        case OnboardingScreen::validation: return "Validación rápida";
        case OnboardingScreen::ready: return "Listo";
    }
    return {};
}

OnboardingViewPresentation OnboardingViewPresentation::of(const OnboardingFrameReading& r) {
    OnboardingViewPresentation p;
    p.screen = r.screen;
    p.stepTitle = stepTitleOf(r.screen);
    p.stepPosition = rawValue(r.screen) + 1;
    p.stepCounter = printfFormat("Paso %d de %d", p.stepPosition, stepCount);
    const bool ready = r.screen == OnboardingScreen::ready;
    if (r.presentedError && !ready) p.actionError = InlineErrorView{*r.presentedError, "No se pudo completar la acción"};
    if (r.runtimeError) p.runtimeError = InlineErrorView{runtimeErrorDescription(*r.runtimeError), "Veltrin necesita atención"};
    p.backEnabled = r.screen != OnboardingScreen::welcomeRole && !r.isBusy;
    p.busyIndicatorShown = r.isBusy;
    p.cancelEnabled = !r.isBusy && r.hasDraft;
    p.startControlShown = ready;
    p.startControlEnabled = ready && r.canActivateInputControl;
    p.startControlTitle = ReadyInputControlPresentation(r.preparation, r.role).actionTitle;
    return p;
}

}  // namespace veltrin
