#include <gtest/gtest.h>

#include <algorithm>

#include "InputControlPlaneHostRig.hpp"

namespace veltrin::test {
namespace {

using Names = std::vector<std::string>;

TEST(InputControlPlaneHost, SimulatedLeaseRenewsFailsBackOnALostLinkAndSurvivesAPanic) {
    HostLeaseRig rig;
    rig.start();
    rig.advance(20);
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    EXPECT_EQ(rig.count("hostRoute(installInitial)"), 1u);
    EXPECT_EQ(rig.count("cursor(parkAfterRemoteCommit)"), 1u);

    // Twenty renewals, each held, drained, committed and licensed anew.
    rig.advance(20 * 250 + 5);
    EXPECT_EQ(rig.count("hostRoute(beginRenewalHold)"), 20u);
    EXPECT_EQ(rig.count("hostRoute(commitRenewal)"), 20u);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    std::uint64_t previous = 0;
    for (const auto& route : rig.routes) {
        const auto* permit = routePermit(route);
        if (!permit) continue;
        EXPECT_GT(permit->resourceGeneration(), previous);
        previous = permit->resourceGeneration();
        EXPECT_LE(permit->expiresAtContinuous(), permit->motionProof().expiresAtContinuous());
    }

    // The satellite falls silent. Its readiness goes stale and the host fails back, but
    // it settles only 900 ms after the last acknowledgement, when the satellite's own
    // 750 ms lease has surely run out.
    rig.toHostUp = false;
    const auto deadline = *rig.lastAcknowledgedAt + 900;
    rig.log.clear();
    rig.advance(deadline - 1 - rig.now, 1);
    EXPECT_TRUE(rig.transferState().isReturnUnderWay());
    EXPECT_TRUE(rig.settlements.empty());
    rig.advance(1);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::helper));
    ASSERT_EQ(rig.settlements.size(), 1u);
    EXPECT_EQ(std::get<HostInputRouteIntent::SettleHost>(rig.settlements[0].first.value).proof.basis,
              HostReturnSettlementBasis::failbackDeadline);
    EXPECT_EQ(rig.count("cursor(restoreAfterHostSettlement)"), 1u);
    // The quarantine was ordered before the satellite was told to release.
    const auto quarantine = std::find(rig.log.begin(), rig.log.end(), "hostRoute(beginReturnQuarantine)");
    const auto revoke = std::find(rig.log.begin(), rig.log.end(), "send(revoke)");
    EXPECT_LT(quarantine, revoke);
    EXPECT_LT(revoke, rig.log.end());

    // The link comes back: the pause re-arms by itself once all is in order.
    rig.toHostUp = true;
    rig.advance(500);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());

    // A panic during a new lease returns input and stays paused until re-armed.
    rig.log.clear();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    rig.log.clear();
    rig.onHostCall([&](auto& p, auto t) { return p.panic(rig.panicTrigger(), t); });
    EXPECT_EQ(rig.count("send(revoke)"), 1u);
    EXPECT_EQ(rig.count("hostRoute(beginReturnQuarantine)") + rig.count("hostRoute(beginReturnConsumeOnly)"), 0u);
    rig.advance(100);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
    EXPECT_EQ(rig.count("hostRoute(settleHost)"), 1u);
    EXPECT_EQ(rig.count("cursor(restoreAfterHostSettlement)"), 1u);
    rig.advance(500);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
    rig.acquire();
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
    rig.onHostCall([](auto& p, auto t) { return p.rearmAfterPanic(t); });
    EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
    rig.log.clear();
    rig.acquire();
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());

    rig.onHostCall([](auto& p, auto t) { return p.closeSession(SafetyReason::userRequest, t); });
    rig.advance(50);
    EXPECT_EQ(rig.closedWith, SafetyReason::userRequest);
    EXPECT_TRUE(rig.host.isClosed());
}

}  // namespace
}  // namespace veltrin::test
