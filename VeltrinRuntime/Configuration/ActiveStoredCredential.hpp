#pragma once

#include <optional>

#include "PeerLink/PeerID.hpp"
#include "PeerLink/SecretBytes.hpp"

namespace veltrin {

// The active configuration's pairing key and the peer it expects, for a handshake.
struct ActiveStoredCredential {
    SecretBytes psk;  // always exactly 32 bytes
    std::optional<PeerID> expectedPeerID;
};

}  // namespace veltrin
