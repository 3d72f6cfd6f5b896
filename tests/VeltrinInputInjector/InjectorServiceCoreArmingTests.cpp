#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "InjectorCoreFakes.hpp"

namespace veltrin {
namespace {

using namespace test;

const LeaseFenceIdentity kFence = fence(1, 1, 1);
InjectorArmResult rejected(InjectorServiceError error) { return InjectorArmResult::rejected(error); }

TEST(InjectorServiceCoreArming, StartRunsTheSweepOnceAndArmingWaitsForIt) {
    CoreHarness h;
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::notStarted());
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(100)), rejected(InjectorServiceError::notStarted()));

    EXPECT_TRUE(h.core->start());
    EXPECT_FALSE(h.core->start());
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::startup));
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(100)), rejected(InjectorServiceError::busy()));

    // 1 scroll cancel, 128 key-ups, 5 button-ups, 1 probe: 135 commands in turns of 32.
    const auto turns = h.drain();
    ASSERT_EQ(turns.size(), 5u);
    EXPECT_EQ(turns[0], (InjectorTurnResult{32, true, InjectorServicePhase::closing(InjectorCloseReason::startup)}));
    EXPECT_EQ(turns[4], (InjectorTurnResult{7, false, InjectorServicePhase::idle()}));

    const auto posts = h.sink->posts();
    ASSERT_EQ(posts.size(), 135u);
    EXPECT_TRUE(isCleanup(posts[0], InjectorCleanupPost::scrollCancel(std::nullopt)));
    for (std::uint16_t code = 0; code < 128; ++code) {
        EXPECT_TRUE(isCleanup(posts[1 + code], InjectorCleanupPost::keyUp(key(code))));
    }
    for (std::uint8_t number = 1; number <= 5; ++number) {
        EXPECT_TRUE(isCleanup(posts[128 + number], InjectorCleanupPost::buttonUp(button(number))));
    }
    EXPECT_TRUE(isCleanup(posts[134], InjectorCleanupPost::probe(100)));
    EXPECT_EQ(h.sink->notices(), (std::vector{InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::startup),
                                              InjectorSinkEffect::flushed(0),
                                              InjectorSinkEffect::startupFinished(CleanupResult::clean)}));
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(100)), InjectorArmResult::armed());
}

// A caller that must not wait without a limit gets no phase while a turn holds the lock.
TEST(InjectorServiceCoreArming, ThePhaseWithATimeLimitWaitsNoLongerForABusyTurn) {
    CoreHarness h;
    h.core->start();
    std::promise<void> posting;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool first = true;
    h.sink->onPost = [&](const InjectorPostCommand&) {
        if (!std::exchange(first, false)) return;
        posting.set_value();
        released.wait();
    };
    std::thread turn([&] { h.core->processTurn(); });
    posting.get_future().wait();
    EXPECT_EQ(h.core->currentPhase(std::chrono::milliseconds(10)), std::nullopt);
    release.set_value();
    turn.join();
    EXPECT_EQ(h.core->currentPhase(std::chrono::seconds(10)), InjectorServicePhase::closing(InjectorCloseReason::startup));
}

TEST(InjectorServiceCoreArming, ExpiryBounds) {
    const std::uint64_t ms = 1'000'000;
    struct Case {
        const char* name;
        std::uint64_t aheadNanoseconds;
        InjectorArmResult expected;
    };
    const std::vector<Case> cases{
        {"now", 0, rejected(InjectorServiceError::expiredDeadline())},
        {"1 ns ahead", 1, InjectorArmResult::armed()},
        {"exactly 750 ms ahead", 750 * ms, InjectorArmResult::armed()},
        {"750 ms and 1 ns ahead", 750 * ms + 1, rejected(InjectorServiceError::deadlineExceedsMaximumTTL())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h;
        h.started();
        const auto now = h.clock->now().nanoseconds;
        EXPECT_EQ(h.core->arm(kFence, ContinuousInstant{now + c.aheadNanoseconds}), c.expected);
        // A refused arm closes nothing.
        if (c.expected != InjectorArmResult::armed()) {
            EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
            EXPECT_TRUE(h.sink->effects.empty());
        }
    }
    CoreHarness h;
    h.started();
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(0)), rejected(InjectorServiceError::expiredDeadline()));
    EXPECT_EQ(h.core->arm(kFence, ContinuousInstant{std::numeric_limits<std::uint64_t>::max()}),
              rejected(InjectorServiceError::deadlineExceedsMaximumTTL()));
    h.clock->set(std::numeric_limits<std::uint64_t>::max() - 10);
    EXPECT_EQ(h.core->arm(kFence, ContinuousInstant{std::numeric_limits<std::uint64_t>::max()}),
              rejected(InjectorServiceError::deadlineExceedsMaximumTTL()));
}

TEST(InjectorServiceCoreArming, ArmingTheActiveFenceAgainAndRenewals) {
    CoreHarness h;
    h.armed(kFence);
    const auto expiry = std::get<InjectorServicePhase::Active>(h.core->currentPhase().value).expiresAt;
    ASSERT_EQ(h.watchdog->armCount, 1);
    EXPECT_EQ(h.watchdog->deadline, expiry);

    EXPECT_EQ(h.core->arm(kFence, expiry), InjectorArmResult::alreadyArmed());
    EXPECT_EQ(h.watchdog->armCount, 1);  // nothing re-armed
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(600)), rejected(InjectorServiceError::generationNotIncreasing()));

    const auto renewal = fence(1, 1, 2);
    EXPECT_EQ(h.core->arm(renewal, h.clock->in(700)), InjectorArmResult::armed());
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::active(renewal, h.clock->in(700)));
    EXPECT_EQ(h.watchdog->armCount, 2);
    EXPECT_EQ(h.watchdog->deadline, h.clock->in(700));

    EXPECT_EQ(h.core->arm(fence(1, 1, 1), h.clock->in(700)), rejected(InjectorServiceError::generationNotIncreasing()));
    EXPECT_EQ(h.core->arm(fence(1, 2, 3), h.clock->in(700)), rejected(InjectorServiceError::fenceMismatch()));
    EXPECT_EQ(h.core->arm(fence(2, 1, 3), h.clock->in(700)), rejected(InjectorServiceError::fenceMismatch()));
    EXPECT_EQ(h.core->currentFence(), renewal);

    // The active lease found expired by an arm is closed.
    h.clock->advance(700'000'000);
    EXPECT_EQ(h.core->arm(fence(1, 1, 3), h.clock->in(100)), rejected(InjectorServiceError::expiredDeadline()));
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::leaseExpired));
}

TEST(InjectorServiceCoreArming, RenewalWaitsUntilQueuedMotionIsPosted) {
    CoreHarness h;
    h.armed(kFence);
    auto motion = h.core->enqueueMotion(received(kFence, 0, 1, pointerTotal(3, 4), std::nullopt, h.clock->in(400).nanoseconds));
    ASSERT_EQ(motion.kind(), InjectorMotionAdmissionResult::Case::accepted);
    ASSERT_EQ(h.core->queuedPostCount(), 1);

    EXPECT_EQ(h.core->arm(fence(1, 1, 2), h.clock->in(600)), rejected(InjectorServiceError::pendingPosts()));
    EXPECT_EQ(h.core->currentFence(), kFence);

    h.drain();
    EXPECT_EQ(h.core->arm(fence(1, 1, 2), h.clock->in(600)), InjectorArmResult::armed());
}

TEST(InjectorServiceCoreArming, ClosedEpochsAndControllerSessions) {
    CoreHarness h;
    h.armed(kFence);  // binds session 1
    EXPECT_EQ(h.core->arm(fence(2, 5, 1), h.clock->in(100)), rejected(InjectorServiceError::fenceMismatch()));
    h.core->requestClose();
    h.drain();

    EXPECT_EQ(h.core->arm(fence(1, 1, 9), h.clock->in(100)), rejected(InjectorServiceError::closedEpoch()));
    EXPECT_EQ(h.core->arm(fence(2, 5, 1), h.clock->in(100)), rejected(InjectorServiceError::controllerSessionMismatch()));

    // The bound session again keeps the closed-epoch watermark.
    EXPECT_TRUE(h.core->beginControllerSession(session(1)));
    EXPECT_EQ(h.core->arm(fence(1, 1, 9), h.clock->in(100)), rejected(InjectorServiceError::closedEpoch()));

    // A new session starts a new count of epochs.
    EXPECT_TRUE(h.core->beginControllerSession(session(2)));
    EXPECT_EQ(h.core->arm(fence(2, 1, 1), h.clock->in(100)), InjectorArmResult::armed());
    EXPECT_FALSE(h.core->beginControllerSession(session(3)));  // not while a lease is active
    h.core->requestClose();
    h.drain();
    EXPECT_EQ(h.core->arm(fence(2, 2, 1), h.clock->in(100)), InjectorArmResult::armed());
}

TEST(InjectorServiceCoreArming, UnprovenCleanupsBlockArmingAndShutdownIsFinal) {
    CoreHarness h;
    h.sink->policy = [](const InjectorPostCommand&) { return InjectorSinkResult::posted; };  // probe never seen
    h.core->start();
    h.drain();
    EXPECT_TRUE(h.core->requiresRecovery());
    EXPECT_FALSE(h.core->beginControllerSession(session(1)));
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(100)), rejected(InjectorServiceError::startupCleanupUncertain()));

    h.core->shutdown();
    h.drain();
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
    EXPECT_EQ(h.core->arm(kFence, h.clock->in(100)), rejected(InjectorServiceError::closed()));
    EXPECT_FALSE(h.core->start());
}

TEST(InjectorServiceCoreArming, ShutdownBeforeStartTouchesNothing) {
    CoreHarness h;
    h.core->shutdown();
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
    EXPECT_TRUE(h.sink->effects.empty());
    EXPECT_EQ(h.watchdog->cancelCount, 1);
}

}  // namespace
}  // namespace veltrin
