#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/CredentialRequest.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloProof.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/PeerRole.hpp"
#include "PeerLink/SecureChannel.hpp"
#include "PeerLink/SessionKeyExporter.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// An application record that arrived while the own peer commit was pending.
struct BufferedAppFrame {
    Bytes frame;
    double arrivalAtMs = 0;

    bool operator==(const BufferedAppFrame&) const = default;
};

// What a successful handshake hands to the link: the authenticated peer, the
// session identifier, the record channel (both finished records already
// through it) and the motion-key exporter.
struct AuthenticatedSession {
    PeerID remotePeerID;
    Bytes sessionID;
    PeerRole localRole;
    SecureChannel channel;
    std::vector<BufferedAppFrame> bufferedAppFrames;
    std::shared_ptr<SessionKeyExporter> motionExporter;
};

namespace handshakeeffect {
// Send the bytes as one frame.
struct SendHello {
    Bytes bytes;
};
// Start the credential provider.
struct CredentialRequired {
    CredentialRequest request;
};
// Send the sealed record as one frame.
struct SendFinished {
    Bytes record;
};
// Start the peer-commit store.
struct PeerCommitRequired {
    AuthenticatedPeerCommit commit;
};
// The link is up.
struct LinkUp {
    AuthenticatedSession session;
};
// Tear the connection down and report the failure.
struct Close {
    LinkFailure failure;
};
// Send the satellite's proof of its hello (the frame body) as one frame.
struct SendHelloProof {
    Bytes proof;
};
}  // namespace handshakeeffect

using HandshakeEffect =
    std::variant<handshakeeffect::SendHello, handshakeeffect::CredentialRequired, handshakeeffect::SendFinished,
                 handshakeeffect::PeerCommitRequired, handshakeeffect::LinkUp, handshakeeffect::Close,
                 handshakeeffect::SendHelloProof>;

// The version-2 handshake of one connection as a pure state machine: each
// operation takes one input and returns the effects for the driver to carry
// out in order. It holds no lock and does no I/O; the driver calls it on the
// connection's queue. Every refusal ends in `closed` with exactly one close
// effect; once closed every input is answered with no effect.
//
// The host's listener challenges a satellite's hello before it makes the host's machine: a
// host hello with a fresh nonce and no offers. The satellite's machine answers such a
// challenge with its proof (HelloProof, by the hello key of its stored offer, else empty) and
// then takes the host's hello, which must carry the challenge's nonce.
class HandshakeMachine {
public:
    enum class State {
        idle,
        helloSent,
        challengeAnswered,
        credentialPending,
        awaitingPeerFinished,
        peerCommitPending,
        linkedUp,
        closed
    };

    static constexpr std::size_t maxBufferedFrames = 16;
    static constexpr std::size_t maxBufferedBytes = 65536;

    // `helloKeys`: the satellite proves its hello with the one of its stored offer (none: an
    // empty proof); the host's machine ignores them.
    HandshakeMachine(PeerRole localRole, PeerID localPeerID, std::vector<CredentialOffer> localOffers,
                     Bytes localNonce, std::optional<PeerID> expectedPeerID,
                     const std::vector<HelloProofKey>& helloKeys = {});

    std::vector<HandshakeEffect> start();
    std::vector<HandshakeEffect> receiveHelloFrame(ByteView body);
    std::vector<HandshakeEffect> receiveFrame(ByteView body, double arrivalAtMs);
    std::vector<HandshakeEffect> provideCredential(std::expected<CredentialMaterial, LinkFailure> result,
                                                   std::uint64_t requestID);
    std::vector<HandshakeEffect> peerCommitCompleted(bool success);
    std::vector<HandshakeEffect> deadlineExpired();

    State state() const { return state_; }
    // The next frame from the peer is a hello (or, for the satellite, the host's challenge).
    bool awaitsHello() const { return state_ == State::helloSent || state_ == State::challengeAnswered; }
    PeerRole localRole() const { return localRole_; }

private:
    std::vector<HandshakeEffect> close(LinkFailure failure);
    std::expected<AuthenticatedPeerCommit, LinkFailure> verifyPeerFinished(ByteView record);

    PeerRole localRole_;
    HelloV2 localHello_;
    std::optional<PeerID> expectedPeerID_;
    std::optional<SymmetricKey> helloKey_;
    std::optional<Bytes> challengeNonce_;
    State state_ = State::idle;
    std::optional<HandshakeTranscript> transcript_;
    std::optional<CredentialOffer> selectedOffer_;
    std::uint64_t requestID_ = 0;
    std::optional<std::string> credentialID_;
    std::optional<SecureChannel> channel_;
    std::shared_ptr<SessionKeyExporter> motionExporter_;
    std::optional<AuthenticatedPeerCommit> commit_;
    std::optional<Bytes> bufferedFinished_;
    std::vector<BufferedAppFrame> bufferedApp_;
    std::size_t bufferedAppBytes_ = 0;
};

}  // namespace veltrin
