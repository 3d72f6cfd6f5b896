#include "PeerLink/SecureChannel.hpp"

#include <limits>
#include <new>

#include "PeerLink/LinkLabels.hpp"
#include "PeerLink/SealingKeys.hpp"

namespace veltrin {

namespace {

SymmetricKey deriveKey(ByteView psk, ByteView salt, std::string_view label) {
    return deriveSymmetricKey(psk, salt, linklabels::bytes(label));
}

}  // namespace

std::string_view description(LinkError error) {
    switch (error) {
        case LinkError::replayDetected: return "replayDetected";
        case LinkError::badFrame: return "badFrame";
        case LinkError::authenticationFailed: return "authenticationFailed";
        case LinkError::sequenceOverflow: return "sequenceOverflow";
    }
    return "badFrame";
}

SecureChannel::SecureChannel(ByteView psk, ByteView sessionID, bool isHost, std::uint64_t initialSendSeq,
                             std::uint64_t initialLastRecvSeq)
    : sealer_(deriveKey(psk, sessionID,
                        isHost ? linklabels::channelHostToSatellite : linklabels::channelSatelliteToHost)
                  .view(),
              crypto::ChaChaCipher::Direction::seal),
      opener_(deriveKey(psk, sessionID,
                        isHost ? linklabels::channelSatelliteToHost : linklabels::channelHostToSatellite)
                  .view(),
              crypto::ChaChaCipher::Direction::open),
      sendSeq_(initialSendSeq),
      lastRecvSeq_(initialLastRecvSeq) {}

std::expected<Bytes, LinkError> SecureChannel::seal(ByteView plaintext) {
    if (sendSeq_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(LinkError::sequenceOverflow);
    const std::uint64_t sequence = sendSeq_ + 1;
    ByteWriter record(plaintext.size() + overhead);
    record.u64(sequence);
    const Bytes sequenceBytes = record.bytes();
    auto nonce = sequenceNonce(sequenceBytes);
    // The number is used up from here on, whatever the cipher does.
    sendSeq_ = sequence;
    auto sealed = sealer_.seal(nonce, plaintext, sequenceBytes);
    if (!sealed) return std::unexpected(LinkError::authenticationFailed);
    record.raw(*sealed);
    return std::move(record).take();
}

std::expected<Bytes, LinkError> SecureChannel::open(ByteView record) {
    if (record.size() < overhead) return std::unexpected(LinkError::badFrame);
    ByteView sequenceBytes = record.first(8);
    std::uint64_t sequence = *ByteReader(sequenceBytes).u64();
    if (sequence <= lastRecvSeq_) return std::unexpected(LinkError::replayDetected);
    auto nonce = sequenceNonce(sequenceBytes);
    auto plaintext = opener_.open(nonce, record.subspan(8), sequenceBytes);
    if (!plaintext) return std::unexpected(LinkError::authenticationFailed);
    lastRecvSeq_ = sequence;
    return std::move(*plaintext);
}

}  // namespace veltrin
