#include <gtest/gtest.h>

#include "InjectorCoreFakes.hpp"

namespace veltrin {
namespace {

using namespace test;

const LeaseFenceIdentity kFence = fence(1, 1, 1);

bool isOrdinaryInput(const InjectorPostCommand& command, const InputEvent& event) {
    const auto* input = std::get_if<InjectorPostCommand::OrdinaryInput>(&command.value);
    return input != nullptr && input->event.event == event;
}

// Queues `pairs` key-down/key-up pairs (2 × pairs commands) from sequence 1.
void queueKeyPairs(CoreHarness& h, int pairs) {
    std::uint64_t sequence = 0;
    for (int i = 0; i < pairs; ++i) {
        ++sequence;
        ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, sequence, sequence, keyDown(4))), InjectorAdmissionResult::accepted());
        ++sequence;
        ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, sequence, sequence, keyUp(4))), InjectorAdmissionResult::accepted());
    }
}

TEST(InjectorServiceCorePosting, TurnsPostAtMost32Commands) {
    CoreHarness h;
    h.armed(kFence);
    queueKeyPairs(h, 20);
    const auto active = InjectorServicePhase::active(kFence, h.clock->in(500));
    EXPECT_EQ(h.core->processTurn(), (InjectorTurnResult{32, true, active}));
    EXPECT_EQ(h.core->processTurn(), (InjectorTurnResult{8, false, active}));
    EXPECT_EQ(h.core->processTurn(), (InjectorTurnResult{0, false, active}));
    EXPECT_EQ(h.sink->posts().size(), 40u);
    EXPECT_TRUE(h.core->isLedgerNeutral());
}

TEST(InjectorServiceCorePosting, ATurnEndsOnce2MillisecondsHavePassed) {
    CoreHarness h;
    h.armed(kFence);
    queueKeyPairs(h, 2);
    // The clock steps past 2 ms inside the first post.
    h.sink->onPost = [&](const InjectorPostCommand&) { h.clock->advance(2'000'000); };
    auto turn = h.core->processTurn();
    EXPECT_EQ(turn.postsAttempted, 1);
    EXPECT_TRUE(turn.yielded);

    // Just under 2 ms per post keeps going.
    h.sink->onPost = [&](const InjectorPostCommand&) { h.clock->advance(666'666); };
    turn = h.core->processTurn();
    EXPECT_EQ(turn.postsAttempted, 3);
    EXPECT_FALSE(turn.yielded);
}

TEST(InjectorServiceCorePosting, QueueLimitsAreReachableExactlyAndACommandSetIsQueuedWhollyOrNotAtAll) {
    // Four key events of 96 fill both limits exactly.
    CoreHarness exact(InjectorServiceLimits(4, 4 * 96, 32, 2'000'000));
    exact.armed(kFence);
    queueKeyPairs(exact, 2);
    EXPECT_EQ(exact.core->queuedPostCount(), 4);
    EXPECT_EQ(exact.core->enqueueOrdinary(tagged(kFence, 5, 5, keyDown(4))),
              InjectorAdmissionResult::epochAborted(InjectorServiceError::queueOverflow()));
    EXPECT_EQ(exact.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::queueOverflow));

    // A key event that brings held motion with it (96 + 384) does not fit 400:
    // neither command is queued.
    CoreHarness h(InjectorServiceLimits(256, 400, 32, 2'000'000));
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueMotion(received(kFence, 1, 1, pointerTotal(5, 0), std::nullopt, h.clock->in(400).nanoseconds)).kind(),
              InjectorMotionAdmissionResult::Case::accepted);
    ASSERT_EQ(h.core->queuedPostCount(), 0);
    EXPECT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(4))),
              InjectorAdmissionResult::epochAborted(InjectorServiceError::queueOverflow()));
    h.drain();
    for (const auto& post : h.sink->posts()) EXPECT_EQ(post.kind(), InjectorPostCommand::Case::cleanup);
}

TEST(InjectorServiceCorePosting, ExpiredMotionIsDroppedAsIfPostedAndTheLeaseStays) {
    CoreHarness h;
    h.armed(kFence);
    const auto credit = h.clock->in(10).nanoseconds;
    ASSERT_EQ(h.core->enqueueMotion(received(kFence, 0, 1, pointerTotal(5, 0), std::nullopt, credit)).kind(),
              InjectorMotionAdmissionResult::Case::accepted);
    h.clock->advance(10'000'000);
    const auto turn = h.core->processTurn();
    EXPECT_EQ(turn.postsAttempted, 0);
    EXPECT_EQ(turn.phase.kind(), InjectorServicePhase::Case::active);
    EXPECT_TRUE(h.sink->posts().empty());

    // The next snapshot posts only what the dropped one did not cover, and the
    // two sides agree, so a renewal goes through.
    ASSERT_EQ(h.core->enqueueMotion(received(kFence, 0, 2, pointerTotal(8, 0), std::nullopt, h.clock->in(100).nanoseconds)).kind(),
              InjectorMotionAdmissionResult::Case::accepted);
    h.drain();
    const auto posts = h.sink->posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(std::get<InjectorPostCommand::OrdinaryMotion>(posts[0].value).post.pointer.dx(), 3);
    EXPECT_EQ(h.core->arm(fence(1, 1, 2), h.clock->in(500)), InjectorArmResult::armed());
}

TEST(InjectorServiceCorePosting, FailedPostsCloseTheLeaseAndTheCleanupReleasesWhatTheyMayHaveHeld) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        InputEvent failing;
    };
    const std::vector<Case> cases{
        {"failed key-down", {keyDown(9)}, keyDown(9)},
        {"failed key-up", {keyDown(9), keyUp(9)}, keyUp(9)},
        {"failed button-down", {buttonDown(2)}, buttonDown(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h;
        h.armed(kFence);
        std::uint64_t sequence = 0;
        for (const auto& event : c.events) {
            ++sequence;
            ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, sequence, sequence, event)), InjectorAdmissionResult::accepted());
        }
        h.sink->policy = [&](const InjectorPostCommand& command) {
            if (isOrdinaryInput(command, c.failing)) return InjectorSinkResult::failed;
            if (isProbe(command)) return InjectorSinkResult::probeObserved;
            return InjectorSinkResult::posted;
        };
        h.drain();
        EXPECT_EQ(h.sink->notices().front(), InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::postFailed));
        EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::closed(CleanupResult::clean));
        EXPECT_TRUE(h.sink->nothingHeld());
        EXPECT_TRUE(h.core->isLedgerNeutral());
    }
}

TEST(InjectorServiceCorePosting, ATurnThatFindsTheLeaseExpiredClosesAndBeginsTheCleanupAtOnce) {
    CoreHarness h;
    h.armed(kFence);
    queueKeyPairs(h, 1);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 3, 3, keyDown(7))), InjectorAdmissionResult::accepted());
    ASSERT_EQ(h.core->processTurn().postsAttempted, 3);  // key 7 stays down
    h.clock->advance(500'000'000);
    const auto turn = h.core->processTurn();
    EXPECT_EQ(turn.postsAttempted, 2);  // the release of key 7 and the probe
    EXPECT_EQ(turn.phase, InjectorServicePhase::idle());
    EXPECT_EQ(h.sink->notices(), (std::vector{InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::leaseExpired),
                                              InjectorSinkEffect::flushed(0),
                                              InjectorSinkEffect::closed(CleanupResult::clean)}));
    EXPECT_TRUE(h.sink->nothingHeld());
    EXPECT_EQ(h.core->takeLastCloseResult(), CleanupResult::clean);
    EXPECT_EQ(h.core->takeLastCloseResult(), std::nullopt);
}

TEST(InjectorServiceCorePosting, AProbePostedButNotSeenLeavesTheCloseUncertain) {
    CoreHarness h;
    h.armed(kFence);
    queueKeyPairs(h, 1);
    h.drain();
    h.sink->policy = [](const InjectorPostCommand&) { return InjectorSinkResult::posted; };
    h.core->requestClose();
    h.drain();
    EXPECT_EQ(h.core->takeLastCloseResult(), CleanupResult::uncertain);
    EXPECT_TRUE(h.core->requiresRecovery());
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)),
              InjectorArmResult::rejected(InjectorServiceError::cleanupUncertain()));
}

TEST(InjectorServiceCorePosting, CostsOfCommands) {
    const auto scrollBoundary = InputEvent::scrollBoundary([] {
        auto fields = scrollTotalFields(0);
        fields.axis1 = scrollAxis(1, ScrollDeltaKind::individual);
        fields.axis2 = scrollAxis(0, ScrollDeltaKind::individual);
        fields.axis3 = scrollAxis(0, ScrollDeltaKind::individual);
        fields.phase = ScrollPhase::began;
        fields.boundaryReason = ScrollBoundaryReason::phaseTransition;
        return scroll(fields);
    }());
    EXPECT_EQ(InjectorServiceCore::cost(InjectorPostCommand::ordinaryInput(tagged(kFence, 1, 1, keyDown(1)))), 96);
    EXPECT_EQ(InjectorServiceCore::cost(InjectorPostCommand::ordinaryInput(tagged(kFence, 1, 1, buttonUp(1)))), 96);
    EXPECT_EQ(InjectorServiceCore::cost(InjectorPostCommand::ordinaryInput(
                  tagged(kFence, 1, 1, InputEvent::pointerBarrier(pointerTotal(0, 0))))),
              128);
    EXPECT_EQ(InjectorServiceCore::cost(InjectorPostCommand::ordinaryInput(tagged(kFence, 1, 1, scrollBoundary))), 256);
    EXPECT_EQ(InjectorServiceCore::cost(InjectorPostCommand::cleanup(InjectorCleanupPost::probe(1))), 0);
}

}  // namespace
}  // namespace veltrin
