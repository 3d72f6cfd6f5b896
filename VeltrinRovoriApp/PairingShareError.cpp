#include "VeltrinRovoriApp/PairingShareError.hpp"

namespace veltrin {

std::string_view description(PairingShareError error) {
    switch (error) {
        case PairingShareError::invalidPayload: return "invalidPayload";
        case PairingShareError::shareAlreadyInProgress: return "shareAlreadyInProgress";
        case PairingShareError::exportFailed: return "exportFailed";
        case PairingShareError::airDropUnavailable: return "airDropUnavailable";
        case PairingShareError::sharingFailed: return "sharingFailed";
        case PairingShareError::cancelled: return "cancelled";
        case PairingShareError::timedOut: return "timedOut";
    }
    return "unknown";
}

std::optional<std::string> localizedDescription(PairingShareError error) {
    switch (error) {
        case PairingShareError::invalidPayload:
            return "La invitación no es válida y no se pudo preparar para guardarla.";
        case PairingShareError::shareAlreadyInProgress: return "Ya se está guardando una invitación.";
        case PairingShareError::exportFailed: return "No se pudo preparar el archivo temporal de la invitación.";
        case PairingShareError::airDropUnavailable: return "No se puede guardar la invitación en este equipo.";
        case PairingShareError::sharingFailed: return "No se pudo guardar la invitación. Vuelve a intentarlo.";
        case PairingShareError::cancelled: return std::nullopt;
        case PairingShareError::timedOut:
            return "Se agotó el tiempo para guardar la invitación. Vuelve a intentarlo.";
    }
    return std::nullopt;
}

}  // namespace veltrin
