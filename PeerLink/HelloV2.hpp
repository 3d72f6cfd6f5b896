#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/PeerRole.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The first frame each side sends on a connection. Wire form (big-endian):
// version u16, role u8 (0 host, 1 satellite), u32-length-prefixed peer
// identifier text, u32-length-prefixed nonce, offer count u16, then 17 bytes
// per offer. Nothing follows the last offer.
struct HelloV2 {
    // Changes with anything a peer must speak after the hello (3: a revocation names
    // the last reliable sequence its helper posted; 4: the host challenges the satellite's
    // hello and the satellite proves its pair key, HelloProof).
    static constexpr std::uint16_t currentVersion = 4;
    static constexpr std::size_t nonceSize = 16;

    std::uint16_t protocolVersion = currentVersion;
    PeerRole role = PeerRole::host;
    PeerID peerID;
    Bytes nonce;
    std::vector<CredentialOffer> offers;

    // Checks nothing: the handshake machine checks its own hello before sending.
    Bytes encoded() const;
    // Every malformed hello is invalidHello. The version and nonce length are
    // not checked here (validation does).
    static std::expected<HelloV2, LinkFailure> decode(ByteView body);

    bool operator==(const HelloV2&) const = default;
};

}  // namespace veltrin
