#pragma once

#include <memory>
#include <optional>

#include "Toolkit/Bytes.hpp"

struct evp_cipher_ctx_st;

namespace veltrin::crypto {

// One direction of ChaCha20-Poly1305 (RFC 8439) under a fixed key: an OpenSSL
// cipher context set up once with the key and given a fresh nonce for every
// message, so sealing or opening a record allocates no context. A context
// either seals or opens, never both. Not safe for use by two threads at once.
// A copy duplicates the context (a copy OpenSSL cannot make fails every seal
// and open); OpenSSL wipes the key schedule when a context is freed.
class ChaChaCipher {
public:
    enum class Direction : bool { seal, open };

    // A key that is not 32 bytes, or a context OpenSSL cannot make, gives a
    // cipher whose every seal and open fails.
    ChaChaCipher(ByteView key, Direction direction);
    ChaChaCipher(const ChaChaCipher& other);
    ChaChaCipher& operator=(const ChaChaCipher& other);
    ChaChaCipher(ChaChaCipher&&) noexcept = default;
    ChaChaCipher& operator=(ChaChaCipher&&) noexcept = default;
    ~ChaChaCipher() = default;

    // Ciphertext followed by the 16-byte tag; nothing when this cipher opens,
    // the nonce is not 12 bytes or OpenSSL fails.
    std::optional<Bytes> seal(ByteView nonce, ByteView plaintext, ByteView associatedData);
    // The plaintext of ciphertext followed by the tag; nothing on any
    // authentication failure or when this cipher seals. A failure leaves the
    // cipher ready for the next message.
    std::optional<Bytes> open(ByteView nonce, ByteView sealed, ByteView associatedData);

private:
    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> ctx_;
    Direction direction_;
};

}  // namespace veltrin::crypto
