#include <gtest/gtest.h>

#include <limits>

#include "LeaseModel/InjectorLedger.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
using Result = LedgerApplicationResult;

InputKeyCode key(std::uint16_t code) { return must(InputKeyCode::make(code)); }
MouseButtonNumber button(std::uint8_t number) { return must(MouseButtonNumber::make(number)); }

TaggedInputEvent tagged(std::uint64_t version, InputEvent event, LeaseFenceIdentity fence = test::fence(1, 5, 1)) {
    return TaggedInputEvent{fence, test::reliable(1), InputStateVersion(version), event};
}
InputEvent keyDown(std::uint16_t code) { return InputEvent::keyDown({key(code), InputFlags{}, false}); }
InputEvent keyUp(std::uint16_t code) { return InputEvent::keyUp({key(code), InputFlags{}, false}); }
InputEvent buttonDown(std::uint8_t n) { return InputEvent::mouseButtonDown(must(MouseButtonInput::make(button(n), 1, InputFlags{}))); }
InputEvent moved() { return InputEvent::mouseMoved({must(PointerDelta::make(1, 1, false)), InputFlags{}}); }

ScrollInput scroll(std::uint64_t token, ScrollPhase phase, MomentumPhase momentum,
                   std::optional<ScrollBoundaryReason> reason, bool continuous = true, bool accumulated = false) {
    const auto zero = must(ScrollAxisValues::make(0, 0, 0, accumulated));
    return must(ScrollInput::make({1, ScrollUnit::pixel, InputFlags{}, zero, zero, zero, 0, continuous, phase, momentum,
                                   token, reason}));
}

InjectorLedger openLedger() {
    InjectorLedger ledger;
    ledger.beginEpoch(test::session(1), test::epoch(5));
    return ledger;
}

TEST(InjectorLedger, OutsideAnEpochEverythingIsRejected) {
    InjectorLedger ledger;
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_EQ(ledger.currentStateVersion(), std::nullopt);
    EXPECT_EQ(ledger.apply(tagged(1, keyDown(4))), Result::rejected(InputModelError::mismatchedEpoch()));
    // A malformed scroll is refused for its semantics first.
    const auto notCoalescible = scroll(3, ScrollPhase::began, MomentumPhase::none, std::nullopt);
    EXPECT_EQ(ledger.apply(tagged(0, InputEvent::scrollDelta(notCoalescible))),
              Result::rejected(InputModelError::invalidScrollSemantics()));
    EXPECT_EQ(ledger.applyMotionMetadata(test::fence(1, 5, 1), InputStateVersion(0), std::nullopt),
              Result::rejected(InputModelError::mismatchedEpoch()));
}

TEST(InjectorLedger, VersionRules) {
    struct Step {
        const char* name;
        TaggedInputEvent event;
        Result expected;
        std::uint64_t versionAfter;
    };
    const Step steps[] = {
        {"motion at version 0", tagged(0, moved()), Result::applied(), 0},
        {"keyDown skipping a version", tagged(2, keyDown(4)), Result::abortEpoch(InputModelError::stateVersionRegression()), 0},
        {"keyDown with the next version", tagged(1, keyDown(4)), Result::applied(), 1},
        {"the same version again", tagged(1, keyDown(4)), Result::abortEpoch(InputModelError::stateVersionRegression()), 1},
        {"motion at an older version", tagged(0, moved()), Result::abortEpoch(InputModelError::stateVersionRegression()), 1},
        {"motion at the next version", tagged(2, moved()), Result::abortEpoch(InputModelError::stateVersionRegression()), 1},
        {"another session", tagged(2, keyUp(4), test::fence(2, 5, 1)), Result::rejected(InputModelError::mismatchedEpoch()), 1},
        {"another epoch", tagged(2, keyUp(4), test::fence(1, 6, 1)), Result::rejected(InputModelError::mismatchedEpoch()), 1},
        {"another generation only", tagged(2, keyUp(4), test::fence(1, 5, 9)), Result::applied(), 2},
        {"keyUp of a key not held", tagged(3, keyUp(9)), Result::applied(), 3},
    };
    InjectorLedger ledger = openLedger();
    EXPECT_EQ(ledger.currentStateVersion(), InputStateVersion(0));
    for (const auto& s : steps) {
        EXPECT_EQ(ledger.apply(s.event), s.expected) << s.name;
        EXPECT_EQ(ledger.currentStateVersion(), InputStateVersion(s.versionAfter)) << s.name;
    }
    EXPECT_TRUE(ledger.isNeutral());
}

TEST(InjectorLedger, VersionVerdictsAtTheEdges) {
    struct Case {
        bool changesState;
        std::uint64_t current;
        std::uint64_t carried;
        std::optional<Result> verdict;
    };
    const auto regression = Result::abortEpoch(InputModelError::stateVersionRegression());
    const Case cases[] = {
        {true, 0, 1, std::nullopt},
        {true, 7, 7, regression},
        {true, 7, 9, regression},
        {true, 7, 6, regression},
        {false, 7, 7, std::nullopt},
        {false, 7, 8, regression},
        {false, 7, 6, regression},
        // At the largest version a state change cannot be numbered: overflow, not a wrap to 0.
        {true, maxU64, maxU64, Result::abortEpoch(InputModelError::identifierOverflow())},
        {true, maxU64, 0, regression},  // a regression is judged first
        {false, maxU64, maxU64, std::nullopt},
        {true, maxU64 - 1, maxU64, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateVersionVerdict(c.changesState, InputStateVersion(c.current), InputStateVersion(c.carried)), c.verdict)
            << c.changesState << " " << c.current << " " << c.carried;
    }
}

TEST(InjectorLedger, HeldControlsAndTheReleasePlanOrder) {
    InjectorLedger ledger = openLedger();
    std::uint64_t v = 0;
    ASSERT_EQ(ledger.apply(tagged(++v, keyDown(5))), Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, buttonDown(2))), Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, keyDown(3))), Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, keyDown(3))), Result::applied());  // holding it again changes nothing
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::flagsChanged({key(56), InputFlags{InputFlags::shift}, true}))), Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::flagsChanged({key(56), InputFlags{}, false}))), Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::scrollBoundary(scroll(9, ScrollPhase::began, MomentumPhase::none,
                                                                           ScrollBoundaryReason::phaseTransition)))),
              Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::scrollBoundary(scroll(4, ScrollPhase::mayBegin, MomentumPhase::none,
                                                                           ScrollBoundaryReason::phaseTransition)))),
              Result::applied());
    EXPECT_FALSE(ledger.isNeutral());
    EXPECT_EQ(ledger.pendingButtons(), std::set<MouseButtonNumber>{button(2)});
    EXPECT_EQ(ledger.pendingControls().size(), 3u);

    const InjectorReleasePlan expected{{InputControl::key(key(3)), InputControl::key(key(5)), InputControl::button(button(2))},
                                       {4, 9}};
    EXPECT_EQ(ledger.releaseAll(), expected);
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_EQ(ledger.currentStateVersion(), std::nullopt);
    EXPECT_EQ(ledger.apply(tagged(v + 1, keyDown(1))), Result::rejected(InputModelError::mismatchedEpoch()));
    EXPECT_EQ(ledger.releaseAll(), InjectorReleasePlan{});
}

TEST(InjectorLedger, BeginEpochDropsHeldInputWithoutAPlan) {
    InjectorLedger ledger = openLedger();
    ASSERT_EQ(ledger.apply(tagged(1, keyDown(5))), Result::applied());
    ledger.beginEpoch(test::session(1), test::epoch(6));
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_EQ(ledger.currentStateVersion(), InputStateVersion(0));
    EXPECT_EQ(ledger.apply(tagged(1, keyDown(5))), Result::rejected(InputModelError::mismatchedEpoch()));
    EXPECT_EQ(ledger.apply(tagged(1, keyDown(5), test::fence(1, 6, 1))), Result::applied());
}

TEST(InjectorLedger, ScrollSegments) {
    using P = ScrollPhase;
    using M = MomentumPhase;
    using R = ScrollBoundaryReason;
    InjectorLedger ledger = openLedger();
    std::uint64_t v = 0;
    const auto boundary = [&](const ScrollInput& s) { return ledger.apply(tagged(++v, InputEvent::scrollBoundary(s))); };
    const auto open = [&] { return std::vector<std::uint64_t>(ledger.releaseAll().cancelledScrollSegments); };

    ASSERT_EQ(boundary(scroll(7, P::began, M::none, R::phaseTransition)), Result::applied());
    ASSERT_EQ(boundary(scroll(7, P::ended, M::began, R::momentumTransition)), Result::applied());  // momentum keeps it open
    ASSERT_FALSE(ledger.isNeutral());
    ASSERT_EQ(boundary(scroll(7, P::none, M::ended, R::momentumTransition)), Result::applied());
    EXPECT_TRUE(ledger.isNeutral());

    ASSERT_EQ(boundary(scroll(1, P::began, M::none, R::phaseTransition)), Result::applied());
    ASSERT_EQ(boundary(scroll(2, P::began, M::none, R::phaseTransition)), Result::applied());
    ASSERT_EQ(boundary(scroll(2, P::cancelled, M::none, R::phaseTransition)), Result::applied());
    // A coalescible delta (version unchanged) opens its segment too.
    ASSERT_EQ(ledger.apply(tagged(v, InputEvent::scrollDelta(scroll(3, P::changed, M::none, std::nullopt)))), Result::applied());
    EXPECT_EQ(open(), (std::vector<std::uint64_t>{1, 3}));

    ledger.beginEpoch(test::session(1), test::epoch(6));
    v = 0;
    const auto fence6 = test::fence(1, 6, 1);
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::scrollBoundary(scroll(1, P::began, M::none, R::phaseTransition)), fence6)),
              Result::applied());
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::scrollBoundary(scroll(2, P::mayBegin, M::none, R::phaseTransition)), fence6)),
              Result::applied());
    // A stepping wheel whose properties changed ends every open segment.
    ASSERT_EQ(ledger.apply(tagged(++v, InputEvent::scrollBoundary(scroll(8, P::none, M::none, R::propertiesChanged, false)), fence6)),
              Result::applied());
    EXPECT_TRUE(ledger.isNeutral());
}

TEST(InjectorLedger, MotionMetadata) {
    InjectorLedger ledger = openLedger();
    const auto fence = test::fence(1, 5, 3);
    const auto total = scroll(6, ScrollPhase::changed, MomentumPhase::none, std::nullopt, true, true);
    EXPECT_EQ(ledger.applyMotionMetadata(fence, InputStateVersion(1), std::nullopt),
              Result::rejected(InputModelError::stateVersionRegression()));  // refused, not an abort
    EXPECT_EQ(ledger.applyMotionMetadata(test::fence(1, 4, 3), InputStateVersion(0), std::nullopt),
              Result::rejected(InputModelError::mismatchedEpoch()));
    EXPECT_EQ(ledger.applyMotionMetadata(fence, InputStateVersion(0),
                                         scroll(6, ScrollPhase::changed, MomentumPhase::none, std::nullopt, true, false)),
              Result::rejected(InputModelError::invalidScrollSemantics()));  // individual axes
    EXPECT_EQ(ledger.applyMotionMetadata(fence, InputStateVersion(0),
                                         scroll(6, ScrollPhase::began, MomentumPhase::none, std::nullopt, true, true)),
              Result::rejected(InputModelError::invalidScrollSemantics()));
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_EQ(ledger.applyMotionMetadata(fence, InputStateVersion(0), total), Result::applied());
    EXPECT_EQ(ledger.currentStateVersion(), InputStateVersion(0));
    EXPECT_EQ(ledger.releaseAll().cancelledScrollSegments, std::vector<std::uint64_t>{6});
}

TEST(InjectorLedger, StartupPlanReleasesEveryKeyAndButton) {
    const InjectorReleasePlan plan = InjectorLedger::startupReleaseAll();
    ASSERT_EQ(plan.controls.size(), 133u);
    EXPECT_EQ(plan.controls.front(), InputControl::key(key(0)));
    EXPECT_EQ(plan.controls[127], InputControl::key(key(127)));
    EXPECT_EQ(plan.controls[128], InputControl::button(button(1)));
    EXPECT_EQ(plan.controls.back(), InputControl::button(button(5)));
    EXPECT_TRUE(plan.cancelledScrollSegments.empty());
}

}  // namespace
}  // namespace veltrin
