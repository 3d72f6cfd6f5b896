#include "Platform/X11/X11InputMapping.hpp"

#include <algorithm>
#include <limits>

#include "Platform/X11/VirtualKeyTable.hpp"

namespace veltrin {
namespace x11_input_mapping {

std::optional<unsigned> keyCode(InputKeyCode code) {
    const auto evdev = virtual_key_table::evdevKeyCode(code);
    if (!evdev) return std::nullopt;
    const unsigned x = static_cast<unsigned>(*evdev) + evdevKeycodeOffset;
    if (x > 255) return std::nullopt;
    return x;
}

unsigned button(MouseButtonNumber number) {
    switch (number.rawValue()) {
        case 1: return 1;
        case 2: return 3;
        case 3: return 2;
        case 4: return 8;
        default: return 9;
    }
}

}  // namespace x11_input_mapping

X11ScrollAmount X11ScrollAmount::of(const ScrollInput& scroll) {
    return {scroll.isContinuous(),          scroll.segmentToken(),
            scroll.axis1().integerDelta(),  scroll.axis2().integerDelta(),
            scroll.axis3().integerDelta(),  scroll.axis1().fixedPointDelta(),
            scroll.axis2().fixedPointDelta()};
}

X11ScrollAmount X11ScrollAmount::of(const InjectorScrollMotionPost& scroll) {
    return {scroll.isContinuous(),         scroll.segmentToken(),
            scroll.axis1().integerDelta,   scroll.axis2().integerDelta,
            scroll.axis3().integerDelta,   scroll.axis1().fixedPointDelta,
            scroll.axis2().fixedPointDelta};
}

namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

int clampSteps(std::int64_t steps) {
    return static_cast<int>(std::clamp<std::int64_t>(steps, -X11ScrollAccumulator::maximumStepsPerAxis,
                                                     X11ScrollAccumulator::maximumStepsPerAxis));
}

// Adds `delta` to `remainder`, takes out the whole lines (rounded towards zero) and
// returns them, clamped; the remainder keeps only the fraction.
int takeWholeLines(std::int64_t& remainder, std::int64_t delta) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(remainder, delta, &sum)) {
        sum = delta < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    const std::int64_t lines = sum / X11ScrollAccumulator::oneLine;
    remainder = sum % X11ScrollAccumulator::oneLine;
    return clampSteps(lines);
}

}  // namespace

std::optional<X11WheelSteps> X11ScrollAccumulator::steps(const X11ScrollAmount& amount) {
    if (!fitsInt32(amount.integerDelta1) || !fitsInt32(amount.integerDelta2) || !fitsInt32(amount.integerDelta3)) {
        return std::nullopt;
    }
    if (!amount.isContinuous) {
        return X11WheelSteps{clampSteps(amount.integerDelta1), clampSteps(amount.integerDelta2)};
    }
    if (segment_ != amount.segmentToken) {
        reset();
        segment_ = amount.segmentToken;
    }
    X11WheelSteps out;
    out.vertical = takeWholeLines(remainder1_, amount.fixedPointDelta1);
    out.horizontal = takeWholeLines(remainder2_, amount.fixedPointDelta2);
    return out;
}

void X11ScrollAccumulator::reset() {
    remainder1_ = 0;
    remainder2_ = 0;
    segment_.reset();
}

}  // namespace veltrin
