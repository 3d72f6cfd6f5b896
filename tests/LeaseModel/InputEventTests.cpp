#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;
constexpr std::int64_t minI64 = std::numeric_limits<std::int64_t>::min();

InputKeyCode key(std::uint16_t code) { return must(InputKeyCode::make(code)); }
MouseButtonNumber button(std::uint8_t number) { return must(MouseButtonNumber::make(number)); }
ScrollAxisValues axis(std::int64_t i, std::int64_t f, std::int64_t p, bool accumulated = false) {
    return must(ScrollAxisValues::make(i, f, p, accumulated));
}
ScrollAxisValues zeroAxis(bool accumulated = false) { return axis(0, 0, 0, accumulated); }

// A valid continuous, individual scroll on axis 1 that tests adjust field by field.
ScrollInput::Fields scrollFields() {
    return ScrollInput::Fields{1, ScrollUnit::pixel, InputFlags{}, axis(1, 65536, 10), zeroAxis(), zeroAxis(),
                               1, true, ScrollPhase::changed, MomentumPhase::none, 9, std::nullopt};
}

std::expected<void, InputModelError> scrollError(const ScrollInput::Fields& fields) {
    auto made = ScrollInput::make(fields);
    if (made) return {};
    return std::unexpected(made.error());
}

TEST(InputFlags, MaskIsCheckedByValidatingAndJsonOnly) {
    EXPECT_EQ(InputFlags::validating(0x2).error(), InputModelError::invalidFlags(2));
    EXPECT_TRUE(InputFlags::validating(0xFF0100).has_value());
    EXPECT_EQ(InputFlags::supportedMask,
              InputFlags::nonCoalesced | InputFlags::alphaShift | InputFlags::shift | InputFlags::control |
                  InputFlags::alternate | InputFlags::command | InputFlags::numericPad | InputFlags::help |
                  InputFlags::secondaryFn);

    const KeyInput holdsBadFlags{key(0), InputFlags{0x2}, false};  // plain construction does not check
    EXPECT_EQ(holdsBadFlags.toJson().error(), InputModelError::invalidFlags(2));
    auto read = KeyInput::fromJson(test::parseJson(R"({"flags":2,"isAutorepeat":false,"keyCode":0})"));
    EXPECT_EQ(std::get<InputModelError>(read.error()), InputModelError::invalidFlags(2));
}

TEST(InputCodes, RangesOfKeysAndButtons) {
    EXPECT_TRUE(InputKeyCode::make(127).has_value());
    EXPECT_EQ(InputKeyCode::make(128).error(), InputModelError::invalidKeyCode(128));
    for (std::uint8_t bad : {0, 6, 255}) EXPECT_EQ(MouseButtonNumber::make(bad).error(), InputModelError::invalidMouseButton(bad));
    for (std::uint8_t good : {1, 5}) EXPECT_TRUE(MouseButtonNumber::make(good).has_value());
    EXPECT_EQ(MouseButtonInput::make(button(1), 0, InputFlags{}).error(), InputModelError::invalidClickCount(0));
}

TEST(InputControl, KeysOrderBeforeButtonsAndJson) {
    EXPECT_LT(InputControl::key(key(127)), InputControl::button(button(1)));
    EXPECT_LT(InputControl::key(key(3)), InputControl::key(key(5)));
    EXPECT_LT(InputControl::button(button(2)), InputControl::button(button(3)));
    EXPECT_EQ(test::writeJson(InputControl::button(button(1)).toJson()), R"({"button":{"_0":1}})");
    EXPECT_EQ(must(InputControl::fromJson(test::parseJson(R"({"key":{"_0":12}})"))), InputControl::key(key(12)));
    auto tooBig = InputControl::fromJson(test::parseJson(R"({"key":{"_0":128}})"));
    EXPECT_EQ(std::get<InputModelError>(tooBig.error()), InputModelError::invalidKeyCode(128));
}

TEST(PointerDelta, LimitsByKind) {
    struct Case {
        std::int64_t dx;
        std::int64_t dy;
        PointerDeltaKind kind;
        bool valid;
    };
    const Case cases[] = {
        {100000, 0, PointerDeltaKind::individual, true},     {100001, 0, PointerDeltaKind::individual, false},
        {0, -100000, PointerDeltaKind::individual, true},    {0, -100001, PointerDeltaKind::individual, false},
        {100001, 0, PointerDeltaKind::accumulated, true},    {1000000, -1000000, PointerDeltaKind::accumulated, true},
        {1000001, 0, PointerDeltaKind::accumulated, false},  {minI64, 0, PointerDeltaKind::individual, false},
        {0, minI64, PointerDeltaKind::accumulated, false},
    };
    for (const auto& c : cases) {
        auto made = PointerDelta::make(c.dx, c.dy, c.kind);
        EXPECT_EQ(made.has_value(), c.valid) << c.dx << "," << c.dy;
        if (!c.valid) {
            EXPECT_EQ(made.error(), InputModelError::invalidDelta());
        }
    }
    EXPECT_EQ(must(PointerDelta::make(1, 2, true)).kind(), PointerDeltaKind::accumulated);
}

TEST(ScrollAxisValues, LimitsPerComponentInOrder) {
    EXPECT_TRUE(ScrollAxisValues::make(0, 6553600000, 0, false).has_value());
    EXPECT_EQ(ScrollAxisValues::make(0, 6553600001, 0, false).error(), InputModelError::invalidScrollComponent());
    EXPECT_TRUE(ScrollAxisValues::make(0, 6553600001, 0, true).has_value());
    EXPECT_TRUE(ScrollAxisValues::make(0, -65536000000, 0, true).has_value());
    EXPECT_FALSE(ScrollAxisValues::make(0, -65536000001, 0, true).has_value());
    EXPECT_FALSE(ScrollAxisValues::make(100001, 0, 0, false).has_value());
    EXPECT_FALSE(ScrollAxisValues::make(0, 0, 100001, false).has_value());
    EXPECT_TRUE(ScrollAxisValues::make(1000000, 0, 1000000, true).has_value());
    EXPECT_FALSE(ScrollAxisValues::make(0, 0, minI64, true).has_value());
}

TEST(ScrollInput, ConstructionChecksInOrder) {
    auto f = scrollFields();
    EXPECT_TRUE(ScrollInput::make(f).has_value());

    f = scrollFields();
    f.axis2 = axis(0, 0, 5);  // wheel count 1 with motion on axis 2
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidWheelCount(1));

    f = scrollFields();
    f.wheelCount = 2;  // axes 2 and 3 all zero
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidWheelCount(2));

    f = scrollFields();
    f.axis1 = zeroAxis();  // all axes zero: canonical count 1
    EXPECT_TRUE(ScrollInput::make(f).has_value());

    f = scrollFields();
    f.axis2 = zeroAxis(true);  // mixed kinds beat a bad scroll count and token
    f.scrollCount = 200000;
    f.segmentToken = 0;
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidScrollSemantics());

    f = scrollFields();
    f.scrollCount = 100001;
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidScrollComponent());
    f.scrollCount = minI64;
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidScrollComponent());

    f = scrollFields();
    f.segmentToken = 0;
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidSegmentToken());

    f = scrollFields();
    f.isContinuous = false;
    f.phase = ScrollPhase::began;
    EXPECT_EQ(scrollError(f).error(), InputModelError::invalidScrollSemantics());

    f = scrollFields();
    f.axis3 = axis(1, 0, 0);
    f.axis2 = zeroAxis();
    f.wheelCount = 3;  // axis 3 decides even when axis 2 is zero
    EXPECT_TRUE(ScrollInput::make(f).has_value());
}

TEST(ScrollInput, BoundaryAndCoalescibleRules) {
    struct Case {
        std::optional<ScrollBoundaryReason> reason;
        ScrollPhase phase;
        MomentumPhase momentum;
        bool boundary;
        bool coalescible;
    };
    using R = ScrollBoundaryReason;
    using P = ScrollPhase;
    using M = MomentumPhase;
    const Case cases[] = {
        {std::nullopt, P::none, M::none, false, true},
        {std::nullopt, P::changed, M::changed, false, true},
        {std::nullopt, P::began, M::none, false, false},
        {std::nullopt, P::none, M::ended, false, false},
        {R::phaseTransition, P::began, M::none, true, false},
        {R::phaseTransition, P::mayBegin, M::none, true, false},
        {R::phaseTransition, P::cancelled, M::none, true, false},
        {R::phaseTransition, P::changed, M::none, false, false},
        {R::momentumTransition, P::none, M::began, true, false},
        {R::momentumTransition, P::none, M::ended, true, false},
        {R::momentumTransition, P::none, M::changed, false, false},
        {R::propertiesChanged, P::none, M::none, true, false},
        {R::propertiesChanged, P::none, M::changed, true, false},
        {R::propertiesChanged, P::ended, M::none, false, false},
    };
    for (const auto& c : cases) {
        auto f = scrollFields();
        f.boundaryReason = c.reason;
        f.phase = c.phase;
        f.momentumPhase = c.momentum;
        const ScrollInput s = must(ScrollInput::make(f));
        EXPECT_EQ(s.isValidBoundary(), c.boundary) << int(c.phase) << "/" << int(c.momentum);
        EXPECT_EQ(s.isValidCoalescibleDelta(), c.coalescible) << int(c.phase) << "/" << int(c.momentum);
        EXPECT_EQ(InputEvent::scrollBoundary(s).validateSemantics().has_value(), c.boundary);
        EXPECT_EQ(InputEvent::scrollDelta(s).validateSemantics().has_value(), c.coalescible);
    }
    // A stepping wheel passes construction with both phases none but is no coalescible delta.
    auto wheel = scrollFields();
    wheel.isContinuous = false;
    wheel.phase = ScrollPhase::none;
    EXPECT_EQ(InputEvent::scrollDelta(must(ScrollInput::make(wheel))).validateSemantics().error(),
              InputModelError::invalidScrollSemantics());
}

TEST(ScrollEnums, RawValues) {
    EXPECT_EQ(enumFromRaw<ScrollPhase>(3), std::nullopt);
    EXPECT_EQ(enumFromRaw<MomentumPhase>(3), MomentumPhase::ended);
    for (std::uint8_t bad : {5, 16, 255}) EXPECT_EQ(enumFromRaw<ScrollPhase>(bad), std::nullopt);
    for (ScrollPhase p : allScrollPhases) EXPECT_EQ(enumFromRaw<ScrollPhase>(rawValue(p)), p);
    EXPECT_EQ(enumFromRaw<ScrollBoundaryReason>(0), std::nullopt);
    EXPECT_EQ(enumFromRaw<ScrollBoundaryReason>(4), std::nullopt);
    EXPECT_EQ(enumFromRaw<ScrollUnit>(3), std::nullopt);
}

TEST(InputEvent, ClassificationTable) {
    const KeyInput k{key(4), InputFlags{}, false};
    const PointerInput p{must(PointerDelta::make(1, 1, false)), InputFlags{}};
    const MouseButtonInput b = must(MouseButtonInput::make(button(2), 1, InputFlags{}));
    auto boundaryFields = scrollFields();
    boundaryFields.boundaryReason = ScrollBoundaryReason::propertiesChanged;
    const ScrollInput s = must(ScrollInput::make(scrollFields()));

    using T = InputEvent::ControlTransition;
    struct Case {
        InputEvent event;
        bool changes;
        bool lane;
        bool batch;
        std::optional<T> transition;
    };
    const Case cases[] = {
        {InputEvent::keyDown(k), true, true, true, T{InputControl::key(key(4)), true}},
        {InputEvent::keyUp(k), true, true, true, T{InputControl::key(key(4)), false}},
        {InputEvent::flagsChanged({key(56), InputFlags{InputFlags::shift}, true}), true, true, true,
         T{InputControl::key(key(56)), true}},
        {InputEvent::flagsChanged({key(56), InputFlags{}, false}), true, true, true, T{InputControl::key(key(56)), false}},
        {InputEvent::mouseMoved(p), false, false, false, std::nullopt},
        {InputEvent::mouseButtonDown(b), true, true, true, T{InputControl::button(button(2)), true}},
        {InputEvent::mouseButtonUp(b), true, true, true, T{InputControl::button(button(2)), false}},
        {InputEvent::scrollDelta(s), false, false, false, std::nullopt},
        {InputEvent::scrollBoundary(must(ScrollInput::make(boundaryFields))), true, true, false, std::nullopt},
        {InputEvent::pointerBarrier(p), false, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.event.description()));
        EXPECT_EQ(c.event.changesReliableState(), c.changes);
        EXPECT_EQ(c.event.isReliableLaneEvent(), c.lane);
        EXPECT_EQ(c.event.isReliableBatchEvent(), c.batch);
        EXPECT_EQ(c.event.controlTransition(), c.transition);
    }
}

TEST(InputEvent, JsonForms) {
    const InputEvent down = InputEvent::keyDown({key(0), InputFlags{}, false});
    const std::string text = test::writeJson(must(down.toJson()));
    EXPECT_EQ(text, R"({"keyDown":{"_0":{"flags":0,"isAutorepeat":false,"keyCode":0}}})");
    EXPECT_EQ(must(InputEvent::fromJson(test::parseJson(text))), down);

    auto f = scrollFields();
    f.phase = ScrollPhase::mayBegin;
    f.boundaryReason = ScrollBoundaryReason::phaseTransition;
    f.flags = InputFlags{InputFlags::command};
    const InputEvent boundary = InputEvent::scrollBoundary(must(ScrollInput::make(f)));
    const std::string scrollText = test::writeJson(must(boundary.toJson()));
    EXPECT_EQ(scrollText,
              R"({"scrollBoundary":{"_0":{"axis1":{"fixedPointDelta":65536,"integerDelta":1,"kind":1,"pointDelta":10},)"
              R"("axis2":{"fixedPointDelta":0,"integerDelta":0,"kind":1,"pointDelta":0},)"
              R"("axis3":{"fixedPointDelta":0,"integerDelta":0,"kind":1,"pointDelta":0},)"
              R"("boundaryReason":1,"flags":1048576,"isContinuous":true,"momentumPhase":0,"phase":128,)"
              R"("scrollCount":1,"segmentToken":9,"unit":1,"wheelCount":1}}})");
    EXPECT_EQ(must(InputEvent::fromJson(test::parseJson(scrollText))), boundary);

    const InputEvent moved = InputEvent::mouseMoved({must(PointerDelta::make(-3, 4, false)), InputFlags{}});
    EXPECT_EQ(test::writeJson(must(moved.toJson())),
              R"({"mouseMoved":{"_0":{"delta":{"dx":-3,"dy":4,"kind":1},"flags":0}}})");
    const InputEvent click = InputEvent::mouseButtonUp(must(MouseButtonInput::make(button(1), 2, InputFlags{})));
    EXPECT_EQ(must(InputEvent::fromJson(must(click.toJson()))), click);
}

TEST(InputEvent, JsonReadingRefusesWhatConstructionRefuses) {
    struct Case {
        const char* text;
        std::optional<InputModelError> modelError;  // else a data error
    };
    const Case cases[] = {
        {R"({"keyDown":{"_0":{"flags":0,"isAutorepeat":false,"keyCode":128}}})", InputModelError::invalidKeyCode(128)},
        {R"({"mouseButtonDown":{"_0":{"button":6,"clickCount":1,"flags":0}}})", InputModelError::invalidMouseButton(6)},
        // The click count is refused only after the flags were read and checked.
        {R"({"mouseButtonDown":{"_0":{"button":1,"clickCount":0,"flags":0}}})", InputModelError::invalidClickCount(0)},
        {R"({"mouseButtonDown":{"_0":{"button":1,"clickCount":0,"flags":3}}})", InputModelError::invalidFlags(3)},
        {R"({"mouseMoved":{"_0":{"delta":{"dx":100001,"dy":0,"kind":1},"flags":0}}})", InputModelError::invalidDelta()},
        {R"({"mouseMoved":{"_0":{"delta":{"dx":1,"dy":0,"kind":3},"flags":0}}})", std::nullopt},
        {R"({"keyDown":{"_0":{"flags":0,"keyCode":1}}})", std::nullopt},
        {R"({"keyDown":{"_0":{"flags":0,"isAutorepeat":0,"keyCode":1}}})", std::nullopt},
        {R"({"keyDown":{"_0":{"flags":-1,"isAutorepeat":false,"keyCode":1}}})", std::nullopt},
        {R"({"keyDown":{"flags":0,"isAutorepeat":false,"keyCode":1}})", std::nullopt},
        {R"({"keyPressed":{"_0":{"flags":0,"isAutorepeat":false,"keyCode":1}}})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = InputEvent::fromJson(test::parseJson(c.text));
        ASSERT_FALSE(read) << c.text;
        if (c.modelError) {
            EXPECT_EQ(read.error(), ModelJsonError(*c.modelError)) << c.text;
        } else {
            EXPECT_TRUE(std::holds_alternative<JsonDataError>(read.error())) << c.text;
        }
    }
    auto twoKeys = InputEvent::fromJson(test::parseJson(
        R"({"keyDown":{"_0":{"flags":0,"isAutorepeat":false,"keyCode":1}},"keyUp":{"_0":{"flags":0,"isAutorepeat":false,"keyCode":1}}})"));
    EXPECT_EQ(twoKeys.error(), ModelJsonError(JsonDataError{"Invalid number of keys found, expected one."}));
    EXPECT_EQ(InputEvent::fromJson(test::parseJson("{}")).error(),
              ModelJsonError(JsonDataError{"Invalid number of keys found, expected one."}));
}

TEST(ScrollInput, JsonReadsEveryFieldThenConstructionChecks) {
    // Wheel count 2 with nothing on axis 2: construction's first rule, after all fields were read.
    const char* text =
        R"({"axis1":{"fixedPointDelta":0,"integerDelta":0,"kind":1,"pointDelta":0},)"
        R"("axis2":{"fixedPointDelta":0,"integerDelta":0,"kind":1,"pointDelta":0},)"
        R"("axis3":{"fixedPointDelta":0,"integerDelta":0,"kind":1,"pointDelta":0},)"
        R"("flags":0,"isContinuous":true,"momentumPhase":0,"phase":0,)"
        R"("scrollCount":0,"segmentToken":0,"unit":1,"wheelCount":2})";
    EXPECT_EQ(ScrollInput::fromJson(test::parseJson(text)).error(), ModelJsonError(InputModelError::invalidWheelCount(2)));
    // An unknown phase is the reader's own error, raised before construction.
    std::string badPhase = text;
    badPhase.replace(badPhase.find("\"phase\":0"), 9, "\"phase\":3");
    EXPECT_TRUE(std::holds_alternative<JsonDataError>(ScrollInput::fromJson(test::parseJson(badPhase)).error()));
}

TEST(InputEvent, IsAFixedSizeValue) {
    static_assert(std::is_trivially_copyable_v<InputEvent>);
    static_assert(sizeof(InputEvent) <= 256);
    std::set<InputControl> ordered{InputControl::button(button(1)), InputControl::key(key(100)), InputControl::key(key(2))};
    EXPECT_EQ(*ordered.begin(), InputControl::key(key(2)));
    EXPECT_EQ(*ordered.rbegin(), InputControl::button(button(1)));
}

}  // namespace
}  // namespace veltrin
