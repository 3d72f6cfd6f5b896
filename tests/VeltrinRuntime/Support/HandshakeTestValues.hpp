#pragma once

#include <cstdint>
#include <vector>

#include "PeerLink/CredentialRequest.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloV2.hpp"
#include "Toolkit/Crypto.hpp"

// Transcripts and credential requests of handshakes that never ran, for the credential
// authorities' tests. Every transcript has fresh nonces, so its session identifiers are new.
namespace veltrin::handshake_test {

// The transcript of a host and a satellite that both sent `offers`, seen from `localIsHost`.
inline HandshakeTranscript transcriptFor(const PeerID& host, const PeerID& satellite,
                                         const std::vector<CredentialOffer>& offers, bool localIsHost = true,
                                         std::vector<CredentialOffer> satelliteOffers = {}) {
    if (satelliteOffers.empty()) satelliteOffers = offers;
    const HelloV2 hostHello{HelloV2::currentVersion, PeerRole::host, host, *crypto::secureRandomBytes(16), offers};
    const HelloV2 satelliteHello{HelloV2::currentVersion, PeerRole::satellite, satellite,
                                 *crypto::secureRandomBytes(16), satelliteOffers};
    return localIsHost ? *HandshakeTranscript::validate(hostHello, satelliteHello)
                       : *HandshakeTranscript::validate(satelliteHello, hostHello);
}

// A request for the offer the transcript selects.
inline CredentialRequest requestFor(const HandshakeTranscript& transcript, const PeerID& remote) {
    return CredentialRequest{1, transcript, *transcript.selectOffer(), remote};
}

// The commit the link would make after `request` was answered with `credentialID`.
inline AuthenticatedPeerCommit commitFor(const CredentialRequest& request, const std::string& credentialID) {
    return AuthenticatedPeerCommit{request.remotePeerID, request.selectedOffer, credentialID,
                                   request.transcript.sessionID(request.selectedOffer)};
}

}  // namespace veltrin::handshake_test
