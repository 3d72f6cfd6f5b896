#include "Toolkit/Crypto.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace veltrin::crypto {
namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// OpenSSL's own clean-up at exit frees the per-thread state of every thread that
// used it, while a thread that is ending at that moment (a connection's detached
// thread, say) frees its own: the same state twice. The process's memory goes with
// it anyway, so the library is started without that clean-up, before anything in the
// process uses it.
[[maybe_unused]] const bool libraryStartedWithoutExitCleanup =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

Sha256Digest sha256(ByteView data) {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return out;
}

Sha256Digest hmacSha256(ByteView key, ByteView data) {
    Sha256Digest out{};
    unsigned int length = 0;
    static const std::uint8_t kEmpty = 0;
    const void* keyData = key.empty() ? &kEmpty : key.data();
    if (!fitsOpenSslLength(key.size()) ||
        HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length) ==
            nullptr) {
        throw std::bad_alloc();
    }
    return out;
}

std::optional<Bytes> hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
    if (length == 0 || length > 255 * kSha256Size) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    if (!ctx) return std::nullopt;
    static const std::array<std::uint8_t, kSha256Size> kZeroSalt{};
    ByteView effectiveSalt = salt.empty() ? ByteView(kZeroSalt) : salt;
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* keyData = inputKey.empty() ? &kEmpty : inputKey.data();
    if (!fitsOpenSslLength(inputKey.size()) || !fitsOpenSslLength(effectiveSalt.size()) || !fitsOpenSslLength(info.size())) return std::nullopt;
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), effectiveSalt.data(), static_cast<int>(effectiveSalt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), keyData, static_cast<int>(inputKey.size())) != 1 ||
        (!info.empty() && EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) != 1)) {
        return std::nullopt;
    }
    Bytes out(length);
    std::size_t outLength = length;
    if (EVP_PKEY_derive(ctx.get(), out.data(), &outLength) != 1 || outLength != length) return std::nullopt;
    return out;
}

std::optional<Bytes> chachaSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
    if (key.size() != kChaChaKeySize || nonce.size() != kChaChaNonceSize) return std::nullopt;
    if (!fitsOpenSslLength(plaintext.size()) || !fitsOpenSslLength(associatedData.size())) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    Bytes out(plaintext.size() + kChaChaTagSize);
    int length = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    if (!associatedData.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, associatedData.data(), static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
            return std::nullopt;
        }
        written = length;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kChaChaTagSize),
                            out.data() + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> chachaOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData) {
    if (key.size() != kChaChaKeySize || nonce.size() != kChaChaNonceSize || sealed.size() < kChaChaTagSize) {
        return std::nullopt;
    }
    const std::size_t cipherLength = sealed.size() - kChaChaTagSize;
    if (!fitsOpenSslLength(cipherLength) || !fitsOpenSslLength(associatedData.size())) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    int length = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    if (!associatedData.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, associatedData.data(), static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(cipherLength);
    int written = 0;
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &length, sealed.data(), static_cast<int>(cipherLength)) != 1) {
            return std::nullopt;
        }
        written = length;
    }
    // The tag is only read by OpenSSL; the API takes a non-const pointer.
    std::array<std::uint8_t, kChaChaTagSize> tag{};
    std::copy(sealed.end() - kChaChaTagSize, sealed.end(), tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kChaChaTagSize), tag.data()) != 1) {
        return std::nullopt;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &length) != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

bool fillSecureRandom(std::span<std::uint8_t> out) {
    if (out.empty()) return true;
    if (!fitsOpenSslLength(out.size())) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<Bytes> secureRandomBytes(std::size_t count) {
    Bytes out(count);
    if (!fillSecureRandom(out)) return std::nullopt;
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace veltrin::crypto
