#pragma once

#include <cstddef>
#include <cstdint>

#include "PeerLink/PeerID.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Crypto.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {

// One host's one-time invitation to pair. No validation here: that is the codec's.
struct PairingInvitation {
    static constexpr std::int64_t currentProtocolVersion = 2;
    static constexpr std::size_t bootstrapSecretByteCount = 32;

    std::int64_t protocolVersion;
    UuidBytes invitationID;
    PeerID hostPeerID;
    SecretBytes bootstrapSecret;  // wiped when dropped: it derives the pair's key
    std::int64_t createdAtUnixMs;
    std::int64_t expiresAtUnixMs;  // expired from this instant on

    bool operator==(const PairingInvitation& other) const {
        return protocolVersion == other.protocolVersion && invitationID == other.invitationID &&
               hostPeerID == other.hostPeerID && createdAtUnixMs == other.createdAtUnixMs &&
               expiresAtUnixMs == other.expiresAtUnixMs &&
               crypto::constantTimeEqual(bootstrapSecret.view(), other.bootstrapSecret.view());
    }
};

}  // namespace veltrin
