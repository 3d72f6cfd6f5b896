#include <gtest/gtest.h>

#include "VeltrinRuntime/Input/HostInputRouteCoordinator.hpp"
#include "tests/VeltrinRuntime/Input/HostInputRouterHarness.hpp"

namespace veltrin {
namespace {

using namespace router_test;
using Error = HostInputRouterError;
using Basis = HostReturnSettlementBasis;
using Intent = HostInputRouteIntent;
using Effect = HostInputRouteCoordinatorEffect;

struct CoordinatorFields {
    std::optional<HostRouteDrainBarrier> renewalBarrier;
    std::optional<LeaseFenceIdentity> renewalFence;
    std::optional<HostRouteDrainBarrier> returnBarrier;
    std::optional<HostRoutePermit> stagedInitialPermit;
    bool operator==(const CoordinatorFields&) const = default;
};
CoordinatorFields fieldsOf(const HostInputRouteCoordinator& c) {
    return {c.renewalBarrier(), c.renewalFence(), c.returnBarrier(), c.stagedInitialPermit()};
}

struct HostInputRouteCoordinatorTest : ::testing::Test {
    RouterDriver driver;
    HostInputRouteCoordinator coordinator{driver.router};

    void SetUp() override { driver.installNeutralBaseline(); }

    std::expected<Effect, HostInputRouterFailure> apply(const Intent& intent, std::uint64_t nowMs = 1000) {
        return coordinator.apply(intent, at(nowMs));
    }
    // Applies an intent that must be refused with `error`, leaving the fields unchanged.
    void expectRefused(const Intent& intent, Error error) {
        const auto before = fieldsOf(coordinator);
        const auto result = apply(intent);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), HostInputRouterFailure(error));
        EXPECT_EQ(fieldsOf(coordinator), before);
    }
    // Routes under generation 2, then holds under generation 3; returns the hold's effect.
    Effect renewalInProgress() {
        EXPECT_TRUE(apply(Intent::installInitial(routePermit(2))).has_value());
        return *apply(Intent::beginRenewalHold(holdPermit(3, fence(1, 2))));
    }
};

TEST_F(HostInputRouteCoordinatorTest, InstallingExactlyTheStagedPermitCommitsIt) {
    ASSERT_TRUE(coordinator.stageInitialRoute(routePermit(2)).has_value());
    EXPECT_EQ(coordinator.stageInitialRoute(routePermit(3)).error(), HostInputRouterFailure(Error::invalidHoldTransition));
    EXPECT_EQ(coordinator.stagedInitialPermit(), routePermit(2));

    // A later expiry is another permit: it is published, which the staged guard refuses.
    const auto other = apply(Intent::installInitial(routePermit(2, fence(), 20'000)));
    EXPECT_EQ(other.error(), HostInputRouterFailure(Error::staleResourceGeneration));
    const auto newer = apply(Intent::installInitial(routePermit(3)));
    EXPECT_EQ(newer.error(), HostInputRouterFailure(PhysicalInputLedgerError::remoteEpochRequiresNeutralState));
    EXPECT_EQ(coordinator.stagedInitialPermit(), routePermit(2));

    EXPECT_EQ(apply(Intent::installInitial(routePermit(2))), Effect::none());
    EXPECT_FALSE(coordinator.stagedInitialPermit().has_value());
    EXPECT_EQ(driver.state(), HostRouteState::remote(routePermit(2)));
}

TEST_F(HostInputRouteCoordinatorTest, AnInstallThatPublishesABarrierIsRefusedButStaysInForce) {
    ASSERT_TRUE(apply(Intent::installInitial(routePermit(2))).has_value());
    expectRefused(Intent::installInitial(holdPermit(3, fence(1, 2))), Error::invalidHoldTransition);
    EXPECT_EQ(driver.state(), HostRouteState::remote(holdPermit(3, fence(1, 2))));
    expectRefused(Intent::beginRenewalHold(routePermit(4, fence(2, 1))), Error::invalidHoldTransition);
}

TEST_F(HostInputRouteCoordinatorTest, ARenewalCommitsOnlyAfterItsBarrierDrains) {
    ASSERT_TRUE(apply(Intent::installInitial(routePermit(2))).has_value());
    const auto routed = enqueued(driver.send(keyDown(aKey)));
    const auto effect = *apply(Intent::beginRenewalHold(holdPermit(3, fence(1, 2))));
    const auto barrier = *coordinator.renewalBarrier();
    EXPECT_EQ(effect, Effect::renewalDrainRequired(fence(1, 2), 3, barrier));
    EXPECT_EQ(coordinator.renewalFence(), fence(1, 2));

    // A second hold leaves the first in place.
    expectRefused(Intent::beginRenewalHold(holdPermit(4, fence(1, 3))), Error::invalidHoldTransition);
    EXPECT_EQ(coordinator.renewalBarrier(), barrier);

    ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(driver.send(keyUp(aKey))));
    EXPECT_FALSE(coordinator.renewalIsDrained(fence(1, 2), 3));
    expectRefused(Intent::commitRenewal(routePermit(4, fence(1, 2))), Error::barrierNotDrained);
    driver.router->completeEnqueue(routed.routeID);
    EXPECT_TRUE(coordinator.renewalIsDrained(fence(1, 2), 3));
    EXPECT_FALSE(coordinator.renewalIsDrained(fence(1, 2), 4));
    EXPECT_FALSE(coordinator.renewalIsDrained(fence(1, 3), 3));
    expectRefused(Intent::commitRenewal(routePermit(4, fence(1, 3))), Error::barrierNotDrained);

    const auto committed = apply(Intent::commitRenewal(routePermit(4, fence(1, 2))));
    ASSERT_TRUE(committed.has_value());
    ASSERT_EQ(committed->kind(), Effect::Case::heldEventsReady);
    const auto& result = std::get<Effect::HeldEventsReady>(committed->value).result;
    ASSERT_EQ(result.routed.size(), 1u);
    EXPECT_EQ(result.routed[0].event, keyUp(aKey));
    EXPECT_FALSE(coordinator.renewalBarrier().has_value());
    EXPECT_FALSE(coordinator.renewalFence().has_value());
    EXPECT_FALSE(coordinator.renewalIsDrained(fence(1, 2), 3));
}

TEST_F(HostInputRouteCoordinatorTest, AReturnDuringARenewalAbandonsIt) {
    renewalInProgress();
    ASSERT_EQ(apply(Intent::beginReturnQuarantine(quarantinePermit(4, fence(1, 2)))), Effect::none());
    EXPECT_FALSE(coordinator.renewalBarrier().has_value());
    EXPECT_FALSE(coordinator.renewalFence().has_value());
    ASSERT_TRUE(coordinator.returnBarrier().has_value());
    expectRefused(Intent::commitRenewal(routePermit(5, fence(1, 2))), Error::barrierNotDrained);
    expectRefused(Intent::beginReturnQuarantine(quarantinePermit(5, fence(1, 2))), Error::invalidHoldTransition);
}

TEST_F(HostInputRouteCoordinatorTest, SettlingWaitsForTheReturnBarrierEvenWhenTheRouterCould) {
    ASSERT_TRUE(apply(Intent::installInitial(routePermit(2))).has_value());
    ASSERT_TRUE(apply(Intent::beginReturnQuarantine(quarantinePermit(3, fence()))).has_value());
    // Settling needs the barrier completed through the coordinator first.
    expectRefused(Intent::settleHost(4, {3, fence(), Basis::cleanRevocation}), Error::barrierNotDrained);
    EXPECT_TRUE(coordinator.completeReturnDrainIfPossible());
    EXPECT_FALSE(coordinator.completeReturnDrainIfPossible());
    EXPECT_EQ(apply(Intent::settleHost(4, {3, fence(), Basis::cleanRevocation})), Effect::none());
    EXPECT_EQ(driver.state(), HostRouteState::hostLocal(4));
}

TEST_F(HostInputRouteCoordinatorTest, AConsumeOnlyReturnMustMatchTheStagedPermit) {
    ASSERT_TRUE(coordinator.stageInitialRoute(routePermit(2)).has_value());
    expectRefused(Intent::beginReturnConsumeOnly(3, fence()), Error::returnGuardMismatch);
    expectRefused(Intent::beginReturnConsumeOnly(2, std::nullopt), Error::returnGuardMismatch);
    expectRefused(Intent::beginReturnConsumeOnly(2, fence(1, 2)), Error::returnGuardMismatch);

    EXPECT_EQ(apply(Intent::beginReturnConsumeOnly(2, fence())), Effect::none());
    EXPECT_EQ(fieldsOf(coordinator), CoordinatorFields{});
    EXPECT_EQ(apply(Intent::settleHost(3, {2, fence(), Basis::failbackDeadline})), Effect::none());
    EXPECT_EQ(driver.state(), HostRouteState::hostLocal(3));

    // Without a staged permit the router begins the return itself.
    EXPECT_EQ(apply(Intent::beginReturnConsumeOnly(4, std::nullopt)), Effect::none());
    EXPECT_EQ(driver.state(), HostRouteState::consumeOnly(4));
    EXPECT_EQ(apply(Intent::settleHost(5, {4, std::nullopt, Basis::noRemoteAuthority})), Effect::none());
}

TEST_F(HostInputRouteCoordinatorTest, AdoptingThePanicGuardClearsEveryRememberedStep) {
    renewalInProgress();
    const auto panic = driver.send(keyDown(escapeKey, panicFlags));
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(panic));
    const auto trigger = std::get<HostInputRouteDecision::Panic>(panic.value).trigger;
    EXPECT_EQ(coordinator.adoptConsumeOnlyGuard(trigger.resourceGeneration, std::nullopt).error(),
              HostInputRouterFailure(Error::returnGuardMismatch));
    EXPECT_TRUE(coordinator.renewalBarrier().has_value());
    ASSERT_TRUE(coordinator.adoptPanicGuard(trigger).has_value());
    EXPECT_EQ(fieldsOf(coordinator), CoordinatorFields{});

    // The guard settles like any return once the chord is released.
    driver.send(keyUp(escapeKey, 0));
    EXPECT_TRUE(driver.projection().quarantineNeutral);
    EXPECT_EQ(apply(Intent::settleHost(4, {3, fence(1, 2), Basis::failbackDeadline})), Effect::none());
    EXPECT_EQ(driver.state(), HostRouteState::hostLocal(4));
}

}  // namespace
}  // namespace veltrin
