#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"

namespace veltrin {

std::string_view description(PairingInvitationError error) {
    switch (error) {
        case PairingInvitationError::emptyPayload: return "emptyPayload";
        case PairingInvitationError::payloadTooLarge: return "payloadTooLarge";
        case PairingInvitationError::invalidJSON: return "invalidJSON";
        case PairingInvitationError::invalidTopLevel: return "invalidTopLevel";
        case PairingInvitationError::unexpectedKeys: return "unexpectedKeys";
        case PairingInvitationError::invalidFieldType: return "invalidFieldType";
        case PairingInvitationError::unsupportedProtocolVersion: return "unsupportedProtocolVersion";
        case PairingInvitationError::invalidInvitationID: return "invalidInvitationID";
        case PairingInvitationError::invalidHostPeerID: return "invalidHostPeerID";
        case PairingInvitationError::invalidBootstrapSecret: return "invalidBootstrapSecret";
        case PairingInvitationError::invalidTimestamps: return "invalidTimestamps";
        case PairingInvitationError::expired: return "expired";
        case PairingInvitationError::onlyHostMayCreate: return "onlyHostMayCreate";
        case PairingInvitationError::onlySatelliteMayImport: return "onlySatelliteMayImport";
        case PairingInvitationError::randomGenerationFailed: return "randomGenerationFailed";
        case PairingInvitationError::invalidManualPrefix: return "invalidManualPrefix";
        case PairingInvitationError::invalidManualEncoding: return "invalidManualEncoding";
        case PairingInvitationError::manualPayloadTooLarge: return "manualPayloadTooLarge";
        case PairingInvitationError::fileWriteFailed: return "fileWriteFailed";
    }
    return "emptyPayload";
}

}  // namespace veltrin
