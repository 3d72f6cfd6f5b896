#include "PeerLink/SessionKeyExporter.hpp"

#include <array>
#include <limits>
#include <new>

#include "PeerLink/LinkLabels.hpp"
#include "PeerLink/SealingKeys.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin {

namespace {

namespace E = sessionkeyexporter;

constexpr std::size_t kSecretSize = 32;

std::ptrdiff_t signedLength(std::size_t length) { return static_cast<std::ptrdiff_t>(length); }

}  // namespace

std::string_view description(const SessionKeyExporterError& error) {
    struct Name {
        std::string_view operator()(const E::InvalidPreSharedKeyLength&) const { return "invalidPreSharedKeyLength"; }
        std::string_view operator()(const E::InvalidSessionIDLength&) const { return "invalidSessionIDLength"; }
        std::string_view operator()(const E::InvalidTranscriptHashLength&) const {
            return "invalidTranscriptHashLength";
        }
        std::string_view operator()(const E::AuthorityContextTooLarge&) const { return "authorityContextTooLarge"; }
        std::string_view operator()(const E::PayloadTooLarge&) const { return "payloadTooLarge"; }
        std::string_view operator()(const E::BadFrame&) const { return "badFrame"; }
        std::string_view operator()(const E::ReplayDetected&) const { return "replayDetected"; }
        std::string_view operator()(const E::AuthenticationFailed&) const { return "authenticationFailed"; }
        std::string_view operator()(const E::SequenceOverflow&) const { return "sequenceOverflow"; }
    };
    return std::visit(Name{}, error);
}

std::expected<std::shared_ptr<SessionKeyExporter>, SessionKeyExporterError> SessionKeyExporter::make(
    ByteView psk, ByteView sessionID, ByteView transcriptHash, PeerRole localRole, std::uint64_t initialSendSequence,
    std::uint64_t initialReceiveWatermark) {
    if (psk.size() != kSecretSize) return std::unexpected(E::InvalidPreSharedKeyLength{signedLength(psk.size())});
    if (sessionID.size() != kSecretSize) {
        return std::unexpected(E::InvalidSessionIDLength{signedLength(sessionID.size())});
    }
    if (transcriptHash.size() != kSecretSize) {
        return std::unexpected(E::InvalidTranscriptHashLength{signedLength(transcriptHash.size())});
    }

    ByteWriter exporterInfo(linklabels::motionExporter.size() + transcriptHash.size());
    exporterInfo.raw(linklabels::motionExporter);
    exporterInfo.raw(transcriptHash);
    SymmetricKey exporterSecret = deriveSymmetricKey(psk, sessionID, exporterInfo.bytes());
    SymmetricKey hostToSatellite =
        deriveSymmetricKey(exporterSecret.view(), transcriptHash, linklabels::bytes(linklabels::motionHostToSatellite));
    SymmetricKey satelliteToHost =
        deriveSymmetricKey(exporterSecret.view(), transcriptHash, linklabels::bytes(linklabels::motionSatelliteToHost));

    const bool isHost = localRole == PeerRole::host;
    return std::shared_ptr<SessionKeyExporter>(new SessionKeyExporter(
        Bytes(sessionID.begin(), sessionID.end()), isHost ? hostToSatellite : satelliteToHost,
        isHost ? satelliteToHost : hostToSatellite, initialSendSequence, initialReceiveWatermark));
}

SessionKeyExporter::SessionKeyExporter(Bytes sessionID, SymmetricKey sendKey, SymmetricKey receiveKey,
                                       std::uint64_t sendSequence, std::uint64_t receiveWatermark)
    : sessionID_(std::move(sessionID)),
      sealer_(sendKey.view(), crypto::ChaChaCipher::Direction::seal),
      opener_(receiveKey.view(), crypto::ChaChaCipher::Direction::open),
      sendSequence_(sendSequence),
      receiveWatermark_(receiveWatermark) {}

std::expected<Bytes, SessionKeyExporterError> SessionKeyExporter::authenticatedData(
    const MotionAuthenticationContext& context, ByteView sequenceData) const {
    const std::size_t length = context.authorityContext.size();
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(E::AuthorityContextTooLarge{signedLength(length)});
    }
    ByteWriter aad(linklabels::motionAssociatedData.size() + 1 + sessionID_.size() + 4 + length +
                   sequenceData.size() + 1);
    aad.raw(linklabels::motionAssociatedData);
    aad.u8(context.version);
    aad.raw(sessionID_);
    aad.u32(static_cast<std::uint32_t>(length));
    aad.raw(context.authorityContext);
    aad.raw(sequenceData);
    aad.u8(context.kind);
    return std::move(aad).take();
}

std::expected<Bytes, SessionKeyExporterError> SessionKeyExporter::sealMotion(
    ByteView payload, const MotionAuthenticationContext& context) {
    std::lock_guard lock(sequenceLock_);
    if (payload.size() > maximumPayloadBytes) return std::unexpected(E::PayloadTooLarge{signedLength(payload.size())});
    if (sendSequence_ == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(E::SequenceOverflow{});
    const std::uint64_t sequence = sendSequence_ + 1;
    ByteWriter envelope(payload.size() + minimumEnvelopeBytes);
    envelope.u64(sequence);
    const Bytes sequenceBytes = envelope.bytes();
    auto aad = authenticatedData(context, sequenceBytes);
    if (!aad) return std::unexpected(aad.error());
    auto nonce = sequenceNonce(sequenceBytes);
    // The number is used up from here on, whatever the cipher does.
    sendSequence_ = sequence;
    auto sealed = sealer_.seal(nonce, payload, *aad);
    if (!sealed) return std::unexpected(E::AuthenticationFailed{});
    envelope.raw(*sealed);
    return std::move(envelope).take();
}

std::expected<Bytes, SessionKeyExporterError> SessionKeyExporter::openMotion(
    ByteView envelope, const MotionAuthenticationContext& context) {
    std::lock_guard lock(sequenceLock_);
    if (envelope.size() < minimumEnvelopeBytes || envelope.size() > maximumEnvelopeBytes) {
        return std::unexpected(E::BadFrame{});
    }
    ByteView sequenceBytes = envelope.first(8);
    const std::uint64_t sequence = *ByteReader(sequenceBytes).u64();
    if (sequence <= receiveWatermark_) return std::unexpected(E::ReplayDetected{});
    auto aad = authenticatedData(context, sequenceBytes);
    if (!aad) return std::unexpected(aad.error());
    auto nonce = sequenceNonce(sequenceBytes);
    auto plaintext = opener_.open(nonce, envelope.subspan(8), *aad);
    if (!plaintext) return std::unexpected(E::AuthenticationFailed{});
    receiveWatermark_ = sequence;
    return std::move(*plaintext);
}

std::uint64_t SessionKeyExporter::sendSequence() const {
    std::lock_guard lock(sequenceLock_);
    return sendSequence_;
}

std::uint64_t SessionKeyExporter::receiveWatermark() const {
    std::lock_guard lock(sequenceLock_);
    return receiveWatermark_;
}

}  // namespace veltrin
