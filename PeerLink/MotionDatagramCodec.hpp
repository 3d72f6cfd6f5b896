#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "PeerLink/SessionKeyExporter.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// What a motion-lane datagram carries; the wire value is the raw value.
enum class MotionDatagramKind : std::uint8_t {
    routeHello = 1,  // host: empty
    credit = 2,      // satellite: credit sequence
    probe = 3,       // host: probe sequence, credit sequence
    probeAck = 4,    // satellite: probe sequence, credit sequence
    motionData = 5,  // host: credit sequence, then one lease-coded motion snapshot
};

inline constexpr std::array<MotionDatagramKind, 5> allMotionDatagramKinds{
    MotionDatagramKind::routeHello, MotionDatagramKind::credit, MotionDatagramKind::probe,
    MotionDatagramKind::probeAck, MotionDatagramKind::motionData,
};

template <>
std::optional<MotionDatagramKind> enumFromRaw<MotionDatagramKind>(std::uint8_t raw);

// The 30-byte plain header in front of every motion envelope.
struct MotionDatagramHeader {
    std::uint8_t version = 1;
    MotionDatagramKind kind = MotionDatagramKind::routeHello;
    std::uint64_t offerSequence = 0;    // never 0
    std::uint64_t epoch = 0;            // 0 unless motionData
    std::uint64_t leaseGeneration = 0;  // 0 unless motionData
    std::uint32_t plaintextLength = 0;  // at most 1146

    bool operator==(const MotionDatagramHeader&) const = default;
};

struct DecodedMotionDatagram {
    MotionDatagramHeader header;
    Bytes payload;

    bool operator==(const DecodedMotionDatagram&) const = default;
};

// The codec's own refusals. description() is the case name.
class MotionDatagramCodecError {
public:
    struct DatagramTooSmall { std::int64_t count; bool operator==(const DatagramTooSmall&) const = default; };
    struct DatagramTooLarge { std::int64_t count; bool operator==(const DatagramTooLarge&) const = default; };
    struct UnsupportedVersion { std::uint8_t byte; bool operator==(const UnsupportedVersion&) const = default; };
    struct UnknownKind { std::uint8_t byte; bool operator==(const UnknownKind&) const = default; };
    struct LivenessHasAuthorityFence {
        std::uint64_t epoch;
        std::uint64_t generation;
        bool operator==(const LivenessHasAuthorityFence&) const = default;
    };
    struct MotionDataMissingAuthorityFence {
        std::uint64_t epoch;
        std::uint64_t generation;
        bool operator==(const MotionDataMissingAuthorityFence&) const = default;
    };
    struct PlaintextTooLarge { std::int64_t count; bool operator==(const PlaintextTooLarge&) const = default; };
    struct InconsistentLength {
        std::int64_t declared;
        std::int64_t actual;
        bool operator==(const InconsistentLength&) const = default;
    };
    struct ZeroOfferSequence { bool operator==(const ZeroOfferSequence&) const = default; };

    using Value = std::variant<DatagramTooSmall, DatagramTooLarge, UnsupportedVersion, UnknownKind,
                               LivenessHasAuthorityFence, MotionDataMissingAuthorityFence, PlaintextTooLarge,
                               InconsistentLength, ZeroOfferSequence>;

    Value value;

    static MotionDatagramCodecError datagramTooSmall(std::int64_t count) { return {DatagramTooSmall{count}}; }
    static MotionDatagramCodecError datagramTooLarge(std::int64_t count) { return {DatagramTooLarge{count}}; }
    static MotionDatagramCodecError unsupportedVersion(std::uint8_t byte) { return {UnsupportedVersion{byte}}; }
    static MotionDatagramCodecError unknownKind(std::uint8_t byte) { return {UnknownKind{byte}}; }
    static MotionDatagramCodecError livenessHasAuthorityFence(std::uint64_t epoch, std::uint64_t generation) {
        return {LivenessHasAuthorityFence{epoch, generation}};
    }
    static MotionDatagramCodecError motionDataMissingAuthorityFence(std::uint64_t epoch, std::uint64_t generation) {
        return {MotionDataMissingAuthorityFence{epoch, generation}};
    }
    static MotionDatagramCodecError plaintextTooLarge(std::int64_t count) { return {PlaintextTooLarge{count}}; }
    static MotionDatagramCodecError inconsistentLength(std::int64_t declared, std::int64_t actual) {
        return {InconsistentLength{declared, actual}};
    }
    static MotionDatagramCodecError zeroOfferSequence() { return {ZeroOfferSequence{}}; }

    std::string_view description() const;

    bool operator==(const MotionDatagramCodecError&) const = default;
};

// Either the codec's refusal or the envelope operation's failure, unchanged.
using MotionDatagramFailure = std::variant<MotionDatagramCodecError, SessionKeyExporterError>;

std::string_view description(const MotionDatagramFailure& failure);

// Builds and takes apart motion-lane datagrams: a 30-byte plain header, then
// an envelope sealed by the session's motion keys with the header's bytes
// authenticated alongside. Every size, version, kind and fence rule is checked
// before an envelope is opened. Keeps no state; the envelope operations
// (normally the session exporter's) own the sequence numbers.
class MotionDatagramCodec {
public:
    using EnvelopeOperation =
        std::function<std::expected<Bytes, SessionKeyExporterError>(ByteView, const MotionAuthenticationContext&)>;

    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t headerBytes = 30;
    static constexpr std::size_t envelopeOverheadBytes = 24;
    static constexpr std::size_t minimumDatagramBytes = headerBytes + envelopeOverheadBytes;  // 54
    static constexpr std::size_t maximumDatagramBytes = 1200;
    static constexpr std::size_t maximumPlaintextBytes = maximumDatagramBytes - minimumDatagramBytes;  // 1146

    MotionDatagramCodec(EnvelopeOperation sealEnvelope, EnvelopeOperation openEnvelope);
    // A codec whose envelopes are the exporter's sealMotion and openMotion.
    static std::shared_ptr<MotionDatagramCodec> forExporter(std::shared_ptr<SessionKeyExporter> exporter);

    MotionDatagramCodec(const MotionDatagramCodec&) = delete;
    MotionDatagramCodec& operator=(const MotionDatagramCodec&) = delete;

    // Epoch and generation are 0 for every kind but motionData.
    std::expected<Bytes, MotionDatagramFailure> seal(MotionDatagramKind kind, std::uint64_t offerSequence,
                                                     std::uint64_t epoch, std::uint64_t leaseGeneration,
                                                     ByteView payload) const;
    std::expected<DecodedMotionDatagram, MotionDatagramFailure> open(ByteView datagram) const;

    // What the envelope authenticates: the header's version and kind, and the
    // 28 encoded header bytes after them.
    static MotionAuthenticationContext authenticationContext(const MotionDatagramHeader& header,
                                                             ByteView encodedHeader);

private:
    EnvelopeOperation sealEnvelope_;
    EnvelopeOperation openEnvelope_;
};

}  // namespace veltrin
