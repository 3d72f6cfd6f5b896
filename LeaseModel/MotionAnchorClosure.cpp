#include "LeaseModel/MotionAnchorClosure.hpp"

#include <limits>

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

std::expected<MotionAnchorClosure, InputModelError> MotionAnchorClosure::make(InputStateVersion inputStateVersion,
                                                                              MotionWatermark watermark,
                                                                              const PointerInput& finalPointerTotal,
                                                                              const std::optional<ScrollInput>& finalScrollTotal,
                                                                              bool tombstone) {
    const bool valid =
        tombstone && isValidAccumulatedPointerTotal(finalPointerTotal) &&
        (!finalScrollTotal || isValidAccumulatedScrollTotal(*finalScrollTotal)) &&
        (!watermark.isVirgin() ||
         (finalPointerTotal.delta.dx() == 0 && finalPointerTotal.delta.dy() == 0 && !finalScrollTotal));
    if (!valid) return std::unexpected(InputModelError::invalidMotionAnchorClosure());
    return MotionAnchorClosure(inputStateVersion, watermark, finalPointerTotal, finalScrollTotal);
}

std::expected<json::Json, InputModelError> MotionAnchorClosure::toJson() const {
    VELTRIN_TRY(auto pointerJson, finalPointerTotal_.toJson());
    json::Json out{{"finalPointerTotal", std::move(pointerJson)},
                   {"inputStateVersion", inputStateVersion_.toJson()},
                   {"tombstone", true},
                   {"watermark", watermark_.toJson()}};
    if (finalScrollTotal_) {
        VELTRIN_TRY(auto scrollJson, finalScrollTotal_->toJson());
        out["finalScrollTotal"] = std::move(scrollJson);
    }
    return out;
}

std::expected<MotionAnchorClosure, ModelJsonError> MotionAnchorClosure::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto version, model_json::readField(value, "inputStateVersion", InputStateVersion::fromJson));
    VELTRIN_TRY(auto watermark, model_json::readField(value, "watermark", MotionWatermark::fromJson));
    VELTRIN_TRY(auto pointer, model_json::readField(value, "finalPointerTotal", PointerInput::fromJson));
    std::optional<ScrollInput> scroll;
    if (json::member(value, "finalScrollTotal")) {
        VELTRIN_TRY(auto s, model_json::readField(value, "finalScrollTotal", ScrollInput::fromJson));
        scroll = s;
    }
    VELTRIN_TRY(auto tombstone, model_json::fieldBool(value, "tombstone"));
    VELTRIN_TRY(auto closure, make(version, watermark, pointer, scroll, tombstone));
    return closure;
}

std::expected<PointerBarrierOperation, InputModelError> PointerBarrierOperation::make(const TaggedInputEvent& event,
                                                                                      const MotionAnchorClosure& closure) {
    const auto* barrier = std::get_if<InputEvent::PointerBarrier>(&event.event.value);
    if (!barrier || event.inputStateVersion != closure.inputStateVersion() ||
        barrier->payload != closure.finalPointerTotal()) {
        return std::unexpected(InputModelError::invalidPointerBarrier());
    }
    return PointerBarrierOperation(event, closure);
}

std::expected<ScrollBoundaryOperation, InputModelError> ScrollBoundaryOperation::make(const TaggedInputEvent& event,
                                                                                      const MotionAnchorClosure& closure) {
    const std::uint64_t closureVersion = closure.inputStateVersion().rawValue();
    const auto* boundary = std::get_if<InputEvent::ScrollBoundary>(&event.event.value);
    if (closureVersion == std::numeric_limits<std::uint64_t>::max() || !boundary ||
        boundary->payload.deltaKind() != ScrollDeltaKind::individual || !boundary->payload.flags().isValid() ||
        event.inputStateVersion.rawValue() != closureVersion + 1) {
        return std::unexpected(InputModelError::invalidScrollBoundary());
    }
    return ScrollBoundaryOperation(event, closure);
}

namespace {

template <typename Operation>
std::expected<json::Json, InputModelError> operationJson(const Operation& operation) {
    VELTRIN_TRY(auto closureJson, operation.closure().toJson());
    VELTRIN_TRY(auto eventJson, operation.event().toJson());
    return json::Json{{"closure", std::move(closureJson)}, {"event", std::move(eventJson)}};
}

template <typename Operation>
std::expected<Operation, ModelJsonError> readOperation(const json::Json& value) {
    VELTRIN_TRY(auto event, model_json::readField(value, "event", TaggedInputEvent::fromJson));
    VELTRIN_TRY(auto closure, model_json::readField(value, "closure", MotionAnchorClosure::fromJson));
    VELTRIN_TRY(auto operation, Operation::make(event, closure));
    return operation;
}

}  // namespace

std::expected<json::Json, InputModelError> PointerBarrierOperation::toJson() const { return operationJson(*this); }
std::expected<PointerBarrierOperation, ModelJsonError> PointerBarrierOperation::fromJson(const json::Json& value) {
    return readOperation<PointerBarrierOperation>(value);
}
std::expected<json::Json, InputModelError> ScrollBoundaryOperation::toJson() const { return operationJson(*this); }
std::expected<ScrollBoundaryOperation, ModelJsonError> ScrollBoundaryOperation::fromJson(const json::Json& value) {
    return readOperation<ScrollBoundaryOperation>(value);
}

}  // namespace veltrin

std::size_t std::hash<veltrin::MotionAnchorClosure>::operator()(const veltrin::MotionAnchorClosure& v) const noexcept {
    return veltrin::hashValues(v.inputStateVersion(), v.watermark(), v.finalPointerTotal(), v.finalScrollTotal(), true);
}
std::size_t std::hash<veltrin::PointerBarrierOperation>::operator()(const veltrin::PointerBarrierOperation& v) const noexcept {
    return veltrin::hashValues(v.event(), v.closure());
}
std::size_t std::hash<veltrin::ScrollBoundaryOperation>::operator()(const veltrin::ScrollBoundaryOperation& v) const noexcept {
    return veltrin::hashValues(v.event(), v.closure());
}
