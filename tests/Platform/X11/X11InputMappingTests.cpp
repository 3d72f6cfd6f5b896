#include <gtest/gtest.h>

#include <set>

#include "Platform/X11/VirtualKeyTable.hpp"
#include "Platform/X11/X11InputMapping.hpp"

namespace veltrin {
namespace {

InputKeyCode key(std::uint16_t code) { return *InputKeyCode::make(code); }

TEST(VirtualKeyTable, IsOneToOneAndRoundTripsEveryKey) {
    std::set<std::uint16_t> seen;
    int keys = 0;
    for (std::uint16_t code = 0; code <= 127; ++code) {
        const auto evdev = virtual_key_table::evdevKeyCode(key(code));
        if (!evdev) continue;
        ++keys;
        EXPECT_TRUE(seen.insert(*evdev).second) << "evdev " << *evdev << " used twice";
        const auto back = virtual_key_table::virtualKeyCode(*evdev);
        ASSERT_TRUE(back) << code;
        EXPECT_EQ(back->rawValue(), code);
    }
    EXPECT_EQ(keys, 120);  // 128 codes minus the 8 without a key
}

TEST(VirtualKeyTable, TranslatesByPosition) {
    struct Case {
        std::uint16_t virtualCode;
        std::optional<std::uint16_t> evdev;
    };
    const Case cases[] = {
        {0x00, 30},   // A
        {0x06, 44},   // Z
        {0x0A, 86},   // ISO key beside left shift
        {0x32, 41},   // key left of 1
        {0x12, 2},    // 1
        {0x24, 28},   // return
        {0x33, 14},   // delete (backspace)
        {0x75, 111},  // forward delete
        {0x35, 1},    // escape
        {0x37, 125},  // command: left meta
        {0x36, 126},  // right command
        {0x3A, 56},   // option: left alt
        {0x3D, 100},  // right option
        {0x3B, 29},   // control
        {0x38, 42},   // shift
        {0x39, 58},   // caps lock
        {0x3F, 464},  // function
        {0x47, 69},   // keypad clear: num lock
        {0x4C, 96},   // keypad enter
        {0x72, 110},  // help: insert
        {0x7A, 59},   // F1
        {0x6F, 88},   // F12
        {0x69, 183},  // F13
        {0x5A, 190},  // F20
        {0x7B, 105},  // left arrow
        {0x7E, 103},  // up arrow
        {0x34, std::nullopt},
        {0x42, std::nullopt},
        {0x7F, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(virtual_key_table::evdevKeyCode(key(c.virtualCode)), c.evdev) << "virtual " << c.virtualCode;
    }
    EXPECT_FALSE(virtual_key_table::virtualKeyCode(0));
    EXPECT_FALSE(virtual_key_table::virtualKeyCode(99));  // print screen: no virtual key
    EXPECT_FALSE(virtual_key_table::virtualKeyCode(65535));
}

TEST(X11InputMapping, KeyCodesAreEvdevPlusEightWithinTheXRange) {
    EXPECT_EQ(x11_input_mapping::keyCode(key(0x00)), 38u);   // A
    EXPECT_EQ(x11_input_mapping::keyCode(key(0x7A)), 67u);   // F1
    EXPECT_EQ(x11_input_mapping::keyCode(key(0x5A)), 198u);  // F20
    EXPECT_FALSE(x11_input_mapping::keyCode(key(0x3F)));     // Fn lies beyond keycode 255
    EXPECT_FALSE(x11_input_mapping::keyCode(key(0x34)));     // no key
}

TEST(X11InputMapping, ButtonsMapLeftRightMiddleBackForward) {
    const unsigned expected[] = {1, 3, 2, 8, 9};
    for (std::uint8_t number = 1; number <= 5; ++number) {
        EXPECT_EQ(x11_input_mapping::button(*MouseButtonNumber::make(number)), expected[number - 1]) << int(number);
    }
}

X11ScrollAmount wheel(std::int64_t vertical, std::int64_t horizontal) {
    X11ScrollAmount amount;
    amount.integerDelta1 = vertical;
    amount.integerDelta2 = horizontal;
    return amount;
}

X11ScrollAmount trackpad(std::uint64_t segment, double verticalLines, double horizontalLines) {
    X11ScrollAmount amount;
    amount.isContinuous = true;
    amount.segmentToken = segment;
    amount.fixedPointDelta1 = static_cast<std::int64_t>(verticalLines * 65536);
    amount.fixedPointDelta2 = static_cast<std::int64_t>(horizontalLines * 65536);
    amount.integerDelta1 = static_cast<std::int64_t>(verticalLines);
    return amount;
}

TEST(X11ScrollAccumulator, WheelScrollsPostTheirIntegerSteps) {
    X11ScrollAccumulator accumulator;
    EXPECT_EQ(accumulator.steps(wheel(3, -2)), (X11WheelSteps{3, -2}));
    EXPECT_EQ(accumulator.steps(wheel(-1, 0)), (X11WheelSteps{-1, 0}));
    EXPECT_EQ(accumulator.steps(wheel(5000, -5000)), (X11WheelSteps{100, -100}));  // a burst is capped
}

TEST(X11ScrollAccumulator, RefusesIntegerDeltasBeyondThirtyTwoBitsOnAnyAxis) {
    X11ScrollAccumulator accumulator;
    ASSERT_TRUE(accumulator.steps(trackpad(1, 0.5, 0)));
    for (int axis = 1; axis <= 3; ++axis) {
        for (std::int64_t value : {std::int64_t{2147483648}, std::int64_t{-2147483649}}) {
            X11ScrollAmount amount = trackpad(1, 0.75, 0);
            (axis == 1 ? amount.integerDelta1 : axis == 2 ? amount.integerDelta2 : amount.integerDelta3) = value;
            EXPECT_FALSE(accumulator.steps(amount)) << axis << " " << value;
        }
    }
    EXPECT_EQ(accumulator.verticalRemainder(), 32768);  // a refused scroll leaves the remainder alone
    X11ScrollAmount edge = wheel(2147483647, -2147483648LL);
    EXPECT_EQ(accumulator.steps(edge), (X11WheelSteps{100, -100}));
}

TEST(X11ScrollAccumulator, ContinuousScrollsCarryTheFractionWithinASegment) {
    X11ScrollAccumulator accumulator;
    struct Step {
        X11ScrollAmount amount;
        X11WheelSteps expected;
    };
    const Step steps[] = {
        {trackpad(7, 0.4, -0.4), {0, 0}},
        {trackpad(7, 0.4, -0.4), {0, 0}},
        {trackpad(7, 0.4, -0.4), {1, -1}},   // 1.2 lines: one step, 0.2 left
        {trackpad(7, 2.9, 0), {3, 0}},       // 3.1
        {trackpad(7, -0.05, 0), {0, 0}},     // 0.05
        {trackpad(8, 0.99, 0), {0, 0}},      // new segment: the old fraction is gone
        {trackpad(8, -1.98, 0), {0, 0}},     // -0.99
        {trackpad(8, -0.02, 0), {-1, 0}},    // -1.01
    };
    int index = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(accumulator.steps(step.amount), step.expected) << "step " << index;
        ++index;
    }
    accumulator.reset();
    EXPECT_EQ(accumulator.verticalRemainder(), 0);
    EXPECT_EQ(accumulator.steps(trackpad(8, 0.9, 0)), (X11WheelSteps{0, 0}));
}

}  // namespace
}  // namespace veltrin
