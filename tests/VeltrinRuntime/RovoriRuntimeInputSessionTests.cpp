#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"

namespace veltrin {
namespace {

using test_support::RovoriRuntimeInputRig;
using test_support::RovoriRuntimeInputRigOptions;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

TEST(RovoriRuntimeInputSession, AHostSessionStartsInControlModeAndTicksEvery250Milliseconds) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    const std::uint64_t before = Access::inputGeneration(r);
    Access::automatic(r) = AutomaticInputControlState::active;
    Access::start(r, rig.context(1), 1);

    EXPECT_EQ(Access::inputGeneration(r), before + 1);
    EXPECT_EQ(Access::inputSessionLinkGeneration(r), 1u);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
    EXPECT_EQ(Access::inputRuntimeState(r).mode, InputMode::control);
    EXPECT_TRUE(Access::hasInputTick(r));
    EXPECT_FALSE(Access::plane(r).isClosed());

    // Each tick asks the permission service once; a check in flight is never doubled.
    rig.scheduler().advance(250);
    EXPECT_EQ(rig.permissions->checks, 1);
    rig.scheduler().advance(250);
    EXPECT_EQ(rig.permissions->checks, 1);
}

TEST(RovoriRuntimeInputSession, ResetRetiresTheSessionRestoresTheInactiveStateAndWritesNoJournalEntry) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::start(r, rig.context(1), 1);
    bool resumed = false;
    Access::settlementWaiters(r).push_back([&] { resumed = true; });
    const std::uint64_t generation = Access::inputGeneration(r);
    const std::size_t published = rig.publishedCount();

    Access::reset(r, true, false);

    EXPECT_EQ(Access::inputGeneration(r), generation + 1);
    EXPECT_FALSE(Access::inputSessionLinkGeneration(r).has_value());
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_TRUE(Access::retired(r).contains(test::session(1)));
    EXPECT_FALSE(Access::hasInputTick(r));
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(Access::settlementWaiters(r).empty());
    const InputRuntimeState inactive = RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag>::inactiveInputRuntimeState(r);
    EXPECT_EQ(Access::inputRuntimeState(r), inactive);
    EXPECT_EQ(Access::journalTracker(r).previousState(), inactive);
    EXPECT_FALSE(Access::journalTracker(r).transitionStartedAtMs().has_value());
    EXPECT_TRUE(rig.journal->written.empty());
    EXPECT_EQ(rig.publishedCount(), published + 1);

    // A second reset changes nothing visible: nothing is published.
    Access::reset(r, true, false);
    EXPECT_EQ(rig.publishedCount(), published + 1);

    // The retired session is never taken up again.
    Access::intake(r, rig.context(1), 1);
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_FALSE(Access::pendingSessionID(r).has_value());
}

TEST(RovoriRuntimeInputSession, ClosingWithoutASessionOnlyChangesArmedAutomaticControl) {
    struct Case {
        AutomaticInputControlState before;
        SafetyReason reason;
        AutomaticInputControlState after;
    };
    const Case cases[] = {
        {AutomaticInputControlState::active, SafetyReason::userRequest, AutomaticInputControlState::off},
        {AutomaticInputControlState::arming, SafetyReason::network, AutomaticInputControlState::paused},
        {AutomaticInputControlState::active, SafetyReason::panic, AutomaticInputControlState::paused},
        {AutomaticInputControlState::off, SafetyReason::network, AutomaticInputControlState::off},
        {AutomaticInputControlState::paused, SafetyReason::userRequest, AutomaticInputControlState::paused},
    };
    for (const auto& c : cases) {
        RovoriRuntimeInputRig rig;
        auto& r = rig.runtime();
        Access::automatic(r) = c.before;
        const std::uint64_t generation = Access::inputGeneration(r);
        Access::close(r, c.reason);
        EXPECT_EQ(Access::automatic(r), c.after) << rawValue(c.before);
        EXPECT_FALSE(Access::inputClosing(r));
        EXPECT_EQ(Access::inputGeneration(r), generation);
    }
}

TEST(RovoriRuntimeInputSession, TheTickAndControlMessagesGoOnWhileClosingAfterTheLinkMovedOn) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::start(r, rig.context(1), 1);
    const std::uint64_t generation = Access::inputGeneration(r);
    // The plane is returning input to the host when its link goes away.
    Access::inputClosing(r) = true;
    Access::acceptedLinkGeneration(r) = 2;
    const auto processedBefore = Access::plane(r).lastProcessedAt();

    rig.scheduler().advance(250);
    EXPECT_NE(Access::plane(r).lastProcessedAt(), processedBefore) << "the tick ran";

    rig.scheduler().advance(10);
    Access::control(r, ControlMessage::capabilities(LinkCapabilities::supportedMask), rig.now(), 1);
    EXPECT_EQ(Access::plane(r).lastProcessedAt(), rig.now()) << "the message reached the plane";
    EXPECT_EQ(Access::inputGeneration(r), generation);
}

TEST(RovoriRuntimeInputSession, ControlMessagesOfAnotherLinkOrWhileControlIsOffAreDropped) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    const auto message = ControlMessage::capabilities(LinkCapabilities::supportedMask);
    // No session at all.
    Access::control(r, message, rig.now(), 1);
    EXPECT_FALSE(Access::plane(r).lastProcessedAt().has_value());

    Access::start(r, rig.context(1), 1);
    rig.scheduler().advance(5);
    const auto processed = Access::plane(r).lastProcessedAt();
    Access::control(r, message, rig.now(), 2);  // another link generation
    EXPECT_EQ(Access::plane(r).lastProcessedAt(), processed);

    Access::downgradeInFlight(r) = true;  // input control counts as disabled
    Access::control(r, message, rig.now(), 1);
    EXPECT_EQ(Access::plane(r).lastProcessedAt(), processed);

    Access::downgradeInFlight(r) = false;
    Access::control(r, message, rig.now(), 1);
    EXPECT_EQ(Access::plane(r).lastProcessedAt(), rig.now());
}

TEST(RovoriRuntimeInputSession, ASatelliteStartWithoutAnObservationStaysPending) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite});
    auto& r = rig.runtime();
    const std::uint64_t generation = Access::inputGeneration(r);
    Access::start(r, rig.context(3), 1);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(3));
    EXPECT_EQ(Access::pendingLinkGeneration(r), 1u);
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_EQ(Access::inputGeneration(r), generation);

    // With a helper seen, the same start goes through and hands the cut-over sequence to the plane.
    Access::lastHelperInstanceID(r) = test::session(9);
    Access::setCutover(r, test::session(3), ReadinessSequence::make(41).value());
    Access::start(r, rig.context(3), 1);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(3));
    EXPECT_FALSE(Access::hasCutover(r));
    ASSERT_TRUE(Access::plane(r).satelliteReadinessSequence().has_value());
    EXPECT_GT(Access::plane(r).satelliteReadinessSequence()->rawValue(), 41u);
}

TEST(RovoriRuntimeInputSession, AStartThatDoesNotReachControlModeEndsAtOnce) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    // Without input control the plane publishes the rovori state: the session is reset at once.
    const auto rovoriOnly = rig.context(4, std::nullopt, LinkCapabilities::measuringLink);
    Access::start(r, rovoriOnly, 1);
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_FALSE(Access::inputSessionLinkGeneration(r).has_value());
    EXPECT_TRUE(Access::retired(r).contains(test::session(4)));
    EXPECT_FALSE(Access::hasInputTick(r));
}

}  // namespace
}  // namespace veltrin
