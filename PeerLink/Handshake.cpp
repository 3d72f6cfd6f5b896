#include "PeerLink/Handshake.hpp"

#include "Toolkit/Crypto.hpp"

namespace veltrin {

std::optional<Bytes> Handshake::randomBytes(std::size_t count) {
    if (count == 0) return Bytes{};
    return crypto::secureRandomBytes(count);
}

std::optional<Bytes> Handshake::makeHalf() { return randomBytes(halfSize); }

Bytes Handshake::sessionID(ByteView hostHalf, ByteView satelliteHalf) {
    Bytes joined(hostHalf.begin(), hostHalf.end());
    joined.insert(joined.end(), satelliteHalf.begin(), satelliteHalf.end());
    const auto digest = crypto::sha256(joined);
    return Bytes(digest.begin(), digest.end());
}

}  // namespace veltrin
