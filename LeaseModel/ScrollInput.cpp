#include "LeaseModel/ScrollInput.hpp"

#include "LeaseModel/InputPayloads.hpp"
#include "Toolkit/Hashing.hpp"
#include "Toolkit/Try.hpp"

namespace veltrin {

template <>
std::optional<ScrollDeltaKind> enumFromRaw<ScrollDeltaKind>(std::uint8_t raw) {
    if (raw == 1 || raw == 2) return static_cast<ScrollDeltaKind>(raw);
    return std::nullopt;
}
template <>
std::optional<ScrollUnit> enumFromRaw<ScrollUnit>(std::uint8_t raw) {
    if (raw == 1 || raw == 2) return static_cast<ScrollUnit>(raw);
    return std::nullopt;
}
template <>
std::optional<ScrollPhase> enumFromRaw<ScrollPhase>(std::uint8_t raw) {
    switch (raw) {
        case 0: case 1: case 2: case 4: case 8: case 128: return static_cast<ScrollPhase>(raw);
        default: return std::nullopt;
    }
}
template <>
std::optional<MomentumPhase> enumFromRaw<MomentumPhase>(std::uint8_t raw) {
    if (raw <= 3) return static_cast<MomentumPhase>(raw);
    return std::nullopt;
}
template <>
std::optional<ScrollBoundaryReason> enumFromRaw<ScrollBoundaryReason>(std::uint8_t raw) {
    if (raw >= 1 && raw <= 3) return static_cast<ScrollBoundaryReason>(raw);
    return std::nullopt;
}

std::expected<ScrollAxisValues, InputModelError> ScrollAxisValues::make(std::int64_t integerDelta, std::int64_t fixedPointDelta,
                                                                        std::int64_t pointDelta, ScrollDeltaKind kind) {
    const bool accumulated = kind == ScrollDeltaKind::accumulated;
    const std::uint64_t limit = accumulated ? accumulatedComponentLimit : componentLimit;
    const std::uint64_t fixedLimit = accumulated ? accumulatedFixedPointComponentLimit : fixedPointComponentLimit;
    if (componentMagnitude(integerDelta) > limit || componentMagnitude(fixedPointDelta) > fixedLimit ||
        componentMagnitude(pointDelta) > limit) {
        return std::unexpected(InputModelError::invalidScrollComponent());
    }
    return ScrollAxisValues(integerDelta, fixedPointDelta, pointDelta, kind);
}

json::Json ScrollAxisValues::toJson() const {
    return json::Json{{"fixedPointDelta", fixedPointDelta_},
                      {"integerDelta", integerDelta_},
                      {"kind", rawValue(kind_)},
                      {"pointDelta", pointDelta_}};
}

std::expected<ScrollAxisValues, ModelJsonError> ScrollAxisValues::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto integerDelta, model_json::fieldInt64(value, "integerDelta"));
    VELTRIN_TRY(auto fixedPointDelta, model_json::fieldInt64(value, "fixedPointDelta"));
    VELTRIN_TRY(auto pointDelta, model_json::fieldInt64(value, "pointDelta"));
    VELTRIN_TRY(auto kind, model_json::fieldEnum<ScrollDeltaKind>(value, "kind"));
    VELTRIN_TRY(auto axis, make(integerDelta, fixedPointDelta, pointDelta, kind));
    return axis;
}

std::uint8_t ScrollInput::canonicalWheelCount(const ScrollAxisValues&, const ScrollAxisValues& axis2,
                                              const ScrollAxisValues& axis3) {
    if (!axis3.isZero()) return 3;
    if (!axis2.isZero()) return 2;
    return 1;
}

std::expected<ScrollInput, InputModelError> ScrollInput::make(const Fields& f) {
    if (f.wheelCount != canonicalWheelCount(f.axis1, f.axis2, f.axis3)) {
        return std::unexpected(InputModelError::invalidWheelCount(f.wheelCount));
    }
    if (f.axis1.kind() != f.axis2.kind() || f.axis1.kind() != f.axis3.kind()) {
        return std::unexpected(InputModelError::invalidScrollSemantics());
    }
    const std::uint64_t countLimit = f.axis1.kind() == ScrollDeltaKind::accumulated
                                         ? ScrollAxisValues::accumulatedComponentLimit
                                         : ScrollAxisValues::componentLimit;
    if (componentMagnitude(f.scrollCount) > countLimit) {
        return std::unexpected(InputModelError::invalidScrollComponent());
    }
    if (f.segmentToken == 0) return std::unexpected(InputModelError::invalidSegmentToken());
    if (!f.isContinuous && (f.phase != ScrollPhase::none || f.momentumPhase != MomentumPhase::none)) {
        return std::unexpected(InputModelError::invalidScrollSemantics());
    }
    return ScrollInput(f);
}

bool ScrollInput::isValidCoalescibleDelta() const {
    return f_.isContinuous && !f_.boundaryReason &&
           (f_.phase == ScrollPhase::none || f_.phase == ScrollPhase::changed) &&
           (f_.momentumPhase == MomentumPhase::none || f_.momentumPhase == MomentumPhase::changed);
}

bool ScrollInput::isValidBoundary() const {
    if (!f_.boundaryReason) return false;
    switch (*f_.boundaryReason) {
        case ScrollBoundaryReason::phaseTransition:
            return f_.phase == ScrollPhase::began || f_.phase == ScrollPhase::ended ||
                   f_.phase == ScrollPhase::cancelled || f_.phase == ScrollPhase::mayBegin;
        case ScrollBoundaryReason::momentumTransition:
            return f_.momentumPhase == MomentumPhase::began || f_.momentumPhase == MomentumPhase::ended;
        case ScrollBoundaryReason::propertiesChanged:
            return f_.phase == ScrollPhase::changed || f_.momentumPhase == MomentumPhase::changed ||
                   (f_.phase == ScrollPhase::none && f_.momentumPhase == MomentumPhase::none);
    }
    return false;
}

std::expected<json::Json, InputModelError> ScrollInput::toJson() const {
    VELTRIN_TRY(auto flagsJson, f_.flags.toJson());
    json::Json out{{"axis1", f_.axis1.toJson()},
                   {"axis2", f_.axis2.toJson()},
                   {"axis3", f_.axis3.toJson()},
                   {"flags", flagsJson},
                   {"isContinuous", f_.isContinuous},
                   {"momentumPhase", rawValue(f_.momentumPhase)},
                   {"phase", rawValue(f_.phase)},
                   {"scrollCount", f_.scrollCount},
                   {"segmentToken", f_.segmentToken},
                   {"unit", rawValue(f_.unit)},
                   {"wheelCount", f_.wheelCount}};
    if (f_.boundaryReason) out["boundaryReason"] = rawValue(*f_.boundaryReason);
    return out;
}

std::expected<ScrollInput, ModelJsonError> ScrollInput::fromJson(const json::Json& value) {
    VELTRIN_TRY(auto wheelCount, model_json::fieldUInt8(value, "wheelCount"));
    VELTRIN_TRY(auto unit, model_json::fieldEnum<ScrollUnit>(value, "unit"));
    VELTRIN_TRY(auto flags, model_json::readField(value, "flags", InputFlags::fromJson));
    VELTRIN_TRY(auto axis1, model_json::readField(value, "axis1", ScrollAxisValues::fromJson));
    VELTRIN_TRY(auto axis2, model_json::readField(value, "axis2", ScrollAxisValues::fromJson));
    VELTRIN_TRY(auto axis3, model_json::readField(value, "axis3", ScrollAxisValues::fromJson));
    VELTRIN_TRY(auto scrollCount, model_json::fieldInt64(value, "scrollCount"));
    VELTRIN_TRY(auto isContinuous, model_json::fieldBool(value, "isContinuous"));
    VELTRIN_TRY(auto phase, model_json::fieldEnum<ScrollPhase>(value, "phase"));
    VELTRIN_TRY(auto momentumPhase, model_json::fieldEnum<MomentumPhase>(value, "momentumPhase"));
    VELTRIN_TRY(auto segmentToken, model_json::fieldUInt64(value, "segmentToken"));
    std::optional<ScrollBoundaryReason> boundaryReason;
    if (json::member(value, "boundaryReason")) {
        VELTRIN_TRY(auto reason, model_json::fieldEnum<ScrollBoundaryReason>(value, "boundaryReason"));
        boundaryReason = reason;
    }
    VELTRIN_TRY(auto scroll, make(Fields{wheelCount, unit, flags, axis1, axis2, axis3, scrollCount, isContinuous, phase,
                                         momentumPhase, segmentToken, boundaryReason}));
    return scroll;
}

}  // namespace veltrin

std::size_t std::hash<veltrin::ScrollAxisValues>::operator()(const veltrin::ScrollAxisValues& v) const noexcept {
    return veltrin::hashValues(v.integerDelta(), v.fixedPointDelta(), v.pointDelta(), v.kind());
}
std::size_t std::hash<veltrin::ScrollInput>::operator()(const veltrin::ScrollInput& v) const noexcept {
    return veltrin::hashValues(v.wheelCount(), v.unit(), v.flags(), v.axis1(), v.axis2(), v.axis3(), v.scrollCount(),
                               v.isContinuous(), v.phase(), v.momentumPhase(), v.segmentToken(), v.boundaryReason());
}
