#include "PeerLink/HelloV2.hpp"

#include <string_view>

#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/LengthPrefixed.hpp"

namespace veltrin {

Bytes HelloV2::encoded() const {
    ByteWriter out(13 + 36 + nonce.size() + offers.size() * CredentialOffer::encodedSize);
    out.u16(protocolVersion);
    out.u8(role == PeerRole::host ? 0 : 1);
    appendLengthPrefixed(out, peerID.utf8Bytes());
    appendLengthPrefixed(out, nonce);
    out.raw(HandshakeTranscript::encodeOffers(offers));
    return std::move(out).take();
}

std::expected<HelloV2, LinkFailure> HelloV2::decode(ByteView body) {
    const auto invalid = std::unexpected(LinkFailure::invalidHello);
    ByteReader in(body);
    auto version = in.u16();
    auto roleByte = in.u8();
    if (!version || !roleByte) return invalid;
    auto peerText = readLengthPrefixed(in);
    if (!peerText) return invalid;
    auto nonce = readLengthPrefixed(in);
    if (!nonce) return invalid;
    // A UUID text is plain ASCII, so parsing it also rules out invalid UTF-8.
    auto peerID =
        PeerID::fromUuidString(std::string_view(reinterpret_cast<const char*>(peerText->data()), peerText->size()));
    if (!peerID) return invalid;
    if (*roleByte > 1) return invalid;
    auto offers = HandshakeTranscript::decodeOffers(in);
    if (!offers) return invalid;
    if (!in.atEnd()) return invalid;
    return HelloV2{*version, *roleByte == 0 ? PeerRole::host : PeerRole::satellite, std::move(*peerID),
                   std::move(*nonce), std::move(*offers)};
}

}  // namespace veltrin
