#include <gtest/gtest.h>

#include "IPCTestValues.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using namespace ipc_test;
using E = InjectorIPCCodecError;
using Op = InjectorIPCOperation;
using Request = InjectorIPCRequest;
using Response = InjectorIPCResponse;

constexpr std::string_view session7 = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";

std::string payloadText(ByteView frameBytes) {
    return std::string(frameBytes.begin() + 20, frameBytes.end());
}

Bytes requestPayloadFrame(Op operation, std::string_view payload) {
    return frame(InjectorIPCFrameKind::request, operation, asBytes(payload));
}

TEST(InjectorIPCCodec, StatusRequestGoldenBytes) {
    const Bytes expected{'V', 'T', 'I', '1', 0, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    const auto frame = InjectorIPCRequestFrame::make(7, Request::status()).value();
    EXPECT_EQ(InjectorIPCCodec::encode(frame).value(), expected);
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(expected).value(), frame);
}

TEST(InjectorIPCCodec, EveryRequestRoundTrips) {
    const std::vector<Request> requests{
        Request::status(),
        Request::beginControllerSession(session(1)),
        Request::arm(fence(maxU64, maxU64), maxU64),
        Request::reliableBatch(keyBatch(128, maxU64 - 127)),
        Request::reliableBatch({tagged(buttonDown(5, 255, 0xFF0100), 1, 0),
                                tagged(InputEvent::flagsChanged(FlagsChangedInput{
                                           InputKeyCode::make(56).value(), InputFlags{0x20000}, true}),
                                       2, 1)}),
        Request::requestClose(),
        Request::beginRecoverySweep(),
        Request::handleWake(),
        Request::runSelfTest(true),
        Request::pointerBarrier(pointerBarrier()),
        Request::scrollBoundary(scrollBoundary()),
        Request::motionSnapshot(motionSnapshot()),
        Request::checkPostEventAccess(false),
    };
    for (const auto& request : requests) {
        const auto frame = InjectorIPCRequestFrame::make(99, request).value();
        const auto bytes = InjectorIPCCodec::encode(frame);
        ASSERT_TRUE(bytes) << request.description();
        EXPECT_EQ((*bytes)[7], rawValue(request.operation()));
        EXPECT_EQ(InjectorIPCCodec::decodeRequest(*bytes).value(), frame) << request.description();
    }
}

TEST(InjectorIPCCodec, RequestPayloadsAreCompactSortedJson) {
    const auto arm = InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::arm(fence(3, 2), maxU64)).value());
    EXPECT_EQ(payloadText(arm.value()),
              "{\"expiresAtContinuousNanoseconds\":18446744073709551615,\"fence\":{\"epoch\":3,\"generation\":2,"
              "\"sessionID\":\"" + std::string(session7) + "\"}}");
    const auto controller =
        InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::beginControllerSession(session(7))).value());
    EXPECT_EQ(payloadText(controller.value()), "{\"sessionID\":\"" + std::string(session7) + "\"}");
    const auto access = InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::runSelfTest(true)).value());
    EXPECT_EQ(payloadText(access.value()), "{\"requestAccess\":true}");
    const auto batch =
        InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::reliableBatch(keyBatch(1))).value());
    EXPECT_EQ(payloadText(batch.value()),
              "{\"events\":[{\"event\":{\"keyDown\":{\"_0\":{\"flags\":0,\"isAutorepeat\":false,\"keyCode\":0}}},"
              "\"fence\":{\"epoch\":3,\"generation\":2,\"sessionID\":\"" + std::string(session7) +
                  "\"},\"inputStateVersion\":1,\"sequence\":1}]}");
}

TEST(InjectorIPCCodec, EveryResponseRoundTrips) {
    const std::vector<Response> responses{
        Response::status(status()),
        Response::controllerSessionBound(true),
        Response::controllerSessionBound(false),
        Response::armed(InjectorIPCArmResult::alreadyArmed, fence()),
        Response::batchAccepted(InjectorIPCBatchResult::make(fence(), ReliableSequence::make(maxU64).value(), 128).value()),
        Response::closed(CleanupResult::clean),
        Response::closed(CleanupResult::uncertain),
        Response::recoverySweepFinished(CleanupResult::uncertain),
        Response::wakeHandled(),
        Response::selfTest(InjectorIPCSelfTestResult::failed),
        Response::pointerBarrierAccepted(InjectorIPCPointerBarrierReceipt{
            fence(), ReliableSequence::make(4).value(), InputStateVersion(0), MotionWatermark::virgin}),
        Response::scrollBoundaryAccepted(InjectorIPCScrollBoundaryReceipt{
            fence(), ReliableSequence::make(4).value(), InputStateVersion(maxU64), MotionWatermark(maxU64)}),
        Response::motionAccepted(
            InjectorIPCMotionReceipt::make(fence(), InputStateVersion(5), MotionWatermark(1)).value()),
        Response::postEventAccess(InjectorIPCPostEventAccessResult::deniedOrRestricted),
        Response::failure(Op::arm, InjectorIPCFailureCode::busy),
        Response::failure(Op::motionSnapshot, InjectorIPCFailureCode::internalFailure),
    };
    for (const auto& response : responses) {
        const auto frame = InjectorIPCResponseFrame::make(maxU64, response).value();
        const auto bytes = InjectorIPCCodec::encode(frame);
        ASSERT_TRUE(bytes) << response.description();
        EXPECT_EQ((*bytes)[6], 2);
        EXPECT_EQ(InjectorIPCCodec::decodeResponse(*bytes).value(), frame) << response.description();
    }
}

TEST(InjectorIPCCodec, ResponseBodiesByteByByte) {
    struct Case {
        Op operation;
        Bytes payload;
        std::expected<Response, E> expected;
    };
    const auto malformed = std::unexpected(E::malformedPayload());
    const std::vector<Case> cases{
        {Op::requestClose, {0, 1}, Response::closed(CleanupResult::clean)},
        {Op::requestClose, {0, 2}, Response::closed(CleanupResult::uncertain)},
        {Op::requestClose, {0, 0}, malformed},
        {Op::requestClose, {0, 3}, malformed},
        {Op::requestClose, {0}, malformed},
        {Op::requestClose, {0, 1, 1}, malformed},
        {Op::requestClose, {1, 0, 3}, Response::failure(Op::requestClose, InjectorIPCFailureCode::busy)},
        {Op::requestClose, {1, 0, 14}, malformed},
        {Op::requestClose, {1, 0, 0}, malformed},
        {Op::requestClose, {1, 1, 3}, malformed},
        {Op::requestClose, {1, 0}, malformed},
        {Op::requestClose, {1, 0, 3, 0}, malformed},
        {Op::requestClose, {2}, malformed},
        {Op::requestClose, {}, malformed},
        {Op::beginControllerSession, {0, 1}, Response::controllerSessionBound(true)},
        {Op::beginControllerSession, {0, 0}, Response::controllerSessionBound(false)},
        {Op::beginControllerSession, {0, 2}, malformed},
        {Op::handleWake, {0}, Response::wakeHandled()},
        {Op::handleWake, {0, 0}, std::unexpected(E::unexpectedPayload())},
        {Op::runSelfTest, {0, 1}, Response::selfTest(InjectorIPCSelfTestResult::passed)},
        {Op::runSelfTest, {0, 3}, malformed},
        {Op::checkPostEventAccess, {0, 2}, Response::postEventAccess(InjectorIPCPostEventAccessResult::deniedOrRestricted)},
        {Op::checkPostEventAccess, {0}, malformed},
        {Op::beginRecoverySweep, {0, 2}, Response::recoverySweepFinished(CleanupResult::uncertain)},
        {Op::handleWake, {1, 0, 13}, Response::failure(Op::handleWake, InjectorIPCFailureCode::internalFailure)},
        {Op::status, {0}, malformed},
        {Op::status, {0, '{', '}'}, malformed},
    };
    for (const auto& c : cases) {
        const auto decoded = InjectorIPCCodec::decodeResponse(frame(InjectorIPCFrameKind::response, c.operation, c.payload));
        if (c.expected) {
            ASSERT_TRUE(decoded) << description(c.operation) << " " << c.payload.size();
            EXPECT_EQ(decoded->response(), *c.expected);
            EXPECT_EQ(decoded->requestID(), 42u);
        } else {
            ASSERT_FALSE(decoded) << description(c.operation) << " " << c.payload.size();
            EXPECT_EQ(decoded.error(), c.expected.error());
        }
    }
}

TEST(InjectorIPCCodec, ResponseJsonBodies) {
    auto statusJSON = status().toJson();
    statusJSON.erase("protocolRevision");
    Bytes body{0};
    const auto text = json::write(statusJSON).value();
    body.insert(body.end(), text.begin(), text.end());
    const auto decoded = InjectorIPCCodec::decodeResponse(frame(InjectorIPCFrameKind::response, Op::status, body));
    EXPECT_EQ(decoded.value().response(), Response::status(status(2)));

    const auto receipt = InjectorIPCMotionReceipt::make(fence(), InputStateVersion(5), MotionWatermark(1)).value();
    auto receiptJSON = receipt.toJson();
    receiptJSON["acceptedMotionWatermark"] = 0;
    Bytes virgin{0};
    const auto virginText = json::write(receiptJSON).value();
    virgin.insert(virgin.end(), virginText.begin(), virginText.end());
    EXPECT_EQ(InjectorIPCCodec::decodeResponse(frame(InjectorIPCFrameKind::response, Op::motionSnapshot, virgin)).error(),
              E::malformedPayload());

    const auto armed = InjectorIPCCodec::encode(
        InjectorIPCResponseFrame::make(1, Response::armed(InjectorIPCArmResult::armed, fence())).value());
    EXPECT_EQ(payloadText(armed.value()), std::string(1, '\0') + "{\"fence\":{\"epoch\":3,\"generation\":2,\"sessionID\":\"" +
                                              std::string(session7) + "\"},\"result\":1}");
}

TEST(InjectorIPCCodec, FramesOfTheOtherKindAreRefused) {
    const auto request = InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(5, Request::status()).value()).value();
    const auto response =
        InjectorIPCCodec::encode(InjectorIPCResponseFrame::make(5, Response::wakeHandled()).value()).value();
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(response).error(), E::invalidFrameKind(2));
    EXPECT_EQ(InjectorIPCCodec::decodeResponse(request).error(), E::invalidFrameKind(1));
    // Header errors come before the kind test.
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(Bytes(19, 0)).error(), E::frameTooShort(19));
    EXPECT_EQ(InjectorIPCCodec::decodeResponse(Bytes{}).error(), E::frameTooShort(0));
}

TEST(InjectorIPCCodec, RequestPayloadShapeErrors) {
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::handleWake, "x")).error(), E::unexpectedPayload());
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::status, "{}")).error(), E::unexpectedPayload());
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::beginControllerSession, "")).error(),
              E::malformedPayload());
    // A batch payload over the limit is refused before any JSON is read.
    const std::string oversized(32769, '!');
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::reliableBatch, oversized)).error(),
              E::batchTooLarge(32769));
}

// Values the JSON reader must refuse rather than convert: each is malformedPayload.
TEST(InjectorIPCCodec, StrictJsonValuesAreMalformedPayloads) {
    const std::string fence7 = "{\"epoch\":3,\"generation\":2,\"sessionID\":\"" + std::string(session7) + "\"}";
    auto arm = [&](std::string_view expiry, std::string_view fenceText) {
        return "{\"expiresAtContinuousNanoseconds\":" + std::string(expiry) + ",\"fence\":" + std::string(fenceText) + "}";
    };
    struct Case {
        Op operation;
        std::string payload;
    };
    const std::vector<Case> cases{
        {Op::arm, arm("-1", fence7)},
        {Op::arm, arm("1.5", fence7)},
        {Op::arm, arm("1e3", fence7)},
        {Op::arm, arm("18446744073709551616", fence7)},
        {Op::arm, arm("true", fence7)},
        {Op::arm, arm("\"5\"", fence7)},
        {Op::arm, arm("null", fence7)},
        {Op::arm, arm("5", "{\"epoch\":0,\"generation\":2,\"sessionID\":\"" + std::string(session7) + "\"}")},
        {Op::arm, arm("5", "{\"epoch\":3,\"generation\":0,\"sessionID\":\"" + std::string(session7) + "\"}")},
        {Op::arm, arm("5", "{\"epoch\":3,\"generation\":2,\"sessionID\":\"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw==\"}")},
        {Op::arm, arm("5", "{\"epoch\":3,\"generation\":2,\"sessionID\":\"not base64\"}")},
        {Op::arm, arm("5", "{\"epoch\":true,\"generation\":2,\"sessionID\":\"" + std::string(session7) + "\"}")},
        {Op::arm, "{\"expiresAtContinuousNanoseconds\":5,\"expiresAtContinuousNanoseconds\":6,\"fence\":" + fence7 + "}"},
        {Op::arm, arm("5", "{\"epoch\":3,\"epoch\":3,\"generation\":2,\"sessionID\":\"" + std::string(session7) + "\"}")},
        {Op::arm, "{\"fence\":" + fence7 + "}"},
        {Op::arm, "[" + arm("5", fence7) + "]"},
        {Op::arm, arm("5", fence7) + " x"},
        {Op::runSelfTest, "{\"requestAccess\":1}"},
        {Op::runSelfTest, "{\"requestAccess\":true,\"requestAccess\":false}"},
        {Op::checkPostEventAccess, "true"},
        {Op::beginControllerSession, "{\"sessionID\":\"\"}"},
        {Op::reliableBatch, "{\"events\":{}}"},
        {Op::motionSnapshot, "{}"},
    };
    for (const auto& c : cases) {
        const auto decoded = InjectorIPCCodec::decodeRequest(requestPayloadFrame(c.operation, c.payload));
        ASSERT_FALSE(decoded) << c.payload;
        EXPECT_EQ(decoded.error(), E::malformedPayload()) << c.payload;
    }
    // An empty event list is valid JSON; the batch rules refuse it.
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::reliableBatch, "{\"events\":[]}")).error(),
              E::invalidBatchCount(0));
    // Unknown keys are ignored.
    const auto extra = InjectorIPCCodec::decodeRequest(
        requestPayloadFrame(Op::arm, "{\"expiresAtContinuousNanoseconds\":5,\"fence\":" + fence7 + ",\"x\":[1]}"));
    EXPECT_EQ(extra.value().request(), Request::arm(fence(3, 2), 5));
}

TEST(InjectorIPCCodec, ReliableBatchValidationInOrder) {
    auto encodeBatch = [](std::vector<TaggedInputEvent> events) {
        return InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::reliableBatch(std::move(events))).value());
    };
    EXPECT_EQ(encodeBatch({}).error(), E::invalidBatchCount(0));
    EXPECT_EQ(encodeBatch(keyBatch(129)).error(), E::invalidBatchCount(129));

    auto withMotion = keyBatch(3);
    withMotion[1].event = InputEvent::mouseMoved(pointer(1, 1, PointerDeltaKind::individual));
    EXPECT_EQ(encodeBatch(withMotion).error(), E::nonReliableEvent());

    auto otherGeneration = keyBatch(2);
    otherGeneration[1].fence = fence(3, 9);
    EXPECT_EQ(encodeBatch(otherGeneration).error(), E::mismatchedBatchFence());

    auto gap = keyBatch(2, 5);
    gap[1].sequence = ReliableSequence::make(7).value();
    EXPECT_EQ(encodeBatch(gap).error(), E::nonContiguousBatchSequence());

    // The first failing test of an event decides: a motion event under another fence is nonReliableEvent.
    auto both = keyBatch(2);
    both[1].event = InputEvent::mouseMoved(pointer(1, 1, PointerDeltaKind::individual));
    both[1].fence = fence(4, 1);
    EXPECT_EQ(encodeBatch(both).error(), E::nonReliableEvent());

    // A batch ending exactly at the largest sequence is fine; one that would pass it is not.
    EXPECT_TRUE(encodeBatch(keyBatch(2, maxU64 - 1)));
    auto pastTheEnd = keyBatch(1, maxU64);
    pastTheEnd.push_back(tagged(keyDown(), 1, 2));
    EXPECT_EQ(encodeBatch(pastTheEnd).error(), E::nonContiguousBatchSequence());

    // The same checks run when decoding.
    auto gapJSON = json::Json{{"events", json::Json::array()}};
    for (const auto& event : gap) gapJSON["events"].push_back(event.toJson().value());
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::reliableBatch, json::write(gapJSON).value())).error(),
              E::nonContiguousBatchSequence());
}

TEST(InjectorIPCCodec, ReliableBatchJsonOverTheByteLimit) {
    // 128 button events with the largest numbers everywhere write more than 32768 bytes.
    const auto big = fence(maxU64, maxU64);
    std::vector<TaggedInputEvent> events;
    for (std::uint64_t i = 0; i < 128; ++i) {
        events.push_back(tagged(buttonDown(5, 255, 0xFF0100), maxU64 - 127 + i, maxU64 - 127 + i, big));
    }
    const auto encoded =
        InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::reliableBatch(events)).value());
    ASSERT_FALSE(encoded);
    ASSERT_EQ(encoded.error().kind(), E::Case::batchTooLarge);
    EXPECT_GT(std::get<E::BatchTooLarge>(encoded.error().value).length, 32768);
}

TEST(InjectorIPCCodec, BarriersAndBoundariesAreValidatedBothWays) {
    // A boundary payload that is not a valid boundary (phase changed with a phase-transition reason).
    const auto badBoundary = scrollBoundary(ScrollPhase::changed);
    EXPECT_EQ(InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, Request::scrollBoundary(badBoundary)).value())
                  .error(),
              E::malformedPayload());
    const json::Json badBoundaryJSON{{"operation", badBoundary.toJson().value()}};
    EXPECT_EQ(
        InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::scrollBoundary, json::write(badBoundaryJSON).value()))
            .error(),
        E::malformedPayload());

    // A pointer barrier whose event is a key event.
    auto barrierJSON = json::Json{{"operation", pointerBarrier().toJson().value()}};
    barrierJSON["operation"]["event"]["event"] = keyDown().toJson().value();
    barrierJSON["operation"]["event"]["inputStateVersion"] = 5;
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::pointerBarrier, json::write(barrierJSON).value()))
                  .error(),
              E::malformedPayload());
}

TEST(InjectorIPCCodec, MotionSnapshotCarriesItsExpiryExactly) {
    const auto request = Request::motionSnapshot(motionSnapshot(maxU64 - 1));
    const auto bytes = InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(3, request).value()).value();
    EXPECT_NE(payloadText(bytes).find("\"expiresAtContinuousNanoseconds\":18446744073709551614"), std::string::npos);
    const auto decoded = InjectorIPCCodec::decodeRequest(bytes).value();
    const auto& carried = std::get<Request::MotionSnapshot>(decoded.request().value).snapshot;
    EXPECT_EQ(carried.expiresAt.nanoseconds, maxU64 - 1);
    EXPECT_EQ(carried, motionSnapshot(maxU64 - 1));

    // A snapshot whose pointer total is individual is refused by the reader.
    auto snapshotJSON = json::Json{{"snapshot", motionSnapshot().snapshot.toJson().value()},
                                   {"expiresAtContinuousNanoseconds", 1}};
    snapshotJSON["snapshot"]["pointerTotal"]["delta"]["kind"] = 1;
    EXPECT_EQ(InjectorIPCCodec::decodeRequest(requestPayloadFrame(Op::motionSnapshot, json::write(snapshotJSON).value()))
                  .error(),
              E::malformedPayload());
}

}  // namespace
}  // namespace veltrin
