#include "VeltrinRovoriApp/Views/Onboarding/CalibrationStepPresentation.hpp"

#include <variant>

#include "VeltrinRovoriApp/Views/Shared/CalibrationPhaseTexts.hpp"

namespace veltrin {

bool CalibrationStepPresentation::calibrationAlreadyComplete(const std::optional<OnboardingDraft>& draft) {
    return draft && draft->calibration.has_value() && !draft->calibrationNeedsRestart;
}

CalibrationStepPresentation CalibrationStepPresentation::of(const std::optional<RuntimeSnapshot>& snapshot,
                                                            const std::optional<OnboardingDraft>& draft,
                                                            const CalibrationLayoutLoadState& layoutState,
                                                            bool hasWorkingLayout, bool wantsRecalibration,
                                                            bool isBusy) {
    CalibrationStepPresentation p;
    p.buttonsEnabled = !isBusy;
    const std::optional<CalibrationSession::Progress> progress =
        snapshot ? snapshot->calibrationProgress : std::nullopt;
    const bool completed = calibrationAlreadyComplete(draft) && !wantsRecalibration;

    if (progress) {
        p.content = Content::progress;
        switch (progress->phase) {
            case CalibrationSession::Phase::screens: p.title = "Mira tus pantallas"; break;
            case CalibrationSession::Phase::keyboard:
                p.title = isKeyboardStartPause(*progress) ? "Pantallas calibradas" : "Ahora mira el teclado";
                break;
            case CalibrationSession::Phase::done: p.title = "Calibración completa"; break;
        }
        p.message = phaseInstruction(*progress);
        p.progress = CalibrationProgressBlock::of(*progress);
        return p;
    }
    if (completed) {
        p.content = Content::completed;
        p.title = "Calibración completa";
        p.message = "Puedes continuar con los datos guardados o volver a calibrar si has cambiado la postura.";
        return p;
    }
    p.content = Content::idle;
    p.title = "Configura tus pantallas y calibra";
    p.message = "Confirma dónde están tus pantallas y la cámara antes de recoger muestras repartidas por toda la "
                "superficie.";
    if (const auto* failed = std::get_if<CalibrationLayoutLoadState::Failed>(&layoutState.value)) {
        p.idle = IdleContent::failed;
        p.failureMessage = failed->message;
    } else if (std::holds_alternative<CalibrationLayoutLoadState::Loaded>(layoutState.value)) {
        p.idle = hasWorkingLayout ? IdleContent::editing : IdleContent::empty;
    } else {
        p.idle = IdleContent::detecting;
        p.detectingRow = StatusRow{"Disposición de pantallas", "Detectando",
                                   "Veltrin está leyendo la misma disposición lógica que muestran los ajustes de "
                                   "pantalla del sistema.",
                                   "display.2", true};
    }
    return p;
}

}  // namespace veltrin
