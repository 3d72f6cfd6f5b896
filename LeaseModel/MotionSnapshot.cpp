#include "LeaseModel/MotionSnapshot.hpp"

#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

std::expected<MotionWatermark, ModelJsonError> MotionWatermark::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto raw, model_json::readUInt64(value, "watermark"));
    return MotionWatermark(raw);
}

bool isValidAccumulatedPointerTotal(const PointerInput& total) {
    return total.delta.kind() == PointerDeltaKind::accumulated && total.flags.isValid();
}

bool isValidAccumulatedScrollTotal(const ScrollInput& total) {
    return total.deltaKind() == ScrollDeltaKind::accumulated && total.flags().isValid() &&
           total.isValidCoalescibleDelta();
}

std::expected<MotionSnapshot, InputModelError> MotionSnapshot::make(const LeaseFenceIdentity& fence,
                                                                    InputStateVersion inputStateVersion,
                                                                    MotionSnapshotSequence sequence,
                                                                    const PointerInput& pointerTotal,
                                                                    const std::optional<ScrollInput>& scrollTotal) {
    if (!isValidAccumulatedPointerTotal(pointerTotal) || (scrollTotal && !isValidAccumulatedScrollTotal(*scrollTotal))) {
        return std::unexpected(InputModelError::invalidMotionSnapshot());
    }
    return MotionSnapshot(fence, inputStateVersion, sequence, pointerTotal, scrollTotal);
}

std::expected<json::Json, InputModelError> MotionSnapshot::toJson() const {
    VELTRIN_TRY(auto pointerJson, pointerTotal_.toJson());
    json::Json out{{"fence", fence_.toJson()},
                   {"inputStateVersion", inputStateVersion_.toJson()},
                   {"pointerTotal", std::move(pointerJson)},
                   {"sequence", sequence_.toJson()}};
    if (scrollTotal_) {
        VELTRIN_TRY(auto scrollJson, scrollTotal_->toJson());
        out["scrollTotal"] = std::move(scrollJson);
    }
    return out;
}

std::expected<MotionSnapshot, ModelJsonError> MotionSnapshot::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto fence, model_json::readField(value, "fence", LeaseFenceIdentity::fromJson));
    VELTRIN_TRY(auto version, model_json::readField(value, "inputStateVersion", InputStateVersion::fromJson));
    VELTRIN_TRY(auto sequence, model_json::readField(value, "sequence", MotionSnapshotSequence::fromJson));
    VELTRIN_TRY(auto pointerTotal, model_json::readField(value, "pointerTotal", PointerInput::fromJson));
    std::optional<ScrollInput> scrollTotal;
    if (json::member(value, "scrollTotal")) {
        VELTRIN_TRY(auto scroll, model_json::readField(value, "scrollTotal", ScrollInput::fromJson));
        scrollTotal = scroll;
    }
    VELTRIN_TRY(auto snapshot, make(fence, version, sequence, pointerTotal, scrollTotal));
    return snapshot;
}

}  // namespace veltrin

std::size_t std::hash<veltrin::MotionSnapshot>::operator()(const veltrin::MotionSnapshot& v) const noexcept {
    return veltrin::hashValues(v.fence(), v.inputStateVersion(), v.sequence(), v.pointerTotal(), v.scrollTotal());
}
std::size_t std::hash<veltrin::ReceivedMotionSnapshot>::operator()(const veltrin::ReceivedMotionSnapshot& v) const noexcept {
    return veltrin::hashValues(v.snapshot, v.expiresAt);
}
