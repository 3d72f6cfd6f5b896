#include "VeltrinRuntime/Input/PanicShortcut.hpp"
#include "VeltrinRuntime/Input/PanicTrigger.hpp"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

constexpr std::uint64_t control = InputFlags::control;
constexpr std::uint64_t option = InputFlags::alternate;
constexpr std::uint64_t command = InputFlags::command;
constexpr std::uint64_t shift = InputFlags::shift;

InputKeyCode key(std::uint16_t code) { return *InputKeyCode::make(code); }

CapturedInputEvent captured(InputEvent event, CapturedInputOrigin origin = CapturedInputOrigin::hardwareLocal) {
    return {event, origin, ContinuousInstant{5}};
}
CapturedInputEvent keyDown(std::uint16_t code, std::uint64_t flags, bool autorepeat = false,
                           CapturedInputOrigin origin = CapturedInputOrigin::hardwareLocal) {
    return captured(InputEvent::keyDown(KeyInput{key(code), InputFlags{flags}, autorepeat}), origin);
}

TEST(PanicShortcut, BuildsFromValidPreferencesOnly) {
    EXPECT_EQ(*PanicShortcut::make(PanicShortcutPreference::defaultValue()), PanicShortcut::recommended());
    EXPECT_EQ(PanicShortcut::recommended(), (PanicShortcut{key(53), InputFlags{control | option | command}}));
    EXPECT_EQ(*PanicShortcut::make({127, {15}}), (PanicShortcut{key(127), InputFlags{control | option | command | shift}}));
    EXPECT_EQ(*PanicShortcut::make({0, {9}}), (PanicShortcut{key(0), InputFlags{control | shift}}));

    // Every refusal is invalidFlags carrying the modifier raw value, the key code's included.
    struct Case {
        std::uint16_t keyCode;
        std::uint8_t modifiers;
    };
    for (const Case c : {Case{53, 4}, Case{53, 0}, Case{53, 16}, Case{53, 255}, Case{128, 7}, Case{65535, 3}}) {
        EXPECT_EQ(PanicShortcut::make({c.keyCode, {c.modifiers}}).error(), InputModelError::invalidFlags(c.modifiers))
            << c.keyCode << "/" << int(c.modifiers);
    }
}

TEST(PanicShortcut, MatchesOnlyAFirstPhysicalKeyDownWithEveryRequiredFlag) {
    const PanicShortcut shortcut = PanicShortcut::recommended();
    const std::uint64_t required = control | option | command;
    const auto mouse = *MouseButtonInput::make(*MouseButtonNumber::make(1), 1, InputFlags{required});
    struct Case {
        const char* name;
        CapturedInputEvent event;
        bool matches;
    };
    const Case cases[] = {
        {"exact", keyDown(53, required), true},
        {"with Shift, Caps Lock, keypad and Fn", keyDown(53, required | shift | InputFlags::alphaShift |
                                                                InputFlags::numericPad | InputFlags::secondaryFn),
         true},
        {"Control and Option only", keyDown(53, control | option), false},
        {"other key", keyDown(54, required), false},
        {"autorepeat", keyDown(53, required, true), false},
        {"another program", keyDown(53, required, false, CapturedInputOrigin::otherSynthetic), false},
        {"the probe", keyDown(53, required, false, CapturedInputOrigin::veltrinPrivateProbe), false},
        {"key up", captured(InputEvent::keyUp(KeyInput{key(53), InputFlags{required}, false})), false},
        {"flags changed", captured(InputEvent::flagsChanged(FlagsChangedInput{key(53), InputFlags{required}, true})),
         false},
        {"mouse", captured(InputEvent::mouseButtonDown(mouse)), false},
    };
    for (const Case& c : cases) EXPECT_EQ(shortcut.matches(c.event), c.matches) << c.name;
}

TEST(PanicTrigger, AbsentFencesCompareEqual) {
    const LeaseFenceIdentity fence{SessionID(SessionID::Storage{}), *EpochID::make(1), *LeaseGeneration::make(1)};
    EXPECT_EQ((PanicTrigger{ContinuousInstant{1}, 2, std::nullopt}), (PanicTrigger{ContinuousInstant{1}, 2, std::nullopt}));
    EXPECT_NE((PanicTrigger{ContinuousInstant{1}, 2, std::nullopt}), (PanicTrigger{ContinuousInstant{1}, 2, fence}));
}

}  // namespace
}  // namespace veltrin
