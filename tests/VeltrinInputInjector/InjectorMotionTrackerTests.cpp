#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "InjectorTestValues.hpp"
#include "VeltrinInputInjector/InjectorMotionTracker.hpp"

namespace veltrin {
namespace {

using namespace test;
using Tracker = InjectorMotionTracker;
using Outcome = InjectorMotionTracker::SnapshotOutcome;

const LeaseFenceIdentity kFence = fence(1, 1, 1);
const Tracker::HeldButtons kNoButtons{};

// The post of an accepted outcome that must carry one.
InjectorMotionPost postOf(const Outcome& outcome) {
    const auto* accepted = outcome.accepted();
    if (accepted == nullptr || !accepted->post) throw std::logic_error("expected an accepted outcome with a post");
    return *accepted->post;
}

Outcome acceptedWithoutPost(std::uint64_t version, std::uint64_t watermark) {
    return Outcome::accepted({InputStateVersion(version), MotionWatermark(watermark)});
}

TEST(InjectorMotionTracker, FirstSnapshotPostsWholeTotalsThenOnlyDifferencesAndALostSnapshotIsMadeUp) {
    Tracker tracker;
    const Tracker::HeldButtons held{button(3), button(1)};

    auto first = postOf(tracker.accept(received(kFence, 0, 1, pointerTotal(10, -4, 0x20000)), held));
    EXPECT_EQ(first.pointer.dx(), 10);
    EXPECT_EQ(first.pointer.dy(), -4);
    EXPECT_EQ(first.pointer.flags(), InputFlags{0x20000});
    EXPECT_EQ(first.pointer.heldButtons(), (std::vector{button(1), button(3)}));
    EXPECT_EQ(first.targetWatermark, MotionWatermark(1));
    EXPECT_EQ(first.motionCreditExpiresAt, ContinuousInstant{1'000'000'000'000});
    EXPECT_FALSE(first.closesAnchor);
    EXPECT_FALSE(first.scroll.has_value());

    // Snapshot 2 is lost; snapshot 3 covers it.
    auto third = postOf(tracker.accept(received(kFence, 0, 3, pointerTotal(25, -1, 0x20000)), held));
    EXPECT_EQ(third.pointer.dx(), 15);
    EXPECT_EQ(third.pointer.dy(), 3);
    EXPECT_EQ(tracker.anchor().watermark, MotionWatermark(3));
    EXPECT_EQ(tracker.epochWatermark(), MotionWatermark(3));

    // The late snapshot 2 is stale: reported at the watermark, nothing posted.
    EXPECT_EQ(tracker.accept(received(kFence, 0, 2, pointerTotal(12, -4, 0x20000)), held), acceptedWithoutPost(0, 3));
}

TEST(InjectorMotionTracker, RepeatsAreAcceptedWithoutPostOnlyWhenIdentical) {
    // The snapshot first arrives (after `earlier`) and is posted or held; then it
    // comes again, once with another local expiry and once with other content.
    struct Case {
        const char* name;
        std::vector<ReceivedMotionSnapshot> earlier;
        ReceivedMotionSnapshot snapshot;
        ReceivedMotionSnapshot otherContent;
        std::uint64_t version;
        std::uint64_t watermark;
    };
    const std::vector<Case> cases{
        {"posted for the open anchor", {}, received(kFence, 0, 1, pointerTotal(5, 5)),
         received(kFence, 0, 1, pointerTotal(6, 5)), 0, 1},
        {"held for a later anchor", {received(kFence, 0, 1, pointerTotal(1, 1))},
         received(kFence, 1, 2, pointerTotal(5, 5)), received(kFence, 1, 2, pointerTotal(6, 5)), 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker;
        for (const auto& earlier : c.earlier) ASSERT_FALSE(tracker.accept(earlier, kNoButtons).isInvalid());
        ASSERT_FALSE(tracker.accept(c.snapshot, kNoButtons).isInvalid());
        const Tracker before = tracker;

        // The same snapshot again: another local expiry does not make it different,
        // and the first arrival (with its own expiry) is what the tracker keeps.
        auto again = c.snapshot;
        again.expiresAt = ContinuousInstant{7};
        EXPECT_EQ(tracker.accept(again, kNoButtons), acceptedWithoutPost(c.version, c.watermark));
        EXPECT_EQ(tracker, before);
        // The same sequence with other content.
        EXPECT_TRUE(tracker.accept(c.otherContent, kNoButtons).isInvalid());
        EXPECT_EQ(tracker, before);
    }
}

TEST(InjectorMotionTracker, InconsistentTotalsAreInvalidAndChangeNothing) {
    const auto base = scrollTotalFields(4);
    struct Case {
        const char* name;
        ReceivedMotionSnapshot next;
    };
    const auto withScroll = [&](auto change) {
        auto fields = base;
        change(fields);
        return received(kFence, 0, 2, pointerTotal(8, 8), scroll(fields));
    };
    const std::vector<Case> cases{
        {"pointer flags", received(kFence, 0, 2, pointerTotal(8, 8, 0x40000), scroll(base))},
        {"scroll dropped", received(kFence, 0, 2, pointerTotal(8, 8))},
        {"unit", withScroll([](auto& f) { f.unit = ScrollUnit::line; })},
        {"flags", withScroll([](auto& f) { f.flags = InputFlags{0x20000}; })},
        {"phase", withScroll([](auto& f) { f.phase = ScrollPhase::none; })},
        {"momentum", withScroll([](auto& f) { f.momentumPhase = MomentumPhase::changed; })},
        {"segment token", withScroll([](auto& f) { f.segmentToken = 8; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker;
        ASSERT_FALSE(tracker.accept(received(kFence, 0, 1, pointerTotal(4, 4), scroll(base)), kNoButtons).isInvalid());
        const Tracker before = tracker;
        EXPECT_TRUE(tracker.accept(c.next, kNoButtons).isInvalid());
        EXPECT_EQ(tracker, before);
    }
}

TEST(InjectorMotionTracker, ScrollDifferencesAndWheelCount) {
    Tracker tracker;
    // The first scroll total is posted whole; its own wheel count does not matter.
    auto first = postOf(tracker.accept(received(kFence, 0, 1, pointerTotal(0, 0), scrollTotal(3, 0, 2)), kNoButtons));
    ASSERT_TRUE(first.scroll.has_value());
    EXPECT_EQ(first.scroll->wheelCount(), 3);
    EXPECT_EQ(first.scroll->axis1(), (InjectorScrollAxisPost{3, 3 * 65536, 3}));
    EXPECT_EQ(first.scroll->axis3(), (InjectorScrollAxisPost{2, 2 * 65536, 2}));
    EXPECT_EQ(first.scroll->segmentToken(), 7u);

    // Only axis 1 moves afterwards: wheel count 1, whatever the snapshot says.
    auto second = postOf(tracker.accept(received(kFence, 0, 2, pointerTotal(0, 0), scrollTotal(10, 0, 2)), kNoButtons));
    ASSERT_TRUE(second.scroll.has_value());
    EXPECT_EQ(second.scroll->wheelCount(), 1);
    EXPECT_EQ(second.scroll->axis1(), (InjectorScrollAxisPost{7, 7 * 65536, 7}));
    EXPECT_TRUE(second.scroll->axis3().isZero());
    EXPECT_EQ(second.targetScrollTotal, scrollTotal(10, 0, 2));

    // makeScrollPost on its own: no scroll on either side, and a lost scroll.
    auto none = Tracker::makeScrollPost(std::nullopt, std::nullopt);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(Tracker::makeScrollPost(scrollTotal(1), std::nullopt).has_value());
    auto axis2 = Tracker::makeScrollPost(scrollTotal(1, 1), scrollTotal(1, 4));
    ASSERT_TRUE(axis2.has_value() && axis2->has_value());
    EXPECT_EQ((*axis2)->wheelCount(), 2);
}

TEST(InjectorMotionTracker, LaterAnchorSnapshotIsHeldAndJudgedOnAdvance) {
    Tracker tracker;
    ASSERT_TRUE(postOf(tracker.accept(received(kFence, 0, 1, pointerTotal(1, 1)), kNoButtons)).pointer.dx() == 1);

    // Of two snapshots of later anchors the nearest anchor wins, then the higher sequence.
    EXPECT_EQ(tracker.accept(received(kFence, 2, 5, pointerTotal(50, 0)), kNoButtons), acceptedWithoutPost(2, 5));
    EXPECT_EQ(tracker.accept(received(kFence, 1, 3, pointerTotal(30, 0)), kNoButtons), acceptedWithoutPost(1, 3));
    EXPECT_EQ(tracker.accept(received(kFence, 1, 4, pointerTotal(40, 0)), kNoButtons), acceptedWithoutPost(1, 4));
    EXPECT_EQ(tracker.accept(received(kFence, 1, 2, pointerTotal(20, 0)), kNoButtons), acceptedWithoutPost(1, 2));
    EXPECT_EQ(tracker.accept(received(kFence, 3, 6, pointerTotal(60, 0)), kNoButtons), acceptedWithoutPost(3, 6));
    ASSERT_TRUE(tracker.hasFuture());
    EXPECT_EQ(tracker.futureSnapshot()->snapshot.sequence(), motionSequence(4));
    // A repeat of the held snapshot with other content is invalid.
    EXPECT_TRUE(tracker.accept(received(kFence, 1, 4, pointerTotal(41, 0)), kNoButtons).isInvalid());

    // Reaching version 1 posts the held snapshot with the buttons held then.
    auto advanced = tracker.advance(InputStateVersion(1), {button(2)});
    ASSERT_TRUE(advanced.has_value());
    auto post = postOf(*advanced);
    EXPECT_EQ(post.inputStateVersion, InputStateVersion(1));
    EXPECT_EQ(post.pointer.dx(), 40);
    EXPECT_EQ(post.pointer.heldButtons(), std::vector{button(2)});
    EXPECT_FALSE(tracker.hasFuture());

    // Advancing to the same version reports nothing; going back is invalid.
    EXPECT_FALSE(tracker.advance(InputStateVersion(1), kNoButtons).has_value());
    EXPECT_EQ(tracker.advance(InputStateVersion(0), kNoButtons), Outcome::invalid());
}

TEST(InjectorMotionTracker, AdvanceDropsOlderHeldSnapshotAndKeepsLaterOne) {
    Tracker tracker;
    tracker.accept(received(kFence, 2, 1, pointerTotal(1, 0)), kNoButtons);
    EXPECT_FALSE(tracker.advance(InputStateVersion(1), kNoButtons).has_value());
    EXPECT_TRUE(tracker.hasFuture());
    EXPECT_FALSE(tracker.advance(InputStateVersion(3), kNoButtons).has_value());
    EXPECT_FALSE(tracker.hasFuture());
}

TEST(InjectorMotionTracker, AfterAdvanceSnapshotsAtOrBelowTheEpochWatermarkAreStale) {
    Tracker tracker;
    tracker.accept(received(kFence, 0, 5, pointerTotal(1, 0)), kNoButtons);
    ASSERT_FALSE(tracker.advance(InputStateVersion(1), kNoButtons).has_value());
    EXPECT_EQ(tracker.anchor().watermark, MotionWatermark::virgin);
    EXPECT_EQ(tracker.epochWatermark(), MotionWatermark(5));
    EXPECT_EQ(tracker.accept(received(kFence, 1, 4, pointerTotal(9, 0)), kNoButtons), acceptedWithoutPost(1, 5));
    EXPECT_EQ(tracker.accept(received(kFence, 1, 5, pointerTotal(9, 0)), kNoButtons), acceptedWithoutPost(1, 5));
    EXPECT_EQ(postOf(tracker.accept(received(kFence, 1, 6, pointerTotal(9, 0)), kNoButtons)).pointer.dx(), 9);
}

TEST(InjectorMotionTracker, ClosureRules) {
    const auto marker = tagged(kFence, 4, 0, InputEvent::pointerBarrier(pointerTotal(7, 0)));

    Tracker tracker;
    tracker.accept(received(kFence, 0, 3, pointerTotal(5, 0)), kNoButtons);
    const Tracker open = tracker;

    // Below the watermark, for another anchor, or at the watermark with other totals: invalid.
    EXPECT_TRUE(tracker.close(closure(0, 2, pointerTotal(5, 0)), kFence, kNoButtons, marker).isInvalid());
    EXPECT_TRUE(tracker.close(closure(1, 4, pointerTotal(5, 0)), kFence, kNoButtons, marker).isInvalid());
    EXPECT_TRUE(tracker.close(closure(0, 3, pointerTotal(6, 0)), kFence, kNoButtons, marker).isInvalid());
    EXPECT_EQ(tracker, open);

    // At the watermark with the covered totals: a post with zero motion.
    auto same = tracker.close(closure(0, 3, pointerTotal(5, 0)), kFence, {button(1)}, marker);
    ASSERT_FALSE(same.isInvalid());
    EXPECT_EQ(same.accepted()->post.pointer.dx(), 0);
    EXPECT_TRUE(same.accepted()->post.closesAnchor);
    EXPECT_EQ(same.accepted()->post.reliableMarker, marker);
    EXPECT_FALSE(same.accepted()->post.motionCreditExpiresAt.has_value());

    // Beyond the watermark: the rest of the motion, and the anchor is closed.
    tracker = open;
    auto beyond = tracker.close(closure(0, 4, pointerTotal(7, 0)), kFence, kNoButtons, std::nullopt);
    ASSERT_FALSE(beyond.isInvalid());
    EXPECT_EQ(beyond.accepted()->post.pointer.dx(), 2);
    EXPECT_TRUE(tracker.anchor().closed);

    // A repeat of the closure yields a zero post again; any other closure is invalid.
    auto repeat = tracker.close(closure(0, 4, pointerTotal(7, 0)), kFence, kNoButtons, marker);
    ASSERT_FALSE(repeat.isInvalid());
    EXPECT_EQ(repeat.accepted()->post.pointer.dx(), 0);
    EXPECT_EQ(repeat.accepted()->post.reliableMarker, marker);
    EXPECT_TRUE(tracker.close(closure(0, 5, pointerTotal(8, 0)), kFence, kNoButtons, marker).isInvalid());

    // A closed anchor: at the closing watermark only the final totals; beyond it, invalid.
    EXPECT_EQ(tracker.accept(received(kFence, 0, 4, pointerTotal(7, 0)), kNoButtons), acceptedWithoutPost(0, 4));
    EXPECT_TRUE(tracker.accept(received(kFence, 0, 4, pointerTotal(6, 0)), kNoButtons).isInvalid());
    EXPECT_EQ(tracker.accept(received(kFence, 0, 2, pointerTotal(1, 0)), kNoButtons), acceptedWithoutPost(0, 4));
    EXPECT_TRUE(tracker.accept(received(kFence, 0, 5, pointerTotal(7, 0)), kNoButtons).isInvalid());
}

TEST(InjectorMotionTracker, ClosureBelowTheEpochWatermarkIsInvalidButAnEmptyAnchorClosesAtIt) {
    Tracker tracker;
    tracker.accept(received(kFence, 0, 6, pointerTotal(5, 0)), kNoButtons);
    tracker.advance(InputStateVersion(1), kNoButtons);
    EXPECT_TRUE(tracker.close(closure(1, 5, pointerTotal(0, 0)), kFence, kNoButtons, std::nullopt).isInvalid());
    EXPECT_TRUE(tracker.close(closure(1, 0, pointerTotal(0, 0)), kFence, kNoButtons, std::nullopt).isInvalid());
    // The sender closes an anchor without snapshots at the epoch's last sequence.
    auto empty = tracker.close(closure(1, 6, pointerTotal(0, 0)), kFence, kNoButtons, std::nullopt);
    ASSERT_FALSE(empty.isInvalid());
    EXPECT_EQ(empty.accepted()->post.pointer.dx(), 0);

    // In a fresh epoch an anchor without snapshots closes at the virgin watermark.
    Tracker fresh;
    EXPECT_FALSE(fresh.close(closure(0, 0, pointerTotal(0, 0)), kFence, kNoButtons, std::nullopt).isInvalid());
}

TEST(InjectorMotionTracker, CommitPostedFollowsPostsOfTheCurrentAnchorOnly) {
    Tracker admission;
    Tracker posted;
    auto first = postOf(admission.accept(received(kFence, 0, 2, pointerTotal(3, 0)), kNoButtons));
    auto second = postOf(admission.accept(received(kFence, 0, 4, pointerTotal(5, 0)), kNoButtons));
    EXPECT_TRUE(posted.commitPosted(first));
    EXPECT_TRUE(posted.commitPosted(second));
    EXPECT_EQ(posted.anchor().pointerTotal, pointerTotal(5, 0));
    EXPECT_EQ(posted.epochWatermark(), MotionWatermark(4));

    const Tracker before = posted;
    EXPECT_FALSE(posted.commitPosted(first));  // below the watermarks
    auto otherAnchor = second;
    otherAnchor.inputStateVersion = InputStateVersion(1);
    EXPECT_FALSE(posted.commitPosted(otherAnchor));
    EXPECT_EQ(posted, before);
}

// Random cumulative streams, delivered with losses, duplicates, reordering,
// snapshots that run ahead into the next anchor and stragglers of the previous
// one; every anchor ends with its reliable closure and a change of state. The
// posts of each anchor must add up to its final totals, no sequence may be
// posted twice, and a second tracker following the posts must agree.
TEST(InjectorMotionTracker, PostsOfRandomStreamsAddUpToEachAnchorsFinalTotals) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };

        struct Anchor {
            std::vector<ReceivedMotionSnapshot> snapshots;
            std::int64_t dx = 0, dy = 0, scroll = 0;
            bool hasScroll = false;
            std::uint64_t lastSequence = 0;
        };
        const int anchorCount = 1 + static_cast<int>(random() % 6);
        std::vector<Anchor> anchors(anchorCount);
        std::uint64_t sequence = 0;
        for (int a = 0; a < anchorCount; ++a) {
            Anchor& anchor = anchors[a];
            anchor.hasScroll = chance(50);
            const int count = static_cast<int>(random() % 8);
            for (int i = 0; i < count; ++i) {
                anchor.dx += static_cast<std::int64_t>(random() % 201) - 100;
                anchor.dy += static_cast<std::int64_t>(random() % 201) - 100;
                anchor.scroll += static_cast<std::int64_t>(random() % 21) - 10;
                std::optional<ScrollInput> scroll;
                if (anchor.hasScroll) scroll = scrollTotal(anchor.scroll);
                anchor.snapshots.push_back(
                    received(kFence, static_cast<std::uint64_t>(a), ++sequence, pointerTotal(anchor.dx, anchor.dy), scroll));
            }
            anchor.lastSequence = sequence;
        }

        Tracker admission;
        Tracker posted;
        std::map<std::uint64_t, std::int64_t> postedDx, postedDy, postedScroll;
        MotionWatermark lastPosted = MotionWatermark::virgin;
        const auto take = [&](const InjectorMotionPost& post) {
            EXPECT_GT(post.targetWatermark, lastPosted);  // nothing posted twice
            lastPosted = post.targetWatermark;
            const auto version = post.inputStateVersion.rawValue();
            postedDx[version] += post.pointer.dx();
            postedDy[version] += post.pointer.dy();
            if (post.scroll) postedScroll[version] += post.scroll->axis1().integerDelta;
            EXPECT_TRUE(posted.commitPosted(post));
        };
        const auto deliver = [&](const ReceivedMotionSnapshot& snapshot) {
            auto outcome = admission.accept(snapshot, kNoButtons);
            ASSERT_FALSE(outcome.isInvalid());
            if (outcome.accepted()->post) take(*outcome.accepted()->post);
        };

        for (int a = 0; a < anchorCount; ++a) {
            std::vector<ReceivedMotionSnapshot> lane;
            for (const auto& snapshot : anchors[a].snapshots) {
                if (chance(30)) continue;             // lost
                lane.push_back(snapshot);
                if (chance(20)) lane.push_back(snapshot);  // duplicated
            }
            for (std::size_t i = 1; i < lane.size(); ++i) {  // overtaken
                if (chance(30)) std::swap(lane[i - 1], lane[i]);
            }
            if (a + 1 < anchorCount) {  // running ahead into the next anchor
                for (const auto& early : anchors[a + 1].snapshots) {
                    if (chance(25)) lane.insert(lane.begin() + static_cast<long>(random() % (lane.size() + 1)), early);
                }
            }
            if (a > 0) {  // stragglers of the previous anchor
                for (const auto& late : anchors[a - 1].snapshots) {
                    if (chance(15)) lane.insert(lane.begin() + static_cast<long>(random() % (lane.size() + 1)), late);
                }
            }
            for (const auto& snapshot : lane) deliver(snapshot);

            // The reliable closure of the anchor.
            const Anchor& anchor = anchors[a];
            std::optional<ScrollInput> finalScroll;
            if (anchor.hasScroll && !anchor.snapshots.empty()) finalScroll = scrollTotal(anchor.scroll);
            auto closed = admission.close(closure(static_cast<std::uint64_t>(a), anchor.lastSequence,
                                                  pointerTotal(anchor.dx, anchor.dy), finalScroll),
                                          kFence, kNoButtons, std::nullopt);
            ASSERT_FALSE(closed.isInvalid());
            const auto& closing = closed.accepted()->post;
            EXPECT_GE(closing.targetWatermark, lastPosted);
            lastPosted = closing.targetWatermark;
            postedDx[a] += closing.pointer.dx();
            postedDy[a] += closing.pointer.dy();
            if (closing.scroll) postedScroll[a] += closing.scroll->axis1().integerDelta;
            EXPECT_TRUE(posted.commitPosted(closing));

            // The next state change.
            const InputStateVersion next(static_cast<std::uint64_t>(a + 1));
            auto advanced = admission.advance(next, kNoButtons);
            EXPECT_FALSE(posted.advance(next, kNoButtons).has_value());
            if (advanced) {
                ASSERT_FALSE(advanced->isInvalid());
                if (advanced->accepted()->post) take(*advanced->accepted()->post);
            }
        }

        for (int a = 0; a < anchorCount; ++a) {
            EXPECT_EQ(postedDx[a], anchors[a].dx) << "anchor " << a;
            EXPECT_EQ(postedDy[a], anchors[a].dy) << "anchor " << a;
            if (anchors[a].hasScroll) {
                EXPECT_EQ(postedScroll[a], anchors[a].scroll) << "anchor " << a;
            }
        }
        EXPECT_EQ(posted.anchor(), admission.anchor());
        EXPECT_EQ(posted.epochWatermark(), admission.epochWatermark());
    }
}

}  // namespace
}  // namespace veltrin
