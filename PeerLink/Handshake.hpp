#pragma once

#include <cstddef>
#include <optional>

#include "PeerLink/LinkLabels.hpp"
#include "Toolkit/Bytes.hpp"

namespace veltrin {

struct Handshake {
    // `count` bytes from the system's secure generator (empty for 0); nothing
    // when the generator fails.
    static std::optional<Bytes> randomBytes(std::size_t count);

    // The version-1 transport's operations.

    static constexpr std::size_t halfSize = 16;

    // A fresh 16-byte half from the system's secure generator; nothing when it fails.
    static std::optional<Bytes> makeHalf();
    // SHA-256 of the host half followed by the satellite half (any lengths).
    static Bytes sessionID(ByteView hostHalf, ByteView satelliteHalf);
    // The plaintext each side seals to prove it holds the key.
    static ByteView legacyFinishedPayload() { return linklabels::bytes(linklabels::legacyFinished); }
};

}  // namespace veltrin
