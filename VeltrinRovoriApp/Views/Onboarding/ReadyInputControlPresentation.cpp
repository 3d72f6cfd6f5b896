#include "VeltrinRovoriApp/Views/Onboarding/ReadyInputControlPresentation.hpp"

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

namespace veltrin {

ReadyInputControlPresentation::ReadyInputControlPresentation(const InputControlPreparationState& state,
                                                             std::optional<RuntimeRole> role,
                                                             HelperSupervision supervision) {
    const bool allGranted = state.gates.allGranted();
    if (state.inFlight) {
        value = "Comprobando";
        detail = "Veltrin está comprobando ambos equipos y la ruta del teclado y el ratón.";
        systemImage = "clock.arrow.circlepath";
    } else if (allGranted) {
        value = "Preparado";
        detail = "Todas las comprobaciones necesarias han terminado correctamente.";
        systemImage = "keyboard";
    } else if (state.lastIssue) {
        value = "Necesita atención";
        detail = std::string(InputControlIssuePresentation::detail(*state.lastIssue, role, supervision));
        systemImage = "exclamationmark.triangle";
    } else if (state.featureEnabled) {
        value = "Listo para conectar";
        detail = "Veltrin encontrará el otro equipo y comprobará el teclado y el ratón antes de empezar.";
        systemImage = "keyboard";
    } else {
        value = "Necesita atención";
        detail = "Reinstala la última versión de Veltrin y vuelve a intentarlo.";
        systemImage = "exclamationmark.triangle";
    }
    actionTitle = (!state.lastIssue || allGranted) ? "Empezar" : "Volver a intentar";
}

}  // namespace veltrin
