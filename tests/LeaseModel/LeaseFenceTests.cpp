#include <gtest/gtest.h>

#include <limits>

#include "LeaseModel/HostLeaseFence.hpp"
#include "LeaseModel/SatelliteLeaseFence.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

ContinuousInstant at(std::uint64_t milliseconds) { return ContinuousInstant{milliseconds * 1'000'000}; }

LeaseRenewal renewal(std::uint64_t generation, LeaseOwner owner = LeaseOwner::satellite, std::uint8_t session = 1,
                     std::uint64_t epoch = 5) {
    return must(LeaseRenewal::make(test::fence(session, epoch, generation), owner));
}

// A host fence with epoch 5 of session 1 open and ready.
HostLeaseFence readyHost() {
    HostLeaseFence host;
    EXPECT_TRUE(host.beginEpoch(test::session(1), test::epoch(5), test::readiness(2)));
    EXPECT_TRUE(host.receiveEpochReady(EpochReady{test::session(1), test::epoch(5), test::readiness(2), test::session(9)}));
    return host;
}

// A host fence whose generation-1 renewal, sent at `sentAt`, was acknowledged at `ackAt`.
HostLeaseFence acknowledgedHost(ContinuousInstant sentAt, ContinuousInstant ackAt) {
    HostLeaseFence host = readyHost();
    EXPECT_EQ(host.makeRenewal(sentAt), HostLeaseOutput::renewal(renewal(1)));
    EXPECT_EQ(host.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 1)}, ackAt),
              HostLeaseOutput::commit(LeaseCommit{test::fence(1, 5, 1)}));
    return host;
}

TEST(HostLeaseFence, HandshakeFromEpochToActiveRenewal) {
    HostLeaseFence host;
    EXPECT_EQ(host.makeRenewal(at(0)), HostLeaseOutput::ignored());  // no epoch
    EXPECT_TRUE(host.beginEpoch(test::session(1), test::epoch(5), test::readiness(2)));
    EXPECT_FALSE(host.hasEpochReady());
    EXPECT_EQ(host.makeRenewal(at(0)), HostLeaseOutput::ignored());  // not ready yet

    const EpochReady ready{test::session(1), test::epoch(5), test::readiness(2), test::session(9)};
    EXPECT_FALSE(host.receiveEpochReady(EpochReady{test::session(1), test::epoch(5), test::readiness(3), test::session(9)}));
    EXPECT_TRUE(host.receiveEpochReady(ready));
    EXPECT_FALSE(host.receiveEpochReady(ready));  // a second one for the same epoch
    EXPECT_TRUE(host.hasEpochReady());

    EXPECT_EQ(host.makeRenewal(at(10)), HostLeaseOutput::renewal(renewal(1)));
    EXPECT_EQ(host.pendingRenewalCount(), 1);
    EXPECT_EQ(host.makeRenewal(at(20)), HostLeaseOutput::ignored());  // one renewal in flight at a time
    EXPECT_FALSE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(20)));  // not acknowledged yet
    EXPECT_EQ(host.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 2)}, at(20)), HostLeaseOutput::ignored());
    EXPECT_EQ(host.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 1)}, at(20)),
              HostLeaseOutput::commit(LeaseCommit{test::fence(1, 5, 1)}));
    EXPECT_EQ(host.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 1)}, at(21)), HostLeaseOutput::ignored());
    EXPECT_EQ(host.failbackDeadline(), at(920));
    EXPECT_TRUE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(30)));
    EXPECT_EQ(host.confirmedGeneration(), test::generation(1));
    EXPECT_EQ(host.pendingRenewalCount(), 0);
    EXPECT_TRUE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(609)));   // a repeated confirmation
    EXPECT_FALSE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(610)));  // outside its window

    EXPECT_EQ(host.makeRenewal(at(260)), HostLeaseOutput::renewal(renewal(2)));
    EXPECT_EQ(host.confirmedGeneration(), test::generation(1));  // until generation 2 is committed
}

TEST(HostLeaseFence, CommitWindowIs600MillisecondsFromSending) {
    struct Case {
        std::uint64_t ackAfter;
        bool commits;
    };
    for (const Case c : {Case{0, true}, Case{599, true}, Case{600, false}, Case{900, false}}) {
        HostLeaseFence host = readyHost();
        ASSERT_EQ(host.makeRenewal(at(1000)), HostLeaseOutput::renewal(renewal(1)));
        const auto out = host.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 1)}, at(1000 + c.ackAfter));
        EXPECT_EQ(!out.isIgnored(), c.commits) << c.ackAfter;
    }
    // The commit confirmation has the same window.
    HostLeaseFence host = acknowledgedHost(at(1000), at(1100));
    EXPECT_FALSE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(1600)));
    EXPECT_EQ(host.confirmedGeneration(), std::nullopt);
}

TEST(HostLeaseFence, FailbackClosesTheEpoch900MillisecondsAfterTheLastAcknowledgement) {
    HostLeaseFence host = acknowledgedHost(at(0), at(100));
    ASSERT_TRUE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(100)));
    EXPECT_FALSE(host.closeAfterFailback(at(999)));
    EXPECT_EQ(host.makeRenewal(at(999)), HostLeaseOutput::renewal(renewal(2)));
    // The acknowledgement at exactly the deadline finds the epoch closed.
    EXPECT_EQ(host.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 2)}, at(1000)), HostLeaseOutput::ignored());
    EXPECT_FALSE(host.hasEpochReady());
    EXPECT_EQ(host.confirmedGeneration(), std::nullopt);
    EXPECT_EQ(host.pendingRenewalCount(), 0);
    EXPECT_TRUE(host.closeAfterFailback(at(0)));  // already closed

    HostLeaseFence other = acknowledgedHost(at(0), at(100));
    EXPECT_TRUE(other.closeAfterFailback(at(1000)));
    EXPECT_EQ(other.makeRenewal(at(1001)), HostLeaseOutput::ignored());
}

TEST(HostLeaseFence, WithoutAnAcknowledgementTheEpochNeverClosesByTime) {
    HostLeaseFence host = readyHost();
    EXPECT_EQ(host.failbackDeadline(), std::nullopt);
    EXPECT_FALSE(host.closeAfterFailback(ContinuousInstant{maxU64}));
    ASSERT_FALSE(host.makeRenewal(ContinuousInstant{maxU64}).isIgnored());
    EXPECT_TRUE(host.hasEpochReady());
}

TEST(HostLeaseFence, UnrepresentableDeadlinesNeverFire) {
    // Sent less than 600 ms before the end of time: the commit window does not exist.
    HostLeaseFence late = readyHost();
    ASSERT_FALSE(late.makeRenewal(ContinuousInstant{maxU64 - 500'000'000}).isIgnored());
    EXPECT_TRUE(late.receiveAcknowledgement(LeaseAcknowledgement{test::fence(1, 5, 1)}, ContinuousInstant{maxU64 - 1}).isIgnored());

    // Acknowledged less than 900 ms before the end of time: the failback never fires.
    HostLeaseFence host = acknowledgedHost(ContinuousInstant{maxU64 - 800'000'000}, ContinuousInstant{maxU64 - 700'000'000});
    EXPECT_EQ(host.failbackDeadline(), std::nullopt);
    EXPECT_FALSE(host.closeAfterFailback(ContinuousInstant{maxU64}));
    EXPECT_TRUE(host.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, ContinuousInstant{maxU64 - 250'000'000}));
}

TEST(HostLeaseFence, EpochsStrictlyIncreaseWithinASession) {
    HostLeaseFence host = readyHost();
    EXPECT_FALSE(host.beginEpoch(test::session(1), test::epoch(6), test::readiness(3)));  // still open
    EXPECT_EQ(host.abortUncommittedEpoch(), HostLeaseOutput::abortEpoch(RevokeLease{test::session(1), test::epoch(5)}));
    EXPECT_EQ(host.abortUncommittedEpoch(), HostLeaseOutput::ignored());
    EXPECT_FALSE(host.beginEpoch(test::session(1), test::epoch(5), test::readiness(3)));
    EXPECT_FALSE(host.beginEpoch(test::session(1), test::epoch(4), test::readiness(3)));
    EXPECT_TRUE(host.beginEpoch(test::session(2), test::epoch(5), test::readiness(3)));  // a new session
    EXPECT_EQ(host.abortUncommittedEpoch(), HostLeaseOutput::abortEpoch(RevokeLease{test::session(2), test::epoch(5)}));
    EXPECT_FALSE(host.beginEpoch(test::session(2), test::epoch(5), test::readiness(3)));
    EXPECT_TRUE(host.beginEpoch(test::session(2), test::epoch(6), test::readiness(3)));
}

TEST(HostLeaseFence, AbortOnlyWhileTheLeaseCannotHaveReachedTheSatellite) {
    HostLeaseFence pendingOnly = readyHost();
    ASSERT_FALSE(pendingOnly.makeRenewal(at(0)).isIgnored());
    EXPECT_EQ(pendingOnly.abortUncommittedEpoch(), HostLeaseOutput::abortEpoch(RevokeLease{test::session(1), test::epoch(5)}));

    HostLeaseFence acknowledged = acknowledgedHost(at(0), at(1));
    EXPECT_EQ(acknowledged.abortUncommittedEpoch(), HostLeaseOutput::ignored());
    EXPECT_TRUE(acknowledged.receiveCommitted(LeaseCommitted{test::fence(1, 5, 1)}, at(2)));
    EXPECT_EQ(acknowledged.abortUncommittedEpoch(), HostLeaseOutput::ignored());
}

TEST(HostLeaseFence, OnlyACleanRevocationOfThisEpochClosesIt) {
    HostLeaseFence host = acknowledgedHost(at(0), at(1));
    EXPECT_FALSE(host.receiveRevoked(LeaseRevoked{test::session(1), test::epoch(5), CleanupResult::uncertain}));
    EXPECT_EQ(host.pendingRenewalCount(), 1);
    EXPECT_FALSE(host.receiveRevoked(LeaseRevoked{test::session(1), test::epoch(4), CleanupResult::clean}));
    EXPECT_FALSE(host.receiveRevoked(LeaseRevoked{test::session(2), test::epoch(5), CleanupResult::clean}));
    EXPECT_TRUE(host.receiveRevoked(LeaseRevoked{test::session(1), test::epoch(5), CleanupResult::clean}));
    EXPECT_EQ(host.pendingRenewalCount(), 0);
    EXPECT_FALSE(host.receiveRevoked(LeaseRevoked{test::session(1), test::epoch(5), CleanupResult::clean}));
    // The last acknowledgement survives the close; a new epoch clears it.
    EXPECT_EQ(host.failbackDeadline(), at(901));
    EXPECT_TRUE(host.beginEpoch(test::session(1), test::epoch(6), test::readiness(1)));
    EXPECT_EQ(host.failbackDeadline(), std::nullopt);
}

// A satellite fence with epoch 5 of session 1 open.
SatelliteLeaseFence openSatellite() {
    SatelliteLeaseFence satellite;
    EXPECT_EQ(satellite.beginCleanEpoch(test::session(1), test::epoch(5), test::readiness(2), test::session(9)),
              (EpochReady{test::session(1), test::epoch(5), test::readiness(2), test::session(9)}));
    return satellite;
}

TEST(SatelliteLeaseFence, StagesAcceptableRenewalsOnly) {
    SatelliteLeaseFence closed;
    EXPECT_EQ(closed.receiveRenewal(renewal(1), at(0)), std::nullopt);

    SatelliteLeaseFence satellite = openSatellite();
    EXPECT_EQ(satellite.beginCleanEpoch(test::session(1), test::epoch(6), test::readiness(2), test::session(9)), std::nullopt);
    EXPECT_EQ(satellite.receiveRenewal(renewal(1, LeaseOwner::host), at(0)), std::nullopt);
    EXPECT_EQ(satellite.receiveRenewal(renewal(1, LeaseOwner::satellite, 2), at(0)), std::nullopt);  // other session
    EXPECT_EQ(satellite.receiveRenewal(renewal(1, LeaseOwner::satellite, 1, 4), at(0)), std::nullopt);  // other epoch
    EXPECT_EQ(satellite.receiveRenewal(renewal(2), at(0)), LeaseAcknowledgement{test::fence(1, 5, 2)});
    EXPECT_EQ(satellite.receiveRenewal(renewal(1), at(1)), std::nullopt);  // generations only go up
    EXPECT_EQ(satellite.receiveRenewal(renewal(2), at(1)), std::nullopt);
    EXPECT_EQ(satellite.stagedFence(), test::fence(1, 5, 2));
    EXPECT_EQ(satellite.preparedGrantCount(), 1);
    EXPECT_EQ(satellite.preparedGrant(), (SatellitePreparedGrant{renewal(2), at(0), at(750)}));
    // A receipt whose expiry cannot be represented is not acknowledged.
    EXPECT_EQ(satellite.receiveRenewal(renewal(3), ContinuousInstant{maxU64 - 700'000'000}), std::nullopt);
}

TEST(SatelliteLeaseFence, GrantsLive750MillisecondsFromTheRenewal) {
    const LeaseCommit commit{test::fence(1, 5, 1)};
    {
        SatelliteLeaseFence satellite = openSatellite();
        ASSERT_TRUE(satellite.receiveRenewal(renewal(1), at(1000)));
        EXPECT_TRUE(satellite.preparedGrant(commit, at(1749)).has_value());
        EXPECT_EQ(satellite.preparedGrant(commit, at(1750)), std::nullopt);
        EXPECT_EQ(satellite.preparedGrantCount(), 0);  // the lapsed staged grant was dropped
        EXPECT_EQ(satellite.receiveCommit(commit, at(1750)), std::nullopt);
        EXPECT_TRUE(satellite.revoke().has_value());  // a lapsed staged grant leaves the epoch open
    }
    {
        SatelliteLeaseFence satellite = openSatellite();
        ASSERT_TRUE(satellite.receiveRenewal(renewal(1), at(1000)));
        EXPECT_EQ(satellite.receiveCommit(LeaseCommit{test::fence(1, 5, 2)}, at(1700)), std::nullopt);
        EXPECT_EQ(satellite.receiveCommit(commit, at(1700)), LeaseCommitted{commit.fence});
        EXPECT_EQ(satellite.activeFence(), commit.fence);
        EXPECT_EQ(satellite.stagedFence(), std::nullopt);
        EXPECT_EQ(satellite.receiveCommit(commit, at(1710)), LeaseCommitted{commit.fence});  // repeated: no change
        EXPECT_TRUE(satellite.isActive(at(1749)));
        EXPECT_FALSE(satellite.isActive(at(1750)));  // 50 ms after the commit: counted from the receipt
        EXPECT_EQ(satellite.revoke(), std::nullopt);  // the lapse closed the epoch
        EXPECT_EQ(satellite.beginCleanEpoch(test::session(1), test::epoch(5), test::readiness(3), test::session(9)), std::nullopt);
        EXPECT_TRUE(satellite.beginCleanEpoch(test::session(1), test::epoch(6), test::readiness(3), test::session(9)));
    }
}

TEST(SatelliteLeaseFence, RevocationClosesAndClosedEpochsNeverReopen) {
    SatelliteLeaseFence satellite = openSatellite();
    ASSERT_TRUE(satellite.receiveRenewal(renewal(1), at(0)));
    ASSERT_TRUE(satellite.receiveCommit(LeaseCommit{test::fence(1, 5, 1)}, at(1)));
    EXPECT_EQ(satellite.revoke(), (RevokeLease{test::session(1), test::epoch(5)}));
    EXPECT_EQ(satellite.revoke(), std::nullopt);
    EXPECT_EQ(satellite.activeFence(), std::nullopt);
    EXPECT_FALSE(satellite.isActive(at(2)));
    EXPECT_EQ(satellite.beginCleanEpoch(test::session(1), test::epoch(4), test::readiness(3), test::session(9)), std::nullopt);
    EXPECT_EQ(satellite.beginCleanEpoch(test::session(1), test::epoch(5), test::readiness(3), test::session(9)), std::nullopt);
    // Another session starts afresh, even with a lower epoch.
    EXPECT_TRUE(satellite.beginCleanEpoch(test::session(2), test::epoch(1), test::readiness(3), test::session(9)));
    // A new epoch starts without generations: generation 1 is acceptable again.
    EXPECT_TRUE(satellite.receiveRenewal(renewal(1, LeaseOwner::satellite, 2, 1), at(5)));
}

}  // namespace
}  // namespace veltrin
