#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "LeaseModel/LeaseWireCodec.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;
constexpr std::int64_t minI64 = std::numeric_limits<std::int64_t>::min();

// Builds expected wire bytes field by field, independently of the codec.
struct Wire {
    Bytes bytes;
    Wire& u8(std::uint8_t v) { bytes.push_back(v); return *this; }
    Wire& u16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Wire& u64(std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    Wire& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    Wire& fill(std::uint8_t v, std::size_t n) { bytes.insert(bytes.end(), n, v); return *this; }
    Wire& session(std::uint8_t v) { return fill(v, 32); }
    Wire& fence(std::uint8_t s, std::uint64_t e, std::uint64_t g) { return session(s).u64(e).u64(g); }
    Wire& pointer(std::uint8_t kind, std::int64_t dx, std::int64_t dy, std::uint64_t flags) {
        return u8(kind).i64(dx).i64(dy).u64(flags);
    }
    Wire& axis(std::uint8_t kind, std::int64_t i, std::int64_t f, std::int64_t p) { return u8(kind).i64(i).i64(f).i64(p); }
    Wire& append(const Wire& other) {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }
};

PointerInput pointer(std::int64_t dx, std::int64_t dy, bool accumulated, std::uint64_t flags = 0) {
    return PointerInput{must(PointerDelta::make(dx, dy, accumulated)), InputFlags{flags}};
}
ScrollAxisValues axis(std::int64_t i, std::int64_t f, std::int64_t p, bool accumulated) {
    return must(ScrollAxisValues::make(i, f, p, accumulated));
}
InputKeyCode key(std::uint16_t code) { return must(InputKeyCode::make(code)); }
MouseButtonNumber button(std::uint8_t number) { return must(MouseButtonNumber::make(number)); }

// An accumulated, continuous scroll total on two axes.
ScrollInput scrollTotal() {
    return must(ScrollInput::make({2, ScrollUnit::line, InputFlags{InputFlags::shift}, axis(-3, -196608, -30, true),
                                   axis(1, 65536, 10, true), axis(0, 0, 0, true), -4, true, ScrollPhase::changed,
                                   MomentumPhase::none, 77, std::nullopt}));
}
Wire scrollTotalWire() {
    return Wire{}.u8(2).u8(2).u64(InputFlags::shift).axis(2, -3, -196608, -30).axis(2, 1, 65536, 10).axis(2, 0, 0, 0)
        .i64(-4).u8(1).u8(2).u8(0).u64(77).u8(0);
}
// An individual scroll boundary that may begin a gesture.
ScrollInput boundaryScroll() {
    return must(ScrollInput::make({1, ScrollUnit::pixel, InputFlags{}, axis(0, 0, 0, false), axis(0, 0, 0, false),
                                   axis(0, 0, 0, false), 0, true, ScrollPhase::mayBegin, MomentumPhase::none, 78,
                                   ScrollBoundaryReason::phaseTransition}));
}
Wire boundaryScrollWire() {
    return Wire{}.u8(1).u8(1).u64(0).axis(1, 0, 0, 0).axis(1, 0, 0, 0).axis(1, 0, 0, 0).i64(0).u8(1).u8(128).u8(0)
        .u64(78).u8(1);
}

TaggedInputEvent tagged(std::uint64_t sequence, std::uint64_t version, InputEvent event) {
    return TaggedInputEvent{test::fence(0x22, 3, 4), test::reliable(sequence), InputStateVersion(version), event};
}
Wire taggedWire(std::uint64_t sequence, std::uint64_t version) {
    return Wire{}.fence(0x22, 3, 4).u64(sequence).u64(version);
}

struct Golden {
    const char* name;
    LeaseWirePayload payload;
    Bytes bytes;
    std::size_t size;
};

std::vector<Golden> goldens() {
    const auto head = [](std::uint8_t kind) { return Wire{}.u8(1).u8(kind); };
    const MotionAnchorClosure barrierClosure =
        must(MotionAnchorClosure::make(InputStateVersion(6), MotionWatermark(9), pointer(-5, 7, true, InputFlags::command),
                                       std::nullopt, true));
    const MotionAnchorClosure scrollClosure =
        must(MotionAnchorClosure::make(InputStateVersion(6), MotionWatermark(9), pointer(0, 1, true), scrollTotal(), true));
    const MotionAnchorClosure virginClosure =
        must(MotionAnchorClosure::make(InputStateVersion(6), MotionWatermark::virgin, pointer(0, 0, true), std::nullopt, true));
    const InputEvent barrierEvent = InputEvent::pointerBarrier(pointer(-5, 7, true, InputFlags::command));
    const InputEvent boundaryEvent = InputEvent::scrollBoundary(boundaryScroll());
    const Wire barrierClosureWire = Wire{}.u64(6).u64(9).pointer(2, -5, 7, InputFlags::command).u8(0).u8(1);
    const Wire scrollClosureWire = Wire{}.u64(6).u64(9).pointer(2, 0, 1, 0).u8(1).append(scrollTotalWire()).u8(1);
    const Wire virginClosureWire = Wire{}.u64(6).u64(0).pointer(2, 0, 0, 0).u8(0).u8(1);

    return {
        {"epochReady", EpochReady{test::session(0x11), test::epoch(2), test::readiness(5), test::session(0x33)},
         head(1).session(0x11).u64(2).u64(5).session(0x33).bytes, 82},
        {"renewal", must(LeaseRenewal::make(test::fence(0x11, 2, 7), LeaseOwner::satellite)),
         head(2).fence(0x11, 2, 7).u8(2).u8(0x02).u8(0xEE).bytes, 53},
        {"acknowledgement", LeaseAcknowledgement{test::fence(0x11, 2, 7)}, head(3).fence(0x11, 2, 7).bytes, 50},
        {"commit", LeaseCommit{test::fence(0x11, 2, 7)}, head(4).fence(0x11, 2, 7).bytes, 50},
        {"committed", LeaseCommitted{test::fence(0x11, 2, 7)}, head(5).fence(0x11, 2, 7).bytes, 50},
        {"revoke", RevokeLease{test::session(0x11), test::epoch(2)}, head(6).session(0x11).u64(2).bytes, 42},
        {"revoked", LeaseRevoked{test::session(0x11), test::epoch(2), CleanupResult::uncertain},
         head(7).session(0x11).u64(2).u8(2).u64(0).bytes, 51},
        {"revoked with last posted sequence",
         LeaseRevoked{test::session(0x11), test::epoch(2), CleanupResult::clean, test::reliable(0x0102030405060708)},
         head(7).session(0x11).u64(2).u8(1).u64(0x0102030405060708).bytes, 51},
        {"reliable keyDown",
         tagged(1, 1, InputEvent::keyDown({key(127), InputFlags{InputFlags::control | InputFlags::nonCoalesced}, true})),
         head(8).append(taggedWire(1, 1)).u8(1).u16(127).u64(0x40100).u8(1).bytes, 78},
        {"reliable keyUp", tagged(2, 2, InputEvent::keyUp({key(0), InputFlags{}, false})),
         head(8).append(taggedWire(2, 2)).u8(2).u16(0).u64(0).u8(0).bytes, 78},
        {"reliable flagsChanged", tagged(3, 3, InputEvent::flagsChanged({key(56), InputFlags{InputFlags::shift}, true})),
         head(8).append(taggedWire(3, 3)).u8(3).u16(56).u64(0x20000).u8(1).bytes, 78},
        {"reliable mouseButtonDown",
         tagged(4, 4, InputEvent::mouseButtonDown(must(MouseButtonInput::make(button(5), 2, InputFlags{InputFlags::alternate})))),
         head(8).append(taggedWire(4, 4)).u8(5).u8(5).u8(2).u64(0x80000).bytes, 77},
        {"reliable mouseButtonUp",
         tagged(5, 0, InputEvent::mouseButtonUp(must(MouseButtonInput::make(button(1), 1, InputFlags{})))),
         head(8).append(taggedWire(5, 0)).u8(6).u8(1).u8(1).u64(0).bytes, 77},
        {"beginEpoch", BeginEpoch{test::session(0x11), test::epoch(2), test::readiness(5)},
         head(9).session(0x11).u64(2).u64(5).bytes, 50},
        {"pointerBarrier", must(PointerBarrierOperation::make(tagged(6, 6, barrierEvent), barrierClosure)),
         head(10).append(taggedWire(6, 6)).u8(8).pointer(2, -5, 7, InputFlags::command).append(barrierClosureWire).bytes, 135},
        {"pointerBarrier with scroll total",
         must(PointerBarrierOperation::make(tagged(6, 6, InputEvent::pointerBarrier(pointer(0, 1, true))), scrollClosure)),
         head(10).append(taggedWire(6, 6)).u8(8).pointer(2, 0, 1, 0).append(scrollClosureWire).bytes, 240},
        {"scrollBoundary", must(ScrollBoundaryOperation::make(tagged(7, 7, boundaryEvent), virginClosure)),
         head(11).append(taggedWire(7, 7)).u8(9).append(boundaryScrollWire()).append(virginClosureWire).bytes, 215},
        {"scrollBoundary with scroll total", must(ScrollBoundaryOperation::make(tagged(7, 7, boundaryEvent), scrollClosure)),
         head(11).append(taggedWire(7, 7)).u8(9).append(boundaryScrollWire()).append(scrollClosureWire).bytes, 320},
        {"motionSnapshot",
         must(MotionSnapshot::make(test::fence(0x22, 3, 4), InputStateVersion(8), must(MotionSnapshotSequence::make(12)),
                                   pointer(1000000, -1000000, true), std::nullopt)),
         head(12).fence(0x22, 3, 4).u64(8).u64(12).pointer(2, 1000000, -1000000, 0).u8(0).bytes, 92},
        {"motionSnapshot with scroll total",
         must(MotionSnapshot::make(test::fence(0x22, 3, 4), InputStateVersion(8), must(MotionSnapshotSequence::make(12)),
                                   pointer(1, 2, true), scrollTotal())),
         head(12).fence(0x22, 3, 4).u64(8).u64(12).pointer(2, 1, 2, 0).u8(1).append(scrollTotalWire()).bytes, 197},
    };
}

const Golden& golden(std::string_view name) {
    static const std::vector<Golden> all = goldens();
    for (const auto& g : all) {
        if (g.name == name) return g;
    }
    throw std::logic_error("no golden message named " + std::string(name));
}

std::expected<LeaseWirePayload, LeaseWireCodecError> decode(const Bytes& bytes) { return LeaseWireCodec::decode(bytes); }
LeaseWireCodecError wire(LeaseWireError e) { return LeaseWireCodecError(e); }
LeaseWireCodecError model(InputModelError e) { return LeaseWireCodecError(e); }

TEST(LeaseWireCodec, GoldenBytesAndSizesOfEveryKind) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        const Bytes encoded = must(LeaseWireCodec::encode(g.payload));
        EXPECT_EQ(encoded, g.bytes);
        EXPECT_EQ(encoded.size(), g.size);
        EXPECT_EQ(encoded[1], LeaseWireCodec::wireKind(g.payload));
        EXPECT_EQ(must(LeaseWireCodec::decode(g.bytes)), g.payload);
    }
    // The first case travels as kind 9, and kind 9 decodes to it.
    const auto begin = must(decode(golden("beginEpoch").bytes));
    EXPECT_TRUE(std::holds_alternative<BeginEpoch>(begin));
    EXPECT_EQ(description(begin), "beginEpoch");
}

// Every truncation and every single-byte change of a valid message either decodes
// to a value that re-encodes to the same bytes or fails with a typed error.
TEST(LeaseWireCodec, MutatedMessagesDecodeToCanonicalValuesOrFail) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        for (std::size_t length = 0; length < g.bytes.size(); ++length) {
            const Bytes cut(g.bytes.begin(), g.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            auto decoded = decode(cut);
            // A revocation cut right after its cleanup byte is the earlier form of the record.
            const auto* revoked = decoded ? std::get_if<LeaseRevoked>(&*decoded) : nullptr;
            if (revoked && length == 43) {
                EXPECT_EQ(revoked->lastPosted, std::nullopt);
                continue;
            }
            EXPECT_FALSE(decoded.has_value()) << "prefix of " << length;
        }
        for (std::size_t at = 0; at < g.bytes.size(); ++at) {
            const std::uint8_t original = g.bytes[at];
            for (std::uint8_t v : {0x00, 0x01, 0x02, 0x03, 0x04, 0x7F, 0x80, 0xFF, original ^ 0x01, original ^ 0x80}) {
                Bytes changed = g.bytes;
                changed[at] = v;
                auto decoded = decode(changed);
                if (decoded) {
                    auto again = LeaseWireCodec::encode(*decoded);
                    ASSERT_TRUE(again.has_value()) << "byte " << at << " = " << int(v);
                    EXPECT_EQ(*again, changed) << "byte " << at << " = " << int(v);
                }
            }
        }
    }
}

// A build whose revocation ends at the cleanup byte (43 bytes) still speaks with this one:
// its revocation names no posted sequence.
TEST(LeaseWireCodec, ARevocationWithoutItsPostedSequenceNamesNone) {
    const auto head = [](std::uint8_t kind) { return Wire{}.u8(1).u8(kind); };
    const Bytes earlier = head(7).session(0x11).u64(2).u8(1).bytes;
    ASSERT_EQ(earlier.size(), 43u);
    EXPECT_EQ(must(decode(earlier)), LeaseWirePayload(LeaseRevoked{test::session(0x11), test::epoch(2),
                                                                   CleanupResult::clean, std::nullopt}));
    // Anything between the two forms is still cut short, and the cleanup byte is still checked.
    EXPECT_EQ(decode(head(7).session(0x11).u64(2).u8(1).u8(0).bytes).error(), wire(LeaseWireError::truncated()));
    EXPECT_EQ(decode(head(7).session(0x11).u64(2).u8(3).bytes).error(), wire(LeaseWireError::unknownEnum(3)));
}

TEST(LeaseWireCodec, FramingErrorsAndTheirPrecedence) {
    const Bytes ack = golden("acknowledgement").bytes;
    Bytes withExtra = ack;
    withExtra.push_back(0);
    Bytes huge(513, 0x02);  // a bad version too: size is checked first
    Bytes bad512(512, 0x01);  // 512 bytes fail on their content, not on size
    bad512[1] = 0x03;

    struct Case {
        const char* name;
        Bytes bytes;
        LeaseWireCodecError error;
    };
    const Case cases[] = {
        {"empty", {}, wire(LeaseWireError::emptyPayload())},
        {"513 bytes", huge, wire(LeaseWireError::payloadTooLarge(513))},
        {"512 bytes of an acknowledgement with trailing bytes", bad512, wire(LeaseWireError::trailingBytes())},
        {"version byte only", {0x01}, wire(LeaseWireError::truncated())},
        {"version 2", {0x02}, wire(LeaseWireError::unsupportedVersion(2))},
        {"version 0 with a kind", {0x00, 0x03}, wire(LeaseWireError::unsupportedVersion(0))},
        {"kind 0", {0x01, 0x00}, wire(LeaseWireError::unknownMessage(0))},
        {"kind 13", {0x01, 0x0D}, wire(LeaseWireError::unknownMessage(13))},
        {"kind without body", {0x01, 0x03}, wire(LeaseWireError::truncated())},
        {"acknowledgement plus a byte", withExtra, wire(LeaseWireError::trailingBytes())},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes).error(), c.error) << c.name;
}

TEST(LeaseWireCodec, FieldErrorsInWireOrder) {
    const auto head = [](std::uint8_t kind) { return Wire{}.u8(1).u8(kind); };
    const auto reliable = [&](const Wire& event) { return head(8).append(taggedWire(1, 1)).append(event).bytes; };
    struct Case {
        const char* name;
        Bytes bytes;
        LeaseWireCodecError error;
    };
    const Case cases[] = {
        {"renewal with ttl 749", head(2).fence(1, 1, 1).u8(2).u16(749).bytes, wire(LeaseWireError::invalidTTL(749))},
        {"renewal with ttl 751", head(2).fence(1, 1, 1).u8(2).u16(751).bytes, wire(LeaseWireError::invalidTTL(751))},
        {"renewal owner 3 before the ttl", head(2).fence(1, 1, 1).u8(3).bytes, wire(LeaseWireError::unknownEnum(3))},
        {"zero epoch, cut right after it", head(3).session(1).u64(0).bytes, model(InputModelError::zeroIdentifier())},
        {"zero generation", head(3).session(1).u64(1).u64(0).bytes, model(InputModelError::zeroIdentifier())},
        {"zero readiness sequence", head(9).session(1).u64(1).u64(0).bytes, model(InputModelError::zeroIdentifier())},
        {"cleanup 3", head(7).session(1).u64(1).u8(3).bytes, wire(LeaseWireError::unknownEnum(3))},
        {"zero reliable sequence", head(8).fence(1, 1, 1).u64(0).bytes, model(InputModelError::zeroIdentifier())},
        {"event kind 10", reliable(Wire{}.u8(10)), wire(LeaseWireError::unknownEvent(10))},
        {"event kind 0", reliable(Wire{}.u8(0)), wire(LeaseWireError::unknownEvent(0))},
        {"key code 128, rest missing", reliable(Wire{}.u8(1).u16(128)), model(InputModelError::invalidKeyCode(128))},
        {"key flags outside the mask", reliable(Wire{}.u8(1).u16(1).u64(0x2)), model(InputModelError::invalidFlags(2))},
        {"autorepeat byte 2", reliable(Wire{}.u8(1).u16(1).u64(0).u8(2)), wire(LeaseWireError::invalidBoolean(2))},
        {"isDown byte 7", reliable(Wire{}.u8(3).u16(1).u64(0).u8(7)), wire(LeaseWireError::invalidBoolean(7))},
        {"button 6, rest missing", reliable(Wire{}.u8(5).u8(6)), model(InputModelError::invalidMouseButton(6))},
        {"click count 0", reliable(Wire{}.u8(5).u8(1).u8(0).u64(0)), model(InputModelError::invalidClickCount(0))},
        {"click count 0 with bad flags", reliable(Wire{}.u8(5).u8(1).u8(0).u64(1)), model(InputModelError::invalidFlags(1))},
        {"mouseMoved after the whole event", reliable(Wire{}.u8(4).pointer(1, 1, 1, 0)),
         wire(LeaseWireError::invalidReliableEvent())},
        {"pointerBarrier event in a reliable event", reliable(Wire{}.u8(8).pointer(2, 1, 1, 0)),
         wire(LeaseWireError::invalidReliableEvent())},
        {"mouseMoved with a bad pointer kind", reliable(Wire{}.u8(4).pointer(3, 1, 1, 0)),
         wire(LeaseWireError::unknownEnum(3))},
        {"scrollDelta that is a boundary",
         reliable(Wire{}.u8(7).append(boundaryScrollWire())), model(InputModelError::invalidScrollSemantics())},
        {"scrollBoundary that is no boundary",
         reliable(Wire{}.u8(9).append(scrollTotalWire())), model(InputModelError::invalidScrollSemantics())},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes).error(), c.error) << c.name;
}

TEST(LeaseWireCodec, ScrollAndMotionFieldErrors) {
    const auto snapshotWith = [](const Wire& pointerBlock, std::optional<Wire> scroll = std::nullopt) {
        Wire w = Wire{}.u8(1).u8(12).fence(1, 1, 1).u64(0).u64(1).append(pointerBlock);
        if (scroll) {
            w.u8(1).append(*scroll);
        } else {
            w.u8(0);
        }
        return w.bytes;
    };
    const auto scrollWith = [](std::uint8_t wheel, std::uint8_t unit, const Wire& axes, std::uint8_t cont, std::uint8_t phase,
                               std::uint8_t momentum, std::uint64_t token, std::uint8_t reason) {
        return Wire{}.u8(wheel).u8(unit).u64(0).append(axes).i64(0).u8(cont).u8(phase).u8(momentum).u64(token).u8(reason);
    };
    const Wire accumulatedAxes = Wire{}.axis(2, 1, 65536, 1).axis(2, 0, 0, 0).axis(2, 0, 0, 0);
    const Wire zeroPointer = Wire{}.pointer(2, 0, 0, 0);

    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<LeaseWireCodecError> error;  // none: decodes
    };
    const Case cases[] = {
        {"individual pointer at the limit", snapshotWith(Wire{}.pointer(1, 100000, 0, 0)),
         model(InputModelError::invalidMotionSnapshot())},
        {"individual pointer beyond the limit", snapshotWith(Wire{}.pointer(1, 100001, 0, 0)),
         model(InputModelError::invalidDelta())},
        {"accumulated pointer at the limit", snapshotWith(Wire{}.pointer(2, 0, -1000000, 0)), std::nullopt},
        {"accumulated pointer beyond the limit", snapshotWith(Wire{}.pointer(2, 0, -1000001, 0)),
         model(InputModelError::invalidDelta())},
        {"most negative 64-bit delta", snapshotWith(Wire{}.pointer(2, minI64, 0, 0)), model(InputModelError::invalidDelta())},
        {"pointer flags outside the mask", snapshotWith(Wire{}.pointer(2, 0, 0, 0x10)), model(InputModelError::invalidFlags(0x10))},
        {"presence byte 2", Wire{}.u8(1).u8(12).fence(1, 1, 1).u64(0).u64(1).append(zeroPointer).u8(2).bytes,
         wire(LeaseWireError::invalidBoolean(2))},
        {"scroll fixed point at the accumulated limit",
         snapshotWith(zeroPointer, scrollWith(1, 1, Wire{}.axis(2, 0, 65536000000, 0).axis(2, 0, 0, 0).axis(2, 0, 0, 0), 1, 0, 0, 5, 0)),
         std::nullopt},
        {"scroll fixed point beyond the accumulated limit",
         snapshotWith(zeroPointer, scrollWith(1, 1, Wire{}.axis(2, 0, -65536000001, 0).axis(2, 0, 0, 0).axis(2, 0, 0, 0), 1, 0, 0, 5, 0)),
         model(InputModelError::invalidScrollComponent())},
        {"scroll unit 3", snapshotWith(zeroPointer, scrollWith(1, 3, accumulatedAxes, 1, 0, 0, 5, 0)),
         wire(LeaseWireError::unknownEnum(3))},
        {"axis kind 0", snapshotWith(zeroPointer, scrollWith(1, 1, Wire{}.axis(0, 0, 0, 0), 1, 0, 0, 5, 0)),
         wire(LeaseWireError::unknownEnum(0))},
        {"phase 3", snapshotWith(zeroPointer, scrollWith(1, 1, accumulatedAxes, 1, 3, 0, 5, 0)), wire(LeaseWireError::unknownEnum(3))},
        {"momentum 4", snapshotWith(zeroPointer, scrollWith(1, 1, accumulatedAxes, 1, 0, 4, 5, 0)), wire(LeaseWireError::unknownEnum(4))},
        {"boundary reason 4", snapshotWith(zeroPointer, scrollWith(1, 1, accumulatedAxes, 1, 0, 0, 5, 4)),
         wire(LeaseWireError::unknownEnum(4))},
        {"isContinuous 2", snapshotWith(zeroPointer, scrollWith(1, 1, accumulatedAxes, 2, 0, 0, 5, 0)),
         wire(LeaseWireError::invalidBoolean(2))},
        {"wheel count wins over a zero token", snapshotWith(zeroPointer, scrollWith(2, 1, accumulatedAxes, 1, 0, 0, 0, 0)),
         model(InputModelError::invalidWheelCount(2))},
        {"zero segment token", snapshotWith(zeroPointer, scrollWith(1, 1, accumulatedAxes, 1, 0, 0, 0, 0)),
         model(InputModelError::invalidSegmentToken())},
        {"scroll total with a boundary reason", snapshotWith(zeroPointer, scrollWith(1, 1, accumulatedAxes, 1, 0, 0, 5, 3)),
         model(InputModelError::invalidMotionSnapshot())},
        {"zero motion sequence", Wire{}.u8(1).u8(12).fence(1, 1, 1).u64(0).u64(0).bytes, model(InputModelError::zeroIdentifier())},
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.bytes);
        if (c.error) {
            ASSERT_FALSE(decoded.has_value()) << c.name;
            EXPECT_EQ(decoded.error(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(decoded.has_value()) << c.name;
        }
    }
}

TEST(LeaseWireCodec, ClosureAndOperationErrors) {
    const Bytes barrier = golden("pointerBarrier").bytes;  // 135 bytes, tombstone last
    Bytes tombstoneZero = barrier;
    tombstoneZero.back() = 0;
    Bytes tombstoneTwo = barrier;
    tombstoneTwo.back() = 2;
    Bytes otherVersion = barrier;  // tagged event's version 6 → 7 (bytes 58..65 hold it)
    otherVersion[2 + 56 + 7] = 7;
    Bytes virginWithMotion = barrier;  // closure watermark (offset 2+64+26+8) → 0 with a non-zero total
    for (std::size_t i = 0; i < 8; ++i) virginWithMotion[2 + 64 + 26 + 8 + i] = 0;

    EXPECT_EQ(decode(tombstoneZero).error(), model(InputModelError::invalidMotionAnchorClosure()));
    EXPECT_EQ(decode(tombstoneTwo).error(), wire(LeaseWireError::invalidBoolean(2)));
    EXPECT_EQ(decode(otherVersion).error(), model(InputModelError::invalidPointerBarrier()));
    EXPECT_EQ(decode(virginWithMotion).error(), model(InputModelError::invalidMotionAnchorClosure()));

    Bytes boundaryVersion = golden("scrollBoundary").bytes;  // event version 7 → 6
    boundaryVersion[2 + 56 + 7] = 6;
    EXPECT_EQ(decode(boundaryVersion).error(), model(InputModelError::invalidScrollBoundary()));
}

TEST(LeaseWireCodec, EncodingRefusesWhatDecodingWould) {
    const auto pointerInput = pointer(1, 1, false);
    EXPECT_EQ(LeaseWireCodec::encode(tagged(1, 1, InputEvent::mouseMoved(pointerInput))).error(),
              wire(LeaseWireError::invalidReliableEvent()));
    EXPECT_EQ(LeaseWireCodec::encode(tagged(1, 1, InputEvent::keyDown({key(1), InputFlags{0x2}, false}))).error(),
              model(InputModelError::invalidFlags(2)));
    EXPECT_EQ(LeaseWireCodec::encode(tagged(1, 1, InputEvent::mouseButtonUp(
                                                      must(MouseButtonInput::make(button(1), 1, InputFlags{0x4}))))).error(),
              model(InputModelError::invalidFlags(4)));
    // A boundary operation does not itself require a valid boundary; the codec does.
    auto notABoundary = boundaryScroll().fields();
    notABoundary.phase = ScrollPhase::changed;
    const auto operation = must(ScrollBoundaryOperation::make(
        tagged(1, 7, InputEvent::scrollBoundary(must(ScrollInput::make(notABoundary)))),
        must(MotionAnchorClosure::make(InputStateVersion(6), MotionWatermark::virgin, pointer(0, 0, true), std::nullopt, true))));
    EXPECT_EQ(LeaseWireCodec::encode(operation).error(), model(InputModelError::invalidScrollSemantics()));
    // The scroll phase mayBegin travels as 128 and an absent boundary reason as 0.
    const Bytes boundary = golden("scrollBoundary").bytes;
    EXPECT_EQ(boundary[2 + 64 + 1 + 94], 128);
    EXPECT_EQ(golden("motionSnapshot with scroll total").bytes[92 + 104], 0);
}

TEST(LeaseWireCodec, Descriptions) {
    EXPECT_EQ(description(wire(LeaseWireError::invalidTTL(1))), "invalidTTL");
    EXPECT_EQ(description(model(InputModelError::zeroIdentifier())), "zeroIdentifier");
    EXPECT_EQ(description(golden("reliable keyDown").payload), "reliableEvent");
}

}  // namespace
}  // namespace veltrin
