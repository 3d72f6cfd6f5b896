#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/VeltrinRuntime/Input/HostInputRouterHarness.hpp"

namespace veltrin {
namespace {

using namespace router_test;
using Access = HostInputRouterTestAccess;
using Error = HostInputRouterError;
using Basis = HostReturnSettlementBasis;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

std::optional<HostInputRouterFailure> failureOf(const auto& result) {
    if (result) return std::nullopt;
    return result.error();
}

void ready(RouterDriver& d) { d.installNeutralBaseline(); }
void routing(RouterDriver& d) {
    ready(d);
    ASSERT_TRUE(d.router->publishRemote(routePermit(2)).has_value());
}
HostRouteDrainBarrier holding(RouterDriver& d) {
    routing(d);
    return **d.router->publishRemote(holdPermit(3, fence(1, 2)));
}
HostRouteDrainBarrier quarantined(RouterDriver& d) {
    routing(d);
    return **d.router->publishRemote(quarantinePermit(3, fence()));
}
void staged(RouterDriver& d) {
    ready(d);
    ASSERT_TRUE(d.router->stageInitialRemote(routePermit(2)).has_value());
}

struct GuardRow {
    std::string name;
    std::function<void(RouterDriver&)> setup;
    std::function<std::optional<HostInputRouterFailure>(HostInputRouter&)> operation;
    HostInputRouterFailure expected;
};

// Every refusal of a transition, one row per guard: the exact error, and nothing changed.
TEST(HostInputRouterTransitions, EveryRefusalChangesNothing) {
    const auto shiftHeld = [](RouterDriver& d) {
        ready(d);
        d.send(InputEvent::flagsChanged(FlagsChangedInput{key(shiftKey), InputFlags{InputFlags::shift}, true}));
    };
    const auto keyHeldWhileStaged = [](RouterDriver& d) {
        ready(d);
        d.send(keyDown(aKey));
        ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, fence()).has_value());
    };
    const auto callbackActive = [](RouterDriver& d) {
        ready(d);
        ASSERT_TRUE(d.router->beginCallback().has_value());
    };
    const auto aborted = [](RouterDriver& d) {
        routing(d);
        d.send(keyDown(aKey), 20'000);  // the permit has expired
        d.send(keyUp(aKey), 20'000);
    };
    const auto routePending = [](RouterDriver& d) {
        routing(d);
        d.send(keyDown(aKey));
        d.send(keyUp(aKey));
        Access::setState(*d.router, HostRouteState::hostLocal(3));
    };
    const auto renewal = [](HostInputRouter& r, HostRouteDrainBarrier b, std::uint64_t generation) {
        return failureOf(r.commitHeldEvents(routePermit(generation, fence(1, 2)), b, at(1000)));
    };
    const HostRouteDrainBarrier firstHold{1, HostRouteDrainBarrier::Purpose::renewal, 2, 0, 3};
    const auto pendingInHold = [](RouterDriver& d) {
        routing(d);
        d.send(keyDown(aKey));
        d.send(keyUp(aKey));
        ASSERT_TRUE(d.router->publishRemote(holdPermit(3, fence(1, 2))).has_value());
    };

    const std::vector<GuardRow> rows = {
        // publishRemote
        {"publish: stale generation", routing, [](HostInputRouter& r) { return failureOf(r.publishRemote(holdPermit(2, fence(1, 2)))); },
         Error::staleResourceGeneration},
        {"publish: abort latched", aborted, [](HostInputRouter& r) { return failureOf(r.publishRemote(routePermit(3))); },
         Error::abortNotSettled},
        {"publish route: already remote", routing, [](HostInputRouter& r) { return failureOf(r.publishRemote(routePermit(3))); },
         Error::invalidHoldTransition},
        {"publish route: callback active", callbackActive,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(routePermit(2))); }, Error::callbacksNotDrained},
        {"publish route: no baseline", [](RouterDriver&) {},
         [](HostInputRouter& r) { return failureOf(r.publishRemote(routePermit(2))); }, Error::physicalBaselineRequired},
        {"publish route: shift held", shiftHeld, [](HostInputRouter& r) { return failureOf(r.publishRemote(routePermit(2))); },
         Error::physicalStateNotNeutral},
        {"publish route: quarantine in force",
         [](RouterDriver& d) {
             ready(d);
             ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, std::nullopt).has_value());
         },
         [](HostInputRouter& r) { return failureOf(r.publishRemote(routePermit(3))); },
         PhysicalInputLedgerError::remoteEpochRequiresNeutralState},
        {"publish hold: from hostLocal", ready,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(holdPermit(2, fence(1, 2)))); }, Error::invalidHoldTransition},
        {"publish hold: another epoch", routing,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(holdPermit(3, fence(2, 2)))); }, Error::invalidHoldTransition},
        {"publish hold: another session", routing,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(holdPermit(3, fence(1, 2, 9)))); },
         Error::invalidHoldTransition},
        {"publish hold: same lease generation", routing,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(holdPermit(3, fence(1, 1)))); }, Error::invalidHoldTransition},
        {"publish hold: while holding", [](RouterDriver& d) { holding(d); },
         [](HostInputRouter& r) { return failureOf(r.publishRemote(holdPermit(4, fence(1, 3)))); }, Error::invalidHoldTransition},
        {"publish quarantine: another fence", routing,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(quarantinePermit(3, fence(1, 2)))); },
         Error::invalidHoldTransition},
        {"publish quarantine: from consume-only", staged,
         [](HostInputRouter& r) { return failureOf(r.publishRemote(quarantinePermit(3, fence()))); },
         Error::invalidHoldTransition},
        // stageInitialRemote
        {"stage: not a route", ready,
         [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(holdPermit(2, fence()))); }, Error::invalidHoldTransition},
        {"stage: stale generation", ready, [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(routePermit(1))); },
         Error::staleResourceGeneration},
        {"stage: shift held", shiftHeld, [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(routePermit(2))); },
         Error::physicalStateNotNeutral},
        {"stage: callback active", callbackActive,
         [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(routePermit(2))); }, Error::physicalStateNotNeutral},
        {"stage: route pending", routePending,
         [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(routePermit(4))); }, Error::physicalStateNotNeutral},
        {"stage: already remote", routing, [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(routePermit(3))); },
         Error::physicalStateNotNeutral},
        {"stage: abort latched", aborted, [](HostInputRouter& r) { return failureOf(r.stageInitialRemote(routePermit(3))); },
         Error::physicalStateNotNeutral},
        // commitStagedInitialRemote
        {"commit staged: another fence", staged,
         [](HostInputRouter& r) { return failureOf(r.commitStagedInitialRemote(routePermit(2, fence(1, 2)))); },
         Error::invalidHoldTransition},
        {"commit staged: another expiry", staged,
         [](HostInputRouter& r) { return failureOf(r.commitStagedInitialRemote(routePermit(3))); }, Error::invalidHoldTransition},
        {"commit staged: key held", keyHeldWhileStaged,
         [](HostInputRouter& r) { return failureOf(r.commitStagedInitialRemote(routePermit(2))); }, Error::physicalStateNotNeutral},
        {"commit staged: a callback active",
         [](RouterDriver& d) {
             staged(d);
             ASSERT_TRUE(d.router->beginCallback().has_value());
         },
         [](HostInputRouter& r) { return failureOf(r.commitStagedInitialRemote(routePermit(2))); }, Error::callbacksNotDrained},
        {"commit staged: abort latched",
         [](RouterDriver& d) {
             staged(d);
             Access::setCounters(*d.router, maxU64, {}, {}, {}, {});
             ASSERT_FALSE(d.router->beginCallback().has_value());  // latches identifierOverflow
         },
         [](HostInputRouter& r) { return failureOf(r.commitStagedInitialRemote(routePermit(2))); }, Error::abortNotSettled},
        {"commit staged: nothing staged", ready,
         [](HostInputRouter& r) { return failureOf(r.commitStagedInitialRemote(routePermit(2))); }, Error::invalidHoldTransition},
        // commitHeldEvents
        {"commit held: not holding", routing, [&](HostInputRouter& r) { return renewal(r, firstHold, 4); },
         Error::invalidHoldTransition},
        {"commit held: unknown barrier", [](RouterDriver& d) { holding(d); },
         [&](HostInputRouter& r) {
             auto other = firstHold;
             other.callbackCutoff = 7;
             return renewal(r, other, 4);
         },
         Error::invalidHoldTransition},
        {"commit held: permit not a route", [](RouterDriver& d) { holding(d); },
         [&](HostInputRouter& r) { return failureOf(r.commitHeldEvents(holdPermit(4, fence(1, 2)), firstHold, at(1000))); },
         Error::invalidHoldTransition},
        {"commit held: stale generation", [](RouterDriver& d) { holding(d); },
         [&](HostInputRouter& r) { return renewal(r, firstHold, 3); }, Error::staleResourceGeneration},
        {"commit held: routes of the old generation pending", pendingInHold,
         [&](HostInputRouter& r) {
             return renewal(r, Access::fields(r).issuedBarriers.begin()->second, 4);
         },
         Error::barrierNotDrained},
        // beginReturnConsumeOnly
        {"return consume-only: zero", ready, [](HostInputRouter& r) { return failureOf(r.beginReturnConsumeOnly(0, std::nullopt)); },
         Error::zeroResourceGeneration},
        {"return consume-only: stale", ready, [](HostInputRouter& r) { return failureOf(r.beginReturnConsumeOnly(1, std::nullopt)); },
         Error::staleResourceGeneration},
        {"return consume-only: not hostLocal", routing,
         [](HostInputRouter& r) { return failureOf(r.beginReturnConsumeOnly(3, std::nullopt)); }, Error::invalidHoldTransition},
        // adoptConsumeOnlyGuard
        {"adopt: another generation", staged, [](HostInputRouter& r) { return failureOf(r.adoptConsumeOnlyGuard(3, fence())); },
         Error::returnGuardMismatch},
        {"adopt: fence missing", staged, [](HostInputRouter& r) { return failureOf(r.adoptConsumeOnlyGuard(2, std::nullopt)); },
         Error::returnGuardMismatch},
        {"adopt: a fence where none was recorded",
         [](RouterDriver& d) {
             ready(d);
             ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, std::nullopt).has_value());
         },
         [](HostInputRouter& r) { return failureOf(r.adoptConsumeOnlyGuard(2, fence())); }, Error::returnGuardMismatch},
        {"adopt: hostLocal", ready, [](HostInputRouter& r) { return failureOf(r.adoptConsumeOnlyGuard(1, std::nullopt)); },
         Error::returnGuardMismatch},
        // settleHost
        {"settle: zero", staged, [](HostInputRouter& r) { return failureOf(r.settleHost(0, {2, fence(), Basis::cleanRevocation})); },
         Error::zeroResourceGeneration},
        {"settle: stale", staged, [](HostInputRouter& r) { return failureOf(r.settleHost(2, {2, fence(), Basis::cleanRevocation})); },
         Error::staleResourceGeneration},
        {"settle: proof of another generation", staged,
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {1, fence(), Basis::cleanRevocation})); },
         Error::staleResourceGeneration},
        {"settle: hostLocal", ready,
         [](HostInputRouter& r) { return failureOf(r.settleHost(2, {1, std::nullopt, Basis::noRemoteAuthority})); },
         Error::returnQuarantineRequired},
        {"settle: still routing", routing,
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {2, fence(), Basis::cleanRevocation})); },
         Error::returnQuarantineRequired},
        {"settle quarantine: proof of another fence", [](RouterDriver& d) { quarantined(d); },
         [](HostInputRouter& r) { return failureOf(r.settleHost(4, {3, fence(1, 2), Basis::cleanRevocation})); },
         Error::returnQuarantineRequired},
        {"settle quarantine: no remote authority", [](RouterDriver& d) { quarantined(d); },
         [](HostInputRouter& r) { return failureOf(r.settleHost(4, {3, fence(), Basis::noRemoteAuthority})); },
         Error::returnQuarantineRequired},
        {"settle staged: proof without fence", staged,
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {2, std::nullopt, Basis::failbackDeadline})); },
         Error::returnQuarantineRequired},
        {"settle unfenced guard: proof with fence",
         [](RouterDriver& d) {
             ready(d);
             ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, std::nullopt).has_value());
         },
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {2, fence(), Basis::cleanRevocation})); },
         Error::returnQuarantineRequired},
        {"settle: key held", keyHeldWhileStaged,
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {2, fence(), Basis::failbackDeadline})); },
         Error::physicalStateNotNeutral},
        {"settle: callback active",
         [](RouterDriver& d) {
             staged(d);
             ASSERT_TRUE(d.router->beginCallback().has_value());
         },
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {2, fence(), Basis::cleanRevocation})); },
         Error::callbacksNotDrained},
        {"settle: barrier issued", [](RouterDriver& d) { quarantined(d); },
         [](HostInputRouter& r) { return failureOf(r.settleHost(4, {3, fence(), Basis::cleanRevocation})); },
         Error::barrierNotDrained},
        {"settle: route pending",
         [](RouterDriver& d) {
             routing(d);
             d.send(keyDown(aKey));
             d.send(keyUp(aKey));
             d.send(moved(), 20'000);  // the permit has expired: abort
         },
         [](HostInputRouter& r) { return failureOf(r.settleHost(3, {2, fence(), Basis::cleanRevocation})); },
         Error::callbacksNotDrained},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d;
        row.setup(d);
        const auto before = Access::fields(*d.router);
        EXPECT_EQ(row.operation(*d.router), row.expected);
        EXPECT_TRUE(Access::fields(*d.router) == before);
    }
}


TEST(HostInputRouterTransitions, AnExhaustedBarrierIdentifierLatchesTheAbort) {
    RouterDriver d;
    routing(d);
    Access::setCounters(*d.router, {}, maxU64, {}, {}, {});
    EXPECT_EQ(failureOf(d.router->publishRemote(holdPermit(3, fence(1, 2)))), HostInputRouterFailure(Error::identifierOverflow));
    EXPECT_EQ(d.projection().abort, (HostRouterAbort{HostRouterAbortReason::identifierOverflow, 2, fence()}));
    EXPECT_EQ(d.state(), HostRouteState::consumeOnly(2));
}

// A staged route gives the host a whole key and swallows the rest; it commits only once
// nothing is held.
TEST(HostInputRouterTransitions, StagingConsumesInputUntilTheCommitOfANeutralHost) {
    RouterDriver d;
    staged(d);
    EXPECT_EQ(Access::fields(*d.router).returnFence, fence());
    EXPECT_EQ(d.send(keyDown(aKey)).kind(), HostInputRouteDecision::Case::passLocal);
    EXPECT_EQ(failureOf(d.router->commitStagedInitialRemote(routePermit(2))),
              HostInputRouterFailure(Error::physicalStateNotNeutral));
    EXPECT_EQ(d.send(keyUp(aKey)).kind(), HostInputRouteDecision::Case::passLocal);
    EXPECT_EQ(dropReason(d.send(buttonDown(1))), HostInputDropReason::consumeOnly);
    EXPECT_EQ(failureOf(d.router->commitStagedInitialRemote(routePermit(2))),
              HostInputRouterFailure(Error::physicalStateNotNeutral));
    d.send(buttonUp(1));
    ASSERT_TRUE(d.router->commitStagedInitialRemote(routePermit(2)).has_value());
    EXPECT_EQ(d.state(), HostRouteState::remote(routePermit(2)));
    const auto fields = Access::fields(*d.router);
    EXPECT_FALSE(fields.returnFence.has_value());
    EXPECT_FALSE(fields.physicalLedger.snapshot().quarantineGeneration.has_value());
    const auto routed = enqueued(d.send(keyDown(aKey)));
    EXPECT_EQ(routed.reliableSequence, ReliableSequence::make(1).value());
    EXPECT_EQ(routed.inputStateVersion, InputStateVersion(1));  // the epoch's versions start afresh
}

TEST(HostInputRouterTransitions, ReliableNumberingRestartsOnlyWithANewSessionOrEpoch) {
    RouterDriver d;
    routing(d);
    d.send(keyDown(aKey));
    d.send(keyUp(aKey));
    // A renewal keeps the epoch's numbering.
    const auto hold = **d.router->publishRemote(holdPermit(3, fence(1, 2)));
    d.completeAllRoutes();
    ASSERT_TRUE(d.router->commitHeldEvents(routePermit(4, fence(1, 2)), hold, at(1000)).has_value());
    EXPECT_EQ(enqueued(d.send(keyDown(aKey))).reliableSequence, ReliableSequence::make(3).value());
    d.send(keyUp(aKey));
    // Quarantine, settle, and a new epoch: numbering starts again.
    const auto quarantine = **d.router->publishRemote(quarantinePermit(5, fence(1, 2)));
    d.completeAllRoutes();
    ASSERT_TRUE(d.router->completeDrainBarrier(quarantine));
    ASSERT_TRUE(d.router->settleHost(6, {5, fence(1, 2), Basis::cleanRevocation}).has_value());
    ASSERT_TRUE(d.router->publishRemote(routePermit(7, fence(2, 1))).has_value());
    EXPECT_EQ(enqueued(d.send(keyDown(aKey))).reliableSequence, ReliableSequence::make(1).value());
}

TEST(HostInputRouterTransitions, ARenewalBarrierWaitsOnlyForCallbacksBegunBeforeItUnderTheOldGeneration) {
    RouterDriver d;
    routing(d);
    const auto before = *d.router->beginCallback();  // loaded under generation 2
    const auto barrier = **d.router->publishRemote(holdPermit(3, fence(1, 2)));
    EXPECT_EQ(barrier, (HostRouteDrainBarrier{1, HostRouteDrainBarrier::Purpose::renewal, 2, before.id, 3}));
    const auto after = *d.router->beginCallback();  // loaded under generation 3
    EXPECT_FALSE(d.router->isDrained(barrier));
    // The early callback still routes under the permit it loaded.
    const auto routed = enqueued(d.router->route(captured(keyDown(aKey)), before, at(1000)));
    EXPECT_EQ(routed.loadedResourceGeneration, 2u);
    d.router->finishCallback(before);
    EXPECT_FALSE(d.router->isDrained(barrier));  // its route is still pending
    d.router->completeEnqueue(routed.routeID);
    EXPECT_TRUE(d.router->isDrained(barrier));  // the later callback does not count
    EXPECT_FALSE(d.router->completeDrainBarrier(barrier));  // renewal barriers are never completed
    EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(d.router->route(captured(keyUp(aKey)), after, at(1000))));
    d.router->finishCallback(after);
    EXPECT_TRUE(d.router->isDrained(barrier));  // held input belongs to the new generation
}

TEST(HostInputRouterTransitions, AQuarantineBarrierDrainsWhenNothingRemains) {
    RouterDriver d;
    routing(d);
    const auto routed = enqueued(d.send(keyDown(aKey)));
    const auto ticket = *d.router->beginCallback();
    const auto barrier = **d.router->publishRemote(quarantinePermit(3, fence()));
    EXPECT_EQ(Access::fields(*d.router).physicalLedger.snapshot().quarantineGeneration, 3u);
    EXPECT_EQ(dropReason(d.send(keyUp(aKey))), HostInputDropReason::quarantine);
    d.router->finishCallback(ticket);
    EXPECT_FALSE(d.router->completeDrainBarrier(barrier));
    d.router->completeEnqueue(routed.routeID);
    EXPECT_FALSE(d.projection().quarantineNeutral);  // the barrier is still issued
    EXPECT_TRUE(d.router->completeDrainBarrier(barrier));
    EXPECT_FALSE(d.router->completeDrainBarrier(barrier));  // no longer matches
    EXPECT_TRUE(d.projection().quarantineNeutral);
    ASSERT_TRUE(d.router->settleHost(4, {3, fence(), Basis::failbackDeadline}).has_value());
    EXPECT_EQ(d.state(), HostRouteState::hostLocal(4));
    EXPECT_FALSE(d.projection().quarantineNeutral);
    EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(d.send(keyDown(aKey))));
}

TEST(HostInputRouterTransitions, CommittingHeldEventsRoutesThemUnderTheNewPermit) {
    RouterDriver d;
    const auto barrier = holding(d);
    Access::setCounters(*d.router, {}, {}, {}, {}, 5);
    d.send(moved(), 1000);
    d.send(keyDown(aKey), 1000);
    d.send(buttonDown(1), 1100);
    d.send(moved(), 1150);
    const auto result = d.router->commitHeldEvents(routePermit(4, fence(1, 2)), barrier, at(1300));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->droppedExpiredMotionCount, 1);  // the first move is 300 ms old
    ASSERT_EQ(result->routed.size(), 3u);
    EXPECT_EQ(result->routed[0].event, keyDown(aKey));
    EXPECT_EQ(result->routed[0].reliableSequence, ReliableSequence::make(5).value());
    EXPECT_EQ(result->routed[1].pointerBarrierSequence, ReliableSequence::make(6).value());
    EXPECT_EQ(result->routed[1].reliableSequence, ReliableSequence::make(7).value());
    EXPECT_FALSE(result->routed[2].reliableSequence.has_value());
    for (const auto& routed : result->routed) {
        EXPECT_EQ(routed.fence, fence(1, 2));
        EXPECT_EQ(routed.loadedResourceGeneration, 4u);
    }
    EXPECT_EQ(d.state(), HostRouteState::remote(routePermit(4, fence(1, 2))));
    const auto projection = d.projection();
    EXPECT_EQ(projection.holdQueueCount, 0);
    EXPECT_EQ(projection.holdQueueBytes, 0);
    EXPECT_EQ(projection.callbackQueueCount, 3);
    EXPECT_TRUE(Access::fields(*d.router).issuedBarriers.empty());
}

TEST(HostInputRouterTransitions, AnExpiredPermitAtCommitLatchesPermitExpiredAndGivesTheHeldKeyHome) {
    RouterDriver d;
    const auto barrier = holding(d);
    d.send(keyDown(aKey));
    EXPECT_EQ(failureOf(d.router->commitHeldEvents(routePermit(4, fence(1, 2), 2000), barrier, at(2000))),
              HostInputRouterFailure(Error::abortNotSettled));
    EXPECT_EQ(d.projection().abort, (HostRouterAbort{HostRouterAbortReason::permitExpired, 3, fence(1, 2)}));
    EXPECT_EQ(d.projection().holdQueueCount, 0);
    EXPECT_EQ(d.state(), HostRouteState::consumeOnly(3));
    EXPECT_TRUE(d.router->owesInputHome());
    EXPECT_EQ(d.router->takeInputOwedHome(), std::vector<InputEvent>{keyDown(aKey)});
    EXPECT_FALSE(d.router->owesInputHome());
    EXPECT_TRUE(d.router->takeInputOwedHome().empty());
    // Its release follows it home.
    EXPECT_EQ(d.send(keyUp(aKey)).kind(), HostInputRouteDecision::Case::passLocal);
}

// Input held for a renewal that never commits reached neither computer: what is whole on the
// host (nothing held before it but keys gone home this way) goes there in the order typed, and
// the rest is dropped. Whichever way the hold ends short of its commit.
TEST(HostInputRouterTransitions, HeldInputThatIsNeverRoutedGivesItsWholeKeysHome) {
    constexpr std::uint16_t bKey = 11;
    struct Case {
        std::string name;
        std::function<void(RouterDriver&)> beforeHold;
        std::vector<InputEvent> typed;
        std::vector<InputEvent> owed;
    };
    const Case cases[] = {
        {"a whole key", {}, {keyDown(aKey), keyUp(aKey)}, {keyDown(aKey), keyUp(aKey)}},
        {"two keys rolled over", {},
         {keyDown(aKey), keyDown(bKey), keyUp(aKey), keyUp(bKey)},
         {keyDown(aKey), keyDown(bKey), keyUp(aKey), keyUp(bKey)}},
        {"a key still down: its release comes later", {}, {keyUp(bKey), keyDown(aKey)}, {keyDown(aKey)}},
        {"a key pressed while one the satellite got is down",
         [](RouterDriver& r) { r.send(keyDown(bKey)); }, {keyDown(aKey), keyUp(aKey), keyUp(bKey)}, {}},
        {"a key pressed while Shift is down", {},
         {InputEvent::flagsChanged(FlagsChangedInput{key(shiftKey), InputFlags{InputFlags::shift}, true}),
          keyDown(aKey, InputFlags::shift), keyUp(aKey, InputFlags::shift)},
         {}},
        {"buttons and motion stay dropped", {}, {buttonDown(1), buttonUp(1), moved()}, {}},
    };
    const std::pair<const char*, std::function<void(RouterDriver&, const HostRouteDrainBarrier&)>> endings[] = {
        {"the commit finds the permit run out",
         [](RouterDriver& r, const HostRouteDrainBarrier& barrier) {
             r.completeAllRoutes();
             ASSERT_FALSE(r.router->commitHeldEvents(routePermit(4, fence(1, 2), 2000), barrier, at(2000)));
         }},
        {"the return begins",
         [](RouterDriver& r, const HostRouteDrainBarrier&) {
             ASSERT_TRUE(r.router->publishRemote(quarantinePermit(4, fence(1, 2))).has_value());
         }},
        {"a key meets the permit run out",
         [](RouterDriver& r, const HostRouteDrainBarrier&) { r.send(moved(), 20'000); }},
    };
    for (const auto& [ending, end] : endings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ending) + ": " + c.name);
            RouterDriver d;
            routing(d);
            if (c.beforeHold) c.beforeHold(d);
            const auto barrier = **d.router->publishRemote(holdPermit(3, fence(1, 2)));
            for (const auto& event : c.typed) {
                EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(d.send(event)));
            }
            end(d, barrier);
            EXPECT_EQ(d.router->takeInputOwedHome(), c.owed);
            EXPECT_EQ(d.projection().holdQueueCount, 0);
        }
    }
}

// Routes the link has not got when input comes home are taken back: nothing may send them
// after the return's order. Their whole keys go home first (they are older than what a renewal
// holds), so a press waiting for the link and its release held by the renewal arrive in order.
TEST(HostInputRouterTransitions, RoutesTheLinkNeverGotGoHomeBeforeHeldKeys) {
    constexpr std::uint16_t bKey = 11;
    constexpr std::uint16_t cKey = 8;
    RouterDriver d;
    routing(d);
    const auto sent = enqueued(d.send(keyDown(cKey)));  // handed to the link
    d.handToLink = false;
    d.send(keyUp(cKey));
    const auto waiting = enqueued(d.send(keyDown(aKey)));
    ASSERT_TRUE(d.router->publishRemote(holdPermit(3, fence(1, 2))).has_value());
    for (const auto& event : {keyUp(aKey), keyDown(bKey), keyUp(bKey)}) {
        EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(d.send(event)));
    }
    ASSERT_TRUE(d.router->publishRemote(quarantinePermit(4, fence(1, 2))).has_value());
    EXPECT_TRUE(d.router->takeInputOwedHome().empty());  // until the satellite says what it posted
    accountFor(*d.router, fence(1, 2), sent.reliableSequence->rawValue());

    // C's release waited for the link too, but its press went to the satellite: it stays dropped.
    EXPECT_EQ(d.router->takeInputOwedHome(), (std::vector<InputEvent>{keyDown(aKey), keyUp(aKey), keyDown(bKey), keyUp(bKey)}));
    EXPECT_FALSE(d.router->claimForLink(waiting.routeID));
    EXPECT_TRUE(d.router->claimForLink(sent.routeID));  // on its way: it drains as before
    EXPECT_EQ(d.projection().callbackQueueCount, 1);
}

// The key whose press meets the lapse reached neither computer yet: it goes to the host whole,
// a key pressed over one the satellite got does not.
TEST(HostInputRouterTransitions, AKeyThatMeetsAnExpiredPermitGoesHomeWhenItIsWhole) {
    RouterDriver d;
    routing(d);
    EXPECT_EQ(d.send(keyDown(aKey), 20'000).kind(), HostInputRouteDecision::Case::passLocal);
    EXPECT_EQ(d.projection().abort->reason, HostRouterAbortReason::permitExpired);
    EXPECT_EQ(d.send(keyUp(aKey), 20'010).kind(), HostInputRouteDecision::Case::passLocal);

    RouterDriver over;
    routing(over);
    over.send(InputEvent::flagsChanged(FlagsChangedInput{key(shiftKey), InputFlags{InputFlags::shift}, true}));
    EXPECT_EQ(dropReason(over.send(keyDown(aKey, InputFlags::shift), 20'000)), HostInputDropReason::expiredPermit);

    // Rolled over a held key: the abort sends that one home first, so this one is whole too.
    constexpr std::uint16_t bKey = 11;
    RouterDriver held;
    holding(held);
    held.send(keyDown(aKey));
    EXPECT_EQ(held.send(keyDown(bKey), 20'000).kind(), HostInputRouteDecision::Case::passLocal);
    EXPECT_EQ(held.router->takeInputOwedHome(), std::vector<InputEvent>{keyDown(aKey)});
}

// The link carried A and B, but the satellite's helper may have refused them: its lease ran
// out before they arrived. What it never posted goes home ahead of D, typed on the way home.
TEST(HostInputRouterTransitions, KeysTheSatelliteNeverPostedGoHomeFirstOnceItSaysSo) {
    constexpr std::uint16_t bKey = 11;
    constexpr std::uint16_t dKey = 2;
    const std::vector<InputEvent> a{keyDown(aKey), keyUp(aKey)};
    const std::vector<InputEvent> b{keyDown(bKey), keyUp(bKey)};
    const std::vector<InputEvent> dd{keyDown(dKey), keyUp(dKey)};
    const auto join = [](std::initializer_list<std::vector<InputEvent>> parts) {
        std::vector<InputEvent> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Row {
        const char* name;
        std::uint64_t lastPosted;
        bool clean;
        bool accountBeforeTheLapse;
        std::vector<InputEvent> owed;
        bool accountNeverComes = false;
    };
    const std::vector<Row> rows = {
        {"it posted everything", 4, true, false, dd},
        {"it posted A only", 2, true, false, join({b, dd})},
        {"it posted nothing", 0, true, false, join({a, b, dd})},
        {"its close was uncertain", 0, false, false, dd},
        {"no account comes: the session ended", 0, false, false, dd, true},
        // B is owed ahead of D, which the capture then lets through.
        {"its account came before the host saw the lapse", 2, true, true, b},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d;
        routing(d);
        for (const auto& event : join({a, b})) ASSERT_EQ(d.send(event).kind(), HostInputRouteDecision::Case::consumeEnqueue);
        if (row.accountBeforeTheLapse) {
            accountFor(*d.router, fence(), row.lastPosted, row.clean);
            EXPECT_EQ(d.send(keyDown(dKey), 20'000).kind(), HostInputRouteDecision::Case::passLocal);
            EXPECT_EQ(d.send(keyUp(dKey), 20'010).kind(), HostInputRouteDecision::Case::passLocal);
        } else {
            EXPECT_EQ(dropReason(d.send(keyDown(dKey), 20'000)), HostInputDropReason::expiredPermit);
            EXPECT_EQ(dropReason(d.send(keyUp(dKey), 20'010)), HostInputDropReason::owedHome);
            EXPECT_FALSE(d.router->owesInputHome());
            accountFor(*d.router, fence(2), 0);  // another epoch's account changes nothing
            EXPECT_FALSE(d.router->owesInputHome());
            if (row.accountNeverComes) {
                d.router->giveUpOnSatelliteAccount();
            } else {
                accountFor(*d.router, fence(), row.lastPosted, row.clean);
            }
        }
        EXPECT_EQ(d.router->takeInputOwedHome(), row.owed);
    }
}

// The host settled before the satellite's account came (a starved satellite closes after the
// failback deadline): what waited went then, and the keys the satellite never posted still go
// home when its account comes, each press with its release, since the host's own typing goes on
// without the router. Once the next epoch's first key went, or the session ended, none can come.
TEST(HostInputRouterTransitions, AnAccountAfterTheHostSettledStillSendsHomeWhatTheSatelliteNeverPosted) {
    constexpr std::uint16_t bKey = 11;
    constexpr std::uint16_t dKey = 2;
    struct Row {
        const char* name;
        bool releaseBWentToTheLink;
        std::function<void(RouterDriver&)> meanwhile;
        std::uint64_t lastPosted;
        std::vector<InputEvent> owedLate;
    };
    const std::vector<Row> rows{
        {"it posted nothing", true, nullptr, 0, {keyDown(aKey), keyUp(aKey), keyDown(bKey), keyUp(bKey)}},
        {"it posted A", true, nullptr, 2, {keyDown(bKey), keyUp(bKey)}},
        {"B's release came home after the lapse", false, nullptr, 2, {keyDown(bKey), keyUp(bKey)}},
        {"another epoch's account came first", true,
         [](RouterDriver& d) { accountFor(*d.router, fence(2), 0); }, 0,
         {keyDown(aKey), keyUp(aKey), keyDown(bKey), keyUp(bKey)}},
        {"the session ended", true, [](RouterDriver& d) { d.router->giveUpOnSatelliteAccount(); }, 0, {}},
        {"the next epoch's first key went", true,
         [](RouterDriver& d) {
             ASSERT_TRUE(d.router->publishRemote(routePermit(4, fence(2), 40'000)).has_value());
             d.send(keyDown(dKey), 30'000);
             d.send(keyUp(dKey), 30'010);
         },
         0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d;
        routing(d);
        for (const auto& event : {keyDown(aKey), keyUp(aKey), keyDown(bKey)}) d.send(event);
        if (row.releaseBWentToTheLink) d.send(keyUp(bKey));
        d.completeAllRoutes();
        // The lapse: what is typed after it is owed home behind the account.
        if (!row.releaseBWentToTheLink) EXPECT_EQ(dropReason(d.send(keyUp(bKey), 20'000)), HostInputDropReason::expiredPermit);
        EXPECT_TRUE(dropReason(d.send(keyDown(dKey), 20'010)).has_value());
        EXPECT_EQ(dropReason(d.send(keyUp(dKey), 20'020)), HostInputDropReason::owedHome);
        ASSERT_TRUE(d.router->settleHost(3, {2, fence(), HostReturnSettlementBasis::failbackDeadline}).has_value());
        EXPECT_EQ(d.router->takeInputOwedHome(), (std::vector<InputEvent>{keyDown(dKey), keyUp(dKey)}));
        if (row.meanwhile) row.meanwhile(d);
        d.completeAllRoutes();

        accountFor(*d.router, fence(), row.lastPosted);
        EXPECT_EQ(d.router->owesInputHome(), !row.owedLate.empty());
        EXPECT_EQ(d.router->takeInputOwedHome(), row.owedLate);
        accountFor(*d.router, fence(), 0);  // told twice, sent home once
        EXPECT_TRUE(d.router->takeInputOwedHome().empty());
    }
}

// A press the satellite never posted is the host's: still down, its release follows it there;
// released while the host waited for the account, the release is owed after it.
TEST(HostInputRouterTransitions, APressTheSatelliteNeverPostedIsReleasedOnTheHost) {
    constexpr std::uint16_t bKey = 11;
    for (const bool releasedBeforeTheAccount : {false, true}) {
        SCOPED_TRACE(releasedBeforeTheAccount ? "released before the account" : "still down at the account");
        RouterDriver d;
        routing(d);
        d.send(keyDown(aKey));
        // Pressed over A: not whole on the host, so it stays dropped.
        EXPECT_EQ(dropReason(d.send(keyDown(bKey), 20'000)), HostInputDropReason::expiredPermit);
        EXPECT_EQ(dropReason(d.send(keyUp(bKey), 20'010)), HostInputDropReason::consumeOnly);
        if (releasedBeforeTheAccount) EXPECT_EQ(dropReason(d.send(keyUp(aKey), 20'020)), HostInputDropReason::consumeOnly);
        accountFor(*d.router, fence(), 0);
        if (releasedBeforeTheAccount) {
            EXPECT_EQ(d.router->takeInputOwedHome(), (std::vector<InputEvent>{keyDown(aKey), keyUp(aKey)}));
        } else {
            EXPECT_EQ(d.router->takeInputOwedHome(), std::vector<InputEvent>{keyDown(aKey)});
            EXPECT_EQ(d.send(keyUp(aKey), 20'020).kind(), HostInputRouteDecision::Case::passLocal);
        }
        EXPECT_TRUE(Access::fields(*d.router).keysHomeDuringReturn.empty());
    }
}

// A key routed after motion travels behind a pointer barrier of its own sequence; the satellite's
// account names the key's sequence when its helper posted the key, the barrier's when it posted
// only the barrier. Only then did the key reach neither computer, and it goes home.
TEST(HostInputRouterTransitions, TheSatellitesAccountJudgesAKeyByItsOwnSequenceNotItsBarriers) {
    struct Row {
        const char* name;
        std::uint64_t lastPosted;
        std::vector<InputEvent> owed;
    };
    const std::vector<Row> rows{
        {"only its barrier posted", 1, {keyDown(aKey), keyUp(aKey)}},
        {"the press posted", 2, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d;
        routing(d);
        ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(d.send(moved())));
        const auto press = enqueued(d.send(keyDown(aKey)));
        ASSERT_EQ(press.pointerBarrierSequence, ReliableSequence::make(1).value());
        ASSERT_EQ(press.reliableSequence, ReliableSequence::make(2).value());
        ASSERT_EQ(enqueued(d.send(keyUp(aKey))).reliableSequence, ReliableSequence::make(3).value());
        ASSERT_TRUE(d.router->publishRemote(quarantinePermit(3, fence())).has_value());
        accountFor(*d.router, fence(), row.lastPosted);
        EXPECT_EQ(d.router->takeInputOwedHome(), row.owed);
    }
}

// Held input is numbered at the commit as it would have been when typed: a key after motion,
// held or routed before the renewal, takes a barrier sequence ahead of its own, and the commit
// checks there is room for both before it routes anything.
TEST(HostInputRouterTransitions, AHeldKeyAfterMotionIsCommittedBehindABarrier) {
    struct Row {
        const char* name;
        bool motionRoutedBeforeTheRenewal;
        std::uint64_t nextSequence;
        bool overflows;
    };
    const std::vector<Row> rows{
        {"motion held before it", false, 5, false},
        {"motion routed before the renewal", true, 5, false},
        {"room for the key but not its barrier", false, maxU64 - 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d;
        routing(d);
        if (row.motionRoutedBeforeTheRenewal) ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(d.send(moved())));
        const auto barrier = **d.router->publishRemote(holdPermit(3, fence(1, 2)));
        d.completeAllRoutes();
        Access::setCounters(*d.router, {}, {}, {}, {}, row.nextSequence);
        if (!row.motionRoutedBeforeTheRenewal) ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(d.send(moved())));
        ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(d.send(keyDown(aKey))));
        const auto result = d.router->commitHeldEvents(routePermit(4, fence(1, 2)), barrier, at(1100));
        if (row.overflows) {
            EXPECT_EQ(failureOf(result), HostInputRouterFailure(Error::abortNotSettled));
            const auto projection = d.projection();
            ASSERT_TRUE(projection.abort.has_value());
            EXPECT_EQ(projection.abort->reason, HostRouterAbortReason::identifierOverflow);
            EXPECT_EQ(projection.callbackQueueCount, 0);
            continue;
        }
        ASSERT_TRUE(result.has_value());
        const auto& key = result->routed.back();
        EXPECT_EQ(key.event, keyDown(aKey));
        EXPECT_EQ(key.pointerBarrierSequence, ReliableSequence::make(row.nextSequence).value());
        EXPECT_EQ(key.reliableSequence, ReliableSequence::make(row.nextSequence + 1).value());
    }
}

// A commit that cannot route every held event registers no route at all, so the
// settlement that follows is not blocked by routes nobody will complete.
TEST(HostInputRouterTransitions, ACommitThatCannotFinishRegistersNoRoute) {
    struct Case {
        std::string name;
        std::function<void(HostInputRouter&)> exhaust;
        HostRouterAbortReason reason;
    };
    const std::vector<Case> cases = {
        {"route identifiers for two of three", [](HostInputRouter& r) { Access::setCounters(r, {}, {}, maxU64 - 2, {}, {}); },
         HostRouterAbortReason::identifierOverflow},
        {"sequences for the key but not the button",
         [](HostInputRouter& r) { Access::setCounters(r, {}, {}, {}, {}, maxU64 - 2); }, HostRouterAbortReason::identifierOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDriver d;
        const auto barrier = holding(d);
        d.send(keyDown(aKey));
        d.send(buttonDown(1));
        d.send(buttonUp(1));
        c.exhaust(*d.router);
        EXPECT_EQ(failureOf(d.router->commitHeldEvents(routePermit(4, fence(1, 2)), barrier, at(1000))),
                  HostInputRouterFailure(Error::abortNotSettled));
        const auto projection = d.projection();
        ASSERT_TRUE(projection.abort.has_value());
        EXPECT_EQ(projection.abort->reason, c.reason);
        EXPECT_EQ(projection.abort->fence, fence(1, 2));
        EXPECT_EQ(projection.callbackQueueCount, 0);
        EXPECT_EQ(projection.holdQueueCount, 0);
        EXPECT_EQ(d.state(), HostRouteState::consumeOnly(4));

        // The key is still down: settling waits for it, then succeeds.
        const HostReturnSettlementProof proof{4, fence(1, 2), Basis::cleanRevocation};
        EXPECT_EQ(failureOf(d.router->settleHost(5, proof)), HostInputRouterFailure(Error::physicalStateNotNeutral));
        d.send(keyUp(aKey));
        EXPECT_TRUE(d.projection().quarantineNeutral);
        ASSERT_TRUE(d.router->settleHost(5, proof).has_value());
        EXPECT_EQ(d.state(), HostRouteState::hostLocal(5));
        EXPECT_FALSE(d.projection().abort.has_value());
    }
}

TEST(HostInputRouterTransitions, AConsumeOnlyReturnFromTheHostSettlesWithAProofOfNoAuthority) {
    RouterDriver d;
    ready(d);
    ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, std::nullopt).has_value());
    EXPECT_EQ(d.state(), HostRouteState::consumeOnly(2));
    ASSERT_TRUE(d.router->adoptConsumeOnlyGuard(2, std::nullopt).has_value());
    EXPECT_TRUE(d.projection().quarantineNeutral);
    ASSERT_TRUE(d.router->settleHost(3, {2, std::nullopt, Basis::noRemoteAuthority}).has_value());
    EXPECT_EQ(d.state(), HostRouteState::hostLocal(3));
}

// A first route that committed while the order to undo it was on its way is taken back under
// its own fence; the return then settles only with a proof naming that fence. The order
// takes back nothing else.
TEST(HostInputRouterTransitions, AConsumeOnlyReturnTakesBackAFirstRouteThatAlreadyCommitted) {
    constexpr std::uint16_t bKey = 11;
    RouterDriver d;
    staged(d);
    ASSERT_TRUE(d.router->commitStagedInitialRemote(routePermit(2)).has_value());
    d.send(keyDown(aKey));
    ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, fence()).has_value());
    EXPECT_EQ(d.state(), HostRouteState::consumeOnly(2));
    EXPECT_EQ(dropReason(d.send(keyDown(bKey))), HostInputDropReason::consumeOnly);
    d.send(keyUp(bKey));
    d.send(keyUp(aKey));
    d.completeAllRoutes();
    EXPECT_TRUE(d.projection().quarantineNeutral);
    EXPECT_EQ(failureOf(d.router->settleHost(3, {2, fence(), Basis::noRemoteAuthority})),
              HostInputRouterFailure(Error::returnQuarantineRequired));
    ASSERT_TRUE(d.router->settleHost(3, {2, fence(), Basis::cleanRevocation}).has_value());
    EXPECT_EQ(d.state(), HostRouteState::hostLocal(3));

    struct Row {
        const char* name;
        std::uint64_t generation;
        std::optional<LeaseFenceIdentity> fence;
        HostInputRouterFailure expected;
    };
    const Row rows[] = {
        {"another fence", 2, fence(1, 2), Error::staleResourceGeneration},
        {"no fence", 2, std::nullopt, Error::staleResourceGeneration},
        {"an older generation", 1, fence(), Error::staleResourceGeneration},
        {"a newer generation", 3, fence(), Error::invalidHoldTransition},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver routed;
        routing(routed);
        const HostRouteState before = routed.state();
        EXPECT_EQ(failureOf(routed.router->beginReturnConsumeOnly(row.generation, row.fence)), row.expected);
        EXPECT_EQ(routed.state(), before);
    }
}

// A consume-only return begun while input is local (a first route given up before it was
// staged) leaves the host the keys the person holds there: their release follows their press,
// and a key pressed meanwhile beside them is the host's too. A first route that committed gave
// its keys to the satellite, and their release is swallowed with the rest.
TEST(HostInputRouterTransitions, AConsumeOnlyReturnFromLocalInputLetsTheKeysHeldThereGoUpThere) {
    constexpr std::uint16_t bKey = 11;
    struct Case {
        const char* name;
        std::function<void(RouterDriver&)> setup;
        bool pressedHome;
    };
    const Case cases[] = {
        {"input local", ready, true},
        {"a first route committed",
         [](RouterDriver& d) {
             staged(d);
             ASSERT_TRUE(d.router->commitStagedInitialRemote(routePermit(2)).has_value());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDriver d;
        c.setup(d);
        const auto press = d.send(keyDown(aKey));
        ASSERT_EQ(isCase<HostInputRouteDecision::PassLocal>(press), c.pressedHome);
        ASSERT_TRUE(d.router->beginReturnConsumeOnly(2, fence()).has_value());
        EXPECT_EQ(isCase<HostInputRouteDecision::PassLocal>(d.send(keyDown(bKey))), c.pressedHome);
        EXPECT_EQ(isCase<HostInputRouteDecision::PassLocal>(d.send(keyUp(aKey))), c.pressedHome);
        EXPECT_EQ(isCase<HostInputRouteDecision::PassLocal>(d.send(keyUp(bKey))), c.pressedHome);
        d.completeAllRoutes();
        EXPECT_TRUE(d.projection().quarantineNeutral);
        // Each key is up again: a later key is swallowed with the return like any other.
        ASSERT_TRUE(d.router->adoptConsumeOnlyGuard(2, fence()).has_value());
        EXPECT_TRUE(d.projection().quarantineNeutral);
    }
}

// After the panic shortcut the router settles like after any other return, with the
// proof the control plane issues; nothing about a panic guard is refused specially.
TEST(HostInputRouterTransitions, APanicGuardSettlesOnceTheChordIsReleased) {
    // From hostLocal: a proof without fence.
    RouterDriver local;
    ready(local);
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(local.send(keyDown(escapeKey, panicFlags))));
    EXPECT_FALSE(local.projection().quarantineNeutral);  // the chord is still held
    EXPECT_EQ(failureOf(local.router->settleHost(2, {1, std::nullopt, Basis::noRemoteAuthority})),
              HostInputRouterFailure(Error::physicalStateNotNeutral));
    local.send(keyUp(escapeKey, 0));
    EXPECT_TRUE(local.projection().quarantineNeutral);
    EXPECT_EQ(failureOf(local.router->settleHost(2, {1, fence(), Basis::cleanRevocation})),
              HostInputRouterFailure(Error::returnQuarantineRequired));
    ASSERT_TRUE(local.router->settleHost(2, {1, std::nullopt, Basis::noRemoteAuthority}).has_value());
    EXPECT_EQ(local.state(), HostRouteState::hostLocal(2));
    EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(local.send(keyDown(aKey))));

    // During a route: the guard's fence, once the routes in flight have drained.
    for (const Basis basis : {Basis::cleanRevocation, Basis::failbackDeadline}) {
        RouterDriver remote;
        routing(remote);
        const auto routed = enqueued(remote.send(keyDown(aKey)));
        remote.send(keyUp(aKey));
        const auto panic = remote.send(keyDown(escapeKey, panicFlags));
        ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(panic));
        EXPECT_EQ(std::get<HostInputRouteDecision::Panic>(panic.value).trigger.fence, fence());
        remote.send(keyUp(escapeKey, 0));
        EXPECT_FALSE(remote.projection().quarantineNeutral);
        remote.router->completeEnqueue(routed.routeID);
        remote.completeAllRoutes();
        EXPECT_TRUE(remote.projection().quarantineNeutral);
        EXPECT_EQ(failureOf(remote.router->settleHost(3, {2, fence(), Basis::noRemoteAuthority})),
                  HostInputRouterFailure(Error::returnQuarantineRequired));
        EXPECT_EQ(failureOf(remote.router->settleHost(3, {2, std::nullopt, Basis::noRemoteAuthority})),
                  HostInputRouterFailure(Error::returnQuarantineRequired));
        ASSERT_TRUE(remote.router->settleHost(3, {2, fence(), basis}).has_value());
        EXPECT_EQ(remote.state(), HostRouteState::hostLocal(3));
        EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(remote.send(keyDown(aKey))));
    }
}

// A key held when one capture run ended and let go while none ran: within that run its
// release is awaited, but the next run's clean reading settles the guard that waited for it.
TEST(HostInputRouterTransitions, AKeyLetGoBetweenCaptureRunsKeepsNoGuardOfTheNextRun) {
    RouterDriver d;
    const auto reading = [&](std::uint64_t tapGeneration, std::set<InputKeyCode> keys) {
        const auto baselineFence = d.router->beginPhysicalInputBaseline(tapGeneration);
        ASSERT_TRUE(baselineFence.has_value());
        ASSERT_TRUE(d.router->installPhysicalInputBaseline(
            *PhysicalInputBaseline::make(*baselineFence, std::move(keys), {}, InputFlags{})));
    };
    reading(1, {key(aKey)});
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(d.send(keyDown(escapeKey, panicFlags))));
    d.send(keyUp(escapeKey, 0));
    const HostReturnSettlementProof proof{1, std::nullopt, Basis::noRemoteAuthority};

    reading(1, {});  // the same run saw A held and has not seen it let go
    EXPECT_FALSE(d.projection().quarantineNeutral);
    EXPECT_EQ(failureOf(d.router->settleHost(2, proof)), HostInputRouterFailure(Error::physicalStateNotNeutral));

    reading(2, {});  // a later run finds nothing held
    EXPECT_TRUE(d.projection().quarantineNeutral);
    ASSERT_TRUE(d.router->settleHost(2, proof).has_value());
    EXPECT_EQ(d.state(), HostRouteState::hostLocal(2));
    EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(d.send(keyDown(aKey))));
    d.send(keyUp(aKey));
    EXPECT_TRUE(d.router->stageInitialRemote(routePermit(3)).has_value());
}

}  // namespace
}  // namespace veltrin
