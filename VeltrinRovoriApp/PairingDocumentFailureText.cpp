#include "VeltrinRovoriApp/PairingDocumentFailureText.hpp"

#include "VeltrinRovoriApp/FileSystemError.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"

namespace veltrin {

std::optional<std::string_view> PairingDocumentFailureText::of(const AppError& error) {
    if (error.is<FileSystemError>()) return unreadable;
    if (const auto* handler = error.as<PairingDocumentHandlerError>()) {
        if (*handler == PairingDocumentHandlerError::invalidSourceURL ||
            *handler == PairingDocumentHandlerError::payloadTooLarge) {
            return notAnInvitation;
        }
        return std::nullopt;
    }
    if (const auto* coordinator = error.as<PairingCoordinatorError>()) {
        if (*coordinator == PairingCoordinatorError::invitationExpired) return expired;
        return std::nullopt;
    }
    if (const auto* invitation = error.as<PairingInvitationError>()) {
        switch (*invitation) {
            case PairingInvitationError::expired: return expired;
            case PairingInvitationError::emptyPayload:
            case PairingInvitationError::payloadTooLarge:
            case PairingInvitationError::invalidJSON:
            case PairingInvitationError::invalidTopLevel:
            case PairingInvitationError::unexpectedKeys:
            case PairingInvitationError::invalidFieldType:
            case PairingInvitationError::unsupportedProtocolVersion:
            case PairingInvitationError::invalidInvitationID:
            case PairingInvitationError::invalidHostPeerID:
            case PairingInvitationError::invalidBootstrapSecret:
            case PairingInvitationError::invalidTimestamps: return notAnInvitation;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace veltrin
