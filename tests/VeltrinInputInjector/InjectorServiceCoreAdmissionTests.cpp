#include <gtest/gtest.h>

#include "InjectorCoreFakes.hpp"

namespace veltrin {
namespace {

using namespace test;

const LeaseFenceIdentity kFence = fence(1, 1, 1);
using Admission = InjectorAdmissionResult;
using Motion = InjectorMotionAdmissionResult;

PointerBarrierOperation barrier(const LeaseFenceIdentity& f, std::uint64_t sequence, const MotionAnchorClosure& closure) {
    return must(PointerBarrierOperation::make(
        tagged(f, sequence, closure.inputStateVersion().rawValue(), InputEvent::pointerBarrier(closure.finalPointerTotal())),
        closure));
}

ScrollInput boundaryScroll(ScrollPhase phase) {
    auto fields = scrollTotalFields(0);
    fields.axis1 = scrollAxis(1, ScrollDeltaKind::individual);
    fields.axis2 = scrollAxis(0, ScrollDeltaKind::individual);
    fields.axis3 = scrollAxis(0, ScrollDeltaKind::individual);
    fields.phase = phase;
    fields.boundaryReason = ScrollBoundaryReason::phaseTransition;
    return scroll(fields);
}

ScrollBoundaryOperation boundary(const LeaseFenceIdentity& f, std::uint64_t sequence, const MotionAnchorClosure& closure,
                                 ScrollPhase phase = ScrollPhase::began) {
    return must(ScrollBoundaryOperation::make(
        tagged(f, sequence, closure.inputStateVersion().rawValue() + 1, InputEvent::scrollBoundary(boundaryScroll(phase))),
        closure));
}

ReceivedMotionSnapshot motion(CoreHarness& h, std::uint64_t version, std::uint64_t sequence, std::int64_t dx,
                              const LeaseFenceIdentity& f = kFence) {
    return received(f, version, sequence, pointerTotal(dx, 0), std::nullopt, h.clock->in(400).nanoseconds);
}

std::vector<InjectorPostCommand::Case> queuedKinds(CoreHarness& h) {
    h.sink->effects.clear();
    h.drain();
    std::vector<InjectorPostCommand::Case> kinds;
    for (const auto& post : h.sink->posts()) kinds.push_back(post.kind());
    return kinds;
}

// Everything a refused admission must leave as it was: the core's whole state and
// what it told its sink and watchdog.
struct Observed {
    InjectorServiceCore::StateSnapshot state;
    std::vector<InjectorSinkEffect> effects;
    int watchdogArms;
    int watchdogCancels;
    bool operator==(const Observed&) const = default;
};
Observed observe(const CoreHarness& h) {
    return {h.core->stateSnapshot(), h.sink->effects, h.watchdog->armCount, h.watchdog->cancelCount};
}
void PrintTo(const Observed& o, std::ostream* os) {
    const auto& s = o.state;
    *os << "{phase " << static_cast<int>(s.phase) << ", sequence " << s.lastReliableSequence << ", held "
        << s.admissionLedger.pendingControls().size() << " admitted / " << s.postedLedger.pendingControls().size()
        << " posted, anchors " << s.admissionMotion.anchor().version.rawValue() << " / "
        << s.postedMotion.anchor().version.rawValue() << ", watermark " << s.admissionMotion.epochWatermark().rawValue()
        << ", queued " << s.pendingPosts.size() << ", effects " << o.effects.size() << "}";
}

// Armed with `f`, a lease holding input on both sides: key 1 held and scroll
// segment 7 open, both posted; then button 1 held, motion of version 2 anchored
// and closed by a pointer barrier, all still queued; a snapshot of version 3 held.
void holdingInput(CoreHarness& h, const LeaseFenceIdentity& f) {
    h.armed(f);
    const auto expiry = h.clock->in(400).nanoseconds;
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(f, 1, 1, keyDown(1))), Admission::accepted());
    ASSERT_EQ(h.core->enqueueMotion(received(f, 1, 1, pointerTotal(3, 0), scrollTotal(2), expiry)).kind(),
              Motion::Case::accepted);
    h.drain();
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(f, 2, 2, buttonDown(1))), Admission::accepted());
    ASSERT_EQ(h.core->enqueueMotion(received(f, 2, 2, pointerTotal(4, 0), scrollTotal(1), expiry)).kind(),
              Motion::Case::accepted);
    ASSERT_EQ(h.core->enqueuePointerBarrier(barrier(f, 3, closure(2, 3, pointerTotal(6, 0), scrollTotal(1)))).kind(),
              InjectorPointerBarrierAdmissionResult::Case::accepted);
    ASSERT_EQ(h.core->enqueueMotion(received(f, 3, 4, pointerTotal(5, 0), std::nullopt, expiry)).kind(),
              Motion::Case::accepted);
    ASSERT_EQ(h.core->queuedPostCount(), 3);
    ASSERT_FALSE(h.core->isLedgerNeutral());
}

TEST(InjectorServiceCoreAdmission, ItemsOutsideTheActiveLeaseAreRejectedAndChangeNothing) {
    const auto closure0 = closure(0, 0, pointerTotal(0, 0));
    const auto closeHeldLease = [](CoreHarness& h, auto close) {
        holdingInput(h, kFence);
        close(*h.core);
    };
    struct Case {
        const char* name;
        std::function<void(CoreHarness&)> setup;
        InjectorServiceError error;
    };
    const std::vector<Case> cases{
        {"not started", [](CoreHarness&) {}, InjectorServiceError::busy()},
        {"start-up sweep", [](CoreHarness& h) { h.core->start(); }, InjectorServiceError::busy()},
        {"idle", [](CoreHarness& h) { h.started(); }, InjectorServiceError::busy()},
        {"closing a lease that holds input",
         [&](CoreHarness& h) { closeHeldLease(h, [](auto& core) { core.requestClose(); }); },
         InjectorServiceError::busy()},
        {"idle after a lease that held input",
         [&](CoreHarness& h) {
             closeHeldLease(h, [](auto& core) { core.requestClose(); });
             h.drain();
         },
         InjectorServiceError::busy()},
        {"self-testing",
         [](CoreHarness& h) {
             h.started();
             h.core->acquireSelfTestPermit();
         },
         InjectorServiceError::busy()},
        {"checking post-event access",
         [](CoreHarness& h) {
             h.started();
             h.core->acquirePostEventAccessPermit();
         },
         InjectorServiceError::busy()},
        {"after shutdown", [](CoreHarness& h) { h.core->shutdown(); }, InjectorServiceError::closed()},
        {"after shutdown of a lease that held input",
         [&](CoreHarness& h) {
             closeHeldLease(h, [](auto& core) { core.shutdown(); });
             h.drain();
         },
         InjectorServiceError::closed()},
        {"another generation", [](CoreHarness& h) { holdingInput(h, fence(1, 1, 2)); },
         InjectorServiceError::fenceMismatch()},
        {"another epoch", [](CoreHarness& h) { holdingInput(h, fence(1, 2, 1)); }, InjectorServiceError::fenceMismatch()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h;
        c.setup(h);
        const Observed before = observe(h);
        EXPECT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(1))), Admission::rejected(c.error));
        EXPECT_EQ(h.core->enqueueMotion(motion(h, 0, 1, 4)), Motion::rejected(c.error));
        EXPECT_EQ(h.core->enqueuePointerBarrier(barrier(kFence, 1, closure0)),
                  InjectorPointerBarrierAdmissionResult::rejected(c.error));
        EXPECT_EQ(h.core->enqueueScrollBoundary(boundary(kFence, 1, closure0)),
                  InjectorScrollBoundaryAdmissionResult::rejected(c.error));
        EXPECT_EQ(observe(h), before);
    }
}

TEST(InjectorServiceCoreAdmission, AnExpiredLeaseAbortsTheEpochAndDropsEverythingQueued) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(1))), Admission::accepted());
    h.clock->advance(500'000'000);
    EXPECT_EQ(h.core->enqueueMotion(motion(h, 1, 1, 4)), Motion::epochAborted(InjectorServiceError::expiredDeadline()));
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::leaseExpired));
    EXPECT_EQ(h.sink->notices(), (std::vector{InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::leaseExpired),
                                              InjectorSinkEffect::flushed(1)}));
}

TEST(InjectorServiceCoreAdmission, ReliableSequenceStartsAt1AndContinuesAcrossRenewals) {
    CoreHarness h;
    h.armed(kFence);
    EXPECT_EQ(h.core->enqueueOrdinary(tagged(kFence, 2, 1, keyDown(1))),
              Admission::epochAborted(InjectorServiceError::reliableGap(1, 2)));
    EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::reliableGap));

    CoreHarness r;
    r.armed(kFence);
    ASSERT_EQ(r.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(1))), Admission::accepted());
    r.drain();
    const auto renewed = fence(1, 1, 2);
    ASSERT_EQ(r.core->arm(renewed, r.clock->in(500)), InjectorArmResult::armed());
    EXPECT_EQ(r.core->enqueueOrdinary(tagged(kFence, 2, 2, keyUp(1))), Admission::rejected(InjectorServiceError::fenceMismatch()));
    EXPECT_EQ(r.core->currentFence(), renewed);
    EXPECT_EQ(r.core->enqueueOrdinary(tagged(renewed, 2, 2, keyUp(1))), Admission::accepted());
}

TEST(InjectorServiceCoreAdmission, AnIdenticalPointerBarrierGetsTheSameAnswerButLaterItIsAGap) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(1))), Admission::accepted());
    ASSERT_EQ(h.core->enqueueMotion(motion(h, 1, 1, 6)).kind(), Motion::Case::accepted);
    const auto operation = barrier(kFence, 2, closure(1, 2, pointerTotal(9, 0)));
    const InjectorPointerBarrierAcceptance acceptance{reliable(2), InputStateVersion(1), MotionWatermark(2)};

    EXPECT_EQ(h.core->enqueuePointerBarrier(operation), InjectorPointerBarrierAdmissionResult::accepted(acceptance));
    EXPECT_EQ(h.core->queuedPostCount(), 3);
    EXPECT_EQ(h.core->enqueuePointerBarrier(operation), InjectorPointerBarrierAdmissionResult::accepted(acceptance));
    EXPECT_EQ(h.core->queuedPostCount(), 3);

    // The barrier reaches the posted ledger with its motion post.
    h.drain();
    const auto posts = h.sink->posts();
    ASSERT_EQ(posts.size(), 3u);
    const auto& closing = std::get<InjectorPostCommand::OrdinaryMotion>(posts[2].value).post;
    EXPECT_EQ(closing.pointer.dx(), 3);
    EXPECT_EQ(closing.reliableMarker, operation.event());
    EXPECT_EQ(h.core->arm(fence(1, 1, 2), h.clock->in(500)), InjectorArmResult::armed());

    const auto renewed = fence(1, 1, 2);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(renewed, 3, 2, keyUp(1))), Admission::accepted());
    EXPECT_EQ(h.core->enqueuePointerBarrier(barrier(renewed, 2, closure(1, 2, pointerTotal(9, 0)))),
              InjectorPointerBarrierAdmissionResult::epochAborted(InjectorServiceError::reliableGap(4, 2)));
}

TEST(InjectorServiceCoreAdmission, StaleAndRepeatedMotionIsAcceptedWithoutQueueing) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueMotion(motion(h, 0, 3, 5)),
              Motion::accepted({InputStateVersion(0), MotionWatermark(3)}));
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, keyDown(1))), Admission::accepted());
    const int queued = h.core->queuedPostCount();
    EXPECT_EQ(h.core->enqueueMotion(motion(h, 0, 4, 7)), Motion::accepted({InputStateVersion(0), MotionWatermark(4)}));
    ASSERT_EQ(h.core->enqueueMotion(motion(h, 1, 5, 1)), Motion::accepted({InputStateVersion(1), MotionWatermark(5)}));
    EXPECT_EQ(h.core->enqueueMotion(motion(h, 1, 5, 1)), Motion::accepted({InputStateVersion(1), MotionWatermark(5)}));
    EXPECT_EQ(h.core->queuedPostCount(), queued + 1);
    EXPECT_EQ(h.core->currentMotionWatermark(), MotionWatermark(5));
}

TEST(InjectorServiceCoreAdmission, MotionAheadOfTheStateFollowsTheEventThatMakesTheState) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueMotion(motion(h, 1, 1, 4)), Motion::accepted({InputStateVersion(1), MotionWatermark(1)}));
    EXPECT_EQ(h.core->queuedPostCount(), 0);
    ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 1, 1, buttonDown(1))), Admission::accepted());
    const auto posts = (h.drain(), h.sink->posts());
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].kind(), InjectorPostCommand::Case::ordinaryInput);
    const auto& drag = std::get<InjectorPostCommand::OrdinaryMotion>(posts[1].value).post;
    EXPECT_EQ(drag.pointer.dx(), 4);
    EXPECT_EQ(drag.pointer.heldButtons(), std::vector{button(1)});
}

TEST(InjectorServiceCoreAdmission, AScrollBoundaryQueuesClosingMotionThenTheBoundaryThenHeldMotion) {
    CoreHarness h;
    h.armed(kFence);
    ASSERT_EQ(h.core->enqueueMotion(motion(h, 0, 1, 2)).kind(), Motion::Case::accepted);
    ASSERT_EQ(h.core->enqueueMotion(motion(h, 1, 3, 5)).kind(), Motion::Case::accepted);  // held for version 1
    EXPECT_EQ(h.core->enqueueScrollBoundary(boundary(kFence, 1, closure(0, 2, pointerTotal(3, 0)))),
              InjectorScrollBoundaryAdmissionResult::accepted({reliable(1), InputStateVersion(1), MotionWatermark(2)}));
    EXPECT_EQ(queuedKinds(h), (std::vector{InjectorPostCommand::Case::ordinaryMotion, InjectorPostCommand::Case::ordinaryMotion,
                                           InjectorPostCommand::Case::ordinaryInput,
                                           InjectorPostCommand::Case::ordinaryMotion}));
    EXPECT_EQ(h.core->currentPhase().kind(), InjectorServicePhase::Case::active);
}

// A key after motion comes behind the pointer barrier that closes the motion's anchor. Its
// snapshots may come before the barrier, after it, after the key, or never: the pointer moves by
// the anchor's final total exactly once, and before the key.
TEST(InjectorServiceCoreAdmission, AnAnchorClosedAheadOfAKeyIsPostedOnceHoweverLateItsSnapshotsCome) {
    enum class When { beforeTheBarrier, afterTheBarrier, afterTheKey, never };
    for (const When when : {When::beforeTheBarrier, When::afterTheBarrier, When::afterTheKey, When::never}) {
        SCOPED_TRACE(static_cast<int>(when));
        CoreHarness h;
        h.armed(kFence);
        // Version 0's anchor: snapshots 1 and 2, then closed at watermark 3 with a total of 9.
        const auto snapshotsArrive = [&] {
            for (const auto& [sequence, dx] : {std::pair{1, 2}, std::pair{2, 5}}) {
                ASSERT_EQ(h.core->enqueueMotion(motion(h, 0, sequence, dx)).kind(), Motion::Case::accepted);
            }
        };
        if (when == When::beforeTheBarrier) snapshotsArrive();
        ASSERT_EQ(h.core->enqueuePointerBarrier(barrier(kFence, 1, closure(0, 3, pointerTotal(9, 0)))).kind(),
                  InjectorPointerBarrierAdmissionResult::Case::accepted);
        if (when == When::afterTheBarrier) snapshotsArrive();
        ASSERT_EQ(h.core->enqueueOrdinary(tagged(kFence, 2, 1, keyDown(1))), Admission::accepted());
        if (when == When::afterTheKey) snapshotsArrive();

        h.drain();
        const auto posts = h.sink->posts();
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back(), InjectorPostCommand::ordinaryInput(tagged(kFence, 2, 1, keyDown(1))));
        std::int64_t moved = 0;
        for (std::size_t i = 0; i + 1 < posts.size(); ++i) {
            ASSERT_EQ(posts[i].kind(), InjectorPostCommand::Case::ordinaryMotion);
            moved += std::get<InjectorPostCommand::OrdinaryMotion>(posts[i].value).post.pointer.dx();
        }
        EXPECT_EQ(moved, 9);
        EXPECT_EQ(h.core->currentPhase().kind(), InjectorServicePhase::Case::active);
    }
}

TEST(InjectorServiceCoreAdmission, InconsistentItemsAbortTheEpoch) {
    struct Case {
        const char* name;
        std::function<bool(CoreHarness&)> admit;  // true when the answer is epochAborted(invalidEvent)
    };
    const std::vector<Case> cases{
        {"motion against the anchor",
         [](CoreHarness& h) {
             h.core->enqueueMotion(motion(h, 0, 1, 2));
             return h.core->enqueueMotion(motion(h, 0, 1, 3)) == Motion::epochAborted(InjectorServiceError::invalidEvent());
         }},
        {"state version skipped",
         [](CoreHarness& h) {
             return h.core->enqueueOrdinary(tagged(kFence, 1, 2, keyDown(1))) ==
                    Admission::epochAborted(InjectorServiceError::invalidEvent());
         }},
        {"closure below the watermark",
         [](CoreHarness& h) {
             h.core->enqueueMotion(motion(h, 0, 2, 2));
             return h.core->enqueuePointerBarrier(barrier(kFence, 1, closure(0, 1, pointerTotal(2, 0)))) ==
                    InjectorPointerBarrierAdmissionResult::epochAborted(InjectorServiceError::invalidEvent());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h;
        h.armed(kFence);
        EXPECT_TRUE(c.admit(h));
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(InjectorCloseReason::invalidEvent));
        h.drain();
        EXPECT_TRUE(h.sink->nothingHeld());
    }
}

TEST(InjectorServiceCoreAdmission, ARefusalThatAbortsTheEpochCommitsNothingOfTheItem) {
    // Each item meets a lease holding input. Its close releases what was posted;
    // the trackers and the sequence state, kept until the cleanup ends, show
    // nothing of the item.
    const auto expiry = [](CoreHarness& h) { return h.clock->in(400).nanoseconds; };
    const auto invalid = InjectorServiceError::invalidEvent();
    struct Case {
        const char* name;
        std::function<bool(CoreHarness&)> refuse;  // true when the answer is the expected epochAborted
        InjectorCloseReason reason;
        InjectorServiceLimits limits = InjectorServiceLimits::production();
    };
    const std::vector<Case> cases{
        {"motion beyond the closed anchor",
         [&](CoreHarness& h) {
             return h.core->enqueueMotion(received(kFence, 2, 5, pointerTotal(7, 0), scrollTotal(1), expiry(h))) ==
                    Motion::epochAborted(invalid);
         },
         InjectorCloseReason::invalidEvent},
        {"another closure of the closed anchor",
         [&](CoreHarness& h) {
             return h.core->enqueuePointerBarrier(barrier(kFence, 4, closure(2, 4, pointerTotal(7, 0), scrollTotal(1)))) ==
                    InjectorPointerBarrierAdmissionResult::epochAborted(invalid);
         },
         InjectorCloseReason::invalidEvent},
        {"state version skipped",
         [&](CoreHarness& h) {
             return h.core->enqueueOrdinary(tagged(kFence, 4, 4, keyDown(2))) == Admission::epochAborted(invalid);
         },
         InjectorCloseReason::invalidEvent},
        {"sequence gap",
         [](CoreHarness& h) {
             return h.core->enqueueOrdinary(tagged(kFence, 6, 3, keyDown(2))) ==
                    Admission::epochAborted(InjectorServiceError::reliableGap(4, 6));
         },
         InjectorCloseReason::reliableGap},
        {"queue overflow after the held motion was judged",
         [](CoreHarness& h) {
             return h.core->enqueueOrdinary(tagged(kFence, 4, 3, keyDown(2))) ==
                    Admission::epochAborted(InjectorServiceError::queueOverflow());
         },
         InjectorCloseReason::queueOverflow, InjectorServiceLimits(3, 65536, 32, 2'000'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h(c.limits);
        holdingInput(h, kFence);
        const auto before = h.core->stateSnapshot();
        EXPECT_TRUE(c.refuse(h));
        const auto after = h.core->stateSnapshot();
        EXPECT_EQ(h.core->currentPhase(), InjectorServicePhase::closing(c.reason));
        EXPECT_EQ(after.admissionMotion, before.admissionMotion);
        EXPECT_EQ(after.postedMotion, before.postedMotion);
        EXPECT_EQ(after.lastReliableSequence, before.lastReliableSequence);
        EXPECT_TRUE(after.lastDedicatedOperation == before.lastDedicatedOperation);
        // The cleanup releases exactly what was posted: segment 7 and key 1.
        InjectorLedger posted = before.postedLedger;
        const auto cleanup = InjectorServiceCore::cleanupPosts(posted.releaseAll(), false, h.nonces->next - 1);
        EXPECT_EQ(std::vector(after.pendingPosts.begin(), after.pendingPosts.end()), cleanup);
        EXPECT_EQ(cleanup.size(), 3u);
    }
}

}  // namespace
}  // namespace veltrin
