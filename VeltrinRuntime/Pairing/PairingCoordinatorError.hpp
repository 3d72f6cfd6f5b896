#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why the pairing coordinator refused an operation. No text of its own.
enum class PairingCoordinatorError : std::uint8_t {
    roleMismatch,
    draftUnavailable,
    draftChanged,
    invitationUnavailable,
    invitationConsumed,
    invitationExpired,
    bootstrapSecretUnavailable,
    credentialUnavailable,
    authorityUnavailable,
    commitConflict,
};

constexpr std::string_view description(PairingCoordinatorError error) {
    switch (error) {
        case PairingCoordinatorError::roleMismatch: return "roleMismatch";
        case PairingCoordinatorError::draftUnavailable: return "draftUnavailable";
        case PairingCoordinatorError::draftChanged: return "draftChanged";
        case PairingCoordinatorError::invitationUnavailable: return "invitationUnavailable";
        case PairingCoordinatorError::invitationConsumed: return "invitationConsumed";
        case PairingCoordinatorError::invitationExpired: return "invitationExpired";
        case PairingCoordinatorError::bootstrapSecretUnavailable: return "bootstrapSecretUnavailable";
        case PairingCoordinatorError::credentialUnavailable: return "credentialUnavailable";
        case PairingCoordinatorError::authorityUnavailable: return "authorityUnavailable";
        case PairingCoordinatorError::commitConflict: return "commitConflict";
    }
    return "roleMismatch";
}

}  // namespace veltrin
