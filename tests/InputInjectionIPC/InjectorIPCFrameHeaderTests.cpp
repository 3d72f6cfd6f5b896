#include <gtest/gtest.h>

#include "InputInjectionIPC/InjectorIPCFrameHeader.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using E = InjectorIPCCodecError;
using namespace InjectorIPCFrameHeader;

// "VTI1", version 2, the given kind, operation and request ID, and the declared payload length.
Bytes header(std::uint8_t kind, std::uint8_t operation, std::uint64_t requestID, std::uint32_t payloadLength) {
    ByteWriter out;
    out.raw("VTI1");
    out.u16(2);
    out.u8(kind);
    out.u8(operation);
    out.u64(requestID);
    out.u32(payloadLength);
    return std::move(out).take();
}

TEST(InjectorIPCFrameHeader, StatusRequestWithRequestID7IsTheDocumentedTwentyBytes) {
    const Bytes expected{'V', 'T', 'I', '1', 0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    auto encoded = encodeFrame(InjectorIPCFrameKind::request, InjectorIPCOperation::status, 7, {});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, expected);

    auto decoded = decodeFrame(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, InjectorIPCFrameKind::request);
    EXPECT_EQ(decoded->operation, InjectorIPCOperation::status);
    EXPECT_EQ(decoded->requestID, 7u);
    EXPECT_TRUE(decoded->payload.empty());
}

TEST(InjectorIPCFrameHeader, EncodingRefusesZeroRequestIDBeforeSizeAndOversizedFrames) {
    const Bytes largestPayload(65536 - 20, 0xAB);
    const Bytes oversizedPayload(65536 - 19, 0xAB);
    EXPECT_EQ(encodeFrame(InjectorIPCFrameKind::response, InjectorIPCOperation::arm, 0, oversizedPayload).error(),
              (E::zeroRequestID()));
    EXPECT_EQ(encodeFrame(InjectorIPCFrameKind::response, InjectorIPCOperation::arm, 1, oversizedPayload).error(),
              (E::frameTooLarge(65537)));
    auto largest = encodeFrame(InjectorIPCFrameKind::response, InjectorIPCOperation::arm, ~0ull, largestPayload);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 65536u);
    auto decoded = decodeFrame(*largest);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->requestID, ~0ull);
    EXPECT_EQ(decoded->kind, InjectorIPCFrameKind::response);
    EXPECT_TRUE(std::ranges::equal(decoded->payload, largestPayload));
}

// Each row breaks one check and, where possible, every check after it too, so the row pins that
// the earlier check decides.
TEST(InjectorIPCFrameHeader, DecodeChecksInOrderAndTheFirstFailureWins) {
    auto withBadMagic = [](Bytes b) { b[0] = 'X'; return b; };
    Bytes oversized(65537, 0);  // also bad magic, version, kind, operation and ID
    Bytes brokenEverything = header(0, 0, 0, 9);
    brokenEverything[0] = 'W';
    brokenEverything[5] = 1;
    struct Case {
        const char* name;
        Bytes bytes;
        InjectorIPCCodecError error;
    };
    const std::vector<Case> cases{
        {"empty", {}, E::frameTooShort(0)},
        {"19 bytes", [] { auto b = header(1, 1, 7, 0); b.pop_back(); return b; }(), E::frameTooShort(19)},
        {"65537 bytes", oversized, E::frameTooLarge(65537)},
        {"19 bytes of garbage", Bytes(19, 0xFF), E::frameTooShort(19)},
        {"magic and version wrong", brokenEverything, E::invalidMagic()},
        {"version 1, kind and more wrong", [] { auto b = header(0, 0, 0, 3); b[5] = 1; return b; }(),
         E::unsupportedVersion(1)},
        {"kind 0, operation and more wrong", header(0, 13, 0, 3), E::invalidFrameKind(0)},
        {"kind 3", header(3, 1, 1, 0), E::invalidFrameKind(3)},
        {"operation 0, ID and length wrong", header(1, 0, 0, 3), E::invalidOperation(0)},
        {"operation 13", header(2, 13, 1, 0), E::invalidOperation(13)},
        {"ID 0 and length wrong", header(2, 12, 0, 3), E::zeroRequestID()},
        {"5 declared, 4 present", [] { auto b = header(1, 2, 1, 5); b.resize(24, 0); return b; }(),
         E::invalidPayloadLength(5, 4)},
        {"length over 32 bits of room", header(1, 2, 1, 0xFFFFFFFF), E::invalidPayloadLength(0xFFFFFFFF, 0)},
        {"bad magic only", withBadMagic(header(1, 1, 1, 0)), E::invalidMagic()},
    };
    for (const auto& c : cases) {
        auto decoded = decodeFrame(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
}

TEST(InjectorIPCFrameHeader, AFrameOfExactly65536BytesPassesTheLengthTest) {
    Bytes frame = header(1, 4, 9, 65536 - 20);
    frame.resize(65536, '{');
    auto decoded = decodeFrame(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->payload.size(), 65516u);
    EXPECT_EQ(decoded->operation, InjectorIPCOperation::reliableBatch);
}

}  // namespace
}  // namespace veltrin
