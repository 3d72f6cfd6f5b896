#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "VeltrinInputInjector/InjectorMotionPost.hpp"

namespace veltrin {

// How posted input maps onto the X server's input model (XTest). Pure values, no I/O.
namespace x11_input_mapping {

// X keycodes are Linux input key codes plus this offset (evdev and libinput keyboard drivers).
inline constexpr unsigned evdevKeycodeOffset = 8;

// The X keycode of a virtual key: its Linux input key code plus 8, as on X servers with
// the evdev or libinput keyboard driver (and Xvfb with the evdev rules). Nothing when the
// code has no key or its key lies beyond the X keycode range (8...255), e.g. the Fn key.
std::optional<unsigned> keyCode(InputKeyCode code);

// Buttons 1 left, 2 right, 3 other (middle), 4 and 5 (back, forward) are X buttons
// 1, 3, 2, 8 and 9.
unsigned button(MouseButtonNumber number);

// X wheel buttons: 4 up, 5 down, 6 left, 7 right.
inline constexpr unsigned wheelUp = 4;
inline constexpr unsigned wheelDown = 5;
inline constexpr unsigned wheelLeft = 6;
inline constexpr unsigned wheelRight = 7;

}  // namespace x11_input_mapping

// The part of a scroll that X can carry: wheel steps. Axis 1 is vertical (positive
// scrolls up: button 4), axis 2 horizontal (positive scrolls left: button 6); axis 3
// has no X counterpart. `fixedPoint` deltas are lines in 16.16 fixed point.
struct X11ScrollAmount {
    bool isContinuous = false;
    std::uint64_t segmentToken = 0;
    std::int64_t integerDelta1 = 0;
    std::int64_t integerDelta2 = 0;
    std::int64_t integerDelta3 = 0;
    std::int64_t fixedPointDelta1 = 0;
    std::int64_t fixedPointDelta2 = 0;

    static X11ScrollAmount of(const ScrollInput& scroll);
    static X11ScrollAmount of(const InjectorScrollMotionPost& scroll);
};

// Wheel steps to post: positive vertical = up, positive horizontal = left.
struct X11WheelSteps {
    int vertical = 0;
    int horizontal = 0;
    bool operator==(const X11WheelSteps&) const = default;
};

// Turns scroll amounts into whole wheel steps. A wheel scroll (not continuous) posts its
// integer deltas as steps. A continuous scroll (trackpad) adds its fixed-point line
// deltas to a remainder and posts the whole lines in it; the fraction carries over to
// the next scroll of the same segment and is dropped when the segment changes or a
// scroll is cancelled. At most `maximumStepsPerAxis` steps per axis go out for one
// scroll; more is dropped, so a burst never scrolls on for long.
class X11ScrollAccumulator {
public:
    static constexpr int maximumStepsPerAxis = 100;
    static constexpr std::int64_t oneLine = 65536;

    // Nothing when an integer delta does not fit in a signed 32-bit value (the scroll is
    // refused as a whole and the remainder is left as it was).
    std::optional<X11WheelSteps> steps(const X11ScrollAmount& amount);
    void reset();

    std::int64_t verticalRemainder() const { return remainder1_; }
    std::int64_t horizontalRemainder() const { return remainder2_; }

private:
    std::int64_t remainder1_ = 0;
    std::int64_t remainder2_ = 0;
    std::optional<std::uint64_t> segment_;
};

}  // namespace veltrin
