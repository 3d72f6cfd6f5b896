#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "InputControlPlaneHostRig.hpp"

namespace veltrin::test {
namespace {

using Names = std::vector<std::string>;

TEST(InputControlPlaneHost, SimulatedLeaseRenewsFailsBackOnALostLinkAndSurvivesAPanic) {
    HostLeaseRig rig;
    // Proofs that outlast the renewal's time, so that renewals come at their own pace.
    rig.motionProofLifetime = 1000;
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

TEST(InputControlPlaneHost, RenewalsAreDueAfterThePreviousRenewalWasSent) {
    HostLeaseRig rig;
    // Proofs that outlast the renewal's time, so that no permit calls for an early one.
    rig.motionProofLifetime = 1000;
    rig.start();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    const auto first = rig.now;
    rig.advance(249, 1);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 1u);
    rig.advance(1);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 2u);
    EXPECT_EQ(rig.now, first + 250);
    // The satellite's answers to the next renewal arrive only 260 ms after it was sent:
    // the renewal after it starts as soon as it is committed.
    rig.advance(249, 1);
    rig.holdToHost = true;
    rig.advance(1);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 3u);
    rig.advance(260, 1);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 3u);
    rig.holdToHost = false;
    rig.log.clear();
    rig.pump();
    // The late generation is routed, and the next one, sent at once, too.
    EXPECT_EQ(rig.count("hostRoute(commitRenewal)"), 2u);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 1u);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
}

// The router never held a permit past its expiry: each route order came while the one before
// it was still valid.
::testing::AssertionResult eachPermitLastedUntilTheNext(const HostLeaseRig& rig) {
    for (std::size_t i = 0; i + 1 < rig.routes.size(); ++i) {
        const auto* held = routePermit(rig.routes[i]);
        if (!held) return ::testing::AssertionFailure() << "route " << i << " carries no permit";
        if (!(ms(rig.routedAt[i + 1]) < held->expiresAtContinuous())) {
            return ::testing::AssertionFailure() << "permit " << i << " expired before route " << i + 1;
        }
    }
    return ::testing::AssertionSuccess();
}

// A permit lasts only as long as the motion proof it was made with, which may be almost a
// renewal interval old: the next renewal comes early enough that the router never holds an
// expired permit, on which it would have to abort.
TEST(InputControlPlaneHost, TheRouterGetsItsNextPermitBeforeTheOneItHoldsExpires) {
    HostLeaseRig rig;
    rig.motionProofLifetime = 230;
    rig.start();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    const auto committed = rig.now;
    rig.advance(29, 1);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 1u);
    rig.advance(1);
    EXPECT_EQ(rig.count("send(leaseRenewal)"), 2u);
    EXPECT_EQ(rig.now, committed + 30);

    rig.advance(2000, 1);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    ASSERT_GT(rig.routes.size(), 10u);
    EXPECT_TRUE(eachPermitLastedUntilTheNext(rig));
}

// On a busy machine the satellite's acknowledgement of a renewal now and then comes well over
// 100 ms after the renewal was sent. Each one here comes 190 ms late, on the motion lane's real
// proof lifetime: the router still gets its hold before the permit it routes on expires, and
// the lease holds.
TEST(InputControlPlaneHost, ARenewalAnsweredLateByABusySatelliteStillReachesTheRouterInTime) {
    HostLeaseRig rig;
    rig.motionProofLifetime = 350;
    rig.start();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    const std::size_t routesBefore = rig.routes.size();
    // Each renewal waits 190 ms on its way; everything else goes at once.
    rig.holdToSatellite = true;
    for (int elapsed = 0; elapsed < 3000; ++elapsed) {
        rig.advance(1, 1);
        if (rig.waitingForTheSatellite().empty()) continue;
        const bool renewal = std::ranges::any_of(rig.waitingForTheSatellite(), [](const ControlMessage& message) {
            return message.kind() == ControlMessage::Case::leaseRenewal;
        });
        if (renewal) {
            rig.advance(190, 1);
            elapsed += 190;
        }
        rig.holdToSatellite = false;
        rig.pump();
        rig.holdToSatellite = true;
    }
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    EXPECT_EQ(rig.routerAbort, std::nullopt);
    ASSERT_GT(rig.routes.size(), routesBefore + 10);
    EXPECT_TRUE(eachPermitLastedUntilTheNext(rig));
}

TEST(InputControlPlaneHost, ARenewalIsCommittedOnlyAfterTheRouterDrainedItsHoldInTime) {
    HostLeaseRig rig;
    rig.start();
    rig.acquire();
    rig.drainsHolds = false;
    rig.log.clear();
    rig.advance(250, 250);
    ASSERT_EQ(rig.routes.back().kind(), HostInputRouteIntent::Case::beginRenewalHold);
    const auto hold = *routePermit(rig.routes.back());
    const auto sentAt = rig.now;
    EXPECT_EQ(rig.count("send(leaseCommit)"), 0u);
    // Another generation or fence keeps the hold.
    rig.onHostCall([&](auto& p, auto t) { return p.completeRenewalDrain(hold.fence(), hold.resourceGeneration() + 1, t); });
    rig.onHostCall([&](auto& p, auto t) { return p.completeRenewalDrain(fence(1, 1, 1), hold.resourceGeneration(), t); });
    EXPECT_EQ(rig.count("send(leaseCommit)"), 0u);
    // Too late: 600 ms after the renewal was sent it has failed.
    rig.advance(600 - (rig.now - sentAt), 600);
    rig.onHostCall([&](auto& p, auto t) { return p.completeRenewalDrain(hold.fence(), hold.resourceGeneration(), t); });
    EXPECT_EQ(rig.count("send(leaseCommit)"), 0u);
    EXPECT_GE(rig.count("state(revokingSatellite)"), 1u);
    EXPECT_EQ(rig.count("send(revoke)"), 1u);
}

TEST(InputControlPlaneHost, ARenewalWaitsForTheRouterToReportTheGenerationItWasGiven) {
    HostLeaseRig rig;
    rig.start();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    const auto renewalReached = [&](HostInputRouteIntent::Case order) {
        for (int step = 0; step < 30 && rig.routes.back().kind() != order; ++step) rig.advance(10, 10);
        return rig.routes.back().kind() == order;
    };
    // The router takes an order late, as a router on a thread of its own may: until then it
    // reports the route in force while the host ticks. Both of a renewal's orders are taken so.
    const auto tickWhileTheRouterWaits = [&] {
        rig.advance(40, 10);
        EXPECT_EQ(rig.count("send(revoke)"), 0u);
        EXPECT_EQ(rig.transferState(), InputTransferState::renewingGeneration());
        rig.routerPaused = false;
        rig.pump();
    };
    rig.log.clear();
    rig.routerPaused = true;
    ASSERT_TRUE(renewalReached(HostInputRouteIntent::Case::beginRenewalHold));
    tickWhileTheRouterWaits();

    rig.drainsHolds = false;
    ASSERT_TRUE(renewalReached(HostInputRouteIntent::Case::beginRenewalHold));
    const auto hold = *routePermit(rig.routes.back());
    rig.routerPaused = true;
    rig.onHostCall([&](auto& p, auto t) { return p.completeRenewalDrain(hold.fence(), hold.resourceGeneration(), t); });
    ASSERT_EQ(rig.routes.back().kind(), HostInputRouteIntent::Case::commitRenewal);
    tickWhileTheRouterWaits();
    rig.advance(10, 10);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    EXPECT_EQ(rig.count("send(revoke)"), 0u);

    // A router that never takes the order still fails back, on the renewal's 600 ms timer.
    rig.routerPaused = true;
    rig.advance(250 + 600, 10);
    EXPECT_EQ(rig.count("send(revoke)"), 1u);
}

TEST(InputControlPlaneHost, AVoluntaryReturnWaitsWhileTheRouterAsksToDefer) {
    HostLeaseRig rig;
    rig.start();
    rig.acquire();
    rig.deferVoluntaryChange = true;
    rig.advance(10);
    rig.onHostCall([](auto& p, auto t) { return p.requestOwner(LeaseOwner::host, t); });
    rig.advance(100);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    rig.deferVoluntaryChange = false;
    rig.ledgerNeutral = false;
    rig.advance(100);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    rig.ledgerNeutral = true;
    rig.advance(10);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
    EXPECT_EQ(rig.count("cursor(restoreAfterHostSettlement)"), 1u);
}

TEST(InputControlPlaneHost, UnansweredAndLapsedPreparationsReturnInputOnTheirDeadlines) {
    struct Case {
        const char* name;
        std::set<ControlMessage::Case> lost;
        bool satelliteFallsSilent;
        std::uint64_t deadline;  // after the request
    };
    const std::vector<Case> cases = {
        // The first proposal is never acknowledged: 600 ms after it was sent.
        {"unanswered proposal", {ControlMessage::Case::leaseAcknowledgement}, false, 600},
        // The epoch is never confirmed and the report it was begun on ages: 750 ms after
        // that report arrived (the request follows it at once).
        {"lapsed preparation", {ControlMessage::Case::epochReady}, true, 750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLeaseRig rig;
        rig.start();
        rig.lostToHost = c.lost;
        rig.acquire();
        ASSERT_EQ(rig.transferState(), InputTransferState::preparingSatellite());
        rig.toHostUp = !c.satelliteFallsSilent;
        const auto requestedAt = rig.now;
        rig.log.clear();
        rig.advance(c.deadline - 1, 1);
        EXPECT_EQ(rig.transferState(), InputTransferState::preparingSatellite());
        rig.advance(1);
        EXPECT_EQ(rig.now, requestedAt + c.deadline);
        EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
        EXPECT_EQ(rig.count("send(abortEpoch)"), 1u);
        EXPECT_EQ(rig.count("hostRoute(installInitial)"), 0u);
    }
}

// The begin crosses the satellite's next periodic report on the link.
TEST(InputControlPlaneHost, ABeginThatCrossesTheSatellitesNextReportStillGivesItInputUnlessThatReportRefused) {
    struct Case {
        const char* name;
        bool refuses;
    };
    for (const Case& c : {Case{"the next report allows acquiring", false}, Case{"the next report refuses", true}}) {
        SCOPED_TRACE(c.name);
        HostLeaseRig rig;
        rig.start();
        rig.holdToSatellite = true;
        rig.acquire();
        ASSERT_EQ(rig.transferState(), InputTransferState::preparingSatellite());
        if (c.refuses) {
            // The satellite locks and unlocks before the begin reaches it.
            rig.onSatellite(rig.satellite.suspend(SafetyReason::locked, rig.at()));
            rig.pump();
            // Over as soon as the refusal arrives.
            EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
            EXPECT_EQ(rig.count("send(abortEpoch)"), 1u);
            rig.onSatellite(rig.satellite.resume(rig.at()));
        }
        rig.advance(260);
        rig.holdToSatellite = false;
        rig.advance(10);
        if (c.refuses) {
            EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
            EXPECT_FALSE(rig.satellite.satelliteEpochIsOpen());
            EXPECT_EQ(rig.count("hostRoute(installInitial)"), 0u);
        } else {
            EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
            EXPECT_EQ(rig.count("send(abortEpoch)"), 0u);
        }
    }
}

TEST(InputControlPlaneHost, RequestingTheSatelliteWaitsForARouterAtRest) {
    struct Case {
        const char* name;
        std::function<void(HostLeaseRig&)> unsettle;
    };
    const std::vector<Case> cases = {
        {"queued input", [](HostLeaseRig& r) { r.callbackQueueCount = 1; }},
        {"keys held", [](HostLeaseRig& r) { r.ledgerNeutral = false; }},
        {"router asks to defer", [](HostLeaseRig& r) { r.deferVoluntaryChange = true; }},
        {"no motion lane", [](HostLeaseRig& r) { r.motionLaneUp = false; }},
        {"suspended",
         [](HostLeaseRig& r) { r.onHostCall([](auto& p, auto t) { return p.suspend(SafetyReason::userRequest, t); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLeaseRig rig;
        rig.start();
        c.unsettle(rig);
        rig.advance(10);
        rig.log.clear();
        rig.acquire();
        EXPECT_EQ(rig.count("send(beginEpoch)"), 0u);
        EXPECT_NE(rig.transferState(), InputTransferState::preparingSatellite());
    }
}

TEST(InputControlPlaneHost, EvidenceOfAnotherGenerationChangesNothing) {
    HostLeaseRig rig;
    rig.routerGeneration = 5;
    rig.start();
    rig.tapActive = false;
    for (const std::uint64_t generation : {0, 4, 6}) {
        SCOPED_TRACE(generation);
        rig.routerGeneration = generation;
        rig.now += 1;
        EXPECT_TRUE(hostOrders(rig.host.observeHostEvidence(rig.evidence(), rig.at())).empty());
        EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
    }
    // The last issued generation is taken.
    rig.routerGeneration = 5;
    rig.report();
    EXPECT_EQ(rig.transferState().kind(), InputTransferState::Case::emergencyFailback);
}

// The satellite's application dies under a held key: the router's permit runs out and it
// latches an abort, and before the plane hears of it the plane orders a return, which the
// aborted router refuses. The abort, of the generation before that order, is what the router
// reports from then on; it must be taken, or the host never gets its input back.
TEST(InputControlPlaneHost, AnAbortLatchedBeforeARefusedReturnOrderIsSettled) {
    HostLeaseRig rig;
    rig.start();
    rig.advance(20);
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    const std::uint64_t abortedGeneration = rig.routerGeneration;
    rig.toHostUp = false;
    rig.motionLaneUp = false;
    rig.tapActive = false;
    rig.refuseRoutes = 1;
    rig.report();
    ASSERT_EQ(rig.routes.back().kind(), HostInputRouteIntent::Case::beginReturnQuarantine);
    ASSERT_GT(routeGeneration(rig.routes.back()), abortedGeneration);
    rig.routerAbort = HostRouterAbort{HostRouterAbortReason::permitExpired, abortedGeneration, rig.routerFence};

    rig.advance(1500);
    EXPECT_EQ(rig.transferState().kind(), InputTransferState::Case::pausedHost);
    ASSERT_EQ(rig.settlements.size(), 1u);
    EXPECT_TRUE(rig.settlements[0].second);
    const auto& settle = std::get<HostInputRouteIntent::SettleHost>(rig.settlements[0].first.value);
    EXPECT_EQ(settle.proof.quarantineResourceGeneration, abortedGeneration);
}

TEST(InputControlPlaneHost, AReturnBeforeTheFirstRouteIsInstalledConsumesUnderItsPermit) {
    HostLeaseRig rig;
    rig.start();
    rig.routerPaused = true;
    rig.acquire();
    ASSERT_EQ(rig.routes.size(), 1u);
    const auto install = rig.routes.front();
    ASSERT_EQ(install.kind(), HostInputRouteIntent::Case::installInitial);
    const auto& permit = *routePermit(install);
    rig.log.clear();
    rig.hostUnlocked = false;
    rig.onHostCall([](auto& p, auto t) { return p.failBackToHost(SafetyReason::locked, t); });
    ASSERT_EQ(rig.routes.size(), 2u);
    EXPECT_EQ(rig.routes.back(),
              HostInputRouteIntent::beginReturnConsumeOnly(permit.resourceGeneration(), permit.fence()));
    const auto consume = std::find(rig.log.begin(), rig.log.end(), "hostRoute(beginReturnConsumeOnly)");
    EXPECT_LT(consume, std::find(rig.log.begin(), rig.log.end(), "send(revoke)"));
    // The router's late answer for the first route no longer counts.
    rig.routerPaused = false;
    rig.pump();
    rig.advance(50);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::locked));
    EXPECT_EQ(rig.settlements.size(), 1u);
}

// A lost tap without a lease must still end: the deadline is the moment it is lost.
TEST(InputControlPlaneHost, ANeverLeasedHostLosingItsTapSettlesOnceAndCloses) {
    HostLeaseRig rig;
    rig.start();
    rig.tapActive = false;
    rig.routerPaused = true;
    rig.report();
    EXPECT_EQ(rig.transferState().kind(), InputTransferState::Case::emergencyFailback);
    // The link drops while the router has not yet quarantined.
    rig.onHostCall([](auto& p, auto t) { return p.closeSession(SafetyReason::network, t); });
    EXPECT_FALSE(rig.closedWith);
    rig.routerPaused = false;
    rig.advance(50);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::tap));
    ASSERT_EQ(rig.settlements.size(), 1u);
    EXPECT_TRUE(rig.settlements[0].second);
    EXPECT_EQ(rig.closedWith, SafetyReason::network);
    EXPECT_EQ(rig.log.back(), "closeLink(network)");
}

TEST(InputControlPlaneHost, ATapLostWhilePausedForItIsNotAFreshLoss) {
    HostLeaseRig rig;
    rig.start();
    rig.tapActive = false;
    rig.advance(50);
    ASSERT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::tap));
    const auto settled = rig.settlements.size();
    rig.advance(500);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::tap));
    EXPECT_EQ(rig.settlements.size(), settled);
    // The tap comes back: the pause re-arms by itself.
    rig.tapActive = true;
    rig.advance(20);
    EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
}

TEST(InputControlPlaneHost, ANeverLeasedHostClosesAfterARefusedSettlement) {
    HostLeaseRig rig;
    rig.start();
    rig.refuseSettlements = 1;
    rig.onHostCall([](auto& p, auto t) { return p.closeSession(SafetyReason::userRequest, t); });
    ASSERT_EQ(rig.settlements.size(), 1u);
    EXPECT_FALSE(rig.settlements[0].second);
    EXPECT_EQ(rig.closedWith, SafetyReason::userRequest);
    EXPECT_TRUE(rig.host.isClosed());
}

TEST(InputControlPlaneHost, ARefusedSettlementIsTriedAgainAndTheSessionClosesOnlyOnceSettled) {
    HostLeaseRig rig;
    rig.start();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    rig.refuseSettlements = 1;
    rig.log.clear();
    rig.onHostCall([](auto& p, auto t) { return p.closeSession(SafetyReason::userRequest, t); });
    ASSERT_EQ(rig.settlements.size(), 1u);
    EXPECT_FALSE(rig.settlements[0].second);
    EXPECT_EQ(rig.count("cursor(restoreAfterHostSettlement)"), 0u);
    EXPECT_FALSE(rig.closedWith);
    rig.advance(10);
    ASSERT_EQ(rig.settlements.size(), 2u);
    EXPECT_TRUE(rig.settlements[1].second);
    const auto& first = std::get<HostInputRouteIntent::SettleHost>(rig.settlements[0].first.value);
    const auto& second = std::get<HostInputRouteIntent::SettleHost>(rig.settlements[1].first.value);
    EXPECT_GT(second.resourceGeneration, first.resourceGeneration);
    EXPECT_EQ(second.proof, first.proof);
    EXPECT_EQ(second.proof.basis, HostReturnSettlementBasis::cleanRevocation);
    EXPECT_EQ(rig.count("cursor(restoreAfterHostSettlement)"), 1u);
    EXPECT_EQ(rig.closedWith, SafetyReason::userRequest);
    EXPECT_EQ(rig.log.back(), "closeLink(userRequest)");
}

TEST(InputControlPlaneHost, PausesReArmOnceTheirCauseHasGoneButPanicAndProtocolViolationWait) {
    struct Case {
        SafetyReason reason;
        bool reArms;
    };
    const std::vector<Case> cases = {
        {SafetyReason::locked, true},         {SafetyReason::secureInput, true}, {SafetyReason::permission, true},
        {SafetyReason::tap, true},            {SafetyReason::network, true},     {SafetyReason::helper, true},
        {SafetyReason::panic, false},         {SafetyReason::protocolViolation, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(description(c.reason));
        HostLeaseRig rig;
        rig.start();
        rig.onHostCall([&](auto& p, auto t) { return p.failBackToHost(c.reason, t); });
        ASSERT_EQ(rig.transferState(), InputTransferState::pausedHost(c.reason));
        rig.advance(20);
        rig.log.clear();
        rig.advance(20);
        EXPECT_EQ(rig.transferState(),
                  c.reArms ? InputTransferState::stableHost() : InputTransferState::pausedHost(c.reason));
        // Re-arming orders nothing of the router or the satellite.
        EXPECT_EQ(rig.count("hostRoute(settleHost)") + rig.count("send(beginEpoch)"), 0u);
    }
}

// A lease that ran out on the satellite before its renewal arrived (a busy machine) sends input
// home as a lapsed lease, which re-arms by itself; any other abort is a broken peer.
TEST(InputControlPlaneHost, AnAbortForAnExpiredLeaseIsALapseNotAProtocolViolation) {
    struct Case {
        AbortEpochReason abort;
        SafetyReason reason;
        InputTransferState settled;
    };
    const Case cases[] = {
        {AbortEpochReason::fenceExpired, SafetyReason::lease, InputTransferState::stableHost()},
        {AbortEpochReason::protocolViolation, SafetyReason::protocolViolation,
         InputTransferState::pausedHost(SafetyReason::protocolViolation)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(description(c.reason));
        HostLeaseRig rig;
        rig.start();
        rig.advance(20);
        rig.acquire();
        ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
        const LeaseFenceIdentity fence = *rig.routerFence;
        rig.onHostCall([&](auto& p, auto t) {
            return p.receive(ControlMessage::abortEpoch({fence.sessionID, fence.epoch, c.abort}), t);
        });
        EXPECT_EQ(rig.hostState().desiredOwner, LeaseOwner::host);
        EXPECT_EQ(rig.hostState().safetyReason, c.reason);
        rig.advance(500);
        EXPECT_EQ(rig.transferState(), c.settled);
    }
}

// The router's permit ran out before its renewal reached it (a busy machine): input comes home
// as for a lapsed lease, which re-arms by itself; any other router abort is a fault that waits.
TEST(InputControlPlaneHost, ARouterWhosePermitRanOutReturnsInputAsALapsedLease) {
    struct Case {
        HostRouterAbortReason abort;
        SafetyReason reason;
        InputTransferState settled;
    };
    const Case cases[] = {
        {HostRouterAbortReason::permitExpired, SafetyReason::lease, InputTransferState::stableHost()},
        {HostRouterAbortReason::callbackQueueOverflow, SafetyReason::protocolViolation,
         InputTransferState::pausedHost(SafetyReason::protocolViolation)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(description(c.reason));
        HostLeaseRig rig;
        rig.start();
        rig.advance(20);
        rig.acquire();
        ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
        rig.routerAbort = HostRouterAbort{c.abort, rig.routerGeneration, rig.routerFence};
        rig.report();
        EXPECT_EQ(rig.hostState().desiredOwner, LeaseOwner::host);
        EXPECT_EQ(rig.hostState().safetyReason, c.reason);
        rig.advance(1500);
        EXPECT_EQ(rig.transferState(), c.settled);
        EXPECT_EQ(rig.settlements.size(), 1u);
    }
}

// While the satellite holds input its report stops vouching for the lease: input comes home for
// the network when all the report lacks is its motion lane's evidence (late on a busy satellite),
// and for the helper otherwise.
TEST(InputControlPlaneHost, ASatelliteWhoseMotionLaneEvidenceIsLateHandsInputBackForTheNetwork) {
    SatelliteReadinessObservation laneLate = readyObservation();
    laneLate.flags = InputReadinessFlags(static_cast<std::uint16_t>(InputReadinessFlags::supportedMask.rawValue &
                                                                    ~InputReadinessFlags::motionLaneReady.rawValue));
    laneLate.activeHealth = false;
    laneLate.canAcquireWhenClean = false;
    SatelliteReadinessObservation helperDown = readyObservation();
    helperDown.activeHealth = false;
    helperDown.canAcquireWhenClean = false;
    struct Case {
        const char* name;
        SatelliteReadinessObservation observation;
        SafetyReason reason;
    };
    const Case cases[] = {
        {"motion lane evidence late", laneLate, SafetyReason::network},
        {"helper no longer active", helperDown, SafetyReason::helper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLeaseRig rig;
        rig.start();
        rig.advance(20);
        rig.acquire();
        ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
        rig.onSatellite(rig.satellite.observeSatelliteReadiness(c.observation, rig.at()));
        rig.pump();
        rig.advance(10);
        EXPECT_EQ(rig.hostState().desiredOwner, LeaseOwner::host);
        EXPECT_EQ(rig.hostState().safetyReason, c.reason);
    }
}

TEST(InputControlPlaneHost, AFailureThatPersistsSettlesTheRouterOnlyOnce) {
    HostLeaseRig rig;
    rig.start();
    rig.hostUnlocked = false;
    // Each step reports the still locked host on the generation of the last settlement.
    rig.advance(200);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::locked));
    EXPECT_EQ(rig.settlements.size(), 1u);
}

TEST(InputControlPlaneHost, APauseWaitsWhileAnythingIsOutOfOrder) {
    const std::vector<std::pair<const char*, std::function<void(HostLeaseRig&)>>> cases = {
        {"keys held", [](HostLeaseRig& r) { r.ledgerNeutral = false; }},
        {"no motion lane", [](HostLeaseRig& r) { r.motionLaneUp = false; }},
        {"satellite silent", [](HostLeaseRig& r) { r.toHostUp = false; }},
        {"suspended",
         [](HostLeaseRig& r) { r.onHostCall([](auto& p, auto t) { return p.suspend(SafetyReason::locked, t); }); }},
    };
    for (const auto& [name, unsettle] : cases) {
        SCOPED_TRACE(name);
        HostLeaseRig rig;
        rig.start();
        unsettle(rig);
        rig.advance(800, 50);
        rig.onHostCall([](auto& p, auto t) { return p.failBackToHost(SafetyReason::locked, t); });
        rig.advance(1000, 50);
        EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::locked));
    }
}

TEST(InputControlPlaneHost, APanicSettlesItsQuarantineButStaysPausedUntilReArmed) {
    struct Case {
        const char* name;
        bool leased;
    };
    for (const auto& c : {Case{"host holding input", false}, Case{"during a lease", true}}) {
        SCOPED_TRACE(c.name);
        HostLeaseRig rig;
        rig.start();
        if (c.leased) rig.acquire();
        rig.onHostCall([&](auto& p, auto t) { return p.panic(rig.panicTrigger(), t); });
        rig.advance(50);
        EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
        ASSERT_EQ(rig.settlements.size(), 1u);
        EXPECT_TRUE(rig.settlements[0].second);
        EXPECT_EQ(std::get<HostInputRouteIntent::SettleHost>(rig.settlements[0].first.value).proof.basis,
                  c.leased ? HostReturnSettlementBasis::cleanRevocation : HostReturnSettlementBasis::noRemoteAuthority);
        EXPECT_FALSE(rig.routerFence);
        rig.log.clear();
        rig.acquire();
        rig.advance(500);
        EXPECT_EQ(rig.count("send(beginEpoch)"), 0u);
        EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
        rig.onHostCall([](auto& p, auto t) { return p.rearmAfterPanic(t); });
        EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
        EXPECT_EQ(rig.settlements.size(), 1u);
    }
}

// A real router that settled back to host-local reports no quarantine, so nothing in it is
// "quarantine-neutral" any more: re-arming goes by the settled generation at rest.
TEST(InputControlPlaneHost, ReArmingWorksFromARouterSettledBackToHostLocal) {
    HostLeaseRig rig;
    rig.start();
    rig.onHostCall([&](auto& p, auto t) { return p.panic(rig.panicTrigger(), t); });
    rig.advance(50);
    ASSERT_EQ(rig.settlements.size(), 1u);
    ASSERT_TRUE(rig.settlements[0].second);
    rig.quarantineNeutral = false;
    rig.advance(50);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
    rig.onHostCall([](auto& p, auto t) { return p.rearmAfterPanic(t); });
    EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
}

TEST(InputControlPlaneHost, APanicLatchReappliedToANewSessionSettlesTheOldGuard) {
    struct Case {
        const char* name;
        std::optional<LeaseFenceIdentity> oldFence;
        HostReturnSettlementBasis basis;
    };
    const std::vector<Case> cases = {
        {"without an old fence", std::nullopt, HostReturnSettlementBasis::noRemoteAuthority},
        {"with an earlier session's fence", fence(9, 3, 40), HostReturnSettlementBasis::failbackDeadline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostLeaseRig rig;
        rig.reportEvidence = false;
        rig.routerGeneration = 7;
        rig.routerFence = c.oldFence;
        rig.start();
        // The runtime re-applies its latch before the router has reported anything.
        rig.onHostCall([&](auto& p, auto t) { return p.panic(rig.panicTrigger(), t); });
        EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
        rig.reportEvidence = true;
        rig.advance(20);
        ASSERT_EQ(rig.settlements.size(), 1u);
        const auto& settle = std::get<HostInputRouteIntent::SettleHost>(rig.settlements[0].first.value);
        EXPECT_EQ(settle.proof, (HostReturnSettlementProof{7, c.oldFence, c.basis}));
        EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
        rig.acquire();
        EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::panic));
        rig.onHostCall([](auto& p, auto t) { return p.rearmAfterPanic(t); });
        EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
    }
}

TEST(InputControlPlaneHost, APanicOfAnotherGenerationOrFenceIsIgnored) {
    HostLeaseRig rig;
    rig.start();
    rig.acquire();
    ASSERT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    const auto trigger = rig.panicTrigger();
    for (const auto& wrong : {PanicTrigger{trigger.capturedAt, trigger.resourceGeneration + 1, trigger.fence},
                              PanicTrigger{trigger.capturedAt, trigger.resourceGeneration, std::nullopt},
                              PanicTrigger{trigger.capturedAt, trigger.resourceGeneration, fence(9, 1, 1)}}) {
        rig.onHostCall([&](auto& p, auto t) { return p.panic(wrong, t); });
        EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
    }
    // Without an epoch a satellite's panic is honoured only when none is current.
    rig.onHostCall([&](auto& p, auto t) {
        return p.receive(ControlMessage::panicHost({session(1), std::nullopt, PanicHostReason::shortcut}), t);
    });
    EXPECT_EQ(rig.transferState(), InputTransferState::stableSatellite());
}

TEST(InputControlPlaneHost, AnUncertainReleaseOutlivesTheSessionForTheSameSatelliteOnly) {
    for (const bool samePeer : {true, false}) {
        SCOPED_TRACE(samePeer ? "same satellite" : "another satellite");
        HostLeaseRig rig;
        rig.start();
        rig.acquire();
        rig.closeCleanup = CleanupResult::uncertain;
        rig.onHostCall([](auto& p, auto t) { return p.closeSession(SafetyReason::userRequest, t); });
        EXPECT_TRUE(rig.host.hostCleanupUncertain());
        // An uncertain release settles only on the failback deadline.
        rig.advance(1000, 50);
        ASSERT_TRUE(rig.host.isClosed());
        EXPECT_EQ(rig.settlements.back().first.kind(), HostInputRouteIntent::Case::settleHost);
        EXPECT_EQ(std::get<HostInputRouteIntent::SettleHost>(rig.settlements.back().first.value).proof.basis,
                  HostReturnSettlementBasis::failbackDeadline);

        rig.host.startSession(linkContext(PeerRole::host, 2, LinkCapabilities::supportedMask, samePeer ? 7 : 8),
                              std::nullopt, rig.at());
        EXPECT_EQ(rig.host.hostCleanupUncertain(), samePeer);
        EXPECT_EQ(rig.hostState().cleanupUncertain, samePeer);
    }
}

TEST(InputControlPlaneHost, AReadinessReportThatAllowsAcquiringClearsAnUncertainRelease) {
    HostLeaseRig rig;
    rig.start();
    rig.acquire();
    rig.closeCleanup = CleanupResult::uncertain;
    rig.onHostCall([](auto& p, auto t) { return p.failBackToHost(SafetyReason::helper, t); });
    EXPECT_TRUE(rig.host.hostCleanupUncertain());
    rig.advance(1000, 50);
    EXPECT_EQ(rig.transferState(), InputTransferState::pausedHost(SafetyReason::helper));
    // The satellite's reports said it could not acquire until its helper confirmed a clean state.
    rig.satellite.observeSatelliteReadiness(readyObservation(), rig.at());
    rig.advance(300, 50);
    EXPECT_FALSE(rig.host.hostCleanupUncertain());
    EXPECT_EQ(rig.transferState(), InputTransferState::stableHost());
}

}  // namespace
}  // namespace veltrin::test
