#include <gtest/gtest.h>

#include "InjectorCoreFakes.hpp"

namespace veltrin {
namespace {

using namespace test;

const LeaseFenceIdentity kFence = fence(1, 1, 1);
using Admission = InjectorAdmissionResult;

ScrollBoundaryOperation openingBoundary(std::uint64_t sequence, std::uint64_t closedVersion, std::uint64_t token) {
    auto fields = scrollTotalFields(0);
    fields.axis1 = scrollAxis(1, ScrollDeltaKind::individual);
    fields.axis2 = scrollAxis(0, ScrollDeltaKind::individual);
    fields.axis3 = scrollAxis(0, ScrollDeltaKind::individual);
    fields.phase = ScrollPhase::began;
    fields.segmentToken = token;
    fields.boundaryReason = ScrollBoundaryReason::phaseTransition;
    return must(ScrollBoundaryOperation::make(
        tagged(kFence, sequence, closedVersion + 1, InputEvent::scrollBoundary(scroll(fields))),
        closure(closedVersion, 0, pointerTotal(0, 0))));
}

TEST(InjectorServiceCoreClosing, ARequestedCloseReleasesWhatWasPostedInPlanOrderThenProbes) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(5))), Admission::accepted());
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 2, 2, keyDown(3))), Admission::accepted());
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 3, 3, buttonDown(2))), Admission::accepted());
    ASSERT_EQ(h.core->enqueueScrollBoundary(openingBoundary(4, 3, 42)).kind(),
              InjectorScrollBoundaryAdmissionResult::Case::accepted);
    h.drain();
    // Admitted but never posted: key 8 is not released.
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 5, 5, keyDown(8))), Admission::accepted());
    h.sink->effects.clear();

    h.core->requestClose();
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::requested));
    EXPECT_EQ(h.core->currentFence(), std::nullopt);
    h.drain();
    EXPECT_EQ(h.sink->effects,
              (std::vector{InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::requested), InjectorSinkEffect::flushed(1),
                           InjectorSinkEffect::post(InjectorPostCommand::cleanup(InjectorCleanupPost::scrollCancel(42))),
                           InjectorSinkEffect::post(InjectorPostCommand::cleanup(InjectorCleanupPost::keyUp(key(3)))),
                           InjectorSinkEffect::post(InjectorPostCommand::cleanup(InjectorCleanupPost::keyUp(key(5)))),
                           InjectorSinkEffect::post(InjectorPostCommand::cleanup(InjectorCleanupPost::buttonUp(button(2)))),
                           InjectorSinkEffect::post(InjectorPostCommand::cleanup(InjectorCleanupPost::probe(101))),
                           InjectorSinkEffect::closed(CleanupResult::clean)}));
    EXPECT_TRUE(h.sink->nothingHeld());
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
    EXPECT_TRUE(h.core->isLedgerNeutral());
    EXPECT_EQ(h.core->currentMotionWatermark(), MotionWatermark::virgin);
    EXPECT_FALSE(h.core->requiresRecovery());
}

TEST(InjectorServiceCoreClosing, AZeroNonceBecomesOneAndAFailedReleaseLeavesTheCloseUncertain) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(5))), Admission::accepted());
    h.drain();
    h.nonces->values = {0};
    h.sink->policy = [](const InjectorPostCommand& c) {
        if (isCleanup(c, InjectorCleanupPost::keyUp(key(5)))) return InjectorSinkResult::failed;
        return isProbe(c) ? InjectorSinkResult::probeObserved : InjectorSinkResult::posted;
    };
    h.core->requestClose();
    h.drain();
    EXPECT_TRUE(isCleanup(h.sink->posts().back(), InjectorCleanupPost::probe(1)));
    EXPECT_EQ(h.core->takeLastCloseResult(), CleanupResult::uncertain);
}

TEST(InjectorServiceCoreClosing, ShutdownFromEachPhase) {
    {
        SCOPED_TRACE("during a close: the cleanup drains, then shutdown");
        CoreHarness h;
        h.armed(kFence);
        h.core->requestClose();
        h.core->shutdown();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::requested));
        h.drain();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
        EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::closed(CleanupResult::clean));
    }
    {
        SCOPED_TRACE("active: the lease closes with reason shutdown and releases");
        CoreHarness h;
        h.armed(kFence);
        ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(5))), Admission::accepted());
        h.drain();
        h.core->shutdown();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::shutdown));
        h.drain();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
        EXPECT_TRUE(h.sink->nothingHeld());
    }
    {
        SCOPED_TRACE("idle: only the probe");
        CoreHarness h;
        h.started();
        h.core->shutdown();
        h.drain();
        ASSERT_EQ(h.sink->posts().size(), 1u);
        EXPECT_TRUE(isProbe(h.sink->posts()[0]));
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
    }
    {
        SCOPED_TRACE("self-testing: waits for the permit, which is then cancelled");
        CoreHarness h;
        h.started();
        const auto permit = std::get<InjectionSelfTestPermit>(h.core->acquireSelfTestPermit());
        h.core->shutdown();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::selfTesting());
        EXPECT_EQ(h.core->finalizeSelfTestPermit(permit, InjectionSelfTestPermitOutcome::passed),
                  InjectionSelfTestPermitFinalization::cancelled);
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
        EXPECT_TRUE(h.core->requiresRecovery());
    }
    {
        SCOPED_TRACE("checking post-event access: likewise");
        CoreHarness h;
        h.started();
        const auto permit = std::get<InjectorPostEventAccessPermit>(h.core->acquirePostEventAccessPermit());
        h.core->shutdown();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::checkingPostEventAccess());
        EXPECT_EQ(h.core->finalizePostEventAccessPermit(permit), InjectorPostEventAccessPermitFinalization::cancelled);
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
    }
}

TEST(InjectorServiceCoreClosing, WatchdogCallbacksEarlyOnTimeAndStale) {
    CoreHarness h;
    int handlerCalls = 0;
    h.core->installWorkAvailableHandler([&] {
        ++handlerCalls;
        (void)h.core->currentPhase();  // called outside the core's lock
    });
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(5))), Admission::accepted());
    h.drain();
    const auto expiry = *h.watchdog->deadline;

    // Early: armed again for the same expiry, the lease stays.
    auto early = h.watchdog->take();
    early();
    EXPECT_EQ(h.core->currentPhase().kind(), InjectorServicePhase::Case::active);
    EXPECT_EQ(h.watchdog->deadline, expiry);
    ASSERT_TRUE(h.watchdog->callback);

    // A stale callback (of the earlier arming) does nothing, even after the expiry.
    h.clock->advance(500'000'000);
    early();
    EXPECT_EQ(h.core->currentPhase().kind(), InjectorServicePhase::Case::active);
    EXPECT_EQ(handlerCalls, 0);

    // The current one closes the lease and asks for a drain.
    h.watchdog->take()();
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::leaseExpired));
    EXPECT_EQ(handlerCalls, 1);
    h.drain();
    EXPECT_TRUE(h.sink->nothingHeld());

    // A watchdog callback after the core is gone does nothing.
    CoreHarness gone;
    gone.armed(kFence);
    auto orphan = gone.watchdog->take();
    gone.core.reset();
    orphan();
}

TEST(InjectorServiceCoreClosing, HandleWakeClosesOnlyAnExpiredLease) {
    CoreHarness h;
    h.armed(kFence);
    h.core->handleWake();
    EXPECT_EQ(h.core->currentPhase().kind(), InjectorServicePhase::Case::active);
    h.clock->advance(500'000'000);
    h.core->handleWake();
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::leaseExpired));
}

TEST(InjectorServiceCoreClosing, RecoveryWalkAfterAnUnprovenCleanup) {
    CoreHarness h;
    h.armed(kFence);
    EXPECT_FALSE(h.core->beginRecoverySweep());  // not while a lease is active

    // The close is not proven: arming stops.
    h.sink->policy = [](const InjectorPostCommand&) { return InjectorSinkResult::posted; };
    h.core->requestClose();
    h.drain();
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)),
              InjectorArmResult::rejected(InjectorServiceError::cleanupUncertain()));
    EXPECT_EQ(h.core->acquireSelfTestPermit(), (std::variant<InjectionSelfTestPermit, InjectionSelfTestGateRejection>(
                                                   InjectionSelfTestGateRejection::busy)));

    // An unproven sweep leaves it uncertain; a proven one asks for a self-test.
    ASSERT_TRUE(h.core->beginRecoverySweep());
    h.drain();
    EXPECT_EQ(h.core->takeLastRecoverySweepResult(), CleanupResult::uncertain);
    h.sink->policy = nullptr;
    h.sink->effects.clear();
    ASSERT_TRUE(h.core->beginRecoverySweep());
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::recoverySweep));
    EXPECT_EQ(h.drain().size(), 5u);
    EXPECT_EQ(h.sink->posts().size(), 135u);
    EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::recoverySweepFinished(CleanupResult::clean));
    EXPECT_EQ(h.core->takeLastRecoverySweepResult(), CleanupResult::clean);
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)),
              InjectorArmResult::rejected(InjectorServiceError::selfTestRequired()));

    // A failed self-test sends it back to uncertain; a passed one opens arming.
    auto permit = std::get<InjectionSelfTestPermit>(h.core->acquireSelfTestPermit());
    EXPECT_EQ(permit.rawValue, 1u);
    EXPECT_EQ(h.core->finalizeSelfTestPermit(permit, InjectionSelfTestPermitOutcome::failed),
              InjectionSelfTestPermitFinalization::accepted);
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)),
              InjectorArmResult::rejected(InjectorServiceError::cleanupUncertain()));
    ASSERT_TRUE(h.core->beginRecoverySweep());
    h.drain();
    permit = std::get<InjectionSelfTestPermit>(h.core->acquireSelfTestPermit());
    EXPECT_EQ(h.core->finalizeSelfTestPermit(InjectionSelfTestPermit{permit.rawValue + 1},
                                             InjectionSelfTestPermitOutcome::passed),
              InjectionSelfTestPermitFinalization::cancelled);
    EXPECT_EQ(h.core->finalizeSelfTestPermit(permit, InjectionSelfTestPermitOutcome::passed),
              InjectionSelfTestPermitFinalization::accepted);
    EXPECT_FALSE(h.core->requiresRecovery());
    EXPECT_TRUE(h.core->beginControllerSession(session(1)));
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)), InjectorArmResult::armed());
}

TEST(InjectorServiceCoreClosing, ExclusivePermitsStayAwayFromLeasesAndEachOther) {
    using SelfTestAnswer = std::variant<InjectionSelfTestPermit, InjectionSelfTestGateRejection>;
    using AccessAnswer = std::variant<InjectorPostEventAccessPermit, InjectorPostEventAccessGateRejection>;
    CoreHarness h;
    EXPECT_EQ(h.core->acquireSelfTestPermit(), SelfTestAnswer(InjectionSelfTestGateRejection::busy));
    h.core->start();
    EXPECT_EQ(h.core->acquirePostEventAccessPermit(), AccessAnswer(InjectorPostEventAccessGateRejection::busy));
    h.drain();
    ASSERT_EQ(h.core->arm(kFence, h.clock->in(100)), InjectorArmResult::armed());
    EXPECT_EQ(h.core->acquireSelfTestPermit(), SelfTestAnswer(InjectionSelfTestGateRejection::activeFence));
    EXPECT_EQ(h.core->acquirePostEventAccessPermit(), AccessAnswer(InjectorPostEventAccessGateRejection::activeFence));
    h.core->requestClose();
    h.drain();

    const auto access = std::get<InjectorPostEventAccessPermit>(h.core->acquirePostEventAccessPermit());
    EXPECT_EQ(h.core->acquireSelfTestPermit(), SelfTestAnswer(InjectionSelfTestGateRejection::busy));
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)), InjectorArmResult::rejected(InjectorServiceError::busy()));
    EXPECT_FALSE(h.core->beginRecoverySweep());
    EXPECT_EQ(h.core->finalizePostEventAccessPermit(access), InjectorPostEventAccessPermitFinalization::accepted);
    EXPECT_EQ(h.core->finalizePostEventAccessPermit(access), InjectorPostEventAccessPermitFinalization::cancelled);
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());

    const auto selfTest = std::get<InjectionSelfTestPermit>(h.core->acquireSelfTestPermit());
    EXPECT_EQ(h.core->acquirePostEventAccessPermit(), AccessAnswer(InjectorPostEventAccessGateRejection::busy));
    EXPECT_EQ(h.core->finalizeSelfTestPermit(selfTest, InjectionSelfTestPermitOutcome::passed),
              InjectionSelfTestPermitFinalization::accepted);
    EXPECT_EQ(h.core->arm(fence(1, 2, 1), h.clock->in(100)), InjectorArmResult::armed());
}

}  // namespace
}  // namespace veltrin
