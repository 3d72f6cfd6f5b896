#include "PeerLink/HandshakeMachine.hpp"

#include "Toolkit/Crypto.hpp"

namespace veltrin {

namespace E = handshakeeffect;

HandshakeMachine::HandshakeMachine(PeerRole localRole, PeerID localPeerID, std::vector<CredentialOffer> localOffers,
                                   Bytes localNonce, std::optional<PeerID> expectedPeerID,
                                   const std::vector<HelloProofKey>& helloKeys)
    : localRole_(localRole),
      localHello_{HelloV2::currentVersion, localRole, std::move(localPeerID), std::move(localNonce),
                  std::move(localOffers)},
      expectedPeerID_(std::move(expectedPeerID)) {
    for (const auto& key : helloKeys) {
        if (!key.offer.isStored()) continue;
        for (const auto& offer : localHello_.offers) {
            if (offer == key.offer && !helloKey_) helloKey_ = key.key;
        }
    }
}

std::vector<HandshakeEffect> HandshakeMachine::close(LinkFailure failure) {
    if (state_ == State::closed) return {};
    state_ = State::closed;
    if (bufferedFinished_) crypto::wipe(*bufferedFinished_);
    bufferedFinished_.reset();
    bufferedApp_.clear();
    bufferedAppBytes_ = 0;
    channel_.reset();
    motionExporter_.reset();
    std::vector<HandshakeEffect> effects;
    effects.emplace_back(E::Close{failure});
    return effects;
}

std::vector<HandshakeEffect> HandshakeMachine::start() {
    if (state_ == State::closed) return {};
    if (state_ != State::idle) return close(LinkFailure::unexpectedFrame);
    if (localHello_.nonce.size() != HelloV2::nonceSize || localHello_.offers.empty() ||
        localHello_.offers.size() > HandshakeTranscript::maximumOffers) {
        return close(LinkFailure::invalidHello);
    }
    state_ = State::helloSent;
    std::vector<HandshakeEffect> effects;
    effects.emplace_back(E::SendHello{localHello_.encoded()});
    return effects;
}

std::vector<HandshakeEffect> HandshakeMachine::receiveHelloFrame(ByteView body) {
    if (state_ == State::closed) return {};
    if (!awaitsHello()) return close(LinkFailure::unexpectedFrame);
    auto remote = HelloV2::decode(body);
    if (!remote) return close(LinkFailure::invalidHello);
    auto transcript = HandshakeTranscript::validate(localHello_, *remote);
    if (!transcript) return close(transcript.error());
    if (localRole_ == PeerRole::satellite && state_ == State::helloSent && remote->offers.empty()) {
        // The host's challenge: prove the pair key for this connection.
        challengeNonce_ = remote->nonce;
        state_ = State::challengeAnswered;
        std::vector<HandshakeEffect> effects;
        effects.emplace_back(E::SendHelloProof{HelloProof::encode(
            helloKey_ ? HelloProof::make(*helloKey_, remote->nonce, localHello_.encoded()) : Bytes{})});
        return effects;
    }
    if (challengeNonce_ && remote->nonce != *challengeNonce_) return close(LinkFailure::badNonce);
    auto selected = transcript->selectOffer();
    if (!selected) return close(LinkFailure::noOfferIntersection);

    transcript_ = std::move(*transcript);
    selectedOffer_ = std::move(*selected);
    requestID_ += 1;
    state_ = State::credentialPending;
    std::vector<HandshakeEffect> effects;
    effects.emplace_back(E::CredentialRequired{
        CredentialRequest{requestID_, *transcript_, *selectedOffer_, transcript_->remotePeerID(localRole_)}});
    return effects;
}

std::vector<HandshakeEffect> HandshakeMachine::provideCredential(
    std::expected<CredentialMaterial, LinkFailure> result, std::uint64_t requestID) {
    if (state_ == State::closed) return {};
    if (state_ != State::credentialPending) return close(LinkFailure::unexpectedFrame);
    if (requestID != requestID_) return close(LinkFailure::staleCredential);
    if (!transcript_ || !selectedOffer_) return close(LinkFailure::credentialPreparationFailed);
    // The provider's own failure is not passed on.
    if (!result) return close(LinkFailure::credentialPreparationFailed);

    const CredentialMaterial& material = *result;
    Bytes sessionID = transcript_->sessionID(*selectedOffer_);
    SecureChannel channel(material.psk.view(), sessionID, localRole_ == PeerRole::host);
    // Refuses a key (or identifier or hash) that is not 32 bytes.
    auto exporter = SessionKeyExporter::make(material.psk.view(), sessionID, transcript_->transcriptHash(),
                                             localRole_, 0, 0);
    if (!exporter) return close(LinkFailure::credentialPreparationFailed);
    auto finished = channel.seal(transcript_->finishedPlaintext(*selectedOffer_));
    if (!finished) return close(LinkFailure::finishedVerificationFailed);

    channel_ = std::move(channel);
    motionExporter_ = std::move(*exporter);
    credentialID_ = material.credentialID;

    std::vector<HandshakeEffect> effects;
    if (!bufferedFinished_) {
        state_ = State::awaitingPeerFinished;
        effects.emplace_back(E::SendFinished{std::move(*finished)});
        return effects;
    }
    Bytes early = std::move(*bufferedFinished_);
    bufferedFinished_.reset();
    auto commit = verifyPeerFinished(early);
    if (!commit) return close(commit.error());
    commit_ = *commit;
    state_ = State::peerCommitPending;
    effects.emplace_back(E::SendFinished{std::move(*finished)});
    effects.emplace_back(E::PeerCommitRequired{std::move(*commit)});
    return effects;
}

std::expected<AuthenticatedPeerCommit, LinkFailure> HandshakeMachine::verifyPeerFinished(ByteView record) {
    if (!transcript_ || !selectedOffer_ || !channel_ || !credentialID_) {
        return std::unexpected(LinkFailure::finishedVerificationFailed);
    }
    SecureChannel channel = *channel_;
    auto opened = channel.open(record);
    if (!opened) return std::unexpected(LinkFailure::finishedVerificationFailed);
    Bytes expected = transcript_->finishedPlaintext(*selectedOffer_);
    if (!crypto::constantTimeEqual(*opened, expected)) {
        return std::unexpected(LinkFailure::finishedVerificationFailed);
    }
    channel_ = std::move(channel);
    const PeerID& remote = transcript_->remotePeerID(localRole_);
    if (expectedPeerID_ && *expectedPeerID_ != remote) return std::unexpected(LinkFailure::unexpectedPeerID);
    return AuthenticatedPeerCommit{remote, *selectedOffer_, *credentialID_, transcript_->sessionID(*selectedOffer_)};
}

std::vector<HandshakeEffect> HandshakeMachine::receiveFrame(ByteView body, double arrivalAtMs) {
    switch (state_) {
        case State::closed:
            return {};
        case State::idle:
        case State::helloSent:
        case State::challengeAnswered:
        case State::linkedUp:
            return close(LinkFailure::unexpectedFrame);
        case State::credentialPending:
            // The peer's finished, early: keep it until the own key is ready.
            if (bufferedFinished_ || body.size() < SecureChannel::overhead) {
                return close(LinkFailure::unexpectedFrame);
            }
            bufferedFinished_ = Bytes(body.begin(), body.end());
            return {};
        case State::awaitingPeerFinished: {
            auto commit = verifyPeerFinished(body);
            if (!commit) return close(commit.error());
            commit_ = *commit;
            state_ = State::peerCommitPending;
            std::vector<HandshakeEffect> effects;
            effects.emplace_back(E::PeerCommitRequired{std::move(*commit)});
            return effects;
        }
        case State::peerCommitPending:
            if (bufferedApp_.size() >= maxBufferedFrames || body.size() > maxBufferedBytes - bufferedAppBytes_) {
                return close(LinkFailure::gateOverflow);
            }
            bufferedApp_.push_back(BufferedAppFrame{Bytes(body.begin(), body.end()), arrivalAtMs});
            bufferedAppBytes_ += body.size();
            return {};
    }
    return close(LinkFailure::unexpectedFrame);
}

std::vector<HandshakeEffect> HandshakeMachine::peerCommitCompleted(bool success) {
    if (state_ == State::closed) return {};
    if (state_ != State::peerCommitPending || !commit_ || !channel_ || !motionExporter_) {
        return close(LinkFailure::unexpectedFrame);
    }
    if (!success) return close(LinkFailure::commitFailed);
    state_ = State::linkedUp;
    AuthenticatedSession session{commit_->remotePeerID, commit_->sessionID,     localRole_,
                                 std::move(*channel_),  std::move(bufferedApp_), std::move(motionExporter_)};
    bufferedApp_.clear();
    bufferedAppBytes_ = 0;
    channel_.reset();
    motionExporter_.reset();
    std::vector<HandshakeEffect> effects;
    effects.emplace_back(E::LinkUp{std::move(session)});
    return effects;
}

std::vector<HandshakeEffect> HandshakeMachine::deadlineExpired() {
    if (state_ == State::linkedUp || state_ == State::closed) return {};
    return close(LinkFailure::timeout);
}

}  // namespace veltrin
