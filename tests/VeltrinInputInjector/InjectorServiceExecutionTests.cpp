#include <gtest/gtest.h>

#include "InjectorServiceHarness.hpp"
#include "VeltrinInputInjector/InjectorServiceFailureMapping.hpp"

namespace veltrin {
namespace {

using namespace test;
using Code = InjectorIPCFailureCode;
using Op = InjectorIPCOperation;
using Response = InjectorIPCResponse;

const LeaseFenceIdentity kFence = fence(1, 1, 1);

// Every post goes out, but the probe is never seen coming back.
InjectorSinkResult probeNotObserved(const InjectorPostCommand&) { return InjectorSinkResult::posted; }

// A self-test that goes through the core's gate like the real one.
std::function<InjectionSelfTestResult(bool)> gatedSelfTest(const std::shared_ptr<InjectorServiceCore>& core,
                                                           InjectionSelfTestPermitOutcome outcome) {
    return [core, outcome](bool) {
        const auto permit = core->acquireSelfTestPermit();
        if (!std::holds_alternative<InjectionSelfTestPermit>(permit)) {
            return InjectionSelfTestResult::failed(InjectionSelfTestFailure::busy());
        }
        core->finalizeSelfTestPermit(std::get<InjectionSelfTestPermit>(permit), outcome);
        return outcome == InjectionSelfTestPermitOutcome::passed
                   ? InjectionSelfTestResult::passed(ContinuousInstant{1})
                   : InjectionSelfTestResult::failed(InjectionSelfTestFailure::probeNotObserved());
    };
}

TEST(InjectorServiceMapping, CoreErrorsSelfTestFailuresAndPhases) {
    using E = InjectorServiceError;
    const std::vector<std::pair<E, Code>> errors{
        {E::reliableGap(1, 2), Code::reliableSequenceGap},
        {E::notStarted(), Code::invalidState},
        {E::startupCleanupUncertain(), Code::cleanupUncertain},
        {E::cleanupUncertain(), Code::cleanupUncertain},
        {E::selfTestRequired(), Code::selfTestRequired},
        {E::busy(), Code::busy},
        {E::closed(), Code::invalidState},
        {E::expiredDeadline(), Code::expiredDeadline},
        {E::deadlineExceedsMaximumTTL(), Code::expiredDeadline},
        {E::fenceMismatch(), Code::fenceMismatch},
        {E::controllerSessionMismatch(), Code::fenceMismatch},
        {E::closedEpoch(), Code::fenceMismatch},
        {E::generationNotIncreasing(), Code::fenceMismatch},
        {E::pendingPosts(), Code::busy},
        {E::reliableSequenceOverflow(), Code::reliableSequenceGap},
        {E::queueOverflow(), Code::queueOverflow},
        {E::invalidEvent(), Code::malformedRequest},
        {E::invalidSelfTestPosition(), Code::malformedRequest},
        {E::zeroNonce(), Code::malformedRequest},
    };
    for (const auto& [error, code] : errors) EXPECT_EQ(injectorIPCFailureCode(error), code) << error.description();

    using F = InjectionSelfTestFailure;
    const std::vector<std::pair<F, Code>> failures{
        {F::activeFence(), Code::busy},
        {F::heldInput(), Code::busy},
        {F::busy(), Code::busy},
        {F::cancelled(), Code::invalidState},
        {F::permissionDenied(), Code::permissionDeniedOrRestricted},
        {F::permissionRevoked(), Code::permissionDeniedOrRestricted},
        {F::backend(InjectionSelfTestBackendFailure::tapUnavailable), Code::internalFailure},
        {F::pointerUnavailable(), Code::internalFailure},
        {F::pointerMovedBeforePost(), Code::internalFailure},
        {F::invalidProbe(), Code::internalFailure},
        {F::probeNotObserved(), Code::internalFailure},
    };
    for (const auto& [f, code] : failures) EXPECT_EQ(injectorIPCFailureCode(f), code) << f.description();

    using P = InjectorServicePhase;
    using IP = InjectorIPCServicePhase;
    const std::vector<std::pair<P, IP>> phases{
        {P::notStarted(), IP::starting},
        {P::idle(), IP::idle},
        {P::active(kFence, ContinuousInstant{5}), IP::active},
        {P::closing(InjectorCloseReason::requested), IP::closing},
        {P::selfTesting(), IP::selfTesting},
        {P::checkingPostEventAccess(), IP::checkingPostEventAccess},
        {P::shutdown(), IP::shutdown},
    };
    for (const auto& [phase, reported] : phases) EXPECT_EQ(injectorIPCServicePhase(phase), reported);
}

TEST(InjectorServiceExecution, OnlyTheBoundControllerArmsItsOwnSession) {
    ServiceHarness h;
    h.settle();
    EXPECT_EQ(h.call(h.arm(kFence)), failure(Op::arm, Code::invalidState));
    ASSERT_EQ(h.call(InjectorIPCRequest::beginControllerSession(session(1))), Response::controllerSessionBound(true));
    EXPECT_EQ(h.call(h.arm(fence(2, 1, 1))), failure(Op::arm, Code::invalidState));
    const auto arm = h.arm(kFence);
    EXPECT_EQ(h.call(arm), Response::armed(InjectorIPCArmResult::armed, kFence));
    EXPECT_EQ(h.call(arm), Response::armed(InjectorIPCArmResult::alreadyArmed, kFence));
    EXPECT_EQ(h.status().phase, InjectorIPCServicePhase::active);
    // Core refusals are mapped: a lease too long, an older generation.
    EXPECT_EQ(h.call(h.arm(fence(1, 1, 2), 751)), failure(Op::arm, Code::expiredDeadline));
    EXPECT_EQ(h.call(h.arm(fence(1, 2, 1))), failure(Op::arm, Code::fenceMismatch));
    // Binding another session is refused while the lease is live and keeps the binding.
    EXPECT_EQ(h.call(InjectorIPCRequest::beginControllerSession(session(2))), Response::controllerSessionBound(false));
    EXPECT_TRUE(h.status().controllerSessionBound);
}

TEST(InjectorServiceExecution, AnArmWhoseControllerWasAbortedMeanwhileIsClosedAgain) {
    ServiceHarness h;
    h.bound(1);
    // The controller is lost while the core arms (the watchdog is armed under the
    // core's lock, between the arm and the service's liveness test).
    h.watchdog->onArm = [&h] { h.service->controllerDidDisconnect(); };
    auto replies = h.send(h.arm(kFence));
    h.settle();
    EXPECT_EQ(*replies, std::vector{failure(Op::arm, Code::cleanupUncertain)});
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
    EXPECT_EQ(h.sink->notices().front(), InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::requested));
    EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::closed(CleanupResult::clean));
}

TEST(InjectorServiceExecution, ABatchIsAcceptedOnlyOnceItsEventsArePosted) {
    ServiceHarness h;
    h.armed(kFence);
    // 40 events take two turns: the answer follows the second.
    std::size_t postedAtReply = 0;
    h.service->handle(InjectorIPCRequest::reliableBatch(keyEvents(kFence, 1, 40)),
                      [&](Response r) {
                          postedAtReply = h.sink->posts().size();
                          EXPECT_EQ(r, Response::batchAccepted(must(InjectorIPCBatchResult::make(kFence, reliable(40), 40))));
                      });
    h.settle();
    EXPECT_EQ(postedAtReply, 40u);
}

TEST(InjectorServiceExecution, ABatchRefusedPartWayClosesTheLeaseAndAnswersAfterTheClose) {
    struct Case {
        const char* name;
        std::function<void(ServiceHarness&)> prepare;
        std::function<std::vector<TaggedInputEvent>()> events;
        Response expected;
        InjectorCloseReason reason;
    };
    const std::vector<Case> cases{
        {"third event skips an input-state version", [](ServiceHarness&) {},
         [] {
             auto events = keyEvents(kFence, 1, 3);
             events[2].inputStateVersion = InputStateVersion(9);
             return events;
         },
         failure(Op::reliableBatch, Code::malformedRequest), InjectorCloseReason::invalidEvent},
        {"first event out of sequence", [](ServiceHarness&) {}, [] { return keyEvents(kFence, 2, 3); },
         failure(Op::reliableBatch, Code::reliableSequenceGap), InjectorCloseReason::reliableGap},
        {"the close is not proven: recovery overrides",
         [](ServiceHarness& h) { h.sink->policy = probeNotObserved; },
         [] {
             auto events = keyEvents(kFence, 1, 3);
             events[2].inputStateVersion = InputStateVersion(9);
             return events;
         },
         failure(Op::reliableBatch, Code::cleanupUncertain), InjectorCloseReason::invalidEvent},
        {"a post fails", [](ServiceHarness& h) {
             h.sink->policy = [](const InjectorPostCommand& c) {
                 if (c.kind() == InjectorPostCommand::Case::ordinaryInput) return InjectorSinkResult::failed;
                 return isProbe(c) ? InjectorSinkResult::probeObserved : InjectorSinkResult::posted;
             };
         },
         [] { return keyEvents(kFence, 1, 2); }, failure(Op::reliableBatch, Code::postFailed),
         InjectorCloseReason::postFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.armed(kFence);
        c.prepare(h);
        std::vector<InjectorSinkEffect> noticesAtReply;
        h.service->handle(InjectorIPCRequest::reliableBatch(c.events()), [&](Response r) {
            noticesAtReply = h.sink->notices();
            EXPECT_EQ(r, c.expected);
        });
        h.settle();
        ASSERT_FALSE(noticesAtReply.empty());
        EXPECT_EQ(noticesAtReply.front(), InjectorSinkEffect::stoppedAccepting(c.reason));
        EXPECT_EQ(noticesAtReply.back().kind(), InjectorSinkEffect::Case::closed);
        EXPECT_TRUE(h.sink->nothingHeld());
    }
}

ScrollBoundaryOperation openingBoundary(std::uint64_t sequence, std::uint64_t closedVersion) {
    auto fields = scrollTotalFields(0);
    fields.axis1 = scrollAxis(1, ScrollDeltaKind::individual);
    fields.axis2 = scrollAxis(0, ScrollDeltaKind::individual);
    fields.axis3 = scrollAxis(0, ScrollDeltaKind::individual);
    fields.phase = ScrollPhase::began;
    fields.segmentToken = 42;
    fields.boundaryReason = ScrollBoundaryReason::phaseTransition;
    return must(ScrollBoundaryOperation::make(
        tagged(kFence, sequence, closedVersion + 1, InputEvent::scrollBoundary(scroll(fields))),
        closure(closedVersion, 1, pointerTotal(5, 5))));
}

TEST(InjectorServiceExecution, MotionBarriersAndBoundariesAreAnsweredWithTheirReceiptsOncePosted) {
    ServiceHarness h;
    h.armed(kFence);
    EXPECT_EQ(h.call(InjectorIPCRequest::motionSnapshot(received(kFence, 0, 1, pointerTotal(5, 5)))),
              Response::motionAccepted(must(InjectorIPCMotionReceipt::make(kFence, InputStateVersion(0), MotionWatermark(1)))));
    const auto barrier = must(PointerBarrierOperation::make(
        tagged(kFence, 1, 0, InputEvent::pointerBarrier(pointerTotal(5, 5))), closure(0, 1, pointerTotal(5, 5))));
    EXPECT_EQ(h.call(InjectorIPCRequest::pointerBarrier(barrier)),
              Response::pointerBarrierAccepted(
                  InjectorIPCPointerBarrierReceipt{kFence, reliable(1), InputStateVersion(0), MotionWatermark(1)}));
    EXPECT_EQ(h.call(InjectorIPCRequest::scrollBoundary(openingBoundary(2, 0))),
              Response::scrollBoundaryAccepted(
                  InjectorIPCScrollBoundaryReceipt{kFence, reliable(2), InputStateVersion(1), MotionWatermark(1)}));
    EXPECT_EQ(h.core->queuedPostCount(), 0);
    // Items of another lease are refused and leave this one alone.
    EXPECT_EQ(h.call(InjectorIPCRequest::motionSnapshot(received(fence(1, 1, 2), 1, 2, pointerTotal(1, 1)))),
              failure(Op::motionSnapshot, Code::fenceMismatch));
    EXPECT_EQ(h.core->currentFence(), kFence);
    // A barrier out of sequence ends the lease.
    EXPECT_EQ(h.call(InjectorIPCRequest::pointerBarrier(barrier)), failure(Op::pointerBarrier, Code::reliableSequenceGap));
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
}

TEST(InjectorServiceExecution, CloseWakeAndRecoveryWalk) {
    ServiceHarness h;
    h.settle();
    EXPECT_EQ(h.call(InjectorIPCRequest::requestClose()), Response::closed(CleanupResult::clean));
    h.armed(kFence);
    ASSERT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(h.call(InjectorIPCRequest::reliableBatch({tagged(kFence, 1, 1, keyDown(7))}))));
    EXPECT_EQ(h.call(InjectorIPCRequest::beginRecoverySweep()), failure(Op::beginRecoverySweep, Code::busy));

    // The close's probe is not seen: uncertain, and arming needs the recovery walk.
    h.sink->policy = probeNotObserved;
    EXPECT_EQ(h.call(InjectorIPCRequest::requestClose()), Response::closed(CleanupResult::uncertain));
    EXPECT_TRUE(h.sink->nothingHeld());
    EXPECT_EQ(h.call(InjectorIPCRequest::requestClose()), Response::closed(CleanupResult::uncertain));
    EXPECT_TRUE(h.status().recoveryRequired);
    EXPECT_EQ(h.call(h.arm(fence(1, 2, 1))), failure(Op::arm, Code::cleanupUncertain));

    h.sink->policy = nullptr;
    EXPECT_EQ(h.call(InjectorIPCRequest::beginRecoverySweep()), Response::recoverySweepFinished(CleanupResult::clean));
    // The core still requires recovery (a self-test), so its refusal is overridden.
    EXPECT_EQ(h.call(h.arm(fence(1, 2, 1))), failure(Op::arm, Code::cleanupUncertain));
    EXPECT_TRUE(h.status().recoveryRequired);
    // A pass that did not settle the core's recovery is not enough.
    h.selfTest->script = [](bool) { return InjectionSelfTestResult::passed(ContinuousInstant{1}); };
    EXPECT_EQ(h.call(InjectorIPCRequest::runSelfTest(false)), failure(Op::runSelfTest, Code::selfTestRequired));
    h.selfTest->script = gatedSelfTest(h.core, InjectionSelfTestPermitOutcome::passed);
    EXPECT_EQ(h.call(InjectorIPCRequest::runSelfTest(true)), Response::selfTest(InjectorIPCSelfTestResult::passed));
    EXPECT_EQ(h.selfTest->requests.back(), true);
    EXPECT_TRUE(isCase<InjectorIPCResponse::Armed>(h.call(h.arm(fence(1, 2, 1)))));

    // A wake after the expiry closes the lease before it is answered.
    h.clock->advance(600'000'000);
    EXPECT_EQ(h.call(InjectorIPCRequest::handleWake()), Response::wakeHandled());
    EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::closed(CleanupResult::clean));
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
}

TEST(InjectorServiceExecution, SelfTestFailuresAreMapped) {
    ServiceHarness h;
    h.settle();
    h.selfTest->script = [](bool) { return InjectionSelfTestResult::failed(InjectionSelfTestFailure::permissionDenied()); };
    EXPECT_EQ(h.call(InjectorIPCRequest::runSelfTest(false)),
              failure(Op::runSelfTest, Code::permissionDeniedOrRestricted));
    h.armed(kFence);
    h.selfTest->script = gatedSelfTest(h.core, InjectionSelfTestPermitOutcome::passed);
    EXPECT_EQ(h.call(InjectorIPCRequest::runSelfTest(false)), failure(Op::runSelfTest, Code::busy));
}

TEST(InjectorServiceExecution, PostEventAccessIsCheckedUnderThePermit) {
    ServiceHarness h;
    h.settle();
    using Access = InjectorIPCPostEventAccessResult;
    h.access->answers = {false};
    EXPECT_EQ(h.call(InjectorIPCRequest::checkPostEventAccess(false)), Response::postEventAccess(Access::deniedOrRestricted));
    EXPECT_EQ(h.access->requests, 0);
    // Asked for: requested once, and the preflight after the request decides.
    h.access->answers = {false, true};
    EXPECT_EQ(h.call(InjectorIPCRequest::checkPostEventAccess(true)), Response::postEventAccess(Access::granted));
    EXPECT_EQ(h.access->requests, 1);
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
    h.armed(kFence);
    EXPECT_EQ(h.call(InjectorIPCRequest::checkPostEventAccess(false)), failure(Op::checkPostEventAccess, Code::busy));
}

TEST(InjectorServiceExecution, MissingSelfTestOrAccessCheckerAnswersWithoutTheCore) {
    ServiceHarness h;
    h.settle();
    auto bare = InjectorService::make(h.core, nullptr, nullptr, session(3), h.queue, h.abortQueue);
    const auto ask = [&](InjectorIPCRequest request) {
        auto replies = std::make_shared<std::vector<Response>>();
        bare->handle(std::move(request), [replies](Response r) { replies->push_back(r); });
        h.settle();
        return *replies;
    };
    EXPECT_EQ(ask(InjectorIPCRequest::runSelfTest(true)), std::vector{failure(Op::runSelfTest, Code::selfTestRequired)});
    EXPECT_EQ(ask(InjectorIPCRequest::checkPostEventAccess(true)),
              std::vector{failure(Op::checkPostEventAccess, Code::internalFailure)});
    EXPECT_EQ(h.access->preflights, 0);
}

}  // namespace
}  // namespace veltrin
