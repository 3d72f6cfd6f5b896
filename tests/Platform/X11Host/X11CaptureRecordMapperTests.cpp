// GoogleTest comes before the X headers, whose macros (None, Bool...) it would trip over.
#include <gtest/gtest.h>

#include "Platform/X11Host/X11CaptureRecordMapper.hpp"

#include <X11/X.h>

#include "Platform/X11/X11InputMapping.hpp"
#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"

namespace veltrin {
namespace {

namespace type = captured_event_type;

constexpr int keyboard = 10;
constexpr int secondKeyboard = 11;
constexpr int mouse = 12;
constexpr int xtestPointer = 5;
constexpr int xtestKeyboard = 6;
constexpr std::uint64_t marker = 0x5EED;
constexpr std::int64_t ourProcess = 777;

X11CaptureRecordMapper mapper() {
    return X11CaptureRecordMapper({{keyboard, secondKeyboard, mouse}, xtestPointer, marker, ourProcess});
}

XIDeviceEvent deviceEvent(int evtype, int detail, int source = keyboard) {
    XIDeviceEvent event{};
    event.evtype = evtype;
    event.detail = detail;
    event.deviceid = 3;
    event.sourceid = source;
    return event;
}

// The X keycode of a virtual key, as the helper posts it.
int xKey(std::uint16_t virtualCode) { return static_cast<int>(*x11_input_mapping::keyCode(*InputKeyCode::make(virtualCode))); }

TEST(X11CaptureRecordMapper, KeysGoThroughTheSharedTableBothWays) {
    struct Case {
        int xKeycode;
        std::uint16_t virtualCode;
    };
    const Case cases[] = {{9, 53}, {38, 0}, {37, 59}, {xKey(0x7E), 0x7E}, {xKey(0x0A), 0x0A}};
    for (const Case& c : cases) {
        auto m = mapper();
        const auto down = m.record(deviceEvent(XI_KeyPress, c.xKeycode));
        ASSERT_TRUE(down.has_value()) << c.xKeycode;
        EXPECT_EQ(down->keyCode, c.virtualCode) << c.xKeycode;
        EXPECT_EQ(xKey(c.virtualCode), c.xKeycode);  // the inverse of what the helper posts
    }
    // Keys the table lacks and codes below the X range stay local.
    auto m = mapper();
    EXPECT_FALSE(m.record(deviceEvent(XI_KeyPress, 7)).has_value());
    EXPECT_FALSE(m.record(deviceEvent(XI_KeyPress, 8 + 240)).has_value());  // KEY_UNKNOWN
    EXPECT_FALSE(m.record(deviceEvent(XI_KeyPress, 8 + 70)).has_value());   // Scroll Lock
}

TEST(X11CaptureRecordMapper, KeyEventsAndAutorepeat) {
    auto m = mapper();
    auto press = deviceEvent(XI_KeyPress, 38);
    const auto down = m.record(press);
    ASSERT_TRUE(down.has_value());
    EXPECT_EQ(down->type, type::keyDown);
    EXPECT_EQ(down->keyboardAutorepeat, 0);
    press.flags = XIKeyRepeat;
    EXPECT_EQ(m.record(press)->keyboardAutorepeat, 1);
    const auto up = m.record(deviceEvent(XI_KeyRelease, 38));
    EXPECT_EQ(up->type, type::keyUp);
    EXPECT_EQ(up->flags, 0u);
}

TEST(X11CaptureRecordMapper, FlagsAreTheModifierKeysHeldAfterTheEvent) {
    auto m = mapper();
    const auto shiftDown = m.record(deviceEvent(XI_KeyPress, xKey(0x38)));
    ASSERT_TRUE(shiftDown.has_value());
    EXPECT_EQ(shiftDown->type, type::flagsChanged);
    EXPECT_TRUE(shiftDown->keyIsDown);
    EXPECT_EQ(shiftDown->flags, InputFlags::shift);
    EXPECT_EQ(m.record(deviceEvent(XI_KeyPress, 38))->flags, InputFlags::shift);

    // Right Alt is Option whatever modifier the keymap gives it; right Command on another
    // grabbed keyboard adds to the same state.
    EXPECT_EQ(m.record(deviceEvent(XI_KeyPress, xKey(0x3D)))->flags, InputFlags::shift | InputFlags::alternate);
    EXPECT_EQ(m.record(deviceEvent(XI_KeyPress, xKey(0x36), secondKeyboard))->flags,
              InputFlags::shift | InputFlags::alternate | InputFlags::command);

    const auto shiftUp = m.record(deviceEvent(XI_KeyRelease, xKey(0x38)));
    EXPECT_EQ(shiftUp->type, type::flagsChanged);
    EXPECT_FALSE(shiftUp->keyIsDown);
    EXPECT_EQ(shiftUp->flags, InputFlags::alternate | InputFlags::command);
    m.record(deviceEvent(XI_KeyRelease, xKey(0x3D)));
    m.record(deviceEvent(XI_KeyRelease, xKey(0x36), secondKeyboard));
    EXPECT_EQ(m.currentFlags(), 0u);

    // Control held on another client's XTest keyboard is not a physical modifier.
    EXPECT_EQ(m.record(deviceEvent(XI_KeyPress, xKey(0x3B), xtestKeyboard))->flags, 0u);
    EXPECT_EQ(m.record(deviceEvent(XI_KeyPress, xKey(0x3E)))->flags, InputFlags::control);

    // Caps Lock: the Lock state the server reports; the keypad flag only on keypad keys.
    auto locked = deviceEvent(XI_KeyPress, xKey(0x52));
    locked.mods.locked = LockMask;
    EXPECT_EQ(m.record(locked)->flags, InputFlags::control | InputFlags::alphaShift | InputFlags::numericPad);
    EXPECT_EQ(m.record(deviceEvent(XI_ButtonPress, 1, mouse))->flags, InputFlags::control);
}

TEST(X11CaptureRecordMapper, ButtonsAreTheInverseOfThePostedOnes) {
    struct Case {
        int xButton;
        std::int64_t field;
        std::uint32_t downType;
        std::uint32_t upType;
        std::uint8_t decodedButton;
    };
    const Case cases[] = {
        {1, 0, type::leftMouseDown, type::leftMouseUp, 1},    {3, 1, type::rightMouseDown, type::rightMouseUp, 2},
        {2, 2, type::otherMouseDown, type::otherMouseUp, 3},  {8, 3, type::otherMouseDown, type::otherMouseUp, 4},
        {9, 4, type::otherMouseDown, type::otherMouseUp, 5},
    };
    for (const Case& c : cases) {
        auto m = mapper();
        const auto down = m.record(deviceEvent(XI_ButtonPress, c.xButton, mouse));
        const auto up = m.record(deviceEvent(XI_ButtonRelease, c.xButton, mouse));
        ASSERT_TRUE(down && up) << c.xButton;
        EXPECT_EQ(down->buttonNumber, c.field);
        EXPECT_EQ(down->type, c.downType);
        EXPECT_EQ(up->type, c.upType);
        EXPECT_EQ(down->clickState, 1);
        EXPECT_EQ(x11_input_mapping::button(*MouseButtonNumber::make(c.decodedButton)), static_cast<unsigned>(c.xButton));

        CapturedEventCodec codec;
        const auto decoded = codec.decode(*down, ContinuousInstant{});
        ASSERT_TRUE(decoded.has_value()) << c.xButton;
        EXPECT_EQ(std::get<InputEvent::MouseButtonDown>(decoded->event.value).payload.button().rawValue(), c.decodedButton);
        EXPECT_EQ(decoded->origin, CapturedInputOrigin::hardwareLocal);
    }
    auto m = mapper();
    EXPECT_FALSE(m.record(deviceEvent(XI_ButtonPress, 10, mouse)).has_value());
    EXPECT_FALSE(m.record(deviceEvent(XI_Motion, 0, mouse)).has_value());
}

TEST(X11CaptureRecordMapper, WheelButtonsAreLineScrollsAndTheirReleasesNothing) {
    struct Case {
        int xButton;
        std::int64_t axis1;
        std::int64_t axis2;
    };
    const Case cases[] = {{4, 1, 0}, {5, -1, 0}, {6, 0, 1}, {7, 0, -1}};
    for (const Case& c : cases) {
        auto m = mapper();
        const auto press = m.record(deviceEvent(XI_ButtonPress, c.xButton, mouse));
        ASSERT_TRUE(press.has_value());
        EXPECT_EQ(press->type, type::scrollWheel);
        EXPECT_EQ(press->scrollIsContinuous, 0);
        EXPECT_EQ(press->scrollIntegerDelta1, c.axis1);
        EXPECT_EQ(press->scrollIntegerDelta2, c.axis2);
        EXPECT_EQ(press->scrollFixedPointDelta1, c.axis1 * 65536);
        EXPECT_EQ(press->scrollFixedPointDelta2, c.axis2 * 65536);
        EXPECT_FALSE(m.record(deviceEvent(XI_ButtonRelease, c.xButton, mouse)).has_value());

        // What the helper posts for the decoded scroll is the same wheel button again.
        CapturedEventCodec codec;
        const auto decoded = codec.decode(*press, ContinuousInstant{});
        ASSERT_TRUE(decoded.has_value());
        X11ScrollAccumulator accumulator;
        const auto steps = accumulator.steps(X11ScrollAmount::of(*decoded->event.scroll()));
        EXPECT_EQ(steps, (X11WheelSteps{static_cast<int>(c.axis1), static_cast<int>(c.axis2)}));
    }
}

TEST(X11CaptureRecordMapper, SourcesGiveOrigins) {
    auto m = mapper();
    const auto physical = m.record(deviceEvent(XI_KeyPress, 38, keyboard));
    EXPECT_EQ(physical->sourceStateID, 1);
    EXPECT_EQ(physical->sourceUnixProcessID, 0);
    EXPECT_EQ(physical->sourceUserData, 0u);

    const auto synthetic = m.record(deviceEvent(XI_KeyPress, 38, xtestKeyboard));
    CapturedEventCodec codec;
    EXPECT_EQ(codec.decode(*synthetic, ContinuousInstant{})->origin, CapturedInputOrigin::otherSynthetic);

    // A zero move of the XTest pointer carries the pending probe's marks.
    unsigned char mask[1] = {0x3};
    double values[2] = {0, 0};
    XIRawEvent raw{};
    raw.evtype = XI_RawMotion;
    raw.sourceid = xtestPointer;
    raw.valuators.mask_len = 1;
    raw.valuators.mask = mask;
    raw.valuators.values = values;
    const auto probe = m.record(raw);
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->sourceStateID, xtestPointer);
    EXPECT_EQ(probe->sourceUnixProcessID, ourProcess);
    EXPECT_EQ(probe->sourceUserData, marker);
    const auto identity = VeltrinPrivateProbeIdentity::derive(*probe, marker, ourProcess);
    ASSERT_TRUE(identity.has_value());
    CapturedEventCodec probing(identity);
    EXPECT_EQ(probing.decode(*probe, ContinuousInstant{})->origin, CapturedInputOrigin::veltrinPrivateProbe);
}

TEST(X11CaptureRecordMapper, RawMotionGivesWholeDeltasAndKeepsTheFraction) {
    auto m = mapper();
    unsigned char mask[1] = {0};
    double values[3] = {};
    XIRawEvent raw{};
    raw.evtype = XI_RawMotion;
    raw.sourceid = mouse;
    raw.valuators.mask_len = 1;
    raw.valuators.mask = mask;
    raw.valuators.values = values;
    const auto move = [&](unsigned char bits, std::initializer_list<double> axes) {
        mask[0] = bits;
        std::copy(axes.begin(), axes.end(), values);
        const auto record = m.record(raw);
        EXPECT_TRUE(record.has_value());
        EXPECT_EQ(record->type, type::mouseMoved);
        return std::pair{record->deltaX, record->deltaY};
    };
    EXPECT_EQ(move(0x3, {2.5, -1.25}), (std::pair<std::int64_t, std::int64_t>{2, -1}));
    EXPECT_EQ(move(0x3, {0.5, -0.75}), (std::pair<std::int64_t, std::int64_t>{1, -1}));
    EXPECT_EQ(move(0x2, {4}), (std::pair<std::int64_t, std::int64_t>{0, 4}));       // only axis 1
    EXPECT_EQ(move(0x5, {3, 9}), (std::pair<std::int64_t, std::int64_t>{3, 0}));    // axes 0 and 2
    // Never beyond what the codec takes: a huge raw value is one largest move.
    EXPECT_EQ(move(0x3, {1e300, -150000}), (std::pair<std::int64_t, std::int64_t>{100000, -100000}));
    CapturedEventCodec codec;
    const auto record = m.record(raw);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(codec.decode(*record, ContinuousInstant{}).has_value());
}

// A touchscreen, a pen or a virtual machine's pointer reports positions: its moves are the
// changes between them, in pixels, and a touch put down elsewhere is no move.
TEST(X11CaptureRecordMapper, AnAbsolutePointerMovesByTheChangeOfItsPosition) {
    auto m = mapper();
    constexpr int touchscreen = 14;
    m.addGrabbedDevice(touchscreen, X11AbsolutePointer{10, 20});
    unsigned char mask[1] = {0x3};
    double values[2] = {};
    XIRawEvent raw{};
    raw.evtype = XI_RawMotion;
    raw.sourceid = touchscreen;
    raw.valuators.mask_len = 1;
    raw.valuators.mask = mask;
    raw.valuators.values = values;
    const auto at = [&](double x, double y) {
        values[0] = x;
        values[1] = y;
        const auto record = m.record(raw);
        EXPECT_TRUE(record.has_value());
        return std::pair{record->deltaX, record->deltaY};
    };
    using Move = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(at(30000, 30000), (Move{0, 0}));    // the first position is no move
    EXPECT_EQ(at(30100, 29800), (Move{10, -10}));
    EXPECT_EQ(at(30100, 29800), (Move{0, 0}));
    XIDeviceEvent touch = deviceEvent(XI_ButtonPress, 1, touchscreen);
    (void)m.record(touch);
    EXPECT_EQ(at(5000, 5000), (Move{0, 0}));      // put down elsewhere
    EXPECT_EQ(at(5010, 5040), (Move{1, 2}));
}

TEST(X11CaptureRecordMapper, EachGrabbedPointerKeepsItsOwnFraction) {
    auto m = mapper();
    constexpr int secondMouse = 13;
    m.addGrabbedDevice(secondMouse);
    unsigned char mask[1] = {0x1};
    double values[1] = {0.5};
    XIRawEvent raw{};
    raw.evtype = XI_RawMotion;
    raw.valuators.mask_len = 1;
    raw.valuators.mask = mask;
    raw.valuators.values = values;
    const auto dx = [&](int device) {
        raw.sourceid = device;
        return m.record(raw)->deltaX;
    };
    EXPECT_EQ(dx(mouse), 0);
    EXPECT_EQ(dx(secondMouse), 0);  // half a pixel of another device adds nothing
    EXPECT_EQ(dx(mouse), 1);
    EXPECT_EQ(dx(secondMouse), 1);
    EXPECT_EQ(dx(secondMouse), 0);
    m.removeGrabbedDevice(secondMouse);  // gone: its fraction with it, its motion now another client's
    EXPECT_EQ(dx(secondMouse), 0);
    EXPECT_EQ(m.record(raw)->sourceStateID, secondMouse);
}

}  // namespace
}  // namespace veltrin
