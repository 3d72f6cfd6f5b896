#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Toolkit/Bytes.hpp"

// Thin wrappers over OpenSSL libcrypto. Nothing here is hand-written cryptography.
namespace veltrin::crypto {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kChaChaKeySize = 32;
inline constexpr std::size_t kChaChaNonceSize = 12;
inline constexpr std::size_t kChaChaTagSize = 16;

// Whether a length fits OpenSSL's int lengths: our buffers stay far below, but anything
// larger is refused rather than truncated.
inline constexpr bool fitsOpenSslLength(std::size_t n) { return n <= static_cast<std::size_t>(INT32_MAX); }

using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Sha256Digest sha256(ByteView data);
Sha256Digest hmacSha256(ByteView key, ByteView data);

// RFC 5869 HKDF with SHA-256. An empty salt means a salt of 32 zero bytes.
// Nothing for an output longer than 255 * 32 bytes.
std::optional<Bytes> hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);

// ChaCha20-Poly1305 (RFC 8439). seal returns ciphertext followed by the 16-byte tag;
// nothing when the key or nonce has the wrong size.
std::optional<Bytes> chachaSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData);
// open takes ciphertext followed by the tag; nothing on any authentication failure.
std::optional<Bytes> chachaOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData);

// Fills the buffer from the system's secure generator; false when it fails.
[[nodiscard]] bool fillSecureRandom(std::span<std::uint8_t> out);
std::optional<Bytes> secureRandomBytes(std::size_t count);

// Equal length and contents, in time independent of the contents.
bool constantTimeEqual(ByteView a, ByteView b);

// Overwrites key material so the optimiser cannot drop the write.
void wipe(std::span<std::uint8_t> secret);

}  // namespace veltrin::crypto
