#pragma once

#include <optional>
#include <string>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"

namespace veltrin {

// What the wizard frame reads of the model.
struct OnboardingFrameReading {
    OnboardingScreen screen = OnboardingScreen::welcomeRole;
    bool isBusy = false;
    bool hasDraft = false;
    std::optional<RuntimeRole> role;
    std::optional<std::string> presentedError;
    std::optional<RuntimeError> runtimeError;
    bool canActivateInputControl = false;
    // The snapshot's, or the disabled state without a snapshot.
    InputControlPreparationState preparation = InputControlPreparationState::disabled();

    static OnboardingFrameReading of(const AppModel& model);
};

// The wizard frame for one reading: the progress header, the current step's title, the errors
// under the step and the footer. The footer only goes back, cancels and, on the last step,
// starts input control; steps move forward themselves.
struct OnboardingViewPresentation {
    static constexpr int stepCount = 6;
    static constexpr const char* header = "Configuración de Veltrin";
    static constexpr const char* progressLabel = "Progreso de la configuración";
    static constexpr const char* backTitle = "Atrás";
    static constexpr const char* backSymbol = "chevron.left";
    static constexpr const char* backHint = "Vuelve al paso anterior sin borrar los datos válidos.";
    static constexpr const char* busyLabel = "Procesando";
    static constexpr const char* cancelTitle = "Cancelar configuración";
    static constexpr const char* cancelHint = "Cierra el asistente y restaura la configuración anterior si existe.";
    static constexpr const char* startControlSymbol = "keyboard.badge.ellipsis";
    static constexpr const char* startControlHint =
        "Conecta ambos equipos, comprueba los requisitos reales y empieza el control.";

    OnboardingScreen screen = OnboardingScreen::welcomeRole;
    std::string stepTitle;
    // 1...6, shown by the counter and the bar alike.
    int stepPosition = 1;
    // "Paso N de 6": the counter's text and the bar's accessibility value.
    std::string stepCounter;
    // Hidden on the last step, where the step itself shows the preparation's state.
    std::optional<InlineErrorView> actionError;
    std::optional<InlineErrorView> runtimeError;

    bool backEnabled = false;
    bool busyIndicatorShown = false;
    bool cancelEnabled = false;
    bool startControlShown = false;
    bool startControlEnabled = false;
    std::string startControlTitle;

    static OnboardingViewPresentation of(const OnboardingFrameReading& reading);
    static OnboardingViewPresentation of(const AppModel& model) { return of(OnboardingFrameReading::of(model)); }
    static std::string stepTitleOf(OnboardingScreen screen);
};

}  // namespace veltrin
