#include "VeltrinRovoriApp/PairingInvitationPresentationError.hpp"

namespace veltrin {

std::string_view description(PairingInvitationPresentationError error) {
    switch (error) {
        case PairingInvitationPresentationError::clipboardWriteFailed: return "clipboardWriteFailed";
    }
    return "clipboardWriteFailed";
}

std::optional<std::string> localizedDescription(PairingInvitationPresentationError error) {
    switch (error) {
        case PairingInvitationPresentationError::clipboardWriteFailed:
            return "No se pudo copiar la invitación al portapapeles. Vuelve a intentarlo.";
    }
    return std::nullopt;
}

}  // namespace veltrin
