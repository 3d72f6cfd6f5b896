#include "VeltrinRuntime/Input/MotionCoalescer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VeltrinRuntime/Input/MotionTestValues.hpp"

namespace veltrin {

struct MotionCoalescerTestAccess {
    static void setNextSequence(MotionCoalescer& coalescer, std::uint64_t raw) { coalescer.nextSequenceRaw_ = raw; }
};

namespace {

using namespace test;

const LeaseFenceIdentity kFence = fence(1, 5, 4);

MotionCoalescer coalescer(std::uint64_t stateVersion = 0) { return MotionCoalescer(kFence, version(stateVersion)); }

PreparedMotionSnapshot prepared(MotionCoalescer& c, ContinuousInstant now) {
    auto result = c.prepareSnapshot(now);
    if (!result || !*result) throw std::logic_error("expected a snapshot");
    return **result;
}

void enqueue(MotionCoalescer& c, const PointerInput& p, ContinuousInstant at, std::uint64_t stateVersion = 0) {
    auto admission = c.enqueuePointer(p, version(stateVersion), at);
    ASSERT_TRUE(admission.has_value());
    ASSERT_EQ(*admission, MotionContributionAdmission::accepted);
}

TEST(MotionCoalescer, SnapshotsCarryTheAnchorTotalsUnderRisingSequences) {
    MotionCoalescer c = coalescer(3);
    enqueue(c, move(10, 0), atMs(1), 3);
    enqueue(c, move(5, -3), atMs(2), 3);
    const PreparedMotionSnapshot first = prepared(c, atMs(3));
    EXPECT_EQ(first.snapshot.pointerTotal(), total(15, -3));
    EXPECT_EQ(first.snapshot.sequence().rawValue(), 1u);
    EXPECT_EQ(first.snapshot.fence(), kFence);
    EXPECT_EQ(first.snapshot.inputStateVersion(), version(3));
    EXPECT_FALSE(first.snapshot.scrollTotal().has_value());
    EXPECT_EQ(first.sendToken, (MotionSendToken{kFence, version(3), first.snapshot.sequence()}));

    enqueue(c, move(1, 1), atMs(4), 3);
    auto whileInFlight = c.prepareSnapshot(atMs(5));
    ASSERT_TRUE(whileInFlight.has_value());
    EXPECT_FALSE(whileInFlight->has_value());
    MotionSendToken other = first.sendToken;
    other.sequence = must(MotionSnapshotSequence::make(2));
    EXPECT_FALSE(c.completeSend(other));
    EXPECT_TRUE(c.completeSend(first.sendToken));
    EXPECT_FALSE(c.completeSend(first.sendToken));

    const PreparedMotionSnapshot second = prepared(c, atMs(6));
    EXPECT_EQ(second.snapshot.pointerTotal(), total(16, -2));
    EXPECT_EQ(second.snapshot.sequence().rawValue(), 2u);
    EXPECT_TRUE(c.completeSend(second.sendToken));
    // Nothing new: no snapshot.
    auto idle = c.prepareSnapshot(atMs(7));
    ASSERT_TRUE(idle.has_value());
    EXPECT_FALSE(idle->has_value());
}

TEST(MotionCoalescer, ScrollTotalsSumEveryAxisUnderOneSignature) {
    MotionCoalescer c = coalescer();
    ASSERT_TRUE(c.enqueueScroll(ScrollFields{.y = 2, .x = 1, .fixedY = 100, .count = 1}.scroll(), version(0), atMs(1)));
    ASSERT_TRUE(c.enqueueScroll(ScrollFields{.y = -5, .x = 0, .fixedY = 30, .count = 2}.scroll(), version(0), atMs(2)));
    const PreparedMotionSnapshot s = prepared(c, atMs(3));
    ASSERT_TRUE(s.snapshot.scrollTotal().has_value());
    const ScrollInput& scroll = *s.snapshot.scrollTotal();
    EXPECT_EQ(scroll.deltaKind(), ScrollDeltaKind::accumulated);
    EXPECT_EQ(scroll.axis1().integerDelta(), -3);
    EXPECT_EQ(scroll.axis1().fixedPointDelta(), 130);
    EXPECT_EQ(scroll.axis2().pointDelta(), 1);
    EXPECT_EQ(scroll.scrollCount(), 3);
    EXPECT_EQ(scroll.wheelCount(), 2);
    EXPECT_EQ(scroll.segmentToken(), 7u);
    EXPECT_EQ(s.snapshot.pointerTotal(), total(0, 0));
}

TEST(MotionCoalescer, ContributionsExpireAtExactlyTwoHundredMilliseconds) {
    MotionCoalescer c = coalescer();
    enqueue(c, move(4, 0), atNs(1'000'000'000));
    enqueue(c, move(3, 0), atNs(1'000'000'001));
    // At 1.2 s the first is exactly 200 ms old, the second 199.999999 ms.
    const PreparedMotionSnapshot s = prepared(c, atNs(1'200'000'000));
    EXPECT_EQ(s.snapshot.pointerTotal(), total(3, 0));
    EXPECT_EQ(c.status().droppedExpiredContributionCount, 1u);
    EXPECT_EQ(c.status().pendingContributionCount, 0);

    // All expired: counted, and no snapshot without new motion.
    ASSERT_TRUE(c.completeSend(s.sendToken));
    enqueue(c, move(1, 0), atMs(2000));
    auto none = c.prepareSnapshot(atMs(2200));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(c.status().droppedExpiredContributionCount, 2u);
}

TEST(MotionCoalescer, PastVersionsAreDroppedWithoutChange) {
    MotionCoalescer c = coalescer(2);
    enqueue(c, move(1, 0), atMs(1), 2);
    const MotionCoalescer before = c;
    auto admission = c.enqueuePointer(move(9, 9), version(1), atMs(2));
    ASSERT_TRUE(admission.has_value());
    EXPECT_EQ(*admission, MotionContributionAdmission::droppedPastVersion);
    EXPECT_EQ(c, before);
}

// Every refusal, with the state it meets; the coalescer is left exactly as it was.
TEST(MotionCoalescer, RefusalsChangeNothing) {
    using Operation = std::function<std::expected<void, MotionCoalescerFailure>(MotionCoalescer&)>;
    auto enqueuePointer = [](PointerInput p, std::uint64_t v, std::uint64_t ms) -> Operation {
        return [=](MotionCoalescer& c) -> std::expected<void, MotionCoalescerFailure> {
            auto r = c.enqueuePointer(p, version(v), atMs(ms));
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    auto enqueueScroll = [](ScrollInput s) -> Operation {
        return [=](MotionCoalescer& c) -> std::expected<void, MotionCoalescerFailure> {
            auto r = c.enqueueScroll(s, version(0), atMs(50));
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    auto prepareAt = [](std::uint64_t ms) -> Operation {
        return [=](MotionCoalescer& c) -> std::expected<void, MotionCoalescerFailure> {
            auto r = c.prepareSnapshot(atMs(ms));
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    auto closeAt = [](std::uint64_t ms) -> Operation {
        return [=](MotionCoalescer& c) -> std::expected<void, MotionCoalescerFailure> {
            auto r = c.closeAnchor(atMs(ms));
            if (!r) return std::unexpected(r.error());
            return {};
        };
    };
    auto advance = [](std::uint64_t v, bool requireClosed) -> Operation {
        return [=](MotionCoalescer& c) { return c.advanceReliableState(version(v), requireClosed); };
    };
    auto renew = [](LeaseFenceIdentity f) -> Operation {
        return [=](MotionCoalescer& c) { return c.renewFence(f); };
    };
    auto withMotion = [] {
        MotionCoalescer c = coalescer();
        (void)c.enqueuePointer(move(2, 1), version(0), atMs(10));
        (void)c.enqueueScroll(ScrollFields{}.scroll(), version(0), atMs(11));
        return c;
    };
    auto closed = [&] {
        MotionCoalescer c = withMotion();
        (void)c.closeAnchor(atMs(12));
        return c;
    };
    auto nearOverflow = [] {
        MotionCoalescer c = coalescer();
        // Ten full moves reach exactly 1000000; one more crosses it when folded.
        for (int i = 0; i < 10; ++i) (void)c.enqueuePointer(move(100'000, 0), version(0), atMs(10));
        (void)c.enqueuePointer(move(1, 0), version(0), atMs(10));
        return c;
    };
    auto atEndOfSequences = [&] {
        MotionCoalescer c = withMotion();
        MotionCoalescerTestAccess::setNextSequence(c, 0);
        return c;
    };
    const LeaseFenceIdentity generation3 = fence(1, 5, 3);
    struct Case {
        std::string name;
        std::function<MotionCoalescer()> state;
        Operation operation;
        MotionCoalescerError expected;
    };
    const std::vector<Case> cases = {
        {"enqueue without epoch", [] { return MotionCoalescer(); }, enqueuePointer(move(1, 0), 0, 1),
         MotionCoalescerError::epochNotActive},
        {"prepare without epoch", [] { return MotionCoalescer(); }, prepareAt(1), MotionCoalescerError::epochNotActive},
        {"close without epoch", [] { return MotionCoalescer(); }, closeAt(1), MotionCoalescerError::epochNotActive},
        {"advance without epoch", [] { return MotionCoalescer(); }, advance(1, false),
         MotionCoalescerError::epochNotActive},
        {"renew without epoch", [] { return MotionCoalescer(); }, renew(kFence), MotionCoalescerError::epochNotActive},
        {"renew to another epoch", withMotion, renew(fence(1, 6, 5)), MotionCoalescerError::mismatchedEpoch},
        {"renew to another session", withMotion, renew(fence(2, 5, 5)), MotionCoalescerError::mismatchedEpoch},
        {"renew to generation 3 after 4", withMotion, renew(generation3), MotionCoalescerError::fenceRegression},
        {"advance to the same version", withMotion, advance(0, false),
         MotionCoalescerError::inputStateVersionRegression},
        {"future version", withMotion, enqueuePointer(move(1, 0), 1, 12),
         MotionCoalescerError::futureInputStateVersion},
        {"enqueue after close", closed, enqueuePointer(move(1, 0), 0, 13), MotionCoalescerError::anchorClosed},
        {"advance needing a closed anchor", withMotion, advance(1, true), MotionCoalescerError::anchorMustBeClosed},
        {"accumulated pointer", withMotion, enqueuePointer(total(1, 0), 0, 12),
         MotionCoalescerError::invalidPointerContribution},
        {"accumulated pointer without epoch", [] { return MotionCoalescer(); }, enqueuePointer(total(1, 0), 0, 12),
         MotionCoalescerError::invalidPointerContribution},
        {"scroll boundary", withMotion,
         enqueueScroll(ScrollFields{.phase = ScrollPhase::began,
                                    .boundaryReason = ScrollBoundaryReason::phaseTransition}.scroll()),
         MotionCoalescerError::invalidScrollContribution},
        {"scroll beginning", withMotion, enqueueScroll(ScrollFields{.phase = ScrollPhase::began}.scroll()),
         MotionCoalescerError::invalidScrollContribution},
        {"discrete scroll", withMotion,
         enqueueScroll(ScrollFields{.phase = ScrollPhase::none, .isContinuous = false}.scroll()),
         MotionCoalescerError::invalidScrollContribution},
        {"accumulated scroll", withMotion, enqueueScroll(ScrollFields{.kind = ScrollDeltaKind::accumulated}.scroll()),
         MotionCoalescerError::invalidScrollContribution},
        {"pointer with other flags", withMotion, enqueuePointer(move(1, 0, InputFlags::shift), 0, 12),
         MotionCoalescerError::incompatibleContribution},
        {"scroll of another segment", withMotion, enqueueScroll(ScrollFields{.segmentToken = 8}.scroll()),
         MotionCoalescerError::incompatibleContribution},
        {"scroll with other flags", withMotion, enqueueScroll(ScrollFields{.flags = InputFlags::command}.scroll()),
         MotionCoalescerError::incompatibleContribution},
        {"prepare before a receive instant", withMotion, prepareAt(10), MotionCoalescerError::clockRegression},
        {"close before a receive instant", withMotion, closeAt(9), MotionCoalescerError::clockRegression},
        {"pointer total beyond 1000000", nearOverflow, prepareAt(11), MotionCoalescerError::accumulatedTotalOverflow},
        {"pointer total beyond 1000000 at close", nearOverflow, closeAt(11),
         MotionCoalescerError::accumulatedTotalOverflow},
        {"sequence space used up", atEndOfSequences, prepareAt(20), MotionCoalescerError::sequenceOverflow},
        {"sequence space used up at close", atEndOfSequences, closeAt(20), MotionCoalescerError::sequenceOverflow},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MotionCoalescer c = test.state();
        const MotionCoalescer before = c;
        auto result = test.operation(c);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), failure(test.expected));
        EXPECT_EQ(c, before);
    }
}

TEST(MotionCoalescer, TotalsMayReachTheAccumulatedLimitExactly) {
    MotionCoalescer c = coalescer();
    for (int i = 0; i < 10; ++i) enqueue(c, move(-100'000, 100'000), atMs(1));
    EXPECT_EQ(prepared(c, atMs(2)).snapshot.pointerTotal(), total(-1'000'000, 1'000'000));
}

TEST(MotionCoalescer, AFullPendingListIsFoldedWhileASnapshotIsInFlight) {
    MotionCoalescer c = coalescer();
    enqueue(c, move(1, 0), atMs(0));
    const PreparedMotionSnapshot first = prepared(c, atMs(0));
    // A renewal hold releases a burst while the first snapshot waits on the link queue.
    std::int64_t sum = 0;
    for (std::uint64_t i = 1; i <= 100; ++i) {
        enqueue(c, move(static_cast<std::int64_t>(i), -1), atMs(i));
        sum += static_cast<std::int64_t>(i);
        ASSERT_LE(c.status().pendingContributionCount, 64);
    }
    EXPECT_EQ(c.status().pendingContributionCount, 100 - 64);
    ASSERT_TRUE(c.completeSend(first.sendToken));
    const PreparedMotionSnapshot next = prepared(c, atMs(101));
    EXPECT_EQ(next.snapshot.pointerTotal(), total(1 + sum, -100));
    EXPECT_EQ(next.snapshot.sequence().rawValue(), 2u);
    EXPECT_EQ(c.status().droppedExpiredContributionCount, 0u);
}

TEST(MotionCoalescer, AFoldedBurstAloneIsSentOnceAndExpiresLikeAnyOther) {
    MotionCoalescer c = coalescer();
    enqueue(c, move(1, 0), atMs(0));
    const PreparedMotionSnapshot first = prepared(c, atMs(0));
    // 64 moves, then a 65th 200 ms after the first of them: the first is dropped when folded.
    for (std::uint64_t i = 0; i < 64; ++i) enqueue(c, move(2, 0), atMs(10 + i));
    enqueue(c, move(5, 0), atMs(210));
    EXPECT_EQ(c.status().pendingContributionCount, 1);
    EXPECT_EQ(c.status().droppedExpiredContributionCount, 1u);
    ASSERT_TRUE(c.completeSend(first.sendToken));
    // The 65th expires before the next snapshot: the folded 63 still make it out.
    const PreparedMotionSnapshot next = prepared(c, atMs(500));
    EXPECT_EQ(next.snapshot.pointerTotal(), total(1 + 63 * 2, 0));
    ASSERT_TRUE(c.completeSend(next.sendToken));
    auto none = c.prepareSnapshot(atMs(501));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(MotionCoalescer, AFoldThatFailsRefusesTheContributionAndChangesNothing) {
    MotionCoalescer c = coalescer();
    for (std::uint64_t i = 0; i < 64; ++i) enqueue(c, move(1, 0), atMs(100));
    const MotionCoalescer before = c;
    auto early = c.enqueuePointer(move(1, 0), version(0), atMs(99));
    ASSERT_FALSE(early.has_value());
    EXPECT_EQ(early.error(), failure(MotionCoalescerError::clockRegression));
    EXPECT_EQ(c, before);
    // An invalid contribution at a full list is refused without folding.
    auto incompatible = c.enqueuePointer(move(1, 0, InputFlags::shift), version(0), atMs(101));
    ASSERT_FALSE(incompatible.has_value());
    EXPECT_EQ(incompatible.error(), failure(MotionCoalescerError::incompatibleContribution));
    EXPECT_EQ(c, before);
}

TEST(MotionCoalescer, ClosureWatermarks) {
    // Last sent: the closure names that snapshot and allocates nothing.
    {
        MotionCoalescer c = coalescer();
        enqueue(c, move(3, 0), atMs(1));
        const PreparedMotionSnapshot sent = prepared(c, atMs(2));
        auto closure = c.closeAnchor(atMs(3));
        ASSERT_TRUE(closure.has_value());
        EXPECT_EQ(closure->watermark(), MotionWatermark(sent.snapshot.sequence()));
        EXPECT_EQ(closure->finalPointerTotal(), total(3, 0));
        EXPECT_EQ(closure->inputStateVersion(), version(0));
        ASSERT_TRUE(c.advanceReliableState(version(1), true).has_value());
        ASSERT_TRUE(c.completeSend(sent.sendToken));
        enqueue(c, move(1, 0), atMs(4), 1);
        EXPECT_EQ(prepared(c, atMs(5)).snapshot.sequence().rawValue(), 2u);
    }
    // Unsent motion: a new sequence becomes the watermark, and the same closure comes back.
    {
        MotionCoalescer c = coalescer();
        enqueue(c, move(3, 0), atMs(1));
        const PreparedMotionSnapshot sent = prepared(c, atMs(2));
        enqueue(c, move(4, 1), atMs(3));
        auto closure = c.closeAnchor(atMs(4));
        ASSERT_TRUE(closure.has_value());
        EXPECT_EQ(closure->watermark(), MotionWatermark(2));
        EXPECT_EQ(closure->finalPointerTotal(), total(7, 1));
        EXPECT_EQ(c.closeAnchor(atMs(500)), closure);
        EXPECT_TRUE(c.status().anchorIsClosed);
        ASSERT_TRUE(c.completeSend(sent.sendToken));
        auto afterClose = c.prepareSnapshot(atMs(5));
        ASSERT_TRUE(afterClose.has_value());
        EXPECT_FALSE(afterClose->has_value());
    }
    // A fresh epoch's empty anchor: virgin; a later empty anchor keeps the epoch's watermark.
    {
        MotionCoalescer c = coalescer();
        auto closure = c.closeAnchor(atMs(1));
        ASSERT_TRUE(closure.has_value());
        EXPECT_EQ(closure->watermark(), MotionWatermark::virgin);
        EXPECT_EQ(closure->finalPointerTotal(), total(0, 0));
        ASSERT_TRUE(c.advanceReliableState(version(1), true).has_value());
        enqueue(c, move(1, 1), atMs(2), 1);
        ASSERT_TRUE(c.closeAnchor(atMs(3)).has_value());
        ASSERT_TRUE(c.advanceReliableState(version(2), true).has_value());
        EXPECT_EQ(c.closeAnchor(atMs(4))->watermark(), MotionWatermark(1));
    }
}

TEST(MotionCoalescer, AdvancingDiscardsUnsentMotionAndKeepsTheSendInFlight) {
    MotionCoalescer c = coalescer();
    enqueue(c, move(3, 0), atMs(1));
    const PreparedMotionSnapshot sent = prepared(c, atMs(2));
    enqueue(c, move(9, 9), atMs(3));
    ASSERT_TRUE(c.advanceReliableState(version(4), false).has_value());
    EXPECT_EQ(c.status(), (MotionCoalescerStatus{kFence, version(4), 0, sent.sendToken, false, 0}));
    ASSERT_TRUE(c.completeSend(sent.sendToken));
    enqueue(c, move(1, 0, InputFlags::shift), atMs(4), 4);
    EXPECT_EQ(prepared(c, atMs(5)).snapshot.pointerTotal(), total(1, 0, InputFlags::shift));
}

TEST(MotionCoalescer, RenewedFenceTagsLaterSnapshotsButNotTheOneInFlight) {
    MotionCoalescer c = coalescer();
    enqueue(c, move(1, 0), atMs(1));
    const PreparedMotionSnapshot sent = prepared(c, atMs(2));
    const LeaseFenceIdentity renewed = fence(1, 5, 6);
    ASSERT_TRUE(c.renewFence(renewed).has_value());
    ASSERT_TRUE(c.renewFence(renewed).has_value());
    EXPECT_EQ(c.status().inFlight, sent.sendToken);
    ASSERT_TRUE(c.completeSend(sent.sendToken));
    enqueue(c, move(1, 0), atMs(3));
    EXPECT_EQ(prepared(c, atMs(4)).snapshot.fence(), renewed);
}

TEST(MotionCoalescer, TheLargestSequenceIsHandedOutOnce) {
    MotionCoalescer c = coalescer();
    MotionCoalescerTestAccess::setNextSequence(c, std::numeric_limits<std::uint64_t>::max());
    enqueue(c, move(1, 0), atMs(1));
    const PreparedMotionSnapshot last = prepared(c, atMs(2));
    EXPECT_EQ(last.snapshot.sequence().rawValue(), std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(c.completeSend(last.sendToken));
    enqueue(c, move(1, 0), atMs(3));
    auto refused = c.prepareSnapshot(atMs(4));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), failure(MotionCoalescerError::sequenceOverflow));
    EXPECT_EQ(c.status().pendingContributionCount, 1);
}

TEST(MotionCoalescer, BeginAndFlushResetEverything) {
    MotionCoalescer c = coalescer(3);
    enqueue(c, move(1, 0), atMs(1), 3);
    (void)prepared(c, atMs(2));
    c.beginEpoch(fence(2, 9, 1), version(0));
    EXPECT_EQ(c, MotionCoalescer(fence(2, 9, 1), version(0)));
    c.flushEpoch();
    EXPECT_EQ(c, MotionCoalescer());
    EXPECT_EQ(c.status(), MotionCoalescerStatus{});
}

}  // namespace
}  // namespace veltrin
