#include "VeltrinRovoriApp/Views/Onboarding/PairingStatePresentation.hpp"

namespace veltrin {

PairingStatePresentation PairingStatePresentation::of(const std::optional<DraftPairing>& pairing) {
    if (!pairing) return {"Sin emparejar", "Crea o importa una invitación para continuar.", false, false, false};
    switch (pairing->kind()) {
        case DraftPairing::Case::reuseActive:
            return {"Emparejamiento actual", "Veltrin reutilizará la conexión segura que ya estaba guardada.", true,
                    false, false};
        case DraftPairing::Case::invitation:
            return {"Invitación pendiente", "La invitación está lista; falta abrirla en el otro equipo.", false, true,
                    true};
        case DraftPairing::Case::candidate:
            if (std::get<DraftPairing::Candidate>(pairing->value).authenticatedAtMs) {
                return {"Autenticado", "La conexión segura confirmó la identidad del otro equipo.", true, false, false};
            }
            return {"Confirmando ambos equipos", "Esperando la confirmación del otro equipo.", false, true, false};
    }
    return {"Sin emparejar", "Crea o importa una invitación para continuar.", false, false, false};
}

PairingStatePresentation PairingStatePresentation::ofSatellite(const std::optional<DraftPairing>& pairing) {
    PairingStatePresentation state = of(pairing);
    if (pairing && pairing->kind() == DraftPairing::Case::invitation) {
        state.value = "Invitación importada";
        state.detail = "Esperando la conexión con el equipo principal.";
    }
    return state;
}

}  // namespace veltrin
