#pragma once

#include <array>
#include <cstdint>
#include <new>

#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Crypto.hpp"

// What the link's record channel and its motion key exporter share: how a 256-bit key
// is derived, and how a record's sequence number becomes its nonce.
namespace veltrin {

// HKDF-SHA256 into a 32-byte key; the intermediate output is wiped.
inline SymmetricKey deriveSymmetricKey(ByteView inputKey, ByteView salt, ByteView info) {
    auto derived = crypto::hkdfSha256(inputKey, salt, info, SymmetricKey::size);
    // A 32-byte output is always in range, so only an allocation failure can end here.
    if (!derived) throw std::bad_alloc();
    SymmetricKey key(*derived);
    crypto::wipe(*derived);
    return key;
}

// Four zero bytes, then the record's eight big-endian sequence bytes.
inline std::array<std::uint8_t, crypto::kChaChaNonceSize> sequenceNonce(ByteView sequenceBytes) {
    std::array<std::uint8_t, crypto::kChaChaNonceSize> nonce{};
    for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = sequenceBytes[i];
    return nonce;
}

}  // namespace veltrin
