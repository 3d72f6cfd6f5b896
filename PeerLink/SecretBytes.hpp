#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Toolkit/Bytes.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin {

// A 256-bit symmetric key, overwritten when it is dropped. Copies are
// independent and each wipes itself.
class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    SymmetricKey() = default;
    // Takes the first 32 bytes; the caller passes exactly 32.
    explicit SymmetricKey(ByteView bytes) {
        for (std::size_t i = 0; i < size && i < bytes.size(); ++i) bytes_[i] = bytes[i];
    }
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey() { crypto::wipe(bytes_); }

    ByteView view() const { return bytes_; }

private:
    std::array<std::uint8_t, size> bytes_{};
};

// Secret bytes of any length (a pre-shared key as handed over by a credential
// provider), overwritten when dropped.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            crypto::wipe(bytes_);
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            crypto::wipe(bytes_);
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { crypto::wipe(bytes_); }

    ByteView view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

}  // namespace veltrin
