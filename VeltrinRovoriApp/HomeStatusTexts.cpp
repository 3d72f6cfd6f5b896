#include "VeltrinRovoriApp/HomeStatusTexts.hpp"

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

namespace veltrin {

std::string menuStatusText(const std::optional<RuntimeSnapshot>& snapshot) {
    if (!snapshot) return "Iniciando";
    const RuntimeSnapshot& s = *snapshot;
    if (s.lastError) return "Veltrin necesita atención";
    if (s.lifecycle == RuntimeLifecycle::stopping) return "Cerrando Veltrin";
    if (s.lifecycle == RuntimeLifecycle::onboarding) return "Configuración incompleta";
    const InputAuthorityPresentation presentation = makeInputAuthorityPresentation(s);
    switch (presentation.phase) {
        case InputControlPhasePresentation::returningToHost:
        case InputControlPhasePresentation::pausedHost:
        case InputControlPhasePresentation::cleanupUncertain:
        case InputControlPhasePresentation::preparing:
            return std::string(phaseTitle(presentation.phase));
        case InputControlPhasePresentation::active:
            return presentation.headline();
        case InputControlPhasePresentation::simulation:
            break;
    }
    switch (s.lifecycle) {
        case RuntimeLifecycle::paused: return "Medición pausada";
        case RuntimeLifecycle::calibrating: return "Calibrando";
        default: return "Configuración pendiente";
    }
}

std::string automaticInputControlStatusText(const std::optional<RuntimeSnapshot>& snapshot) {
    const AutomaticInputControlState state =
        snapshot ? snapshot->automaticInputControlState : AutomaticInputControlState::off;
    switch (state) {
        case AutomaticInputControlState::off:
            return "Apagado. Los cambios de destino siguen siendo manuales.";
        case AutomaticInputControlState::arming:
            return "Preparando cinco muestras nuevas y coherentes antes de permitir un cambio.";
        case AutomaticInputControlState::active:
            return "Activo. La mirada puede solicitar cambios usando el plano de control seguro.";
        case AutomaticInputControlState::paused:
            break;
    }
    using Transfer = InputTransferState::Case;
    switch (snapshot->input.transferState.kind()) {
        case Transfer::revokingSatellite:
        case Transfer::failingBackSatellite:
        case Transfer::emergencyFailback:
            return "Veltrin está devolviendo el teclado y el ratón al equipo principal.";
        case Transfer::pausedHost:
            return "Pausado por seguridad. Veltrin no cambiará el control hasta que vuelvas a activarlo.";
        case Transfer::stableHost:
            return "Pausado por seguridad. El teclado y el ratón están en el equipo principal.";
        case Transfer::preparingSatellite:
        case Transfer::stableSatellite:
        case Transfer::renewingGeneration:
            return "Pausado por seguridad. Veltrin está cerrando el control del otro equipo.";
    }
    return {};
}

std::string runtimeErrorMessage(const RuntimeError& error) {
    switch (error.kind()) {
        case RuntimeError::Case::journalFailed:
            return "La medición se ha detenido porque el diario no pudo guardarse o cerrarse. Reinicia Veltrin antes "
                   "de volver a medir.";
        case RuntimeError::Case::listenerFailed:
            return "No se pudo mantener el enlace de red: " + std::get<RuntimeError::ListenerFailed>(error.value).message;
        case RuntimeError::Case::calibrationFailed:
            return "La calibración no terminó: " + std::get<RuntimeError::CalibrationFailed>(error.value).message;
        case RuntimeError::Case::configurationFailed:
            return "No se pudo aplicar o guardar la configuración. Revisa el estado actual y vuelve a intentarlo.";
        case RuntimeError::Case::cameraUnavailable:
            return "La cámara configurada no está disponible.";
        case RuntimeError::Case::localCleanupIncomplete:
            return "Veltrin retiró la configuración, pero no pudo terminar toda la limpieza local. Reinicia Veltrin "
                   "antes de volver a emparejar este equipo.";
        case RuntimeError::Case::noMarkableDecision:
            return "No hay un cambio reciente que se pueda marcar.";
        case RuntimeError::Case::peerVersionMismatch:
            return "El otro equipo tiene otra versión de Veltrin; actualiza los dos";
        case RuntimeError::Case::possiblePeerVersionMismatch:
            return "El otro equipo no respondió; puede que tenga otra versión de Veltrin. Si es así, actualiza los "
                   "dos.";
        case RuntimeError::Case::pairingDiscarded:
            return "Se descartó un emparejamiento incompleto. Vuelve a conectar los equipos.";
    }
    return {};
}

std::string panicKeyLabel(std::uint16_t keyCode) {
    switch (keyCode) {
        case 53: return "Esc";
        case 111: return "F12";
        case 105: return "F13";
        case 107: return "F14";
        default: return "Tecla " + std::to_string(keyCode);
    }
}

std::string describePanicShortcut(const PanicShortcutPreference& preference) {
    std::string text;
    const PanicShortcutModifiers modifiers = preference.modifiers;
    if (modifiers.contains(PanicShortcutModifiers::control)) text += "Ctrl+";
    if (modifiers.contains(PanicShortcutModifiers::option)) text += "Alt+";
    if (modifiers.contains(PanicShortcutModifiers::shift)) text += "Mayús+";
    if (modifiers.contains(PanicShortcutModifiers::command)) text += "Super+";
    return text + panicKeyLabel(preference.keyCode);
}

}  // namespace veltrin
