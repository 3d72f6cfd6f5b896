#include "InputInjectionIPC/InjectorIPCReceipts.hpp"

#include "InputInjectionIPC/InjectorIPCJsonFields.hpp"
#include "InputInjectionIPC/InjectorIPCLimits.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

using namespace injector_ipc_json;

namespace {
std::expected<void, InjectorIPCCodecError> requireObject(const json::Json& value) {
    if (!value.is_object()) return malformed();
    return {};
}
}  // namespace

json::Json InjectorIPCStatus::toJson() const {
    return json::Json{{"helperInstanceID", helperInstanceID.toJson()},
                      {"phase", rawValue(phase)},
                      {"controllerSessionBound", controllerSessionBound},
                      {"recoveryRequired", recoveryRequired},
                      {"protocolRevision", protocolRevision}};
}

std::expected<InjectorIPCStatus, InjectorIPCCodecError> InjectorIPCStatus::fromJson(const json::Json& value) {
    VELTRIN_CHECK(requireObject(value));
    VELTRIN_TRY(auto helperInstanceID, modelField<SessionID>(value, "helperInstanceID"));
    VELTRIN_TRY(auto phase, (enumField<InjectorIPCServicePhase, std::uint8_t>(value, "phase", injectorIPCServicePhase)));
    VELTRIN_TRY(bool bound, boolField(value, "controllerSessionBound"));
    VELTRIN_TRY(bool recovery, boolField(value, "recoveryRequired"));
    std::uint16_t revision = 2;  // helpers before revision 3 did not report it
    const json::Json* revisionValue = json::member(value, "protocolRevision");
    if (revisionValue && !revisionValue->is_null()) {
        VELTRIN_TRY(revision, unsignedField<std::uint16_t>(value, "protocolRevision"));
    }
    return InjectorIPCStatus{helperInstanceID, phase, bound, recovery, revision};
}

json::Json InjectorIPCArmReceipt::toJson() const {
    return json::Json{{"result", rawValue(result)}, {"fence", fence.toJson()}};
}

std::expected<InjectorIPCArmReceipt, InjectorIPCCodecError> InjectorIPCArmReceipt::fromJson(const json::Json& value) {
    VELTRIN_CHECK(requireObject(value));
    VELTRIN_TRY(auto result, (enumField<InjectorIPCArmResult, std::uint8_t>(value, "result", injectorIPCArmResult)));
    VELTRIN_TRY(auto fence, modelField<LeaseFenceIdentity>(value, "fence"));
    return InjectorIPCArmReceipt{result, fence};
}

std::expected<InjectorIPCBatchResult, InjectorIPCCodecError> InjectorIPCBatchResult::make(
    const LeaseFenceIdentity& fence, ReliableSequence lastAcceptedSequence, std::uint16_t acceptedEventCount) {
    if (acceptedEventCount < 1 || acceptedEventCount > InjectorIPCLimits::maximumReliableBatchEvents) {
        return std::unexpected(InjectorIPCCodecError::invalidBatchCount(acceptedEventCount));
    }
    return InjectorIPCBatchResult(fence, lastAcceptedSequence, acceptedEventCount);
}

json::Json InjectorIPCBatchResult::toJson() const {
    return json::Json{{"fence", fence_.toJson()},
                      {"lastAcceptedSequence", lastAcceptedSequence_.toJson()},
                      {"acceptedEventCount", acceptedEventCount_}};
}

std::expected<InjectorIPCBatchResult, InjectorIPCCodecError> InjectorIPCBatchResult::fromJson(
    const json::Json& value) {
    VELTRIN_CHECK(requireObject(value));
    VELTRIN_TRY(auto fence, modelField<LeaseFenceIdentity>(value, "fence"));
    VELTRIN_TRY(auto last, modelField<ReliableSequence>(value, "lastAcceptedSequence"));
    VELTRIN_TRY(auto count, unsignedField<std::uint16_t>(value, "acceptedEventCount"));
    return make(fence, last, count);
}

std::expected<InjectorIPCMotionReceipt, InjectorIPCCodecError> InjectorIPCMotionReceipt::make(
    const LeaseFenceIdentity& fence, InputStateVersion inputStateVersion, MotionWatermark acceptedMotionWatermark) {
    if (acceptedMotionWatermark.isVirgin()) return std::unexpected(InjectorIPCCodecError::invalidMotionReceipt());
    return InjectorIPCMotionReceipt(fence, inputStateVersion, acceptedMotionWatermark);
}

json::Json InjectorIPCMotionReceipt::toJson() const {
    return json::Json{{"fence", fence_.toJson()},
                      {"inputStateVersion", inputStateVersion_.toJson()},
                      {"acceptedMotionWatermark", acceptedMotionWatermark_.toJson()}};
}

std::expected<InjectorIPCMotionReceipt, InjectorIPCCodecError> InjectorIPCMotionReceipt::fromJson(
    const json::Json& value) {
    VELTRIN_CHECK(requireObject(value));
    VELTRIN_TRY(auto fence, modelField<LeaseFenceIdentity>(value, "fence"));
    VELTRIN_TRY(auto version, modelField<InputStateVersion>(value, "inputStateVersion"));
    VELTRIN_TRY(auto watermark, modelField<MotionWatermark>(value, "acceptedMotionWatermark"));
    return make(fence, version, watermark);
}

json::Json InjectorIPCPointerBarrierReceipt::toJson() const {
    return json::Json{{"fence", fence.toJson()},
                      {"lastAcceptedReliableSequence", lastAcceptedReliableSequence.toJson()},
                      {"closedInputStateVersion", closedInputStateVersion.toJson()},
                      {"acceptedMotionWatermark", acceptedMotionWatermark.toJson()}};
}

std::expected<InjectorIPCPointerBarrierReceipt, InjectorIPCCodecError> InjectorIPCPointerBarrierReceipt::fromJson(
    const json::Json& value) {
    VELTRIN_CHECK(requireObject(value));
    VELTRIN_TRY(auto fence, modelField<LeaseFenceIdentity>(value, "fence"));
    VELTRIN_TRY(auto last, modelField<ReliableSequence>(value, "lastAcceptedReliableSequence"));
    VELTRIN_TRY(auto version, modelField<InputStateVersion>(value, "closedInputStateVersion"));
    VELTRIN_TRY(auto watermark, modelField<MotionWatermark>(value, "acceptedMotionWatermark"));
    return InjectorIPCPointerBarrierReceipt{fence, last, version, watermark};
}

json::Json InjectorIPCScrollBoundaryReceipt::toJson() const {
    return json::Json{{"fence", fence.toJson()},
                      {"lastAcceptedReliableSequence", lastAcceptedReliableSequence.toJson()},
                      {"inputStateVersion", inputStateVersion.toJson()},
                      {"acceptedMotionWatermark", acceptedMotionWatermark.toJson()}};
}

std::expected<InjectorIPCScrollBoundaryReceipt, InjectorIPCCodecError> InjectorIPCScrollBoundaryReceipt::fromJson(
    const json::Json& value) {
    VELTRIN_CHECK(requireObject(value));
    VELTRIN_TRY(auto fence, modelField<LeaseFenceIdentity>(value, "fence"));
    VELTRIN_TRY(auto last, modelField<ReliableSequence>(value, "lastAcceptedReliableSequence"));
    VELTRIN_TRY(auto version, modelField<InputStateVersion>(value, "inputStateVersion"));
    VELTRIN_TRY(auto watermark, modelField<MotionWatermark>(value, "acceptedMotionWatermark"));
    return InjectorIPCScrollBoundaryReceipt{fence, last, version, watermark};
}

}  // namespace veltrin
