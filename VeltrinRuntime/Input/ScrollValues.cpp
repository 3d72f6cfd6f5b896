#include "VeltrinRuntime/Input/ScrollValues.hpp"

#include "Toolkit/Try.hpp"

namespace veltrin {
namespace {

template <typename Operation>
std::optional<ScrollValues> combine(const ScrollValues& a, const ScrollValues& b, Operation operation) {
    ScrollValues out;
    bool overflow = false;
    auto one = [&](std::int64_t x, std::int64_t y, std::int64_t& result) { overflow |= operation(x, y, &result); };
    one(a.axis1Integer, b.axis1Integer, out.axis1Integer);
    one(a.axis1Fixed, b.axis1Fixed, out.axis1Fixed);
    one(a.axis1Point, b.axis1Point, out.axis1Point);
    one(a.axis2Integer, b.axis2Integer, out.axis2Integer);
    one(a.axis2Fixed, b.axis2Fixed, out.axis2Fixed);
    one(a.axis2Point, b.axis2Point, out.axis2Point);
    one(a.axis3Integer, b.axis3Integer, out.axis3Integer);
    one(a.axis3Fixed, b.axis3Fixed, out.axis3Fixed);
    one(a.axis3Point, b.axis3Point, out.axis3Point);
    one(a.scrollCount, b.scrollCount, out.scrollCount);
    if (overflow) return std::nullopt;
    return out;
}

}  // namespace

ScrollValues ScrollValues::of(const ScrollInput& scroll) {
    return ScrollValues{scroll.axis1().integerDelta(), scroll.axis1().fixedPointDelta(), scroll.axis1().pointDelta(),
                        scroll.axis2().integerDelta(), scroll.axis2().fixedPointDelta(), scroll.axis2().pointDelta(),
                        scroll.axis3().integerDelta(), scroll.axis3().fixedPointDelta(), scroll.axis3().pointDelta(),
                        scroll.scrollCount()};
}

std::optional<ScrollValues> ScrollValues::adding(const ScrollValues& other) const {
    return combine(*this, other, [](std::int64_t x, std::int64_t y, std::int64_t* r) {
        return __builtin_add_overflow(x, y, r);
    });
}

std::optional<ScrollValues> ScrollValues::subtracting(const ScrollValues& other) const {
    return combine(*this, other, [](std::int64_t x, std::int64_t y, std::int64_t* r) {
        return __builtin_sub_overflow(x, y, r);
    });
}

std::expected<ScrollInput, InputModelError> ScrollValues::scroll(ScrollDeltaKind kind,
                                                                 const ScrollSignature& signature) const {
    VELTRIN_TRY(auto axis1, ScrollAxisValues::make(axis1Integer, axis1Fixed, axis1Point, kind));
    VELTRIN_TRY(auto axis2, ScrollAxisValues::make(axis2Integer, axis2Fixed, axis2Point, kind));
    VELTRIN_TRY(auto axis3, ScrollAxisValues::make(axis3Integer, axis3Fixed, axis3Point, kind));
    return ScrollInput::make(ScrollInput::Fields{
        .wheelCount = ScrollInput::canonicalWheelCount(axis1, axis2, axis3),
        .unit = signature.unit,
        .flags = signature.flags,
        .axis1 = axis1,
        .axis2 = axis2,
        .axis3 = axis3,
        .scrollCount = scrollCount,
        .isContinuous = signature.isContinuous,
        .phase = signature.phase,
        .momentumPhase = signature.momentumPhase,
        .segmentToken = signature.segmentToken,
        .boundaryReason = std::nullopt,
    });
}

}  // namespace veltrin
