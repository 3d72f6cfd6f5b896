#include "VeltrinRuntime/Input/MotionSnapshotReceiver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "VeltrinRuntime/Input/MotionCoalescer.hpp"
#include "VeltrinRuntime/Input/MotionTestValues.hpp"
#include "VeltrinRuntime/Input/ScrollValues.hpp"

namespace veltrin {
namespace {

using namespace test;
using Case = MotionReceiveResult::Case;

const LeaseFenceIdentity kFence = fence(1, 5, 4);

MotionSnapshot snapshot(std::uint64_t stateVersion, std::uint64_t sequence, const PointerInput& pointer,
                        const std::optional<ScrollInput>& scroll = std::nullopt,
                        const LeaseFenceIdentity& f = kFence) {
    return must(MotionSnapshot::make(f, version(stateVersion), must(MotionSnapshotSequence::make(sequence)), pointer,
                                     scroll));
}

MotionAnchorClosure closure(std::uint64_t stateVersion, std::uint64_t watermark, const PointerInput& pointer,
                            const std::optional<ScrollInput>& scroll = std::nullopt) {
    return must(MotionAnchorClosure::make(version(stateVersion), MotionWatermark(watermark), pointer, scroll, true));
}

Case kindOf(const std::expected<MotionReceiveResult, MotionCoalescerFailure>& result) {
    if (!result) throw std::logic_error("expected an answer");
    return result->kind();
}

std::vector<PointerInput> pointerDeltasOf(const std::expected<MotionReceiveResult, MotionCoalescerFailure>& result) {
    if (!result || !result->application()) throw std::logic_error("expected an application");
    return result->application()->pointerDeltas;
}

TEST(MotionSnapshotReceiver, AppliesTheDifferenceToWhatWasApplied) {
    MotionSnapshotReceiver r(kFence, version(0));
    auto first = r.receive(snapshot(0, 1, total(10, 0)));
    ASSERT_EQ(kindOf(first), Case::applied);
    EXPECT_EQ(*first->application(), (MotionSnapshotApplication{version(0), MotionWatermark(1), {move(10, 0)}, {},
                                                                 MotionApplicationSource::snapshot}));
    EXPECT_EQ(pointerDeltasOf(r.receive(snapshot(0, 2, total(7, 0)))), std::vector<PointerInput>{move(-3, 0)});
    // Equal totals apply nothing but still advance the watermark.
    auto same = r.receive(snapshot(0, 3, total(7, 0)));
    EXPECT_TRUE(pointerDeltasOf(same).empty());
    EXPECT_EQ(same->application()->watermark, MotionWatermark(3));
}

TEST(MotionSnapshotReceiver, StaleReplayedAndForeignSnapshotsAreDiscarded) {
    MotionSnapshotReceiver r(kFence, version(2));
    ASSERT_EQ(kindOf(r.receive(snapshot(2, 5, total(1, 0)))), Case::applied);
    const MotionSnapshotReceiver before = r;
    const std::vector<std::pair<std::string, MotionSnapshot>> cases = {
        {"same sequence", snapshot(2, 5, total(9, 0))},
        {"older sequence", snapshot(2, 4, total(9, 0))},
    };
    for (const auto& [name, s] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kindOf(r.receive(s)), Case::discardedReplay);
    }
    EXPECT_EQ(kindOf(r.receive(snapshot(1, 9, total(9, 0)))), Case::discardedPastVersion);
    EXPECT_EQ(kindOf(r.receive(snapshot(2, 9, total(9, 0), std::nullopt, fence(1, 5, 3)))), Case::discardedWrongFence);
    EXPECT_EQ(kindOf(r.receive(snapshot(2, 9, total(9, 0), std::nullopt, fence(2, 5, 4)))), Case::discardedWrongFence);
    // A future snapshot whose sequence was already applied in this epoch is a replay.
    EXPECT_EQ(kindOf(r.receive(snapshot(3, 5, total(9, 0)))), Case::discardedReplay);
    EXPECT_EQ(r, before);
}

TEST(MotionSnapshotReceiver, RetainsOneFutureSnapshotUntilItsVersionArrives) {
    MotionSnapshotReceiver r(kFence, version(0));
    ASSERT_EQ(kindOf(r.receive(snapshot(0, 1, total(4, 0)))), Case::applied);
    EXPECT_EQ(kindOf(r.receive(snapshot(1, 3, total(2, 2)))), Case::retainedFutureVersion);
    // Later version, or same version without a higher sequence: the retained one stays.
    EXPECT_EQ(kindOf(r.receive(snapshot(2, 9, total(5, 5)))), Case::discardedFutureOverflow);
    EXPECT_EQ(kindOf(r.receive(snapshot(1, 3, total(5, 5)))), Case::discardedFutureOverflow);
    EXPECT_EQ(kindOf(r.receive(snapshot(1, 4, total(3, 2)))), Case::replacedRetainedFutureVersion);

    ASSERT_EQ(kindOf(r.apply(closure(0, 1, total(4, 0)))), Case::applied);
    auto advanced = r.advanceReliableState(version(1));
    ASSERT_TRUE(advanced.has_value());
    ASSERT_TRUE(advanced->has_value());
    ASSERT_EQ((*advanced)->kind(), Case::applied);
    // Applied against the new anchor's zero totals.
    EXPECT_EQ((*advanced)->application()->pointerDeltas, std::vector<PointerInput>{move(3, 2)});
    EXPECT_EQ((*advanced)->application()->watermark, MotionWatermark(4));

    // To a version beyond the retained one: it is dropped.
    EXPECT_EQ(kindOf(r.receive(snapshot(3, 6, total(1, 0)))), Case::retainedFutureVersion);
    auto skipped = r.advanceReliableState(version(4));
    ASSERT_TRUE(skipped.has_value() && skipped->has_value());
    EXPECT_EQ((*skipped)->kind(), Case::discardedPastVersion);
    // Nothing retained: no answer. One further ahead stays.
    EXPECT_EQ(kindOf(r.receive(snapshot(9, 7, total(1, 0)))), Case::retainedFutureVersion);
    auto quiet = r.advanceReliableState(version(5));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_FALSE(quiet->has_value());
    // Renewal to another generation drops a snapshot of the old fence.
    ASSERT_TRUE(r.renewFence(fence(1, 5, 5)).has_value());
    auto renewed = r.advanceReliableState(version(9));
    ASSERT_TRUE(renewed.has_value());
    EXPECT_FALSE(renewed->has_value());
}

TEST(MotionSnapshotReceiver, ClosuresFinishTheAnchorOnce) {
    MotionSnapshotReceiver r(kFence, version(0));
    ASSERT_EQ(kindOf(r.receive(snapshot(0, 2, total(5, 0)))), Case::applied);
    const MotionAnchorClosure end = closure(0, 3, total(8, 1));
    auto applied = r.apply(end);
    ASSERT_EQ(kindOf(applied), Case::applied);
    EXPECT_EQ(*applied->application(), (MotionSnapshotApplication{version(0), MotionWatermark(3), {move(3, 1)}, {},
                                                                   MotionApplicationSource::reliableClosure}));
    EXPECT_EQ(kindOf(r.apply(end)), Case::idempotentTombstone);
    auto conflicting = r.apply(closure(0, 3, total(9, 1)));
    ASSERT_FALSE(conflicting.has_value());
    EXPECT_EQ(conflicting.error(), failure(MotionCoalescerError::conflictingTombstone));
    // A snapshot of the closed anchor comes too late.
    EXPECT_EQ(kindOf(r.receive(snapshot(0, 4, total(20, 0)))), Case::discardedPastVersion);
    EXPECT_EQ(kindOf(r.apply(closure(0, 3, total(8, 1)))), Case::idempotentTombstone);
}

TEST(MotionSnapshotReceiver, RefusalsChangeNothing) {
    auto withApplied = [] {
        MotionSnapshotReceiver r(kFence, version(1));
        (void)r.receive(snapshot(1, 5, total(2, 0, InputFlags::shift), ScrollFields{.kind = ScrollDeltaKind::accumulated}.scroll()));
        return r;
    };
    struct Case {
        std::string name;
        std::function<MotionSnapshotReceiver()> state;
        std::function<std::expected<void, MotionCoalescerFailure>(MotionSnapshotReceiver&)> operation;
        MotionCoalescerError expected;
    };
    auto receive = [](MotionSnapshot s) {
        return [=](MotionSnapshotReceiver& r) -> std::expected<void, MotionCoalescerFailure> {
            auto result = r.receive(s);
            if (!result) return std::unexpected(result.error());
            return {};
        };
    };
    auto apply = [](MotionAnchorClosure c) {
        return [=](MotionSnapshotReceiver& r) -> std::expected<void, MotionCoalescerFailure> {
            auto result = r.apply(c);
            if (!result) return std::unexpected(result.error());
            return {};
        };
    };
    auto advance = [](std::uint64_t v) {
        return [=](MotionSnapshotReceiver& r) -> std::expected<void, MotionCoalescerFailure> {
            auto result = r.advanceReliableState(version(v));
            if (!result) return std::unexpected(result.error());
            return {};
        };
    };
    auto renew = [](LeaseFenceIdentity f) {
        return [=](MotionSnapshotReceiver& r) { return r.renewFence(f); };
    };
    const ScrollInput scrollTotal = ScrollFields{.kind = ScrollDeltaKind::accumulated}.scroll();
    const std::vector<Case> cases = {
        {"receive without epoch", [] { return MotionSnapshotReceiver(); }, receive(snapshot(0, 1, total(1, 0))),
         MotionCoalescerError::epochNotActive},
        {"apply without epoch", [] { return MotionSnapshotReceiver(); }, apply(closure(0, 0, total(0, 0))),
         MotionCoalescerError::epochNotActive},
        {"advance without epoch", [] { return MotionSnapshotReceiver(); }, advance(1),
         MotionCoalescerError::epochNotActive},
        {"renew without epoch", [] { return MotionSnapshotReceiver(); }, renew(kFence),
         MotionCoalescerError::epochNotActive},
        {"renew to another epoch", withApplied, renew(fence(1, 6, 9)), MotionCoalescerError::mismatchedEpoch},
        {"renew to generation 3 after 4", withApplied, renew(fence(1, 5, 3)), MotionCoalescerError::fenceRegression},
        {"advance to the same version", withApplied, advance(1), MotionCoalescerError::inputStateVersionRegression},
        {"closure of a future version", withApplied, apply(closure(2, 6, total(1, 0))),
         MotionCoalescerError::futureInputStateVersion},
        {"closure below the applied sequence", withApplied, apply(closure(1, 4, total(2, 0, InputFlags::shift), scrollTotal)),
         MotionCoalescerError::closureWatermarkRegression},
        {"pointer flags changed", withApplied, receive(snapshot(1, 6, total(3, 0), scrollTotal)),
         MotionCoalescerError::incompatibleContribution},
        {"scroll of another segment", withApplied,
         receive(snapshot(1, 6, total(3, 0, InputFlags::shift),
                          ScrollFields{.kind = ScrollDeltaKind::accumulated, .segmentToken = 8}.scroll())),
         MotionCoalescerError::incompatibleContribution},
        {"scroll total gone", withApplied, receive(snapshot(1, 6, total(3, 0, InputFlags::shift))),
         MotionCoalescerError::incompatibleContribution},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        MotionSnapshotReceiver r = test.state();
        const MotionSnapshotReceiver before = r;
        auto result = test.operation(r);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), failure(test.expected));
        EXPECT_EQ(r, before);
    }
}

TEST(MotionSnapshotReceiver, ApplicationSourceRawValues) {
    EXPECT_EQ(enumFromRaw<MotionApplicationSource>(1), MotionApplicationSource::snapshot);
    EXPECT_EQ(enumFromRaw<MotionApplicationSource>(2), MotionApplicationSource::reliableClosure);
    EXPECT_EQ(enumFromRaw<MotionApplicationSource>(0), std::nullopt);
    EXPECT_EQ(enumFromRaw<MotionApplicationSource>(3), std::nullopt);
}

TEST(MotionSnapshotReceiver, ScrollDifferencesKeepTheTotalsMetadata) {
    MotionSnapshotReceiver r(kFence, version(0));
    const auto first = ScrollFields{.y = 3, .fixedY = 10, .count = 1, .kind = ScrollDeltaKind::accumulated}.scroll();
    const auto second = ScrollFields{.y = 1, .fixedY = 50, .count = 3, .kind = ScrollDeltaKind::accumulated}.scroll();
    auto applied = r.receive(snapshot(0, 1, total(0, 0), first));
    ASSERT_EQ(kindOf(applied), Case::applied);
    ASSERT_EQ(applied->application()->scrollDeltas.size(), 1u);
    EXPECT_EQ(ScrollValues::of(applied->application()->scrollDeltas[0]), ScrollValues::of(first));
    auto next = r.receive(snapshot(0, 2, total(0, 0), second));
    ASSERT_EQ(kindOf(next), Case::applied);
    ASSERT_EQ(next->application()->scrollDeltas.size(), 1u);
    const ScrollInput& delta = next->application()->scrollDeltas[0];
    EXPECT_EQ(delta.deltaKind(), ScrollDeltaKind::individual);
    EXPECT_EQ(ScrollSignature::of(delta), ScrollSignature::of(second));
    EXPECT_EQ(ScrollValues::of(delta), *ScrollValues::of(second).subtracting(ScrollValues::of(first)));
}

// Random motion from a coalescer to a receiver over a lossy, reordering, duplicating
// lane, with the reliable closures delivered in order: every anchor ends with exactly
// the coalescer's totals applied.
TEST(MotionSnapshotReceiver, RoundTripThroughALossyLaneAppliesTheSentTotals) {
    std::mt19937_64 random(20261212);
    for (int round = 0; round < 40; ++round) {
        MotionCoalescer coalescer(kFence, version(0));
        MotionSnapshotReceiver receiver(kFence, version(0));
        std::vector<MotionSnapshot> lane;
        std::uint64_t now = 1'000;
        std::uint64_t stateVersion = 0;
        std::int64_t appliedX = 0;
        std::int64_t appliedY = 0;
        std::int64_t sentX = 0;
        std::int64_t sentY = 0;
        auto deliver = [&](const MotionSnapshot& s) {
            auto result = receiver.receive(s);
            ASSERT_TRUE(result.has_value());
            if (result->application()) {
                for (const PointerInput& d : result->application()->pointerDeltas) {
                    appliedX += d.delta.dx();
                    appliedY += d.delta.dy();
                }
            }
        };
        auto flushLane = [&](std::size_t keep) {
            std::shuffle(lane.begin(), lane.end(), random);
            while (lane.size() > keep) {
                const MotionSnapshot s = lane.back();
                lane.pop_back();
                if (random() % 4 == 0) continue;  // lost
                deliver(s);
                if (random() % 5 == 0) deliver(s);  // duplicated
            }
        };
        for (int step = 0; step < 300; ++step) {
            now += 1 + random() % 3;
            const auto dx = static_cast<std::int64_t>(random() % 2001) - 1000;
            const auto dy = static_cast<std::int64_t>(random() % 2001) - 1000;
            ASSERT_TRUE(coalescer.enqueuePointer(move(dx, dy), version(stateVersion), atMs(now)).has_value());
            sentX += dx;
            sentY += dy;
            auto prepared = coalescer.prepareSnapshot(atMs(now));
            ASSERT_TRUE(prepared.has_value());
            if (*prepared) {
                lane.push_back((*prepared)->snapshot);
                if (random() % 3 != 0) {
                    ASSERT_TRUE(coalescer.completeSend((*prepared)->sendToken));
                }
            }
            if (auto inFlight = coalescer.status().inFlight; inFlight && random() % 2 == 0) {
                coalescer.completeSend(*inFlight);
            }
            if (random() % 7 == 0) flushLane(random() % 3);
            if (random() % 60 == 0) {
                // A button: the anchor closes and the reliable stream moves on. Snapshots
                // still on the lane arrive late, into the next anchor.
                auto end = coalescer.closeAnchor(atMs(now));
                ASSERT_TRUE(end.has_value());
                EXPECT_EQ(end->finalPointerTotal().delta.dx(), sentX);
                auto applied = receiver.apply(*end);
                ASSERT_TRUE(applied.has_value());
                for (const PointerInput& d : applied->application()->pointerDeltas) {
                    appliedX += d.delta.dx();
                    appliedY += d.delta.dy();
                }
                EXPECT_EQ(appliedX, sentX);
                EXPECT_EQ(appliedY, sentY);
                ++stateVersion;
                ASSERT_TRUE(coalescer.advanceReliableState(version(stateVersion), true).has_value());
                auto advanced = receiver.advanceReliableState(version(stateVersion));
                ASSERT_TRUE(advanced.has_value());
                appliedX = appliedY = sentX = sentY = 0;
            }
        }
        flushLane(0);
        auto end = coalescer.closeAnchor(atMs(now));
        ASSERT_TRUE(end.has_value());
        auto applied = receiver.apply(*end);
        ASSERT_TRUE(applied.has_value());
        for (const PointerInput& d : applied->application()->pointerDeltas) {
            appliedX += d.delta.dx();
            appliedY += d.delta.dy();
        }
        EXPECT_EQ(appliedX, sentX);
        EXPECT_EQ(appliedY, sentY);
    }
}

}  // namespace
}  // namespace veltrin
