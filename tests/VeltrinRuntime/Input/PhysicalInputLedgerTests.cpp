#include "VeltrinRuntime/Input/PhysicalInputLedger.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace veltrin {

// A version near its end cannot be reached by counting events.
struct PhysicalInputLedgerTestAccess {
    static void setVersion(PhysicalInputLedger& ledger, InputStateVersion version) {
        ledger.state_.inputStateVersion = version;
    }
};

namespace {

constexpr std::uint16_t shiftKey = 0x38;
constexpr std::uint16_t aKey = 0x00;

InputKeyCode key(std::uint16_t code) { return *InputKeyCode::make(code); }
MouseButtonNumber button(std::uint8_t number) { return *MouseButtonNumber::make(number); }

PhysicalInputBaselineFence fence(std::uint64_t resourceGeneration = 1, std::uint64_t tapGeneration = 1) {
    return *PhysicalInputBaselineFence::make(resourceGeneration, tapGeneration, 0);
}
PhysicalInputBaseline baseline(std::set<InputKeyCode> keys = {}, std::set<MouseButtonNumber> buttons = {},
                               std::uint64_t flags = 0, std::uint64_t resourceGeneration = 1,
                               std::uint64_t tapGeneration = 1) {
    return *PhysicalInputBaseline::make(fence(resourceGeneration, tapGeneration), std::move(keys), std::move(buttons),
                                        InputFlags{flags});
}

InputEvent keyDown(std::uint16_t code, std::uint64_t flags = 0, bool autorepeat = false) {
    return InputEvent::keyDown(KeyInput{key(code), InputFlags{flags}, autorepeat});
}
InputEvent keyUp(std::uint16_t code, std::uint64_t flags = 0) {
    return InputEvent::keyUp(KeyInput{key(code), InputFlags{flags}, false});
}
InputEvent modifier(std::uint16_t code, bool isDown, std::uint64_t flags) {
    return InputEvent::flagsChanged(FlagsChangedInput{key(code), InputFlags{flags}, isDown});
}
InputEvent buttonDown(std::uint8_t number) {
    return InputEvent::mouseButtonDown(*MouseButtonInput::make(button(number), 1, InputFlags{}));
}
InputEvent buttonUp(std::uint8_t number) {
    return InputEvent::mouseButtonUp(*MouseButtonInput::make(button(number), 1, InputFlags{}));
}
InputEvent moved() {
    return InputEvent::mouseMoved(PointerInput{*PointerDelta::make(3, 4, PointerDeltaKind::individual), InputFlags{}});
}

ScrollInput scroll(std::uint64_t token, ScrollPhase phase, MomentumPhase momentum,
                   std::optional<ScrollBoundaryReason> reason, bool continuous = true) {
    const auto axis = [](std::int64_t v) { return *ScrollAxisValues::make(v, v * 65536, v, ScrollDeltaKind::individual); };
    return *ScrollInput::make({1, continuous ? ScrollUnit::pixel : ScrollUnit::line, InputFlags{}, axis(1), axis(0),
                               axis(0), 0, continuous, phase, momentum, token, reason});
}

PhysicalInputLedger neutralLedger() {
    PhysicalInputLedger ledger;
    ledger.installBaseline(baseline());
    return ledger;
}

TEST(PhysicalInputLedger, NeedsANeutralBaselineBeforeItIsNeutral) {
    PhysicalInputLedger ledger;
    EXPECT_FALSE(ledger.isNeutral());
    EXPECT_TRUE(ledger.snapshot().requiresFreshNeutralBaseline);
    EXPECT_EQ(ledger.beginRemoteEpoch().error(), PhysicalInputLedgerError::remoteEpochRequiresNeutralState);
    ledger.installBaseline(baseline());
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_FALSE(ledger.shouldDeferVoluntaryChange());

    ledger.invalidateBaseline();
    EXPECT_FALSE(ledger.isNeutral());
    EXPECT_FALSE(ledger.snapshot().baselineFence.has_value());
}

TEST(PhysicalInputLedger, ABaselineTakenWhileShiftWasHeldStaysNonNeutralUntilAFreshOne) {
    PhysicalInputLedger ledger;
    ledger.installBaseline(baseline({key(shiftKey)}, {}, InputFlags::shift));
    EXPECT_FALSE(ledger.isNeutral());
    EXPECT_EQ(ledger.baselineFlagsAwaitingClear(), InputFlags{InputFlags::shift});

    ASSERT_TRUE(ledger.observe(modifier(shiftKey, false, 0)).has_value());
    EXPECT_TRUE(ledger.snapshot().keysDown.empty());
    EXPECT_TRUE(ledger.baselineKeysAwaitingUp().empty());
    EXPECT_EQ(ledger.baselineFlagsAwaitingClear(), InputFlags{});
    EXPECT_FALSE(ledger.isNeutral());  // events never vouch for neutrality
    EXPECT_TRUE(ledger.snapshot().requiresFreshNeutralBaseline);

    ledger.installBaseline(baseline());
    EXPECT_TRUE(ledger.isNeutral());
}

TEST(PhysicalInputLedger, AwaitedEntriesOfAnEarlierBaselineKeepANewOneFromVouching) {
    PhysicalInputLedger ledger;
    ledger.installBaseline(baseline({key(aKey)}, {button(2)}, InputFlags::command));
    ledger.installBaseline(baseline());  // nothing held now, but A, button 2 and Command were never seen released
    EXPECT_FALSE(ledger.isNeutral());
    ASSERT_TRUE(ledger.observe(keyUp(aKey)).has_value());
    ASSERT_TRUE(ledger.observe(buttonUp(2)).has_value());
    ledger.installBaseline(baseline());
    EXPECT_TRUE(ledger.isNeutral());  // Command: the next events' flags no longer showed it
}

// A key held when one tap run ended and released while no tap ran: the next run's own clean
// reading of the devices is what counts.
TEST(PhysicalInputLedger, WhatAnEarlierTapRunAwaitedEndsWithThatRun) {
    PhysicalInputLedger ledger;
    ledger.installBaseline(baseline({key(aKey)}, {button(2)}, InputFlags::command, 1, 1));
    ledger.invalidateBaseline();
    ledger.installBaseline(baseline({}, {}, 0, 1, 2));
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_TRUE(ledger.baselineKeysAwaitingUp().empty());

    // Within one run what a baseline saw held is still awaited by the next one.
    ledger.installBaseline(baseline({key(shiftKey)}, {}, InputFlags::shift, 1, 2));
    ledger.installBaseline(baseline({}, {}, 0, 1, 2));
    EXPECT_FALSE(ledger.isNeutral());
}

TEST(PhysicalInputLedger, ModifierFlagsCountButCapsLockKeypadAndHelpDoNot) {
    struct Case {
        std::uint64_t flags;
        bool neutral;
    };
    const Case cases[] = {
        {InputFlags::alphaShift, true},  {InputFlags::numericPad, true}, {InputFlags::help, true},
        {InputFlags::nonCoalesced, true}, {InputFlags::secondaryFn, false}, {InputFlags::shift, false},
        {InputFlags::control, false},     {InputFlags::alternate, false},  {InputFlags::command, false},
    };
    for (const Case& c : cases) {
        PhysicalInputLedger ledger = neutralLedger();
        ASSERT_TRUE(ledger.observe(InputEvent::mouseMoved(
                                       PointerInput{*PointerDelta::make(1, 0, PointerDeltaKind::individual), InputFlags{c.flags}}))
                        .has_value());
        EXPECT_EQ(ledger.isNeutral(), c.neutral) << std::hex << c.flags;

        PhysicalInputLedger fromBaseline;
        fromBaseline.installBaseline(baseline({}, {}, c.flags));
        EXPECT_EQ(fromBaseline.isNeutral(), c.neutral) << std::hex << c.flags;
    }
    EXPECT_EQ(PhysicalInputBaseline::make(fence(), {}, {}, InputFlags{0x1}).error(),
              PhysicalInputLedgerError::invalidBaselineFlags);
    EXPECT_EQ(PhysicalInputBaselineFence::make(0, 1, 0).error(), InputModelError::zeroIdentifier());
    EXPECT_EQ(PhysicalInputBaselineFence::make(1, 0, 0).error(), InputModelError::zeroIdentifier());
}

TEST(PhysicalInputLedger, KeysButtonsAndAutorepeat) {
    PhysicalInputLedger ledger = neutralLedger();
    ASSERT_TRUE(ledger.observe(keyDown(aKey, 0, true)).has_value());  // a repeat alone still marks the key held
    EXPECT_EQ(ledger.snapshot().autorepeatingKeys, std::set<InputKeyCode>{key(aKey)});
    ASSERT_TRUE(ledger.observe(keyDown(aKey)).has_value());
    EXPECT_TRUE(ledger.snapshot().autorepeatingKeys.empty());
    EXPECT_TRUE(ledger.shouldDeferVoluntaryChange());
    ASSERT_TRUE(ledger.observe(keyUp(aKey)).has_value());
    ASSERT_TRUE(ledger.observe(buttonDown(3)).has_value());
    EXPECT_FALSE(ledger.isNeutral());
    ASSERT_TRUE(ledger.observe(buttonUp(3)).has_value());
    EXPECT_TRUE(ledger.isNeutral());
}

TEST(PhysicalInputLedger, NumbersStateChangingEventsOfARemoteEpoch) {
    PhysicalInputLedger ledger = neutralLedger();
    ASSERT_TRUE(ledger.beginRemoteEpoch().has_value());
    EXPECT_EQ(*ledger.observe(keyDown(aKey)), InputStateVersion(1));
    EXPECT_EQ(*ledger.observe(moved()), InputStateVersion(1));
    EXPECT_EQ(*ledger.observe(keyUp(aKey)), InputStateVersion(2));
    EXPECT_EQ(*ledger.observe(InputEvent::scrollDelta(scroll(1, ScrollPhase::changed, MomentumPhase::none, std::nullopt))),
              InputStateVersion(2));
    EXPECT_EQ(*ledger.observe(InputEvent::scrollBoundary(
                  scroll(1, ScrollPhase::ended, MomentumPhase::none, ScrollBoundaryReason::phaseTransition))),
              InputStateVersion(3));

    // Invalid scroll semantics change nothing, not even the flags.
    const PhysicalInputLedger before = ledger;
    EXPECT_EQ(ledger.observe(InputEvent::scrollDelta(
                                 scroll(1, ScrollPhase::began, MomentumPhase::none, std::nullopt)))
                  .error(),
              InputModelError::invalidScrollSemantics());
    EXPECT_EQ(ledger.observe(InputEvent::scrollBoundary(
                                 scroll(1, ScrollPhase::changed, MomentumPhase::none, ScrollBoundaryReason::phaseTransition)))
                  .error(),
              InputModelError::invalidScrollSemantics());
    EXPECT_EQ(ledger, before);
}

TEST(PhysicalInputLedger, AVersionAtItsMaximumRefusesStateChangesAndChangesNothing) {
    PhysicalInputLedger ledger = neutralLedger();
    PhysicalInputLedgerTestAccess::setVersion(ledger, InputStateVersion(std::numeric_limits<std::uint64_t>::max()));
    const PhysicalInputLedger before = ledger;
    EXPECT_EQ(ledger.observe(keyDown(aKey, InputFlags::shift)).error(), InputModelError::identifierOverflow());
    EXPECT_EQ(ledger, before);
    EXPECT_TRUE(ledger.observe(moved()).has_value());  // motion does not advance the version
}

TEST(PhysicalInputLedger, ScrollSegmentsOpenAndCloseWithGestureAndMomentum) {
    PhysicalInputLedger ledger = neutralLedger();
    const auto boundary = [&](std::uint64_t token, ScrollPhase phase, MomentumPhase momentum, ScrollBoundaryReason reason,
                              bool continuous = true) {
        EXPECT_TRUE(ledger.observe(InputEvent::scrollBoundary(scroll(token, phase, momentum, reason, continuous))).has_value());
    };
    boundary(1, ScrollPhase::began, MomentumPhase::none, ScrollBoundaryReason::phaseTransition);
    EXPECT_FALSE(ledger.isNeutral());
    boundary(1, ScrollPhase::ended, MomentumPhase::began, ScrollBoundaryReason::phaseTransition);  // momentum takes over
    EXPECT_EQ(ledger.snapshot().openScrollSegments, std::set<std::uint64_t>{1});
    boundary(1, ScrollPhase::none, MomentumPhase::ended, ScrollBoundaryReason::momentumTransition);
    EXPECT_TRUE(ledger.isNeutral());

    boundary(2, ScrollPhase::began, MomentumPhase::none, ScrollBoundaryReason::phaseTransition);
    boundary(3, ScrollPhase::mayBegin, MomentumPhase::none, ScrollBoundaryReason::phaseTransition);
    boundary(3, ScrollPhase::cancelled, MomentumPhase::none, ScrollBoundaryReason::phaseTransition);
    EXPECT_EQ(ledger.snapshot().openScrollSegments, std::set<std::uint64_t>{2});
    // A line wheel event (not continuous, properties changed) closes every open segment.
    boundary(4, ScrollPhase::none, MomentumPhase::none, ScrollBoundaryReason::propertiesChanged, false);
    EXPECT_TRUE(ledger.isNeutral());
}

TEST(PhysicalInputLedger, QuarantineAndRemoteEpochs) {
    PhysicalInputLedger ledger = neutralLedger();
    EXPECT_EQ(ledger.beginQuarantine(0).error(), InputModelError::zeroIdentifier());
    ASSERT_TRUE(ledger.beginQuarantine(7).has_value());
    EXPECT_TRUE(ledger.isNeutral());
    EXPECT_TRUE(ledger.shouldDeferVoluntaryChange());
    EXPECT_EQ(ledger.beginRemoteEpoch().error(), PhysicalInputLedgerError::remoteEpochRequiresNeutralState);
    EXPECT_FALSE(ledger.endQuarantineIfNeutral(8));
    EXPECT_EQ(ledger.snapshot().quarantineGeneration, 7u);

    ASSERT_TRUE(ledger.observe(keyDown(aKey)).has_value());
    EXPECT_FALSE(ledger.endQuarantineIfNeutral(7));  // not neutral
    ASSERT_TRUE(ledger.observe(keyUp(aKey)).has_value());
    EXPECT_TRUE(ledger.endQuarantineIfNeutral(7));
    EXPECT_FALSE(ledger.snapshot().quarantineGeneration.has_value());
    EXPECT_TRUE(ledger.beginRemoteEpoch().has_value());
    EXPECT_EQ(ledger.snapshot().inputStateVersion, InputStateVersion(0));
}

TEST(PhysicalInputSnapshot, PointerDispatchKindByHeldButtons) {
    struct Case {
        std::set<MouseButtonNumber> held;
        PointerDispatchKind kind;
    };
    const Case cases[] = {
        {{}, PointerDispatchKind::moved()},
        {{button(1), button(3)}, PointerDispatchKind::leftDragged()},
        {{button(2), button(5)}, PointerDispatchKind::rightDragged()},
        {{button(4), button(3)}, PointerDispatchKind::otherDragged(button(3))},
        {{button(5)}, PointerDispatchKind::otherDragged(button(5))},
    };
    for (const Case& c : cases) {
        PhysicalInputSnapshot snapshot;
        snapshot.buttonsDown = c.held;
        EXPECT_EQ(snapshot.pointerDispatchKind(), c.kind) << c.kind.description();
    }
}

}  // namespace
}  // namespace veltrin
