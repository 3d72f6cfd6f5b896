#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/PeerRole.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin {

// The facts of both hellos of a handshake, ordered by role (host first), with
// their canonical bytes, transcript hash and offers hash. Made only by
// validate(), so every transcript belongs to a matching pair of hellos.
class HandshakeTranscript {
public:
    static constexpr std::size_t sessionIDSize = 32;
    static constexpr std::size_t finishedSize = 100;
    static constexpr std::size_t maximumOffers = 2;

    // Checks the pair (versions, roles, identifiers, nonces; the first failure
    // decides) and builds the transcript. `local` is the own hello.
    static std::expected<HandshakeTranscript, LinkFailure> validate(const HelloV2& local, const HelloV2& remote);

    // The first host stored offer the satellite also offers, else the first
    // host bootstrap offer the satellite also offers, else nothing.
    std::optional<CredentialOffer> selectOffer() const;
    const PeerID& remotePeerID(PeerRole localRole) const;
    // SHA-256 of the session label, the two hashes and the offer's 17-byte form.
    Bytes sessionID(const CredentialOffer& selected) const;
    // The finished label, the two hashes and the offer's 17-byte form (100 bytes).
    Bytes finishedPlaintext(const CredentialOffer& selected) const;

    // The count as u16, then each offer's 17-byte form.
    static Bytes encodeOffers(const std::vector<CredentialOffer>& offers);
    // At most two offers, a stored one never after a bootstrap one, at most
    // one of each; anything else is invalidHello.
    static std::expected<std::vector<CredentialOffer>, LinkFailure> decodeOffers(ByteReader& in);

    std::uint16_t protocolVersion() const { return protocolVersion_; }
    const PeerID& hostPeerID() const { return hostPeerID_; }
    const PeerID& satellitePeerID() const { return satellitePeerID_; }
    const Bytes& hostNonce() const { return hostNonce_; }
    const Bytes& satelliteNonce() const { return satelliteNonce_; }
    const std::vector<CredentialOffer>& hostOffers() const { return hostOffers_; }
    const std::vector<CredentialOffer>& satelliteOffers() const { return satelliteOffers_; }
    const Bytes& canonicalBytes() const { return canonicalBytes_; }
    const crypto::Sha256Digest& transcriptHash() const { return transcriptHash_; }
    const crypto::Sha256Digest& offersHash() const { return offersHash_; }

    bool operator==(const HandshakeTranscript&) const = default;

private:
    HandshakeTranscript(const HelloV2& host, const HelloV2& satellite);
    Bytes derive(std::string_view label, const CredentialOffer& selected) const;

    std::uint16_t protocolVersion_;
    PeerID hostPeerID_;
    PeerID satellitePeerID_;
    Bytes hostNonce_;
    Bytes satelliteNonce_;
    std::vector<CredentialOffer> hostOffers_;
    std::vector<CredentialOffer> satelliteOffers_;
    Bytes canonicalBytes_;
    crypto::Sha256Digest transcriptHash_;
    crypto::Sha256Digest offersHash_;
};

}  // namespace veltrin
