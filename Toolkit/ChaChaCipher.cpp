#include "Toolkit/ChaChaCipher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <openssl/evp.h>

#include "Toolkit/Crypto.hpp"

namespace veltrin::crypto {

void ChaChaCipher::ContextDeleter::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

ChaChaCipher::ChaChaCipher(ByteView key, Direction direction) : direction_(direction) {
    if (key.size() != kChaChaKeySize) return;
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (!ctx_) return;
    const int encrypt = direction == Direction::seal ? 1 : 0;
    if (EVP_CipherInit_ex(ctx_.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, encrypt) != 1) {
        ctx_.reset();
    }
}

ChaChaCipher::ChaChaCipher(const ChaChaCipher& other) : direction_(other.direction_) {
    if (!other.ctx_) return;
    ctx_.reset(EVP_CIPHER_CTX_new());
    if (ctx_ && EVP_CIPHER_CTX_copy(ctx_.get(), other.ctx_.get()) != 1) ctx_.reset();
}

ChaChaCipher& ChaChaCipher::operator=(const ChaChaCipher& other) {
    if (this != &other) *this = ChaChaCipher(other);
    return *this;
}

std::optional<Bytes> ChaChaCipher::seal(ByteView nonce, ByteView plaintext, ByteView associatedData) {
    if (!ctx_ || direction_ != Direction::seal || nonce.size() != kChaChaNonceSize) return std::nullopt;
    if (!fitsOpenSslLength(plaintext.size()) || !fitsOpenSslLength(associatedData.size())) return std::nullopt;
    // A new nonce restarts the cipher and its authenticator; the key stays.
    if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data(), 1) != 1) return std::nullopt;
    int length = 0;
    if (!associatedData.empty() && EVP_EncryptUpdate(ctx_.get(), nullptr, &length, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(plaintext.size() + kChaChaTagSize);
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx_.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) !=
            1) {
            return std::nullopt;
        }
        written = length;
    }
    if (EVP_EncryptFinal_ex(ctx_.get(), out.data() + written, &length) != 1) return std::nullopt;
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kChaChaTagSize),
                            out.data() + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> ChaChaCipher::open(ByteView nonce, ByteView sealed, ByteView associatedData) {
    if (!ctx_ || direction_ != Direction::open || nonce.size() != kChaChaNonceSize || sealed.size() < kChaChaTagSize) {
        return std::nullopt;
    }
    const std::size_t cipherLength = sealed.size() - kChaChaTagSize;
    if (!fitsOpenSslLength(cipherLength) || !fitsOpenSslLength(associatedData.size())) return std::nullopt;
    if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data(), 0) != 1) return std::nullopt;
    int length = 0;
    if (!associatedData.empty() && EVP_DecryptUpdate(ctx_.get(), nullptr, &length, associatedData.data(),
                                                     static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    Bytes out(cipherLength);
    int written = 0;
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(ctx_.get(), out.data(), &length, sealed.data(), static_cast<int>(cipherLength)) != 1) {
            wipe(out);
            return std::nullopt;
        }
        written = length;
    }
    // The tag is only read by OpenSSL; the API takes a non-const pointer.
    std::array<std::uint8_t, kChaChaTagSize> tag{};
    std::copy(sealed.end() - kChaChaTagSize, sealed.end(), tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kChaChaTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx_.get(), out.data() + written, &length) != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

}  // namespace veltrin::crypto
