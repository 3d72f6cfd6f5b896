#include <gtest/gtest.h>

#include <limits>

#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

PointerInput pointer(std::int64_t dx, std::int64_t dy, bool accumulated = true, std::uint64_t flags = 0) {
    return PointerInput{must(PointerDelta::make(dx, dy, accumulated)), InputFlags{flags}};
}

ScrollAxisValues axis(std::int64_t v, bool accumulated) { return must(ScrollAxisValues::make(v, v * 65536, v, accumulated)); }

ScrollInput::Fields scrollFields(bool accumulated = true) {
    return ScrollInput::Fields{1, ScrollUnit::pixel, InputFlags{}, axis(3, accumulated), axis(0, accumulated),
                               axis(0, accumulated), 1, true, ScrollPhase::changed, MomentumPhase::none, 7,
                               std::nullopt};
}
ScrollInput scroll(const ScrollInput::Fields& f) { return must(ScrollInput::make(f)); }
ScrollInput scrollTotal() { return scroll(scrollFields()); }

MotionSnapshotSequence sequence(std::uint64_t raw) { return must(MotionSnapshotSequence::make(raw)); }

std::expected<MotionSnapshot, InputModelError> snapshot(const PointerInput& p, std::optional<ScrollInput> s = std::nullopt) {
    return MotionSnapshot::make(test::fence(1, 1, 1), InputStateVersion(4), sequence(3), p, s);
}

MotionAnchorClosure closure(std::uint64_t version, std::uint64_t watermark, const PointerInput& p,
                            std::optional<ScrollInput> s = std::nullopt) {
    return must(MotionAnchorClosure::make(InputStateVersion(version), MotionWatermark(watermark), p, s, true));
}

TaggedInputEvent tagged(std::uint64_t version, InputEvent event) {
    return TaggedInputEvent{test::fence(1, 1, 1), test::reliable(1), InputStateVersion(version), event};
}

ScrollInput boundaryScroll(bool accumulated = false) {
    auto f = scrollFields(accumulated);
    f.phase = ScrollPhase::began;
    f.boundaryReason = ScrollBoundaryReason::phaseTransition;
    return scroll(f);
}

TEST(MotionSnapshot, TotalsMustBeValidAccumulatedValues) {
    EXPECT_TRUE(snapshot(pointer(0, 0)).has_value());
    EXPECT_TRUE(snapshot(pointer(5, -5), scrollTotal()).has_value());
    EXPECT_EQ(snapshot(pointer(1, 0, false)).error(), InputModelError::invalidMotionSnapshot());
    EXPECT_EQ(snapshot(pointer(0, 0, false)).error(), InputModelError::invalidMotionSnapshot());
    EXPECT_EQ(snapshot(pointer(0, 0, true, 0x2)).error(), InputModelError::invalidMotionSnapshot());

    auto began = scrollFields();
    began.phase = ScrollPhase::began;
    auto withReason = scrollFields();
    withReason.boundaryReason = ScrollBoundaryReason::propertiesChanged;
    auto stepping = scrollFields();
    stepping.isContinuous = false;
    stepping.phase = ScrollPhase::none;
    auto badFlags = scrollFields();
    badFlags.flags = InputFlags{1};
    for (const auto& f : {began, withReason, stepping, badFlags, scrollFields(false)}) {
        EXPECT_EQ(snapshot(pointer(0, 0), scroll(f)).error(), InputModelError::invalidMotionSnapshot());
    }
}

TEST(MotionSnapshot, JsonFormAndReading) {
    const MotionSnapshot s = must(snapshot(pointer(2, 3), scrollTotal()));
    const json::Json written = must(s.toJson());
    EXPECT_EQ(test::writeJson(written).find("\"scrollTotal\"") != std::string::npos, true);
    EXPECT_EQ(must(MotionSnapshot::fromJson(written)), s);

    const MotionSnapshot noScroll = must(snapshot(pointer(0, 0)));
    const std::string text = test::writeJson(must(noScroll.toJson()));
    EXPECT_EQ(text,
              R"({"fence":{"epoch":1,"generation":1,"sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},)"
              R"("inputStateVersion":4,"pointerTotal":{"delta":{"dx":0,"dy":0,"kind":2},"flags":0},"sequence":3})");
    EXPECT_EQ(must(MotionSnapshot::fromJson(test::parseJson(text))), noScroll);

    std::string individual = text;
    individual.replace(individual.find("\"kind\":2"), 8, "\"kind\":1");
    EXPECT_EQ(MotionSnapshot::fromJson(test::parseJson(individual)).error(), ModelJsonError(InputModelError::invalidMotionSnapshot()));
    std::string zeroSequence = text;
    zeroSequence.replace(zeroSequence.find("\"sequence\":3"), 12, "\"sequence\":0");
    EXPECT_EQ(MotionSnapshot::fromJson(test::parseJson(zeroSequence)).error(), ModelJsonError(InputModelError::zeroIdentifier()));
}

TEST(MotionSnapshotSequence, IdentifierRulesAndWatermarks) {
    EXPECT_EQ(MotionSnapshotSequence::make(0).error(), InputModelError::zeroIdentifier());
    EXPECT_EQ(sequence(maxU64).incremented().error(), InputModelError::identifierOverflow());
    EXPECT_LT(MotionWatermark::virgin, MotionWatermark(sequence(1)));
    EXPECT_EQ(MotionWatermark(sequence(9)).rawValue(), 9u);
}

TEST(MotionAnchorClosure, Rules) {
    const auto make = [](std::uint64_t watermark, const PointerInput& p, std::optional<ScrollInput> s, bool tombstone) {
        return MotionAnchorClosure::make(InputStateVersion(2), MotionWatermark(watermark), p, s, tombstone);
    };
    auto zeroScroll = scrollFields();
    zeroScroll.axis1 = axis(0, true);
    struct Case {
        const char* name;
        std::expected<MotionAnchorClosure, InputModelError> result;
        bool valid;
    };
    const Case cases[] = {
        {"virgin, zero pointer, no scroll", make(0, pointer(0, 0), std::nullopt, true), true},
        {"virgin with dy 1", make(0, pointer(0, 1), std::nullopt, true), false},
        {"virgin with an all-zero scroll total", make(0, pointer(0, 0), scroll(zeroScroll), true), false},
        {"tombstone false", make(7, pointer(4, 4), std::nullopt, false), false},
        {"watermark 7, any valid totals", make(7, pointer(-9, 4), scrollTotal(), true), true},
        {"individual pointer total", make(7, pointer(1, 1, false), std::nullopt, true), false},
        {"pointer flags outside the mask", make(7, pointer(1, 1, true, 0x4), std::nullopt, true), false},
        {"individual scroll total", make(7, pointer(1, 1), scroll(scrollFields(false)), true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.has_value(), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_EQ(c.result.error(), InputModelError::invalidMotionAnchorClosure()) << c.name;
        }
    }
}

TEST(MotionAnchorClosure, JsonReadsThroughTheRules) {
    const MotionAnchorClosure c = closure(5, 7, pointer(1, 2), scrollTotal());
    EXPECT_EQ(must(MotionAnchorClosure::fromJson(must(c.toJson()))), c);
    const std::string text = test::writeJson(must(closure(5, 0, pointer(0, 0)).toJson()));
    EXPECT_EQ(text, R"({"finalPointerTotal":{"delta":{"dx":0,"dy":0,"kind":2},"flags":0},"inputStateVersion":5,)"
                    R"("tombstone":true,"watermark":0})");
    std::string noTombstone = text;
    noTombstone.replace(noTombstone.find("true"), 4, "false");
    EXPECT_EQ(MotionAnchorClosure::fromJson(test::parseJson(noTombstone)).error(),
              ModelJsonError(InputModelError::invalidMotionAnchorClosure()));
}

TEST(PointerBarrierOperation, Rules) {
    const MotionAnchorClosure c = closure(5, 3, pointer(10, -4, true, InputFlags::shift));
    const PointerInput same = pointer(10, -4, true, InputFlags::shift);
    EXPECT_TRUE(PointerBarrierOperation::make(tagged(5, InputEvent::pointerBarrier(same)), c).has_value());
    const std::expected<PointerBarrierOperation, InputModelError> failures[] = {
        PointerBarrierOperation::make(tagged(6, InputEvent::pointerBarrier(same)), c),
        PointerBarrierOperation::make(tagged(5, InputEvent::pointerBarrier(pointer(10, -4, true, 0))), c),
        PointerBarrierOperation::make(tagged(5, InputEvent::pointerBarrier(pointer(10, -4, false, InputFlags::shift))), c),
        PointerBarrierOperation::make(tagged(5, InputEvent::mouseMoved(same)), c),
    };
    for (const auto& f : failures) EXPECT_EQ(f.error(), InputModelError::invalidPointerBarrier());
}

TEST(ScrollBoundaryOperation, Rules) {
    const MotionAnchorClosure c = closure(5, 2, pointer(0, 0), scrollTotal());
    const InputEvent boundary = InputEvent::scrollBoundary(boundaryScroll());
    EXPECT_TRUE(ScrollBoundaryOperation::make(tagged(6, boundary), c).has_value());
    auto badFlagsFields = boundaryScroll().fields();
    badFlagsFields.flags = InputFlags{0x1};
    const std::expected<ScrollBoundaryOperation, InputModelError> failures[] = {
        ScrollBoundaryOperation::make(tagged(5, boundary), c),
        ScrollBoundaryOperation::make(tagged(6, InputEvent::scrollBoundary(boundaryScroll(true))), c),
        ScrollBoundaryOperation::make(tagged(6, InputEvent::scrollDelta(scroll(scrollFields(false)))), c),
        ScrollBoundaryOperation::make(tagged(6, InputEvent::scrollBoundary(scroll(badFlagsFields))), c),
        // The closure's version at the largest value fails whatever the event carries.
        ScrollBoundaryOperation::make(tagged(0, boundary), closure(maxU64, 0, pointer(0, 0))),
        ScrollBoundaryOperation::make(tagged(maxU64, boundary), closure(maxU64, 0, pointer(0, 0))),
    };
    for (const auto& f : failures) EXPECT_EQ(f.error(), InputModelError::invalidScrollBoundary());
}

TEST(MotionOperations, JsonRoundTripAndValidation) {
    const PointerBarrierOperation barrier =
        must(PointerBarrierOperation::make(tagged(5, InputEvent::pointerBarrier(pointer(1, 1))), closure(5, 1, pointer(1, 1))));
    const json::Json barrierJson = must(barrier.toJson());
    EXPECT_EQ(must(PointerBarrierOperation::fromJson(barrierJson)), barrier);
    // The same JSON does not read as a scroll boundary.
    EXPECT_EQ(ScrollBoundaryOperation::fromJson(barrierJson).error(), ModelJsonError(InputModelError::invalidScrollBoundary()));

    const ScrollBoundaryOperation boundary =
        must(ScrollBoundaryOperation::make(tagged(6, InputEvent::scrollBoundary(boundaryScroll())), closure(5, 0, pointer(0, 0))));
    EXPECT_EQ(must(ScrollBoundaryOperation::fromJson(must(boundary.toJson()))), boundary);
}

TEST(TaggedInputEvent, EqualityAndJson) {
    const TaggedInputEvent a = tagged(3, InputEvent::keyDown({must(InputKeyCode::make(4)), InputFlags{}, true}));
    TaggedInputEvent b = a;
    b.inputStateVersion = InputStateVersion(4);
    EXPECT_NE(a, b);
    const std::string text = test::writeJson(must(a.toJson()));
    EXPECT_EQ(text, R"({"event":{"keyDown":{"_0":{"flags":0,"isAutorepeat":true,"keyCode":4}}},)"
                    R"("fence":{"epoch":1,"generation":1,"sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},)"
                    R"("inputStateVersion":3,"sequence":1})");
    EXPECT_EQ(must(TaggedInputEvent::fromJson(test::parseJson(text))), a);
    std::string zeroSequence = text;
    zeroSequence.replace(zeroSequence.find("\"sequence\":1"), 12, "\"sequence\":0");
    EXPECT_EQ(TaggedInputEvent::fromJson(test::parseJson(zeroSequence)).error(), ModelJsonError(InputModelError::zeroIdentifier()));
}

}  // namespace
}  // namespace veltrin
