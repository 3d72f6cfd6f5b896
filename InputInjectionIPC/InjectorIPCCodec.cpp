#include "InputInjectionIPC/InjectorIPCCodec.hpp"

#include <limits>
#include <string_view>
#include <type_traits>

#include "InputInjectionIPC/InjectorIPCBatchJson.hpp"
#include "InputInjectionIPC/InjectorIPCJsonFields.hpp"
#include "InputInjectionIPC/InjectorIPCLimits.hpp"
#include "Toolkit/Json.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin::InjectorIPCCodec {

namespace {

using E = InjectorIPCCodecError;
using Request = InjectorIPCRequest;
using Response = InjectorIPCResponse;
using namespace injector_ipc_json;

constexpr std::uint8_t successByte = 0;
constexpr std::uint8_t failureByte = 1;

// ---- JSON ----

std::expected<Bytes, E> encodeJSON(const json::Json& value) {
    auto text = json::write(value);
    if (!text) return malformed();
    return Bytes(text->begin(), text->end());
}

// A model value's JSON form whose writer can refuse (input events with flags outside the mask).
template <typename T>
std::expected<json::Json, E> modelJSON(const T& value) {
    auto written = value.toJson();
    if (!written) return malformed();
    return *std::move(written);
}

// An empty payload fails without reading; otherwise strict JSON whose top level is an object.
std::expected<json::Json, E> decodeJSON(ByteView payload) {
    if (payload.empty()) return malformed();
    auto value = json::parseStrict(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!value || !value->is_object()) return malformed();
    return *std::move(value);
}

// ---- validation ----

std::expected<void, E> validatePointerBarrier(const PointerBarrierOperation& operation) {
    if (!PointerBarrierOperation::make(operation.event(), operation.closure())) return malformed();
    if (!operation.event().event.validateSemantics()) return malformed();
    return {};
}

std::expected<void, E> validatePointerBarrier(const ScrollBoundaryOperation& operation) {
    if (!ScrollBoundaryOperation::make(operation.event(), operation.closure())) return malformed();
    if (!operation.event().event.validateSemantics()) return malformed();
    return {};
}

std::expected<MotionSnapshot, E> rebuiltSnapshot(const MotionSnapshot& s) {
    auto rebuilt = MotionSnapshot::make(s.fence(), s.inputStateVersion(), s.sequence(), s.pointerTotal(),
                                        s.scrollTotal());
    if (!rebuilt) return malformed();
    return *std::move(rebuilt);
}

// ---- request payloads ----

std::expected<json::Json, E> batchJSON(const std::vector<TaggedInputEvent>& events) {
    json::Json list = json::Json::array();
    for (const auto& event : events) {
        VELTRIN_TRY(auto item, modelJSON(event));
        list.push_back(std::move(item));
    }
    return json::Json{{"events", std::move(list)}};
}

std::expected<json::Json, E> requestJSON(const Request& request) {
    return std::visit(
        [](const auto& r) -> std::expected<json::Json, E> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Request::BeginControllerSession>) {
                return json::Json{{"sessionID", r.sessionID.toJson()}};
            } else if constexpr (std::is_same_v<T, Request::Arm>) {
                return json::Json{{"fence", r.fence.toJson()},
                                  {"expiresAtContinuousNanoseconds", r.expiresAtContinuousNanoseconds}};
            } else if constexpr (std::is_same_v<T, Request::ReliableBatch>) {
                VELTRIN_CHECK(validateReliableBatch(r.events));
                return batchJSON(r.events);
            } else if constexpr (std::is_same_v<T, Request::RunSelfTest> ||
                                 std::is_same_v<T, Request::CheckPostEventAccess>) {
                return json::Json{{"requestAccess", r.requestAccess}};
            } else if constexpr (std::is_same_v<T, Request::PointerBarrier> ||
                                 std::is_same_v<T, Request::ScrollBoundary>) {
                VELTRIN_CHECK(validatePointerBarrier(r.operation));
                VELTRIN_TRY(auto operation, modelJSON(r.operation));
                return json::Json{{"operation", std::move(operation)}};
            } else if constexpr (std::is_same_v<T, Request::MotionSnapshot>) {
                VELTRIN_TRY(auto snapshot, rebuiltSnapshot(r.snapshot.snapshot));
                VELTRIN_TRY(auto snapshotJSON, modelJSON(snapshot));
                return json::Json{{"snapshot", std::move(snapshotJSON)},
                                  {"expiresAtContinuousNanoseconds", r.snapshot.expiresAt.nanoseconds}};
            } else {
                return json::Json();  // no payload
            }
        },
        request.value);
}

std::expected<Request, E> decodeBatch(ByteView payload) {
    if (static_cast<std::int64_t>(payload.size()) > InjectorIPCLimits::maximumReliableBatchBytes) {
        return std::unexpected(E::batchTooLarge(static_cast<std::int64_t>(payload.size())));
    }
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (auto direct = InjectorIPCBatchJson::read(text)) {
        VELTRIN_CHECK(validateReliableBatch(*direct));
        return Request::reliableBatch(*std::move(direct));
    }
    VELTRIN_TRY(auto record, decodeJSON(payload));
    VELTRIN_TRY(const json::Json* list, field(record, "events"));
    if (!list->is_array()) return malformed();
    std::vector<TaggedInputEvent> events;
    events.reserve(list->size());
    for (const auto& item : *list) {
        auto event = TaggedInputEvent::fromJson(item);
        if (!event) return malformed();
        events.push_back(*std::move(event));
    }
    VELTRIN_CHECK(validateReliableBatch(events));
    return Request::reliableBatch(std::move(events));
}

template <typename Operation>
std::expected<Operation, E> decodeBarrier(ByteView payload) {
    VELTRIN_TRY(auto record, decodeJSON(payload));
    VELTRIN_TRY(auto operation, modelField<Operation>(record, "operation"));
    VELTRIN_CHECK(validatePointerBarrier(operation));
    return operation;
}

std::expected<Request, E> decodeMotionSnapshot(ByteView payload) {
    VELTRIN_TRY(auto record, decodeJSON(payload));
    VELTRIN_TRY(auto snapshot, modelField<MotionSnapshot>(record, "snapshot"));
    VELTRIN_TRY(auto expiry, unsignedField<std::uint64_t>(record, "expiresAtContinuousNanoseconds"));
    VELTRIN_TRY(auto rebuilt, rebuiltSnapshot(snapshot));
    return Request::motionSnapshot(ReceivedMotionSnapshot{std::move(rebuilt), ContinuousInstant{expiry}});
}

// ---- response payloads ----

Bytes statusAndByte(std::uint8_t body) { return Bytes{successByte, body}; }

std::expected<Bytes, E> statusAndJSON(const json::Json& body) {
    VELTRIN_TRY(auto encoded, encodeJSON(body));
    encoded.insert(encoded.begin(), successByte);
    return encoded;
}

// Exactly one body byte, 1 or 2.
std::expected<std::uint8_t, E> oneOrTwo(ByteView body) {
    if (body.size() != 1 || (body[0] != 1 && body[0] != 2)) return malformed();
    return body[0];
}

std::expected<bool, E> decodeBoolean(ByteView body) {
    if (body.size() != 1 || body[0] > 1) return malformed();
    return body[0] == 1;
}

template <typename T>
std::expected<T, E> bodyJSON(ByteView body) {
    VELTRIN_TRY(auto value, decodeJSON(body));
    auto decoded = T::fromJson(value);
    if (!decoded) return malformed();
    return *std::move(decoded);
}

CleanupResult cleanupFromByte(std::uint8_t byte) {
    return byte == 1 ? CleanupResult::clean : CleanupResult::uncertain;
}

std::expected<Response, E> decodeSuccessResponse(InjectorIPCOperation operation, ByteView body) {
    using Op = InjectorIPCOperation;
    switch (operation) {
        case Op::status: {
            VELTRIN_TRY(auto status, bodyJSON<InjectorIPCStatus>(body));
            return Response::status(status);
        }
        case Op::beginControllerSession: {
            VELTRIN_TRY(bool bound, decodeBoolean(body));
            return Response::controllerSessionBound(bound);
        }
        case Op::arm: {
            VELTRIN_TRY(auto receipt, bodyJSON<InjectorIPCArmReceipt>(body));
            return Response::armed(receipt.result, receipt.fence);
        }
        case Op::reliableBatch: {
            VELTRIN_TRY(auto result, bodyJSON<InjectorIPCBatchResult>(body));
            return Response::batchAccepted(result);
        }
        case Op::requestClose: {
            VELTRIN_TRY(auto byte, oneOrTwo(body));
            return Response::closed(cleanupFromByte(byte));
        }
        case Op::beginRecoverySweep: {
            VELTRIN_TRY(auto byte, oneOrTwo(body));
            return Response::recoverySweepFinished(cleanupFromByte(byte));
        }
        case Op::handleWake:
            if (!body.empty()) return std::unexpected(E::unexpectedPayload());
            return Response::wakeHandled();
        case Op::runSelfTest: {
            VELTRIN_TRY(auto byte, oneOrTwo(body));
            return Response::selfTest(*injectorIPCSelfTestResult(byte));
        }
        case Op::pointerBarrier: {
            VELTRIN_TRY(auto receipt, bodyJSON<InjectorIPCPointerBarrierReceipt>(body));
            return Response::pointerBarrierAccepted(receipt);
        }
        case Op::scrollBoundary: {
            VELTRIN_TRY(auto receipt, bodyJSON<InjectorIPCScrollBoundaryReceipt>(body));
            return Response::scrollBoundaryAccepted(receipt);
        }
        case Op::motionSnapshot: {
            VELTRIN_TRY(auto receipt, bodyJSON<InjectorIPCMotionReceipt>(body));
            return Response::motionAccepted(receipt);
        }
        case Op::checkPostEventAccess: {
            VELTRIN_TRY(auto byte, oneOrTwo(body));
            return Response::postEventAccess(*injectorIPCPostEventAccessResult(byte));
        }
    }
    return malformed();
}

}  // namespace

std::expected<void, InjectorIPCCodecError> validateReliableBatch(const std::vector<TaggedInputEvent>& events) {
    const auto count = static_cast<std::int64_t>(events.size());
    if (count < 1 || count > InjectorIPCLimits::maximumReliableBatchEvents) {
        return std::unexpected(E::invalidBatchCount(count));
    }
    const LeaseFenceIdentity& fence = events.front().fence;
    std::uint64_t expected = events.front().sequence.rawValue();
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TaggedInputEvent& event = events[i];
        if (!event.event.isReliableBatchEvent()) return std::unexpected(E::nonReliableEvent());
        if (event.fence != fence) return std::unexpected(E::mismatchedBatchFence());
        if (event.sequence.rawValue() != expected) return std::unexpected(E::nonContiguousBatchSequence());
        if (i + 1 < events.size()) {
            if (expected == std::numeric_limits<std::uint64_t>::max()) {
                return std::unexpected(E::nonContiguousBatchSequence());
            }
            ++expected;
        }
    }
    return {};
}

std::expected<Bytes, InjectorIPCCodecError> encodeRequestPayload(const InjectorIPCRequest& request) {
    if (const auto* batch = std::get_if<Request::ReliableBatch>(&request.value)) {
        VELTRIN_CHECK(validateReliableBatch(batch->events));
        if (auto direct = InjectorIPCBatchJson::write(batch->events)) {
            if (static_cast<std::int64_t>(direct->size()) > InjectorIPCLimits::maximumReliableBatchBytes) {
                return std::unexpected(E::batchTooLarge(static_cast<std::int64_t>(direct->size())));
            }
            return Bytes(direct->begin(), direct->end());
        }
    }
    VELTRIN_TRY(auto record, requestJSON(request));
    if (record.is_null()) return Bytes{};
    VELTRIN_TRY(auto payload, encodeJSON(record));
    if (request.operation() == InjectorIPCOperation::reliableBatch &&
        static_cast<std::int64_t>(payload.size()) > InjectorIPCLimits::maximumReliableBatchBytes) {
        return std::unexpected(E::batchTooLarge(static_cast<std::int64_t>(payload.size())));
    }
    return payload;
}

std::expected<InjectorIPCRequest, InjectorIPCCodecError> decodeRequestPayload(InjectorIPCOperation operation,
                                                                              ByteView payload) {
    using Op = InjectorIPCOperation;
    switch (operation) {
        case Op::status:
        case Op::requestClose:
        case Op::beginRecoverySweep:
        case Op::handleWake: {
            if (!payload.empty()) return std::unexpected(E::unexpectedPayload());
            if (operation == Op::status) return Request::status();
            if (operation == Op::requestClose) return Request::requestClose();
            if (operation == Op::beginRecoverySweep) return Request::beginRecoverySweep();
            return Request::handleWake();
        }
        case Op::beginControllerSession: {
            VELTRIN_TRY(auto record, decodeJSON(payload));
            VELTRIN_TRY(auto sessionID, modelField<SessionID>(record, "sessionID"));
            return Request::beginControllerSession(sessionID);
        }
        case Op::arm: {
            VELTRIN_TRY(auto record, decodeJSON(payload));
            VELTRIN_TRY(auto fence, modelField<LeaseFenceIdentity>(record, "fence"));
            VELTRIN_TRY(auto expiry, unsignedField<std::uint64_t>(record, "expiresAtContinuousNanoseconds"));
            return Request::arm(fence, expiry);
        }
        case Op::runSelfTest:
        case Op::checkPostEventAccess: {
            VELTRIN_TRY(auto record, decodeJSON(payload));
            VELTRIN_TRY(bool requestAccess, boolField(record, "requestAccess"));
            return operation == Op::runSelfTest ? Request::runSelfTest(requestAccess)
                                                : Request::checkPostEventAccess(requestAccess);
        }
        case Op::reliableBatch:
            return decodeBatch(payload);
        case Op::pointerBarrier: {
            VELTRIN_TRY(auto barrier, decodeBarrier<PointerBarrierOperation>(payload));
            return Request::pointerBarrier(barrier);
        }
        case Op::scrollBoundary: {
            VELTRIN_TRY(auto boundary, decodeBarrier<ScrollBoundaryOperation>(payload));
            return Request::scrollBoundary(boundary);
        }
        case Op::motionSnapshot:
            return decodeMotionSnapshot(payload);
    }
    return malformed();
}

std::expected<Bytes, InjectorIPCCodecError> encodeResponsePayload(const InjectorIPCResponse& response) {
    return std::visit(
        [](const auto& r) -> std::expected<Bytes, E> {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Response::Status>) {
                return statusAndJSON(r.status.toJson());
            } else if constexpr (std::is_same_v<T, Response::ControllerSessionBound>) {
                return statusAndByte(r.bound ? 1 : 0);
            } else if constexpr (std::is_same_v<T, Response::Armed>) {
                return statusAndJSON(InjectorIPCArmReceipt{r.result, r.fence}.toJson());
            } else if constexpr (std::is_same_v<T, Response::BatchAccepted>) {
                return statusAndJSON(r.result.toJson());
            } else if constexpr (std::is_same_v<T, Response::Closed> ||
                                 std::is_same_v<T, Response::RecoverySweepFinished>) {
                return statusAndByte(r.cleanup == CleanupResult::clean ? 1 : 2);
            } else if constexpr (std::is_same_v<T, Response::WakeHandled>) {
                return Bytes{successByte};
            } else if constexpr (std::is_same_v<T, Response::SelfTest> ||
                                 std::is_same_v<T, Response::PostEventAccess>) {
                return statusAndByte(rawValue(r.result));
            } else if constexpr (std::is_same_v<T, Response::Failure>) {
                const std::uint16_t code = rawValue(r.code);
                return Bytes{failureByte, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
            } else {
                return statusAndJSON(r.receipt.toJson());  // the three receipts
            }
        },
        response.value);
}

std::expected<InjectorIPCResponse, InjectorIPCCodecError> decodeResponsePayload(InjectorIPCOperation operation,
                                                                                ByteView payload) {
    if (payload.empty() || payload[0] > failureByte) return malformed();
    if (payload[0] == failureByte) {
        if (payload.size() != 3) return malformed();
        const auto raw = static_cast<std::uint16_t>((payload[1] << 8) | payload[2]);
        const auto code = injectorIPCFailureCode(raw);
        if (!code) return malformed();
        return Response::failure(operation, *code);
    }
    return decodeSuccessResponse(operation, payload.subspan(1));
}

std::expected<Bytes, InjectorIPCCodecError> encode(const InjectorIPCRequestFrame& frame) {
    VELTRIN_TRY(auto payload, encodeRequestPayload(frame.request()));
    return InjectorIPCFrameHeader::encodeFrame(InjectorIPCFrameKind::request, frame.request().operation(),
                                               frame.requestID(), payload);
}

std::expected<Bytes, InjectorIPCCodecError> encode(const InjectorIPCResponseFrame& frame) {
    VELTRIN_TRY(auto payload, encodeResponsePayload(frame.response()));
    return InjectorIPCFrameHeader::encodeFrame(InjectorIPCFrameKind::response, frame.response().operation(),
                                               frame.requestID(), payload);
}

std::expected<InjectorIPCRequestFrame, InjectorIPCCodecError> decodeRequest(ByteView bytes) {
    VELTRIN_TRY(auto raw, InjectorIPCFrameHeader::decodeFrame(bytes));
    if (raw.kind != InjectorIPCFrameKind::request) return std::unexpected(E::invalidFrameKind(2));
    VELTRIN_TRY(auto request, decodeRequestPayload(raw.operation, raw.payload));
    return InjectorIPCRequestFrame::make(raw.requestID, std::move(request));
}

std::expected<InjectorIPCResponseFrame, InjectorIPCCodecError> decodeResponse(ByteView bytes) {
    VELTRIN_TRY(auto raw, InjectorIPCFrameHeader::decodeFrame(bytes));
    if (raw.kind != InjectorIPCFrameKind::response) return std::unexpected(E::invalidFrameKind(1));
    VELTRIN_TRY(auto response, decodeResponsePayload(raw.operation, raw.payload));
    if (response.operation() != raw.operation) return std::unexpected(E::responseOperationMismatch());
    return InjectorIPCResponseFrame::make(raw.requestID, std::move(response));
}

}  // namespace veltrin::InjectorIPCCodec
