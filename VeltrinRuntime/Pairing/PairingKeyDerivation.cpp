#include "VeltrinRuntime/Pairing/PairingKeyDerivation.hpp"

#include <cstdlib>

#include "Toolkit/Crypto.hpp"

namespace veltrin {

std::string_view description(PairingKeyDerivationError error) {
    switch (error) {
        case PairingKeyDerivationError::invalidBootstrapSecret: return "invalidBootstrapSecret";
        case PairingKeyDerivationError::invalidTranscriptHash: return "invalidTranscriptHash";
    }
    return "invalidBootstrapSecret";
}

std::expected<Bytes, PairingKeyDerivationError> PairingKeyDerivation::persistentPSK(ByteView bootstrapSecret,
                                                                                     ByteView transcriptHash) {
    if (bootstrapSecret.size() != inputByteCount) return std::unexpected(PairingKeyDerivationError::invalidBootstrapSecret);
    if (transcriptHash.size() != inputByteCount) return std::unexpected(PairingKeyDerivationError::invalidTranscriptHash);
    auto key = crypto::hkdfSha256(bootstrapSecret, transcriptHash, asBytes(info), outputByteCount);
    // HKDF cannot fail for 32 bytes of output; an empty result would be a broken library.
    if (!key || key->size() != outputByteCount) std::abort();
    return std::move(*key);
}

std::expected<Bytes, PairingInvitationError> PairingSecureRandom::bytes(std::size_t count) {
    auto random = crypto::secureRandomBytes(count);
    if (!random) return std::unexpected(PairingInvitationError::randomGenerationFailed);
    return std::move(*random);
}

}  // namespace veltrin
