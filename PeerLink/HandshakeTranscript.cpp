#include "PeerLink/HandshakeTranscript.hpp"

#include <algorithm>

#include "PeerLink/LengthPrefixed.hpp"
#include "PeerLink/LinkLabels.hpp"

namespace veltrin {

std::expected<HandshakeTranscript, LinkFailure> HandshakeTranscript::validate(const HelloV2& local,
                                                                              const HelloV2& remote) {
    if (local.protocolVersion != HelloV2::currentVersion || remote.protocolVersion != HelloV2::currentVersion) {
        return std::unexpected(LinkFailure::versionMismatch);
    }
    if (local.role == remote.role) return std::unexpected(LinkFailure::roleConflict);
    const HelloV2& host = local.role == PeerRole::host ? local : remote;
    const HelloV2& satellite = local.role == PeerRole::host ? remote : local;
    if (host.peerID == satellite.peerID) return std::unexpected(LinkFailure::samePeerID);
    if (host.nonce.size() != HelloV2::nonceSize || satellite.nonce.size() != HelloV2::nonceSize) {
        return std::unexpected(LinkFailure::badNonce);
    }
    return HandshakeTranscript(host, satellite);
}

HandshakeTranscript::HandshakeTranscript(const HelloV2& host, const HelloV2& satellite)
    : protocolVersion_(HelloV2::currentVersion),
      hostPeerID_(host.peerID),
      satellitePeerID_(satellite.peerID),
      hostNonce_(host.nonce),
      satelliteNonce_(satellite.nonce),
      hostOffers_(host.offers),
      satelliteOffers_(satellite.offers) {
    ByteWriter canonical(143);
    canonical.u16(HelloV2::currentVersion);
    appendLengthPrefixed(canonical, asBytes(rawValue(PeerRole::host)));
    appendLengthPrefixed(canonical, asBytes(rawValue(PeerRole::satellite)));
    appendLengthPrefixed(canonical, hostPeerID_.utf8Bytes());
    appendLengthPrefixed(canonical, satellitePeerID_.utf8Bytes());
    appendLengthPrefixed(canonical, hostNonce_);
    appendLengthPrefixed(canonical, satelliteNonce_);
    canonicalBytes_ = std::move(canonical).take();
    transcriptHash_ = crypto::sha256(canonicalBytes_);

    Bytes offers = encodeOffers(hostOffers_);
    Bytes satelliteOffers = encodeOffers(satelliteOffers_);
    offers.insert(offers.end(), satelliteOffers.begin(), satelliteOffers.end());
    offersHash_ = crypto::sha256(offers);
}

std::optional<CredentialOffer> HandshakeTranscript::selectOffer() const {
    auto offeredBySatellite = [&](const CredentialOffer& offer) {
        return std::find(satelliteOffers_.begin(), satelliteOffers_.end(), offer) != satelliteOffers_.end();
    };
    for (const auto& offer : hostOffers_) {
        if (offer.isStored() && offeredBySatellite(offer)) return offer;
    }
    for (const auto& offer : hostOffers_) {
        if (offer.isBootstrap() && offeredBySatellite(offer)) return offer;
    }
    return std::nullopt;
}

const PeerID& HandshakeTranscript::remotePeerID(PeerRole localRole) const {
    return localRole == PeerRole::host ? satellitePeerID_ : hostPeerID_;
}

Bytes HandshakeTranscript::derive(std::string_view label, const CredentialOffer& selected) const {
    ByteWriter out(label.size() + 2 * crypto::kSha256Size + CredentialOffer::encodedSize);
    out.raw(label);
    out.raw(transcriptHash_);
    out.raw(offersHash_);
    out.raw(selected.canonicalBytes());
    return std::move(out).take();
}

Bytes HandshakeTranscript::sessionID(const CredentialOffer& selected) const {
    auto digest = crypto::sha256(derive(linklabels::sessionInfo, selected));
    return Bytes(digest.begin(), digest.end());
}

Bytes HandshakeTranscript::finishedPlaintext(const CredentialOffer& selected) const {
    return derive(linklabels::finishedPrefix, selected);
}

Bytes HandshakeTranscript::encodeOffers(const std::vector<CredentialOffer>& offers) {
    ByteWriter out(2 + offers.size() * CredentialOffer::encodedSize);
    out.u16(static_cast<std::uint16_t>(offers.size()));
    for (const auto& offer : offers) out.raw(offer.canonicalBytes());
    return std::move(out).take();
}

std::expected<std::vector<CredentialOffer>, LinkFailure> HandshakeTranscript::decodeOffers(ByteReader& in) {
    const auto invalid = std::unexpected(LinkFailure::invalidHello);
    auto count = in.u16();
    if (!count || *count > maximumOffers) return invalid;
    std::vector<CredentialOffer> offers;
    int stored = 0;
    int bootstrap = 0;
    for (std::uint16_t i = 0; i < *count; ++i) {
        auto kind = in.u8();
        auto payload = in.raw(CredentialOffer::tagSize);
        if (!kind || !payload) return invalid;
        if (*kind == CredentialOffer::storedKind) {
            if (bootstrap > 0) return invalid;
            ++stored;
            offers.push_back(CredentialOffer::stored(Bytes(payload->begin(), payload->end())));
        } else if (*kind == CredentialOffer::bootstrapKind) {
            ++bootstrap;
            UuidBytes id{};
            std::copy(payload->begin(), payload->end(), id.begin());
            offers.push_back(CredentialOffer::bootstrap(id));
        } else {
            return invalid;
        }
    }
    if (stored > 1 || bootstrap > 1) return invalid;
    return offers;
}

}  // namespace veltrin
