#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The key a satellite's hello proves: derived from a stored pair key (never the key itself),
// named by the stored offer of that key.
struct HelloProofKey {
    CredentialOffer offer;
    SymmetricKey key;

    // The stored offer of `psk` and HMAC-SHA256 keyed with it over the hello-key label.
    static HelloProofKey of(ByteView psk);
};

// What follows a satellite's hello once the host has answered it with a challenge (a host
// hello carrying a fresh nonce and no offers): HMAC-SHA256 keyed with the hello key over the
// proof label, the challenge's nonce and the satellite's hello as sent. Only a computer that
// holds the pair key can write it, and only for this connection, so the host turns a forged
// or captured hello away before it looks anything up. A satellite that offers no stored key
// (a pairing still being established) sends none. Wire form of the frame: a kind byte, 0 for
// no proof (nothing follows) or 1 followed by the 32-byte code.
class HelloProof {
public:
    static constexpr std::size_t size = 32;

    // The 32-byte code.
    static Bytes make(const SymmetricKey& key, ByteView challengeNonce, ByteView satelliteHello);
    // The frame body of a code, or of no proof for an empty one.
    static Bytes encode(ByteView proof);
    // The code, empty for no proof; any other body is invalidHello.
    static std::expected<Bytes, LinkFailure> decode(ByteView body);

    // Whether the host lets a satellite's hello go on, knowing `keys` and whether it takes a
    // bootstrap offer now: a proof by the key the hello's stored offer names, else a bootstrap
    // offer the host takes (the invitation then decides). Compared in constant time.
    static bool admits(const HelloV2& hello, ByteView satelliteHello, ByteView challengeNonce, ByteView proof,
                       const std::vector<HelloProofKey>& keys, bool takesBootstrap);
};

}  // namespace veltrin
