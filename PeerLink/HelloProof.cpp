#include "PeerLink/HelloProof.hpp"

#include <algorithm>

#include "PeerLink/LinkLabels.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin {

HelloProofKey HelloProofKey::of(ByteView psk) {
    auto code = crypto::hmacSha256(psk, linklabels::bytes(linklabels::helloKey));
    HelloProofKey key{CredentialOffer::stored(CredentialOffer::credentialTag(psk)), SymmetricKey(code)};
    crypto::wipe(code);
    return key;
}

Bytes HelloProof::make(const SymmetricKey& key, ByteView challengeNonce, ByteView satelliteHello) {
    ByteWriter message(linklabels::helloProof.size() + challengeNonce.size() + satelliteHello.size());
    message.raw(linklabels::helloProof);
    message.raw(challengeNonce);
    message.raw(satelliteHello);
    const auto code = crypto::hmacSha256(key.view(), std::move(message).take());
    return Bytes(code.begin(), code.end());
}

Bytes HelloProof::encode(ByteView proof) {
    Bytes body{static_cast<std::uint8_t>(proof.empty() ? 0 : 1)};
    body.insert(body.end(), proof.begin(), proof.end());
    return body;
}

std::expected<Bytes, LinkFailure> HelloProof::decode(ByteView body) {
    if (body.size() == 1 && body[0] == 0) return Bytes{};
    if (body.size() == 1 + size && body[0] == 1) return Bytes(body.begin() + 1, body.end());
    return std::unexpected(LinkFailure::invalidHello);
}

bool HelloProof::admits(const HelloV2& hello, ByteView satelliteHello, ByteView challengeNonce, ByteView proof,
                        const std::vector<HelloProofKey>& keys, bool takesBootstrap) {
    for (const auto& offer : hello.offers) {
        if (!offer.isStored() || proof.size() != size) continue;
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const HelloProofKey& k) { return k.offer == offer; });
        if (key == keys.end()) continue;
        if (crypto::constantTimeEqual(make(key->key, challengeNonce, satelliteHello), proof)) return true;
    }
    return takesBootstrap && std::any_of(hello.offers.begin(), hello.offers.end(),
                                         [](const CredentialOffer& offer) { return offer.isBootstrap(); });
}

}  // namespace veltrin
