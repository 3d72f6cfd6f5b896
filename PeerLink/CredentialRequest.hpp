#pragma once

#include <cstdint>
#include <string>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// What the handshake asks the credential provider for: the key of the
// selected offer. `remotePeerID` comes from the peer's hello and is not yet
// authenticated; the transcript hash is fit to serve as key-derivation salt.
struct CredentialRequest {
    std::uint64_t requestID;
    HandshakeTranscript transcript;
    CredentialOffer selectedOffer;
    PeerID remotePeerID;

    bool operator==(const CredentialRequest&) const = default;
};

// The provider's answer: the pre-shared key (the handshake goes on only with
// exactly 32 bytes; wiped when dropped) and the name of the credential in the
// provider's stores, carried unchanged into the commit.
struct CredentialMaterial {
    SecretBytes psk;
    std::string credentialID;
};

// The peer the handshake has authenticated, handed to the peer-commit store.
struct AuthenticatedPeerCommit {
    PeerID remotePeerID;
    CredentialOffer selectedOffer;
    std::string credentialID;
    Bytes sessionID;

    bool operator==(const AuthenticatedPeerCommit&) const = default;
};

}  // namespace veltrin
