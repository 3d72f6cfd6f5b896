#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "Toolkit/Bytes.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"

namespace veltrin {

enum class PairingKeyDerivationError : std::uint8_t {
    invalidBootstrapSecret,  // the bootstrap secret is not exactly 32 bytes
    invalidTranscriptHash,   // the transcript hash is not exactly 32 bytes
};

std::string_view description(PairingKeyDerivationError error);

// The pair's lasting pre-shared key from the invitation's bootstrap secret, bound to one
// handshake by its transcript hash: HKDF-SHA256 with the hash as salt and our fixed label as info.
struct PairingKeyDerivation {
    PairingKeyDerivation() = delete;

    static constexpr std::size_t outputByteCount = 32;
    static constexpr std::size_t inputByteCount = 32;
    // A constant of the pairing protocol: changing it breaks every pairing.
    static constexpr std::string_view info = "VeltrinRovori-PSK-v2.0";
    static_assert(info.size() == 22, "the pairing label has exactly 22 characters");

    // The secret's length is checked first, then the hash's.
    static std::expected<Bytes, PairingKeyDerivationError> persistentPSK(ByteView bootstrapSecret,
                                                                          ByteView transcriptHash);
};

// The pairing's one source of fresh secrets: the operating system's secure generator.
struct PairingSecureRandom {
    PairingSecureRandom() = delete;

    static std::expected<Bytes, PairingInvitationError> bytes(std::size_t count);
};

}  // namespace veltrin
