#pragma once

#include <cstdint>
#include <variant>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"

namespace veltrin {

// A credential handed to one handshake and not yet committed, remembered under the
// handshake's session identifier: which stored key it is, for which peer, for which offer.
struct PairingPreparedCommit {
    // The active configuration's key.
    struct Active {
        CredentialID credentialID;
        bool operator==(const Active&) const = default;
    };
    // The draft's candidate key, derived from the invitation with this transcript hash.
    struct Candidate {
        UuidBytes invitationID;
        CredentialID credentialID;
        Bytes transcriptHash;
        bool operator==(const Candidate&) const = default;
    };
    using Source = std::variant<Active, Candidate>;

    Source source;
    PeerID remotePeerID;
    CredentialOffer selectedOffer;
    CredentialID credentialID;
    Bytes sessionID;  // 32 bytes

    bool operator==(const PairingPreparedCommit&) const = default;
};

}  // namespace veltrin
