#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why an invitation could not be made, coded, decoded, shown or imported. No text of its own:
// the app layer words each case.
enum class PairingInvitationError : std::uint8_t {
    emptyPayload,
    payloadTooLarge,
    invalidJSON,
    invalidTopLevel,
    unexpectedKeys,
    invalidFieldType,
    unsupportedProtocolVersion,
    invalidInvitationID,
    invalidHostPeerID,
    invalidBootstrapSecret,
    invalidTimestamps,
    expired,
    onlyHostMayCreate,
    onlySatelliteMayImport,
    randomGenerationFailed,
    invalidManualPrefix,
    invalidManualEncoding,
    manualPayloadTooLarge,
    fileWriteFailed,
};

std::string_view description(PairingInvitationError error);

}  // namespace veltrin
