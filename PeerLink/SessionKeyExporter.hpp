#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>

#include "PeerLink/PeerRole.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/ChaChaCipher.hpp"

namespace veltrin {

// What the caller binds into every motion envelope besides the session: the
// datagram's format version and kind, and its header bytes.
struct MotionAuthenticationContext {
    std::uint8_t version = 0;
    Bytes authorityContext;
    std::uint8_t kind = 0;

    bool operator==(const MotionAuthenticationContext&) const = default;
};

namespace sessionkeyexporter {
struct InvalidPreSharedKeyLength {
    std::ptrdiff_t length;
    bool operator==(const InvalidPreSharedKeyLength&) const = default;
};
struct InvalidSessionIDLength {
    std::ptrdiff_t length;
    bool operator==(const InvalidSessionIDLength&) const = default;
};
struct InvalidTranscriptHashLength {
    std::ptrdiff_t length;
    bool operator==(const InvalidTranscriptHashLength&) const = default;
};
struct AuthorityContextTooLarge {
    std::ptrdiff_t length;
    bool operator==(const AuthorityContextTooLarge&) const = default;
};
struct PayloadTooLarge {
    std::ptrdiff_t length;
    bool operator==(const PayloadTooLarge&) const = default;
};
struct BadFrame {
    bool operator==(const BadFrame&) const = default;
};
struct ReplayDetected {
    bool operator==(const ReplayDetected&) const = default;
};
struct AuthenticationFailed {
    bool operator==(const AuthenticationFailed&) const = default;
};
struct SequenceOverflow {
    bool operator==(const SequenceOverflow&) const = default;
};
}  // namespace sessionkeyexporter

// The exporter's failures; the length-carrying cases hold the length found.
using SessionKeyExporterError =
    std::variant<sessionkeyexporter::InvalidPreSharedKeyLength, sessionkeyexporter::InvalidSessionIDLength,
                 sessionkeyexporter::InvalidTranscriptHashLength, sessionkeyexporter::AuthorityContextTooLarge,
                 sessionkeyexporter::PayloadTooLarge, sessionkeyexporter::BadFrame,
                 sessionkeyexporter::ReplayDetected, sessionkeyexporter::AuthenticationFailed,
                 sessionkeyexporter::SequenceOverflow>;

// The case name.
std::string_view description(const SessionKeyExporterError& error);

// The motion lane's keys and replay protection for one link session. Keys are
// derived from the pre-shared key, the session identifier and the transcript
// hash, independent of the record layer's. Envelopes are the 8-byte sequence
// number, the ChaCha20-Poly1305 ciphertext and the 16-byte tag; the receiver
// accepts only numbers above the highest it has opened. Shared between the
// lane's send and receive paths: every seal and open runs under one lock.
class SessionKeyExporter {
public:
    static constexpr std::size_t maximumPayloadBytes = 1146;
    static constexpr std::size_t minimumEnvelopeBytes = 24;
    static constexpr std::size_t maximumEnvelopeBytes = maximumPayloadBytes + minimumEnvelopeBytes;

    // Refuses a pre-shared key, session identifier or transcript hash that is
    // not 32 bytes, checked in that order.
    static std::expected<std::shared_ptr<SessionKeyExporter>, SessionKeyExporterError> make(
        ByteView psk, ByteView sessionID, ByteView transcriptHash, PeerRole localRole,
        std::uint64_t initialSendSequence, std::uint64_t initialReceiveWatermark);

    SessionKeyExporter(const SessionKeyExporter&) = delete;
    SessionKeyExporter& operator=(const SessionKeyExporter&) = delete;

    std::expected<Bytes, SessionKeyExporterError> sealMotion(ByteView payload,
                                                             const MotionAuthenticationContext& context);
    std::expected<Bytes, SessionKeyExporterError> openMotion(ByteView envelope,
                                                             const MotionAuthenticationContext& context);

    // The associated data of an envelope: the motion label, the version, the
    // session identifier, the context's length and bytes, the sequence bytes
    // and the kind.
    std::expected<Bytes, SessionKeyExporterError> authenticatedData(const MotionAuthenticationContext& context,
                                                                    ByteView sequenceData) const;

    const Bytes& sessionID() const { return sessionID_; }
    std::uint64_t sendSequence() const;
    std::uint64_t receiveWatermark() const;

private:
    SessionKeyExporter(Bytes sessionID, SymmetricKey sendKey, SymmetricKey receiveKey, std::uint64_t sendSequence,
                       std::uint64_t receiveWatermark);

    const Bytes sessionID_;
    mutable std::mutex sequenceLock_;
    crypto::ChaChaCipher sealer_;   // guarded by sequenceLock_
    crypto::ChaChaCipher opener_;   // guarded by sequenceLock_
    std::uint64_t sendSequence_;
    std::uint64_t receiveWatermark_;
};

}  // namespace veltrin
