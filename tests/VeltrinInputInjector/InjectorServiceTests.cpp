#include <gtest/gtest.h>

#include "InjectorServiceHarness.hpp"

namespace veltrin {
namespace {

using namespace test;
using Code = InjectorIPCFailureCode;
using Op = InjectorIPCOperation;

const LeaseFenceIdentity kFence = fence(1, 1, 1);

TEST(InjectorService, RequestsWaitForTheStartupSweepWhichDrainsOneTurnPerBlock) {
    ServiceHarness h;
    auto replies = h.send(InjectorIPCRequest::status());
    // The start-up block: the sweep begins and its first turn posts 32 releases.
    ASSERT_TRUE(h.queue->runOne());
    EXPECT_EQ(h.sink->posts().size(), 32u);
    ASSERT_TRUE(h.queue->runOne());  // the status request is appended and waits
    // Three more turns, each its own block...
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_TRUE(h.queue->runOne());
        EXPECT_TRUE(replies->empty());
    }
    EXPECT_EQ(h.sink->posts().size(), 128u);
    // ...and the last one finishes the sweep and lets the request run.
    ASSERT_TRUE(h.queue->runOne());
    EXPECT_EQ(h.sink->posts().size(), 135u);
    EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::startupFinished(CleanupResult::clean));
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->front(), InjectorIPCResponse::status(InjectorIPCStatus{session(0xA5), InjectorIPCServicePhase::idle,
                                                                              false, false, 3}));
}

TEST(InjectorService, UnencodableRequestsAreRefusedAtOnceAndNeverReachTheCore) {
    ServiceHarness h;
    h.armed(kFence);
    auto otherGeneration = keyEvents(kFence, 1, 2);
    otherGeneration[1].fence = fence(1, 1, 2);
    auto gap = keyEvents(kFence, 5, 3);
    gap[2].sequence = reliable(8);
    auto withMotion = keyEvents(kFence, 1, 2);
    withMotion[1].event = InputEvent::mouseMoved(pointerTotal(1, 1));
    auto withScroll = keyEvents(kFence, 1, 2);
    withScroll[1].event = InputEvent::scrollDelta(scrollTotal(1));
    const std::vector<std::vector<TaggedInputEvent>> batches{
        keyEvents(kFence, 1, 129), {}, withMotion, withScroll, otherGeneration, gap};
    for (const auto& events : batches) {
        SCOPED_TRACE(events.size());
        auto replies = h.send(InjectorIPCRequest::reliableBatch(events));
        // Answered inside handle(), before any queue block.
        ASSERT_EQ(replies->size(), 1u);
        EXPECT_EQ(replies->front(), failure(Op::reliableBatch, Code::malformedRequest));
    }
    h.settle();
    EXPECT_TRUE(h.sink->posts().empty());
    EXPECT_EQ(h.core->currentPhase().kind(), InjectorServicePhase::Case::active);
}

TEST(InjectorService, TheItemBudgetIsInclusiveAndAnOverflowAbortsEveryPendingRequest) {
    ServiceHarness h;
    // Before start-up has drained nothing runs, so everything admitted stays pending.
    std::vector<Replies> pending;
    for (int i = 0; i < 256; ++i) pending.push_back(h.send(InjectorIPCRequest::status()));
    for (const auto& r : pending) EXPECT_TRUE(r->empty());
    auto overflowing = h.send(InjectorIPCRequest::handleWake());
    ASSERT_EQ(overflowing->size(), 1u);
    EXPECT_EQ(overflowing->front(), failure(Op::handleWake, Code::queueOverflow));
    for (const auto& r : pending) {
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front(), failure(Op::status, Code::queueOverflow));
    }
    // None of them runs later, and the budget is free again.
    h.settle();
    for (const auto& r : pending) EXPECT_EQ(r->size(), 1u);
    EXPECT_TRUE(isCase<InjectorIPCResponse::Status>(h.call(InjectorIPCRequest::status())));
}

TEST(InjectorService, BatchesAreChargedPerEvent) {
    ServiceHarness h;
    auto first = h.send(InjectorIPCRequest::reliableBatch(keyEvents(kFence, 1, 128)));
    auto second = h.send(InjectorIPCRequest::reliableBatch(keyEvents(kFence, 129, 128)));
    EXPECT_TRUE(first->empty());
    EXPECT_TRUE(second->empty());
    auto third = h.send(InjectorIPCRequest::status());
    ASSERT_EQ(third->size(), 1u);
    EXPECT_EQ(third->front(), failure(Op::status, Code::queueOverflow));
    EXPECT_EQ(*first, std::vector{failure(Op::reliableBatch, Code::queueOverflow)});
}

TEST(InjectorService, TheByteBudgetCountsWholeFramesAndIsInclusive) {
    ServiceHarness h;
    const auto request = InjectorIPCRequest::motionSnapshot(received(kFence, 1, 1, pointerTotal(5, 5), scrollTotal(3)));
    const std::int64_t cost = frameBytes(request);
    const std::int64_t fitting = InjectorService::maximumPendingByteCount / cost;
    ASSERT_LT(fitting, InjectorService::maximumPendingItemCount);
    std::vector<Replies> pending;
    for (std::int64_t i = 0; i < fitting; ++i) pending.push_back(h.send(request));
    EXPECT_TRUE(pending.back()->empty());
    // What is left of the budget takes exactly a frame of that size...
    const std::int64_t left = InjectorService::maximumPendingByteCount - fitting * cost;
    if (left >= frameBytes(InjectorIPCRequest::status())) {
        auto small = h.send(InjectorIPCRequest::status());
        EXPECT_TRUE(small->empty());
    }
    // ...and one more snapshot overflows.
    auto overflowing = h.send(request);
    EXPECT_EQ(*overflowing, std::vector{failure(Op::motionSnapshot, Code::queueOverflow)});
}

TEST(InjectorService, ADecodedRequestIsChargedTheFrameItCameInAndBatchesPerEvent) {
    auto sendDecoded = [](ServiceHarness& h, InjectorIPCRequest request, std::size_t frameBytes) {
        auto replies = std::make_shared<std::vector<InjectorIPCResponse>>();
        h.service->handleDecoded(std::move(request), frameBytes,
                                 [replies](InjectorIPCResponse r) { replies->push_back(std::move(r)); });
        return replies;
    };
    {
        // Before start-up has drained nothing runs: the budget only fills.
        ServiceHarness h;
        auto most = sendDecoded(h, InjectorIPCRequest::status(), 65000);
        auto rest = sendDecoded(h, InjectorIPCRequest::handleWake(), 536);  // exactly the limit
        EXPECT_TRUE(most->empty());
        EXPECT_TRUE(rest->empty());
        auto over = sendDecoded(h, InjectorIPCRequest::status(), 1);
        EXPECT_EQ(*over, std::vector{failure(Op::status, Code::queueOverflow)});
        EXPECT_EQ(*rest, std::vector{failure(Op::handleWake, Code::queueOverflow)});
    }
    {
        ServiceHarness h;
        auto first = sendDecoded(h, InjectorIPCRequest::reliableBatch(keyEvents(kFence, 1, 128)), 20);
        auto second = sendDecoded(h, InjectorIPCRequest::reliableBatch(keyEvents(kFence, 129, 128)), 20);
        EXPECT_TRUE(second->empty());
        auto over = sendDecoded(h, InjectorIPCRequest::status(), 20);
        EXPECT_EQ(*over, std::vector{failure(Op::status, Code::queueOverflow)});
        EXPECT_EQ(*first, std::vector{failure(Op::reliableBatch, Code::queueOverflow)});
    }
}

TEST(InjectorService, ALostControllerIsAnsweredAtOnceAndItsRequestsNeverRun) {
    ServiceHarness h;
    h.armed(kFence);
    // 40 held keys: the close that follows needs two turns.
    auto downs = std::vector<TaggedInputEvent>{};
    for (std::uint64_t i = 1; i <= 40; ++i) downs.push_back(tagged(kFence, i, i, keyDown(static_cast<std::uint16_t>(i))));
    ASSERT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(h.call(InjectorIPCRequest::reliableBatch(downs))));

    auto running = h.send(InjectorIPCRequest::requestClose());
    auto waiting = h.send(InjectorIPCRequest::handleWake());
    h.queue->runOne();  // appends the close and runs its first turn
    h.queue->runOne();  // appends the wake, which waits
    ASSERT_TRUE(running->empty());
    h.service->controllerDidDisconnect();
    EXPECT_EQ(*running, std::vector{failure(Op::requestClose, Code::cleanupUncertain)});
    EXPECT_EQ(*waiting, std::vector{failure(Op::handleWake, Code::cleanupUncertain)});
    // The binding is gone at once, before the abort's queue step.
    EXPECT_FALSE(h.status().controllerSessionBound);

    h.settle();
    EXPECT_EQ(running->size(), 1u);
    EXPECT_EQ(waiting->size(), 1u);
    EXPECT_TRUE(h.sink->nothingHeld());
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
    // A new controller must bind again before it may arm.
    EXPECT_EQ(h.call(h.arm(fence(1, 2, 1))), failure(Op::arm, Code::invalidState));
}

TEST(InjectorService, AnAbortClosesTheActiveLease) {
    ServiceHarness h;
    h.armed(kFence);
    ASSERT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(h.call(InjectorIPCRequest::reliableBatch({tagged(kFence, 1, 1, keyDown(7))}))));
    h.service->controllerDidDisconnect();
    h.settle();
    EXPECT_EQ(h.sink->notices().front(), InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::requested));
    EXPECT_TRUE(h.sink->nothingHeld());
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::idle());
}

TEST(InjectorService, LateAbortStepsLeaveABindingMadeAfterThem) {
    ServiceHarness h;
    h.bound(1);
    h.service->controllerDidDisconnect();
    h.service->controllerDidDisconnect();
    // The new controller binds before either abort's queue step has run.
    EXPECT_TRUE(isCase<InjectorIPCResponse::ControllerSessionBound>(h.call(InjectorIPCRequest::beginControllerSession(session(2)))));
    ASSERT_TRUE(h.abortQueue->blocks.empty());  // call() settled both queues
    EXPECT_TRUE(h.status().controllerSessionBound);
    EXPECT_TRUE(isCase<InjectorIPCResponse::Armed>(h.call(h.arm(fence(2, 1, 1)))));
}

TEST(InjectorService, AWatchdogCloseIsDrainedWithoutARequest) {
    ServiceHarness h;
    h.armed(kFence);
    ASSERT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(h.call(InjectorIPCRequest::reliableBatch({tagged(kFence, 1, 1, keyDown(7))}))));
    h.clock->advance(600'000'000);
    ASSERT_TRUE(h.watchdog->callback);
    h.watchdog->callback();
    // The next epoch's arm, queued behind the drain, finds the helper idle again.
    auto next = h.send(h.arm(fence(1, 2, 1)));
    h.settle();
    EXPECT_EQ(h.sink->notices().front(), InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::leaseExpired));
    EXPECT_EQ(h.sink->notices().back(), InjectorSinkEffect::closed(CleanupResult::clean));
    EXPECT_TRUE(h.sink->nothingHeld());
    ASSERT_EQ(next->size(), 1u);
    EXPECT_TRUE(isCase<InjectorIPCResponse::Armed>(next->front()));
}

TEST(InjectorService, ShutdownRefusesEverythingAndReleasesTheLease) {
    ServiceHarness h;
    h.armed(kFence);
    ASSERT_TRUE(isCase<InjectorIPCResponse::BatchAccepted>(h.call(InjectorIPCRequest::reliableBatch({tagged(kFence, 1, 1, keyDown(7))}))));
    auto outstanding = h.send(InjectorIPCRequest::status());
    h.service->shutdown();
    EXPECT_EQ(*outstanding, std::vector{failure(Op::status, Code::invalidState)});
    auto late = h.send(InjectorIPCRequest::handleWake());
    EXPECT_EQ(*late, std::vector{failure(Op::handleWake, Code::invalidState)});
    h.settle();
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::shutdown());
    EXPECT_EQ(h.sink->notices().front(), InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::shutdown));
    EXPECT_TRUE(h.sink->nothingHeld());
    EXPECT_EQ(outstanding->size(), 1u);
    // A second shutdown finds nothing to do.
    const auto effects = h.sink->effects.size();
    h.service->shutdown();
    h.settle();
    EXPECT_EQ(h.sink->effects.size(), effects);
}

}  // namespace
}  // namespace veltrin
