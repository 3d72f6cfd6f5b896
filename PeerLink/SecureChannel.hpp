#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "Toolkit/Bytes.hpp"
#include "Toolkit/ChaChaCipher.hpp"

namespace veltrin {

// Failures of the sealed-record channel.
enum class LinkError : std::uint8_t {
    replayDetected,
    badFrame,
    authenticationFailed,
    sequenceOverflow,
};

std::string_view description(LinkError error);

// The record layer of an authenticated link: ChaCha20-Poly1305 with one key
// per direction. A record is the 8-byte big-endian sequence number, the
// ciphertext and the 16-byte tag; the nonce is 4 zero bytes and the sequence
// bytes, which are also the associated data. Sequence numbers start at 1 in
// each direction and must strictly increase on receipt (gaps are accepted).
// A value type: sealing and opening move its counters. Each direction keeps
// one cipher context for the life of the link; keys are wiped on drop.
class SecureChannel {
public:
    static constexpr std::size_t overhead = 24;  // sequence number and tag

    // Derives both direction keys with HKDF-SHA256 (salt: the session
    // identifier). The counters start at the given values (0 for a new link).
    SecureChannel(ByteView psk, ByteView sessionID, bool isHost, std::uint64_t initialSendSeq = 0,
                  std::uint64_t initialLastRecvSeq = 0);

    // The next record; refuses with sequenceOverflow once the counter is spent.
    std::expected<Bytes, LinkError> seal(ByteView plaintext);
    // The plaintext of a record; a failure leaves the channel unchanged.
    std::expected<Bytes, LinkError> open(ByteView record);

    std::uint64_t sendSeq() const { return sendSeq_; }
    std::uint64_t lastRecvSeq() const { return lastRecvSeq_; }

private:
    crypto::ChaChaCipher sealer_;
    crypto::ChaChaCipher opener_;
    std::uint64_t sendSeq_ = 0;
    std::uint64_t lastRecvSeq_ = 0;
};

}  // namespace veltrin
