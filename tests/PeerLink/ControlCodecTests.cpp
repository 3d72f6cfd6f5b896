#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "LeaseModel/LeaseWireCodec.hpp"
#include "LinkTestValues.hpp"
#include "PeerLink/ControlCodec.hpp"
#include "Toolkit/RawEnumJson.hpp"

namespace veltrin {
namespace {

using namespace testvalues;
using P = ControlProtocolError;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

InputReadiness readinessReport(bool withFence) {
    if (withFence) {
        return must(InputReadiness::make(session(), readiness(9), kMax, false, false,
                                         InputReadinessFlags::peerUnlocked, fence()));
    }
    return must(InputReadiness::make(session(), readiness(9), 1200, true, true, InputReadinessFlags::supportedMask,
                                     std::nullopt));
}

MotionLaneHealth health(MotionLaneHealthStatus status, bool credit, bool probe) {
    return must(MotionLaneHealth::make(session(), laneSeq(2), laneSeq(3), status,
                                       credit ? std::optional(laneSeq(4)) : std::nullopt,
                                       probe ? std::optional(laneSeq(5)) : std::nullopt));
}

ReliableEventBatch batchOf(std::size_t count) {
    std::vector<TaggedInputEvent> events;
    for (std::size_t i = 0; i < count; ++i) events.push_back(keyEvent(10 + i));
    return must(ReliableEventBatch::make(std::move(events)));
}

struct Sample {
    ControlMessage message;
    std::size_t size;
};

// One message of every case (two where the size varies), with its encoded size.
std::vector<Sample> samples() {
    const auto f = fence();
    return {
        {ControlMessage::capabilities(LinkCapabilities::supportedMask), 4},
        {ControlMessage::inputReadiness(readinessReport(false)), 55},
        {ControlMessage::inputReadiness(readinessReport(true)), 103},
        {ControlMessage::beginEpoch(BeginEpoch{session(), epoch(3), readiness(9)}), 54},
        {ControlMessage::epochReady(EpochReady{session(), epoch(3), readiness(9), session(0x77)}), 86},
        {ControlMessage::leaseRenewal(must(LeaseRenewal::make(f, LeaseOwner::satellite))), 57},
        {ControlMessage::leaseAcknowledgement(LeaseAcknowledgement{f}), 54},
        {ControlMessage::leaseCommit(LeaseCommit{f}), 54},
        {ControlMessage::leaseCommitted(LeaseCommitted{f}), 54},
        {ControlMessage::revoke(RevokeLease{session(), epoch(3)}), 46},
        {ControlMessage::revoked(LeaseRevoked{session(), epoch(3), CleanupResult::uncertain}), 55},
        {ControlMessage::revoked(LeaseRevoked{session(), epoch(3), CleanupResult::clean, reliable(9)}), 55},
        {ControlMessage::abortEpoch(AbortEpochControl{session(), epoch(3), AbortEpochReason::queueOverflow}), 43},
        {ControlMessage::panicHost(PanicHostControl{session(), std::nullopt, PanicHostReason::shortcut}), 36},
        {ControlMessage::panicHost(PanicHostControl{session(), epoch(3), PanicHostReason::tapUnavailable}), 44},
        {ControlMessage::reliableEventBatch(batchOf(1)), 4 + 2 + 78},
        {ControlMessage::reliableEventBatch(must(ReliableEventBatch::make(
             {keyEvent(1), taggedEvent(2, InputEvent::mouseButtonDown(buttonInput(2))),
              taggedEvent(3, InputEvent::flagsChanged(FlagsChangedInput{must(InputKeyCode::make(56)),
                                                                         InputFlags{InputFlags::shift}, true}))}))),
         4 + 80 + 79 + 80},
        {ControlMessage::pointerBarrier(PointerBarrierControl{pointerBarrierOperation(false)}), 139},
        {ControlMessage::pointerBarrier(PointerBarrierControl{pointerBarrierOperation(true)}), 244},
        {ControlMessage::scrollBoundary(ScrollBoundaryControl{scrollBoundaryOperation()}), 219},
        {ControlMessage::motionLaneOffer(must(MotionLaneOffer::make(session(), laneSeq(2), 50123, 1200))), 46},
        {ControlMessage::motionLaneReady(MotionLaneReady{session(), laneSeq(2), laneSeq(4), laneSeq(5)}), 58},
        {ControlMessage::motionLaneHealth(health(MotionLaneHealthStatus::degraded, false, false)), 53},
        {ControlMessage::motionLaneHealth(health(MotionLaneHealthStatus::preparing, true, false)), 61},
        {ControlMessage::motionLaneHealth(health(MotionLaneHealthStatus::ready, true, true)), 69},
    };
}

Bytes encoded(const ControlMessage& m) { return must(ControlCodec::encode(m)); }

std::expected<ControlMessage, ControlDecodeError> decode(const Bytes& b) { return ControlCodec::decode(b); }

std::unexpected<ControlDecodeError> protocolError(P e) { return std::unexpected(ControlDecodeError(e)); }
std::unexpected<ControlDecodeError> zeroIdentifier() {
    return std::unexpected(ControlDecodeError(InputModelError::zeroIdentifier()));
}

void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

TEST(ControlCodec, EveryMessageRoundTripsAtItsSize) {
    for (const Sample& s : samples()) {
        const Bytes bytes = encoded(s.message);
        EXPECT_EQ(bytes.size(), s.size) << s.message.description();
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(bytes[1], s.message.wireType());
        EXPECT_EQ(bytes[1], static_cast<int>(s.message.kind()) + 1);
        EXPECT_EQ(decode(bytes), s.message) << s.message.description();
    }
    EXPECT_EQ(encoded(ControlMessage::capabilities(LinkCapabilities(3))), (Bytes{0x01, 0x01, 0x00, 0x03}));
    const Bytes batch = encoded(ControlMessage::reliableEventBatch(batchOf(1)));
    EXPECT_EQ(batch[1], 13);
    EXPECT_EQ(batch[2], 0x00);
    EXPECT_EQ(batch[3], 0x01);
    // 128 events of the largest kind stay far inside the batch limit.
    EXPECT_EQ(encoded(ControlMessage::reliableEventBatch(batchOf(128))).size(), 4u + 128 * (2 + 78));
}

TEST(ControlCodec, FieldLayoutIsBigEndianAtFixedOffsets) {
    const Bytes readinessBytes = encoded(ControlMessage::inputReadiness(readinessReport(true)));
    EXPECT_EQ(ByteReader(ByteView(readinessBytes).subspan(34)).u64(), 9u);
    EXPECT_EQ(ByteReader(ByteView(readinessBytes).subspan(42)).u64(), kMax);
    EXPECT_EQ(readinessBytes[50], 0);
    EXPECT_EQ(readinessBytes[51], 0);
    EXPECT_EQ(ByteReader(ByteView(readinessBytes).subspan(52)).u16(), 16);
    EXPECT_EQ(readinessBytes[54], 1);
    EXPECT_EQ(ByteReader(ByteView(readinessBytes).subspan(87)).u64(), 3u);

    const Bytes offer = encoded(ControlMessage::motionLaneOffer(must(MotionLaneOffer::make(session(), laneSeq(2), 0xC3CB, 1200))));
    EXPECT_EQ(ByteReader(ByteView(offer).subspan(42)).u16(), 0xC3CB);
    EXPECT_EQ(ByteReader(ByteView(offer).subspan(44)).u16(), 1200);

    const Bytes commit = encoded(ControlMessage::leaseCommit(LeaseCommit{fence()}));
    EXPECT_EQ(ByteReader(ByteView(commit).subspan(2)).u16(), 50);
    EXPECT_EQ(Bytes(commit.begin() + 4, commit.end()), must(LeaseWireCodec::encode(LeaseCommit{fence()})));
}

TEST(ControlCodec, DecodingRefusesMalformedHeadersAndBodies) {
    const auto mutated = [](const ControlMessage& m, auto change) {
        Bytes b = encoded(m);
        change(b);
        return b;
    };
    const auto readinessMsg = ControlMessage::inputReadiness(readinessReport(true));
    const auto panicMsg = ControlMessage::panicHost(PanicHostControl{session(), epoch(3), PanicHostReason::shortcut});
    const auto abortMsg = ControlMessage::abortEpoch(AbortEpochControl{session(), epoch(3), AbortEpochReason::fenceExpired});
    const auto healthMsg = ControlMessage::motionLaneHealth(health(MotionLaneHealthStatus::ready, true, true));
    const auto offerMsg = ControlMessage::motionLaneOffer(must(MotionLaneOffer::make(session(), laneSeq(2), 9, 1200)));
    const auto commitMsg = ControlMessage::leaseCommit(LeaseCommit{fence()});

    struct Case {
        std::string name;
        Bytes input;
        std::unexpected<ControlDecodeError> error;
    };
    const Case cases[] = {
        {"empty", {}, protocolError(P::emptyPayload())},
        {"version only", {0x01}, protocolError(P::truncated())},
        {"type 0", {0x01, 0x00}, protocolError(P::unknownMessage(0))},
        {"type 19", {0x01, 0x13}, protocolError(P::unknownMessage(19))},
        {"json", {0x7B, 0x22}, protocolError(P::unsupportedVersion(123))},
        {"too large", Bytes(65537, 0x01), protocolError(P::payloadTooLarge(65537))},
        {"capabilities 2", {0x01, 0x01, 0x00, 0x02}, protocolError(P::invalidCapabilitiesCombination())},
        {"capabilities 4", {0x01, 0x01, 0x00, 0x04}, protocolError(P::unknownCapabilities(4))},
        {"capabilities trailing", {0x01, 0x01, 0x00, 0x03, 0x00}, protocolError(P::trailingBytes())},
        {"capabilities cut", {0x01, 0x01, 0x00}, protocolError(P::truncated())},
        {"readiness flags 64", mutated(readinessMsg, [](Bytes& b) { put16(b, 52, 64); }),
         protocolError(P::unknownReadinessFlags(64))},
        {"readiness sequence 0, cut", mutated(readinessMsg, [](Bytes& b) { put64(b, 34, 0); b.resize(42); }),
         zeroIdentifier()},
        {"readiness boolean 2", mutated(readinessMsg, [](Bytes& b) { b[51] = 2; }), protocolError(P::invalidBoolean(2))},
        {"readiness presence 2", mutated(readinessMsg, [](Bytes& b) { b[54] = 2; }), protocolError(P::invalidBoolean(2))},
        {"readiness fence epoch 0", mutated(readinessMsg, [](Bytes& b) { put64(b, 87, 0); }), zeroIdentifier()},
        {"readiness fence generation 0", mutated(readinessMsg, [](Bytes& b) { put64(b, 95, 0); }), zeroIdentifier()},
        {"readiness breaks a rule", mutated(readinessMsg, [](Bytes& b) { b[50] = 1; }), protocolError(P::invalidReadiness())},
        {"readiness fence missing", mutated(readinessMsg, [](Bytes& b) { b.resize(60); }), protocolError(P::truncated())},
        {"commit holding an acknowledgement", mutated(commitMsg, [](Bytes& b) { b[5] = 3; }),
         protocolError(P::unexpectedLeasePayload())},
        {"embedded length 513", mutated(commitMsg, [](Bytes& b) { put16(b, 2, 513); b.resize(4 + 513, 0); }),
         protocolError(P::invalidLeasePayload())},
        {"embedded length past the end", mutated(commitMsg, [](Bytes& b) { put16(b, 2, 51); }),
         protocolError(P::truncated())},
        {"embedded garbage", mutated(commitMsg, [](Bytes& b) { b[4] = 9; }), protocolError(P::invalidLeasePayload())},
        {"embedded zero epoch", mutated(commitMsg, [](Bytes& b) { put64(b, 4 + 34, 0); }),
         protocolError(P::invalidLeasePayload())},
        {"abort epoch 0", mutated(abortMsg, [](Bytes& b) { put64(b, 34, 0); }), zeroIdentifier()},
        {"abort reason 0", mutated(abortMsg, [](Bytes& b) { b[42] = 0; }), protocolError(P::unknownEnum(0))},
        {"abort reason 7", mutated(abortMsg, [](Bytes& b) { b[42] = 7; }), protocolError(P::unknownEnum(7))},
        {"panic presence 2", mutated(panicMsg, [](Bytes& b) { b[34] = 2; }), protocolError(P::invalidBoolean(2))},
        {"panic epoch 0", mutated(panicMsg, [](Bytes& b) { put64(b, 35, 0); }), zeroIdentifier()},
        {"panic reason 5", mutated(panicMsg, [](Bytes& b) { b[43] = 5; }), protocolError(P::unknownEnum(5))},
        {"panic absent epoch, then bytes", mutated(panicMsg, [](Bytes& b) { b[34] = 0; }),
         protocolError(P::unknownEnum(0))},
        {"offer sequence 0", mutated(offerMsg, [](Bytes& b) { put64(b, 34, 0); }), protocolError(P::zeroMotionSequence())},
        {"offer port 0", mutated(offerMsg, [](Bytes& b) { put16(b, 42, 0); }), protocolError(P::invalidMotionOffer())},
        {"offer limit 1201", mutated(offerMsg, [](Bytes& b) { put16(b, 44, 1201); }), protocolError(P::invalidMotionOffer())},
        {"offer limit 0", mutated(offerMsg, [](Bytes& b) { put16(b, 44, 0); }), protocolError(P::invalidMotionOffer())},
        {"health status 5", mutated(healthMsg, [](Bytes& b) { b[50] = 5; }), protocolError(P::unknownEnum(5))},
        {"health credit presence 2", mutated(healthMsg, [](Bytes& b) { b[51] = 2; }), protocolError(P::invalidBoolean(2))},
        {"health credit 0", mutated(healthMsg, [](Bytes& b) { put64(b, 52, 0); }), protocolError(P::zeroMotionSequence())},
        {"ready health without probe", mutated(healthMsg, [](Bytes& b) { b[60] = 0; b.resize(61); }),
         protocolError(P::invalidMotionHealth())},
        {"ready health sequence 0",
         mutated(ControlMessage::motionLaneReady(MotionLaneReady{session(), laneSeq(2), laneSeq(4), laneSeq(5)}),
                 [](Bytes& b) { put64(b, 50, 0); }),
         protocolError(P::zeroMotionSequence())},
        {"barrier holding a boundary",
         mutated(ControlMessage::scrollBoundary(ScrollBoundaryControl{scrollBoundaryOperation()}), [](Bytes& b) { b[1] = 14; }),
         protocolError(P::unexpectedLeasePayload())},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.input), c.error) << c.name;
    }
}

TEST(ControlCodec, BatchesAreCheckedOnBothSides) {
    const Bytes one = encoded(ControlMessage::reliableEventBatch(batchOf(1)));
    const Bytes two = encoded(ControlMessage::reliableEventBatch(batchOf(2)));
    const auto withCount = [&](std::uint16_t count) {
        Bytes b = one;
        put16(b, 2, count);
        return b;
    };
    EXPECT_EQ(decode(withCount(0)), protocolError(P::invalidBatchCount(0)));
    EXPECT_EQ(decode(withCount(129)), protocolError(P::invalidBatchCount(129)));
    EXPECT_EQ(decode(withCount(2)), protocolError(P::truncated()));

    Bytes gap = two;  // second event: sequence 11 -> 12 (offset: 4 + 80 + 2 + 2 + 48)
    put64(gap, 4 + 80 + 2 + 50, 12);
    EXPECT_EQ(decode(gap), protocolError(P::nonContiguousBatchSequence()));

    Bytes notAnEvent = one;  // the element is a lease commit, not a reliable event
    const Bytes commit = must(LeaseWireCodec::encode(LeaseCommit{fence()}));
    notAnEvent.resize(4);
    notAnEvent.push_back(0);
    notAnEvent.push_back(static_cast<std::uint8_t>(commit.size()));
    notAnEvent.insert(notAnEvent.end(), commit.begin(), commit.end());
    EXPECT_EQ(decode(notAnEvent), protocolError(P::unexpectedLeasePayload()));

    Bytes huge = one;
    huge.resize(32769, 0);
    EXPECT_EQ(decode(huge), protocolError(P::batchTooLarge(32769)));

    // The batch rules themselves, in the order they are checked.
    const auto otherFence = fence(3, 5);
    const auto moved = taggedEvent(2, InputEvent::mouseMoved(pointerInput(1, 1, false)));
    TaggedInputEvent badFlags = keyEvent(2);
    badFlags.event = InputEvent::keyUp(keyInput(4, 0x2));
    std::vector<TaggedInputEvent> tooMany;
    for (std::uint64_t i = 1; i <= 129; ++i) tooMany.push_back(keyEvent(i));
    struct Case {
        const char* name;
        std::vector<TaggedInputEvent> events;
        std::optional<P> error;
    };
    const Case cases[] = {
        {"empty", {}, P::invalidBatchCount(0)},
        {"129 events", tooMany, P::invalidBatchCount(129)},
        {"two fences", {keyEvent(1), keyEvent(2, otherFence)}, P::mismatchedBatchFence()},
        {"fence before sequence", {keyEvent(1), keyEvent(3, otherFence)}, P::mismatchedBatchFence()},
        {"skipped sequence", {keyEvent(1), keyEvent(3)}, P::nonContiguousBatchSequence()},
        {"repeated sequence", {keyEvent(1), keyEvent(1)}, P::nonContiguousBatchSequence()},
        {"pointer motion", {keyEvent(1), moved}, P::invalidBatchEvent()},
        {"pointer barrier", {taggedEvent(1, InputEvent::pointerBarrier(pointerInput(0, 0, true)))}, P::invalidBatchEvent()},
        {"unencodable flags", {keyEvent(1), badFlags}, P::invalidLeasePayload()},
        {"sequence at the largest value, then more", {keyEvent(kMax), keyEvent(kMax)}, P::nonContiguousBatchSequence()},
        {"sequence at the largest value alone", {keyEvent(kMax)}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto made = ReliableEventBatch::make(c.events);
        if (c.error) {
            EXPECT_EQ(made, std::unexpected(*c.error)) << c.name;
        } else {
            EXPECT_TRUE(made) << c.name;
        }
    }
}

TEST(ControlCodec, EncodingRefusesWhatDecodingWould) {
    EXPECT_EQ(ControlCodec::encode(ControlMessage::capabilities(LinkCapabilities(2))),
              std::unexpected(P::invalidCapabilitiesCombination()));
    EXPECT_EQ(ControlCodec::encode(ControlMessage::capabilities(LinkCapabilities(5))),
              std::unexpected(P::unknownCapabilities(5)));
    EXPECT_EQ(ControlCodec::encode(ControlMessage::capabilities(LinkCapabilities(0))), (Bytes{1, 1, 0, 0}));
}

TEST(ControlMessage, DescriptionsAndSessionsNeverShowThePayload) {
    const char* names[] = {"capabilities", "inputReadiness", "inputReadiness", "beginEpoch", "epochReady",
                           "leaseRenewal", "leaseAcknowledgement", "leaseCommit", "leaseCommitted", "revoke",
                           "revoked", "revoked", "abortEpoch", "panicHost", "panicHost", "reliableEventBatch",
                           "reliableEventBatch", "pointerBarrier", "pointerBarrier", "scrollBoundary",
                           "motionLaneOffer", "motionLaneReady", "motionLaneHealth", "motionLaneHealth",
                           "motionLaneHealth"};
    const auto all = samples();
    ASSERT_EQ(all.size(), std::size(names));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ControlMessage& m = all[i].message;
        EXPECT_EQ(m.description(), names[i]);
        if (m.kind() == ControlMessage::Case::capabilities) {
            EXPECT_FALSE(m.sessionID());
        } else {
            EXPECT_EQ(m.sessionID(), session()) << m.description();
        }
        auto item = m.asReliableInput();
        EXPECT_EQ(item.has_value(), m.kind() == ControlMessage::Case::reliableEventBatch ||
                                        m.kind() == ControlMessage::Case::pointerBarrier ||
                                        m.kind() == ControlMessage::Case::scrollBoundary);
        if (item) {
            EXPECT_EQ(ControlMessage::reliableInput(*item), m);
            EXPECT_EQ(item->description(), m.description());
            EXPECT_EQ(item->fence(), fence());
        }
    }
}

// Equal by case and payload, and hashed the same way: every sample equals and hashes as its
// copy, and no two samples (some of one case with other payloads) are equal or share a hash.
TEST(ControlMessage, HashesByCaseAndPayloadAsItCompares) {
    const auto all = samples();
    std::set<std::size_t> hashes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ControlMessage copy = all[i].message;
        EXPECT_EQ(copy, all[i].message);
        EXPECT_EQ(std::hash<ControlMessage>{}(copy), std::hash<ControlMessage>{}(all[i].message));
        hashes.insert(std::hash<ControlMessage>{}(copy));
        for (std::size_t j = 0; j < all.size(); ++j) {
            if (j != i) {
                EXPECT_NE(all[i].message, all[j].message) << i << " " << j;
            }
        }
    }
    EXPECT_EQ(hashes.size(), all.size());
    // One field changed in a payload changes the hash.
    const auto abort = [](AbortEpochReason reason) {
        return std::hash<ControlMessage>{}(ControlMessage::abortEpoch(AbortEpochControl{session(), epoch(3), reason}));
    };
    EXPECT_NE(abort(AbortEpochReason::queueOverflow), abort(AbortEpochReason::fenceExpired));
}

// The reason and status enumerations travel in JSON as their raw numbers; numbers they do not
// have, and anything but a number, are refused.
template <typename E>
void expectRawNumberJson(const auto& all, std::uint64_t firstUnknown) {
    for (const E value : all) {
        const json::Json coded = enumToJson(value);
        EXPECT_EQ(coded, json::Json(static_cast<std::uint64_t>(rawValue(value))));
        EXPECT_EQ(enumFromJson<E>(coded), value);
    }
    for (const json::Json& refused : {json::Json(0), json::Json(firstUnknown), json::Json(256), json::Json(-1),
                                     json::Json(1.5), json::Json("1")}) {
        EXPECT_FALSE(enumFromJson<E>(refused)) << refused.dump();
    }
}

TEST(ControlMessage, ReasonsAndStatusesAreRawNumbersInJson) {
    expectRawNumberJson<AbortEpochReason>(allAbortEpochReasons, 7);
    expectRawNumberJson<PanicHostReason>(allPanicHostReasons, 5);
    expectRawNumberJson<MotionLaneHealthStatus>(allMotionLaneHealthStatuses, 5);
}

}  // namespace
}  // namespace veltrin
