#include <gtest/gtest.h>

#include "PeerLink/MotionDatagramCodec.hpp"

namespace veltrin {
namespace {

namespace E = sessionkeyexporter;
using CodecError = MotionDatagramCodecError;
using Kind = MotionDatagramKind;

std::shared_ptr<SessionKeyExporter> makeExporter(PeerRole role, std::uint8_t sessionByte = 0x32) {
    return SessionKeyExporter::make(Bytes(32, 0x31), Bytes(32, sessionByte), Bytes(32, 0x33), role, 0, 0).value();
}

// The host's sending codec and the satellite's receiving one, over one session.
struct Lane {
    std::shared_ptr<MotionDatagramCodec> host = MotionDatagramCodec::forExporter(makeExporter(PeerRole::host));
    std::shared_ptr<MotionDatagramCodec> satellite =
        MotionDatagramCodec::forExporter(makeExporter(PeerRole::satellite));
};

Bytes payloadOf(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// A raw datagram of `total` bytes with the given header fields (envelope bytes zero).
Bytes rawDatagram(std::size_t total, std::uint8_t version, std::uint8_t kind, std::uint64_t offer,
                  std::uint64_t epoch, std::uint64_t generation, std::uint32_t declared) {
    ByteWriter w;
    w.u8(version);
    w.u8(kind);
    w.u64(offer);
    w.u64(epoch);
    w.u64(generation);
    w.u32(declared);
    Bytes out = std::move(w).take();
    out.resize(total, 0);
    return out;
}

MotionDatagramFailure codecFailure(CodecError e) { return MotionDatagramFailure(e); }
MotionDatagramFailure envelopeFailure(SessionKeyExporterError e) { return MotionDatagramFailure(e); }

TEST(MotionDatagramCodec, EveryKindRoundTripsWithItsHeader) {
    Lane lane;
    struct Case {
        Kind kind;
        std::uint64_t epoch, generation;
        std::size_t payload;
    };
    const Case cases[] = {
        {Kind::routeHello, 0, 0, 0}, {Kind::credit, 0, 0, 8},      {Kind::probe, 0, 0, 16},
        {Kind::probeAck, 0, 0, 16},  {Kind::motionData, 3, 9, 100}, {Kind::motionData, 1, 1, 1146},
    };
    for (const Case& c : cases) {
        const Bytes payload = payloadOf(c.payload);
        auto datagram = lane.host->seal(c.kind, 42, c.epoch, c.generation, payload);
        ASSERT_TRUE(datagram) << static_cast<int>(c.kind);
        EXPECT_EQ(datagram->size(), 54 + c.payload);
        EXPECT_EQ((*datagram)[1], static_cast<std::uint8_t>(c.kind));
        auto opened = lane.satellite->open(*datagram);
        ASSERT_TRUE(opened) << static_cast<int>(c.kind);
        EXPECT_EQ(opened->payload, payload);
        EXPECT_EQ(opened->header, (MotionDatagramHeader{1, c.kind, 42, c.epoch, c.generation,
                                                        static_cast<std::uint32_t>(c.payload)}));
    }
    EXPECT_EQ(lane.host->seal(Kind::routeHello, 1, 0, 0, {})->size(), 54u);
    EXPECT_EQ(lane.host->seal(Kind::motionData, 1, 1, 1, payloadOf(1146))->size(), 1200u);
}

TEST(MotionDatagramCodec, SealRefusesBadHeadersInOrder) {
    Lane lane;
    struct Case {
        const char* name;
        Kind kind;
        std::uint64_t offer, epoch, generation;
        std::size_t payload;
        CodecError error;
    };
    const Case cases[] = {
        {"size before offer", Kind::credit, 0, 0, 0, 1147, CodecError::plaintextTooLarge(1147)},
        {"zero offer", Kind::credit, 0, 5, 0, 8, CodecError::zeroOfferSequence()},
        {"liveness with epoch", Kind::credit, 1, 5, 0, 8, CodecError::livenessHasAuthorityFence(5, 0)},
        {"liveness with generation", Kind::routeHello, 1, 0, 2, 0, CodecError::livenessHasAuthorityFence(0, 2)},
        {"motion without generation", Kind::motionData, 1, 7, 0, 8,
         CodecError::motionDataMissingAuthorityFence(7, 0)},
        {"motion without epoch", Kind::motionData, 1, 0, 7, 8, CodecError::motionDataMissingAuthorityFence(0, 7)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lane.host->seal(c.kind, c.offer, c.epoch, c.generation, payloadOf(c.payload)),
                  std::unexpected(codecFailure(c.error)))
            << c.name;
    }
    // Refused seals use up no envelope sequence: the next datagram still opens as number 1.
    auto first = lane.host->seal(Kind::routeHello, 1, 0, 0, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(ByteReader(ByteView(*first).subspan(30)).u64(), 1u);
}

TEST(MotionDatagramCodec, OpenRefusesBadDatagramsBeforeTheEnvelope) {
    Lane lane;
    struct Case {
        const char* name;
        Bytes datagram;
        CodecError error;
    };
    const Case cases[] = {
        {"53 bytes", Bytes(53, 0xFF), CodecError::datagramTooSmall(53)},
        {"1201 bytes", Bytes(1201, 0xFF), CodecError::datagramTooLarge(1201)},
        {"version 2", rawDatagram(54, 2, 1, 1, 0, 0, 0), CodecError::unsupportedVersion(2)},
        {"kind 0", rawDatagram(54, 1, 0, 1, 0, 0, 0), CodecError::unknownKind(0)},
        {"kind 6", rawDatagram(54, 1, 6, 1, 0, 0, 0), CodecError::unknownKind(6)},
        {"zero offer", rawDatagram(54, 1, 1, 0, 0, 0, 0), CodecError::zeroOfferSequence()},
        {"liveness fence", rawDatagram(62, 1, 2, 1, 4, 0, 8), CodecError::livenessHasAuthorityFence(4, 0)},
        {"motion no fence", rawDatagram(62, 1, 5, 1, 0, 0, 8), CodecError::motionDataMissingAuthorityFence(0, 0)},
        {"declared too large", rawDatagram(1200, 1, 5, 1, 1, 1, 1147), CodecError::plaintextTooLarge(1147)},
        {"declared huge", rawDatagram(1200, 1, 5, 1, 1, 1, 0xFFFFFFFF), CodecError::plaintextTooLarge(0xFFFFFFFF)},
        {"inconsistent", rawDatagram(60, 1, 2, 1, 0, 0, 10), CodecError::inconsistentLength(10, 6)},
        {"shorter than declared", rawDatagram(54, 1, 2, 1, 0, 0, 8), CodecError::inconsistentLength(8, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lane.satellite->open(c.datagram), std::unexpected(codecFailure(c.error))) << c.name;
    }
}

TEST(MotionDatagramCodec, AnyChangedByteFailsAndLeavesTheReceiverUntouched) {
    Lane lane;
    auto datagram = lane.host->seal(Kind::motionData, 77, 3, 4, payloadOf(40));
    ASSERT_TRUE(datagram);
    for (std::size_t i = 0; i < datagram->size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80}) {
            Bytes tampered = *datagram;
            tampered[i] ^= flip;
            EXPECT_FALSE(lane.satellite->open(tampered)) << "byte " << i;
        }
    }
    // None of that moved the receive watermark: the genuine datagram still opens.
    EXPECT_TRUE(lane.satellite->open(*datagram));

    // A valid envelope moved under another header of the same length fails to authenticate.
    auto a = lane.host->seal(Kind::probe, 5, 0, 0, payloadOf(16));
    auto b = lane.host->seal(Kind::probeAck, 6, 0, 0, payloadOf(16));
    ASSERT_TRUE(a && b);
    Bytes swapped(b->begin(), b->begin() + 30);
    swapped.insert(swapped.end(), a->begin() + 30, a->end());
    EXPECT_EQ(lane.satellite->open(swapped), std::unexpected(envelopeFailure(E::AuthenticationFailed{})));
    EXPECT_TRUE(lane.satellite->open(*a));
}

TEST(MotionDatagramCodec, ReplaysAndLateDatagramsAreRefused) {
    Lane lane;
    auto first = lane.host->seal(Kind::credit, 1, 0, 0, payloadOf(8));
    auto second = lane.host->seal(Kind::credit, 1, 0, 0, payloadOf(8));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(lane.satellite->open(*second));
    EXPECT_EQ(lane.satellite->open(*first), std::unexpected(envelopeFailure(E::ReplayDetected{})));
    EXPECT_EQ(lane.satellite->open(*second), std::unexpected(envelopeFailure(E::ReplayDetected{})));

    // Another session's keys open nothing.
    auto stranger = MotionDatagramCodec::forExporter(makeExporter(PeerRole::satellite, 0x44));
    auto third = lane.host->seal(Kind::credit, 1, 0, 0, payloadOf(8));
    EXPECT_EQ(stranger->open(*third), std::unexpected(envelopeFailure(E::AuthenticationFailed{})));
}

TEST(MotionDatagramCodec, EnvelopeOperationsAreBoundToTheHeader) {
    MotionAuthenticationContext seen;
    auto echo = [&seen](ByteView bytes, const MotionAuthenticationContext& context)
        -> std::expected<Bytes, SessionKeyExporterError> {
        seen = context;
        Bytes out(8, 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
        out.resize(out.size() + 16, 0);
        return out;
    };
    MotionDatagramCodec codec(echo, [](ByteView envelope, const MotionAuthenticationContext&)
                                        -> std::expected<Bytes, SessionKeyExporterError> {
        return Bytes(envelope.begin() + 8, envelope.end() - 16);
    });
    auto datagram = codec.seal(Kind::motionData, 0x0102, 3, 4, payloadOf(5));
    ASSERT_TRUE(datagram);
    EXPECT_EQ(seen.version, 1);
    EXPECT_EQ(seen.kind, 5);
    EXPECT_EQ(seen.authorityContext, Bytes(datagram->begin() + 2, datagram->begin() + 30));
    EXPECT_EQ(seen.authorityContext.size(), 28u);

    // Envelope failures pass through unchanged, and an envelope that would
    // overflow the datagram limit is refused.
    MotionDatagramCodec failing(
        [](ByteView, const MotionAuthenticationContext&) -> std::expected<Bytes, SessionKeyExporterError> {
            return std::unexpected(E::SequenceOverflow{});
        },
        {});
    EXPECT_EQ(failing.seal(Kind::routeHello, 1, 0, 0, {}), std::unexpected(envelopeFailure(E::SequenceOverflow{})));
    MotionDatagramCodec bloated(
        [](ByteView, const MotionAuthenticationContext&) -> std::expected<Bytes, SessionKeyExporterError> {
            return Bytes(1171, 0);
        },
        {});
    EXPECT_EQ(bloated.seal(Kind::routeHello, 1, 0, 0, {}),
              std::unexpected(codecFailure(CodecError::datagramTooLarge(1201))));
    EXPECT_EQ(description(codecFailure(CodecError::inconsistentLength(1, 2))), "inconsistentLength");
}

}  // namespace
}  // namespace veltrin
