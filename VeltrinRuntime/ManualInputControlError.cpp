#include "VeltrinRuntime/ManualInputControlError.hpp"

namespace veltrin {

std::string_view userFacingErrorDescription(ManualInputControlError error) {
    switch (error) {
        case ManualInputControlError::hostOnly:
            return "Solo el equipo host puede cambiar la autoridad de entrada.";
        case ManualInputControlError::controlUnavailable:
            return "El control real no está activo en esta configuración.";
        case ManualInputControlError::activeSessionUnavailable:
            return "No hay una sesión autenticada de control disponible.";
        case ManualInputControlError::acquisitionRequirementsNotReady:
            return "Captura, inyector, self-test, readiness y motion lane deben estar sanos.";
        case ManualInputControlError::panicLatched:
            return "El control está pausado por pánico y requiere un rearme explícito.";
        case ManualInputControlError::panicNotLatched:
            return "El control no está pausado por pánico.";
        case ManualInputControlError::automaticControlRequiresStableHost:
            return "El control automático solo puede armarse con la entrada estable en el host.";
        case ManualInputControlError::calibrationTopologyChanged:
            return "Cambió la disposición de pantallas. Recalibra antes de volver a activar la mirada automática.";
        case ManualInputControlError::invalidPanicShortcut:
            return "El atajo de pánico no es válido.";
        case ManualInputControlError::configurationChanged:
            return "La configuración activa cambió durante la operación.";
        case ManualInputControlError::settlementTimedOut:
            return "No se pudo confirmar a tiempo que la entrada hubiera vuelto a este equipo. Veltrin mantiene el "
                   "control cerrado.";
        case ManualInputControlError::cursorRestorationFailed:
            return "La entrada volvió al host, pero no se pudo confirmar la restauración del cursor.";
    }
    return "";
}

std::string_view description(ManualInputControlError error) {
    switch (error) {
        case ManualInputControlError::hostOnly: return "hostOnly";
        case ManualInputControlError::controlUnavailable: return "controlUnavailable";
        case ManualInputControlError::activeSessionUnavailable: return "activeSessionUnavailable";
        case ManualInputControlError::acquisitionRequirementsNotReady: return "acquisitionRequirementsNotReady";
        case ManualInputControlError::panicLatched: return "panicLatched";
        case ManualInputControlError::panicNotLatched: return "panicNotLatched";
        case ManualInputControlError::automaticControlRequiresStableHost: return "automaticControlRequiresStableHost";
        case ManualInputControlError::calibrationTopologyChanged: return "calibrationTopologyChanged";
        case ManualInputControlError::invalidPanicShortcut: return "invalidPanicShortcut";
        case ManualInputControlError::configurationChanged: return "configurationChanged";
        case ManualInputControlError::settlementTimedOut: return "settlementTimedOut";
        case ManualInputControlError::cursorRestorationFailed: return "cursorRestorationFailed";
    }
    return "controlUnavailable";
}

std::optional<std::string> localizedDescription(ManualInputControlError error) {
    return std::string(userFacingErrorDescription(error));
}

}  // namespace veltrin
