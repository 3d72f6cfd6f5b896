#include "VeltrinRuntime/Permissions/PreparationReadinessPublisher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using test::session;
using Issue = InputPermissionIssue;
using Status = InputCapabilityStatus;
using State = SatelliteInputPermissionState;

constexpr std::uint64_t ms = 1'000'000;

const State healthy{Status::granted(), Status::granted(), Status::granted(), 10};
const State unhealthy{Status::granted(), Status::deniedOrRestricted(Issue::ambiguousDenial),
                      Status::error(Issue::selfTestFailed), std::nullopt};

// Cached and refreshed evidence the test sets; refreshes are counted and may be held.
struct FakeEvidence final : SatellitePreparationEvidenceProviding {
    std::mutex mutex;
    State cachedState = healthy;
    State refreshedState = healthy;
    std::atomic<int> refreshes{0};
    std::optional<Gate<State>> cachedGate;

    asio::awaitable<State> cachedPreparationEvidence() override {
        if (cachedGate) co_return co_await cachedGate->wait();
        std::lock_guard lock(mutex);
        co_return cachedState;
    }
    asio::awaitable<State> refreshPreparationEvidence() override {
        ++refreshes;
        std::lock_guard lock(mutex);
        cachedState = refreshedState;
        co_return refreshedState;
    }
};

struct PreparationReadinessPublisherTest : ::testing::Test {
    std::shared_ptr<FakeEvidence> evidence = std::make_shared<FakeEvidence>();
    std::atomic<std::uint64_t> now{1'000 * ms};
    PreparationReadinessPublisher publisher{evidence, [this] { return ContinuousInstant{now.load()}; }};

    std::optional<InputReadiness> tick(bool unlocked = true) {
        auto f = start(publisher.publicationIfDue(unlocked));
        EXPECT_TRUE(finishes(f));
        return f.get();
    }
    static std::uint64_t sequenceOf(const std::optional<InputReadiness>& r) { return r->sequence().rawValue(); }
};

TEST_F(PreparationReadinessPublisherTest, PublishesAtMostEvery250Milliseconds) {
    publisher.beginSession(session(1), ContinuousInstant{now});
    auto first = tick();
    ASSERT_TRUE(first);
    EXPECT_EQ(sequenceOf(first), 1u);
    now += 100 * ms;
    EXPECT_FALSE(tick());
    now += 150 * ms;
    auto second = tick();
    ASSERT_TRUE(second);
    EXPECT_EQ(sequenceOf(second), 2u);
    EXPECT_EQ(evidence->refreshes, 0);

    now += 250 * ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(publisher.endSessionReturningSequence(session(1)).value().rawValue(), 3u);
    now += 250 * ms;
    EXPECT_FALSE(tick());
}

TEST_F(PreparationReadinessPublisherTest, FlagsFollowTheEvidenceTheLockAndTheLane) {
    publisher.beginSession(session(1), ContinuousInstant{now});
    const auto one = MotionLaneSequence::make(1).value();
    publisher.observeMotionLane({session(1), true, MotionLaneProof{session(1), one, one, one}}, ContinuousInstant{now});
    publisher.observeMotionLane({session(2), false, std::nullopt}, ContinuousInstant{now});  // another session
    auto report = tick(false);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->flags(), InputReadinessFlags{47});  // all but peerUnlocked
    EXPECT_EQ(report->selfTestAgeMilliseconds(), 10u);
    EXPECT_FALSE(report->canAcquire());

    now += 350 * ms;  // the lane is too old now
    report = tick(true);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->flags(), InputReadinessFlags{31});
}

TEST_F(PreparationReadinessPublisherTest, LossOfHealthIsReportedAtOnceAndRefreshedAfter250Milliseconds) {
    publisher.beginSession(session(1), ContinuousInstant{now});
    ASSERT_TRUE(tick());
    evidence->cachedState = unhealthy;
    evidence->refreshedState = unhealthy;
    now += 250 * ms;
    auto edge = tick();
    ASSERT_TRUE(edge);
    EXPECT_FALSE(edge->flags().contains(InputReadinessFlags::selfTestFresh));
    EXPECT_EQ(edge->selfTestAgeMilliseconds(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(evidence->refreshes, 0);
    now += 250 * ms;
    ASSERT_TRUE(tick());
    EXPECT_EQ(evidence->refreshes, 1);
}

TEST_F(PreparationReadinessPublisherTest, UnhealthyEvidenceKeepsBeingRefreshedAndItsRecoveryIsPublished) {
    evidence->cachedState = unhealthy;
    evidence->refreshedState = unhealthy;
    publisher.beginSession(session(1), ContinuousInstant{now});
    std::vector<int> refreshesByTick;
    for (int i = 0; i < 12; ++i) {  // 3 s of ticks
        ASSERT_TRUE(tick()) << i;
        refreshesByTick.push_back(evidence->refreshes);
        now += 250 * ms;
    }
    // Refreshed at once, then every 1000 ms: cached unhealthy reports do not push the refresh away.
    EXPECT_EQ(refreshesByTick, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));

    evidence->refreshedState = healthy;  // the helper was permitted meanwhile
    std::optional<InputReadiness> report;
    for (int i = 0; i < 6 && !(report && report->flags().contains(InputReadinessFlags::selfTestFresh)); ++i) {
        report = tick();
        now += 250 * ms;
    }
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->flags().contains(InputReadinessFlags::selfTestFresh));
}

TEST_F(PreparationReadinessPublisherTest, ASessionSwitchDuringAPublicationDropsIt) {
    publisher.beginSession(session(1), ContinuousInstant{now});
    evidence->cachedGate.emplace();
    auto inFlight = start(publisher.publicationIfDue(true));
    ASSERT_TRUE(stillRunning(inFlight));
    EXPECT_FALSE(tick());  // one publication in flight at a time
    publisher.beginSession(session(2), ContinuousInstant{now});
    evidence->cachedGate->open(healthy);
    ASSERT_TRUE(finishes(inFlight));
    EXPECT_FALSE(inFlight.get());

    evidence->cachedGate.reset();
    auto first = tick();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sessionID(), session(2));
    EXPECT_EQ(sequenceOf(first), 1u);
}

TEST_F(PreparationReadinessPublisherTest, SequenceOverflowEndsTheSession) {
    publisher.beginSession(session(1), ContinuousInstant{now});
    publisher.setSequenceForTesting(test::readiness(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(tick());
    now += 250 * ms;
    EXPECT_FALSE(tick());
    EXPECT_FALSE(publisher.endSessionReturningSequence(session(1)));
}

}  // namespace
}  // namespace veltrin
