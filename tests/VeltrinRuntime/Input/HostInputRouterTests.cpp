#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/VeltrinRuntime/Input/HostInputRouterHarness.hpp"

namespace veltrin {
namespace {

using namespace router_test;
using Access = HostInputRouterTestAccess;
using Drop = HostInputDropReason;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

// A router routing to the satellite under generation 2.
RouterDriver routingDriver(std::uint64_t expiresMs = 10'000) {
    RouterDriver d;
    d.installNeutralBaseline();
    EXPECT_TRUE(d.router->publishRemote(routePermit(2, fence(), expiresMs)).has_value());
    return d;
}

// A router holding input under generation 3 (renewal of the route under generation 2).
RouterDriver holdingDriver() {
    RouterDriver d = routingDriver();
    EXPECT_TRUE(d.router->publishRemote(holdPermit(3, fence(1, 2))).has_value());
    return d;
}

TEST(HostRoutePermit, ChecksGenerationThenSessionThenDeadline) {
    const auto proof = *MotionRouteProof::make(session(1), 1, 1, 1, at(100), 5);
    const auto make = [&](std::uint64_t generation, std::uint8_t sessionFill, std::uint64_t expiresMs,
                          HostRouteAuthorityState authority) {
        return HostRoutePermit::make(fence(1, 1, sessionFill), at(expiresMs), authority, proof, generation);
    };
    // Every check fails at once: the first in order decides.
    EXPECT_EQ(make(0, 2, 200, HostRouteAuthorityState::routeSatellite).error(), HostRoutePermitError::zeroResourceGeneration);
    EXPECT_EQ(make(5, 2, 200, HostRouteAuthorityState::routeSatellite).error(), HostRoutePermitError::sessionMismatch);
    EXPECT_EQ(make(5, 1, 200, HostRouteAuthorityState::holdDuringRenewal).error(),
              HostRoutePermitError::deadlineExceedsMotionProof);
    // A quarantine permit may outlive the lane's proof; a permit ending with the proof is fine.
    EXPECT_TRUE(make(5, 1, 200, HostRouteAuthorityState::quarantineReturn).has_value());
    const auto permit = make(5, 1, 100, HostRouteAuthorityState::routeSatellite);
    ASSERT_TRUE(permit.has_value());
    EXPECT_TRUE(permit->isValid(at(99)));
    EXPECT_FALSE(permit->isValid(at(100)));

    EXPECT_EQ(MotionRouteProof::make(session(), 1, 0, 1, at(1), 0).error(), HostRoutePermitError::zeroSequence);
    EXPECT_EQ(MotionRouteProof::make(session(), 1, 1, 1, at(1), 0).error(), HostRoutePermitError::zeroResourceGeneration);
}

TEST(HostInputRouter, AZeroInitialGenerationIsAProgrammingError) {
    EXPECT_DEATH(HostInputRouter(0, PanicShortcut::recommended()), "initial resource generation");
}

// The decision for a key press by the state its callback began under (rows) and the
// router's state when it is routed (columns); the ledger sees the press every time.
TEST(HostInputRouter, DecidesByTheLoadedStateUnlessNowConsumeOnly) {
    const LeaseFenceIdentity f = fence();
    const std::vector<std::pair<std::string, HostRouteState>> states = {
        {"hostLocal", HostRouteState::hostLocal(1)},
        {"route", HostRouteState::remote(routePermit(2, f))},
        {"hold", HostRouteState::remote(holdPermit(3, f))},
        {"quarantine", HostRouteState::remote(quarantinePermit(4, f))},
        {"consumeOnly", HostRouteState::consumeOnly(5)},
    };
    const std::vector<HostInputRouteDecision::Case> byLoaded = {
        HostInputRouteDecision::Case::passLocal, HostInputRouteDecision::Case::consumeEnqueue,
        HostInputRouteDecision::Case::consumeHold, HostInputRouteDecision::Case::consumeDrop,
        HostInputRouteDecision::Case::consumeDrop,
    };
    const std::vector<std::optional<Drop>> dropByLoaded = {std::nullopt, std::nullopt, std::nullopt, Drop::quarantine,
                                                           Drop::consumeOnly};
    for (std::size_t loaded = 0; loaded < states.size(); ++loaded) {
        for (const auto& [currentName, current] : states) {
            SCOPED_TRACE(states[loaded].first + " loaded, " + currentName + " now");
            RouterDriver d;
            d.installNeutralBaseline();
            // A button held: the key is not whole on its own, so a return swallows it.
            ASSERT_EQ(d.send(buttonDown(1)).kind(), HostInputRouteDecision::Case::passLocal);
            Access::setState(*d.router, states[loaded].second);
            const auto ticket = d.router->beginCallback();
            ASSERT_TRUE(ticket.has_value());
            Access::setState(*d.router, current);
            const auto decision = d.router->route(captured(keyDown(aKey)), *ticket, at(1000));
            if (current.kind() == HostRouteState::Case::consumeOnly) {
                EXPECT_EQ(dropReason(decision), Drop::consumeOnly);
            } else {
                EXPECT_EQ(decision.kind(), byLoaded[loaded]);
                EXPECT_EQ(dropReason(decision), dropByLoaded[loaded]);
            }
            EXPECT_TRUE(Access::fields(*d.router).physicalLedger.snapshot().keysDown.contains(key(aKey)));
            EXPECT_FALSE(d.projection().abort.has_value());
        }
    }
}

TEST(HostInputRouter, ATicketRoutesOnceAndOnlyWhileItsCallbackRuns) {
    RouterDriver d = routingDriver();
    const auto ticket = *d.router->beginCallback();
    EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(d.router->route(captured(keyDown(aKey)), ticket, at(1000))));
    EXPECT_EQ(dropReason(d.router->route(captured(keyUp(aKey)), ticket, at(1000))), Drop::invalidCallbackTicket);
    d.router->finishCallback(ticket);
    EXPECT_EQ(dropReason(d.router->route(captured(keyUp(aKey)), ticket, at(1000))), Drop::invalidCallbackTicket);

    // A ticket claiming another loaded state than its callback began under.
    const auto second = *d.router->beginCallback();
    const HostRouteCallbackTicket forged{second.id, HostRouteState::hostLocal(1)};
    EXPECT_EQ(dropReason(d.router->route(captured(keyUp(aKey)), forged, at(1000))), Drop::invalidCallbackTicket);
    // A refused ticket neither routes nor lets the ledger see the event.
    EXPECT_TRUE(Access::fields(*d.router).physicalLedger.snapshot().keysDown.contains(key(aKey)));
    EXPECT_EQ(d.projection().callbackQueueCount, 1);
    d.router->finishCallback(second);
}

TEST(HostInputRouter, ProbeEventsAreConsumedAndOtherProgramsPassUnseen) {
    RouterDriver d;
    d.installNeutralBaseline();
    Access::setState(*d.router, HostRouteState::consumeOnly(1));
    const auto before = Access::fields(*d.router).physicalLedger;
    EXPECT_EQ(dropReason(d.send(keyDown(aKey), 1000, {}, CapturedInputOrigin::veltrinPrivateProbe)),
              Drop::privateFeatureProbe);
    EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(d.send(keyDown(aKey), 1000, {}, CapturedInputOrigin::otherSynthetic)));
    EXPECT_EQ(Access::fields(*d.router).physicalLedger, before);
}

TEST(HostInputRouter, AnEventTheLedgerRefusesLatchesInvalidEvent) {
    RouterDriver d = routingDriver();
    EXPECT_EQ(dropReason(d.send(invalidScrollDelta())), Drop::invalidCapturedEvent);
    const auto projection = d.projection();
    ASSERT_TRUE(projection.abort.has_value());
    EXPECT_EQ(projection.abort->reason, HostRouterAbortReason::invalidEvent);
    EXPECT_EQ(projection.abort->fence, fence());
    EXPECT_EQ(d.state(), HostRouteState::consumeOnly(2));
}

TEST(HostInputRouter, ReliableSequencesContinueAndAButtonTakesTwo) {
    RouterDriver d = routingDriver();
    Access::setCounters(*d.router, {}, {}, {}, {}, 7);
    const auto key = enqueued(d.send(keyDown(aKey)));
    const auto button = enqueued(d.send(buttonDown(1)));
    const auto move = enqueued(d.send(moved()));
    const auto up = enqueued(d.send(keyUp(aKey)));

    EXPECT_EQ(key.reliableSequence, ReliableSequence::make(7).value());
    EXPECT_FALSE(key.pointerBarrierSequence.has_value());
    EXPECT_EQ(button.pointerBarrierSequence, ReliableSequence::make(8).value());
    EXPECT_EQ(button.reliableSequence, ReliableSequence::make(9).value());
    EXPECT_EQ(button.deliveryClass, HostInputDeliveryClass::reliableBatch);
    EXPECT_FALSE(move.reliableSequence.has_value());
    EXPECT_EQ(move.deliveryClass, HostInputDeliveryClass::motion);
    EXPECT_FALSE(move.taggedReliableEvent().has_value());
    // After the move, the key's pointer barrier goes first.
    EXPECT_EQ(up.pointerBarrierSequence, ReliableSequence::make(10).value());
    EXPECT_EQ(up.reliableSequence, ReliableSequence::make(11).value());
    EXPECT_EQ(up.taggedReliableEvent(),
              (TaggedInputEvent{fence(), *ReliableSequence::make(11), up.inputStateVersion, keyUp(aKey)}));

    // Route identifiers count from 1; each carries the permit's fence and generation.
    EXPECT_EQ(key.routeID, 1u);
    EXPECT_EQ(up.routeID, 4u);
    EXPECT_EQ(up.fence, fence());
    EXPECT_EQ(up.loadedResourceGeneration, 2u);
    EXPECT_EQ(d.projection().callbackQueueCount, 4);
    EXPECT_EQ(d.projection().callbackQueueBytes, 64 * 3 + 80);
    d.router->completeEnqueue(button.routeID);
    d.router->completeEnqueue(button.routeID);  // a second completion is ignored
    EXPECT_EQ(d.projection().callbackQueueCount, 3);
    EXPECT_EQ(d.projection().callbackQueueBytes, 64 * 2 + 80);
}

// A key or flags change after motion routed since the last reliable event takes two sequences,
// its pointer barrier's first, as a button does: the barrier closes that motion ahead of it.
// Without motion before it (or once a reliable event closed or cut the motion) it takes one.
TEST(HostInputRouter, AKeyAfterMotionTakesABarrierSequenceAheadOfItsOwn) {
    const auto shiftDown = InputEvent::flagsChanged(FlagsChangedInput{key(shiftKey), InputFlags{InputFlags::shift}, true});
    struct Row {
        const char* name;
        std::vector<InputEvent> before;
        InputEvent event;
        bool barrier;
    };
    const std::vector<Row> rows{
        {"a key alone", {}, keyDown(aKey), false},
        {"a key after a move", {moved()}, keyDown(aKey), true},
        {"a key after a scroll delta", {scrollDelta()}, keyDown(aKey), true},
        {"a release after a move", {keyDown(aKey), moved(), moved()}, keyUp(aKey), true},
        {"a flags change after a move", {moved()}, shiftDown, true},
        {"a key after a move and a key", {moved(), keyDown(aKey)}, keyUp(aKey), false},
        {"a key after a move and a button", {moved(), buttonDown(1)}, keyDown(aKey), false},
        {"a key after a move and a flags change", {moved(), shiftDown}, keyDown(aKey, InputFlags::shift), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d = routingDriver();
        Access::setCounters(*d.router, {}, {}, {}, {}, 7);
        for (const auto& event : row.before) ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(d.send(event)));
        const std::uint64_t first = Access::fields(*d.router).nextReliableSequence;
        const auto routed = enqueued(d.send(row.event));
        EXPECT_EQ(routed.deliveryClass, HostInputDeliveryClass::reliableBatch);
        if (row.barrier) {
            EXPECT_EQ(routed.pointerBarrierSequence, ReliableSequence::make(first).value());
            EXPECT_EQ(routed.reliableSequence, ReliableSequence::make(first + 1).value());
        } else {
            EXPECT_FALSE(routed.pointerBarrierSequence.has_value());
            EXPECT_EQ(routed.reliableSequence, ReliableSequence::make(first).value());
        }
        EXPECT_EQ(routed.taggedReliableEvent()->sequence, routed.reliableSequence);
        // The key closed the motion: the next key needs no barrier.
        const auto next = enqueued(d.send(keyDown(aKey + 1)));
        EXPECT_FALSE(next.pointerBarrierSequence.has_value());
        EXPECT_EQ(next.reliableSequence, ReliableSequence::make(first + (row.barrier ? 2 : 1)).value());
    }
}

// Fills a queue with `event`: `allowed` are accepted, the next one overflows, latches the
// first abort, and later events drop consumeOnly.
struct QueueLimitCase {
    std::string name;
    bool hold;
    std::function<InputEvent(int)> event;
    int allowed;
    Drop overflow;
    HostRouterAbortReason reason;
};

TEST(HostInputRouter, QueueLimitsLatchTheFirstAbort) {
    const auto keyPress = [](int i) { return i % 2 == 0 ? keyDown(aKey) : keyUp(aKey); };
    const auto scrolling = [](int) { return scrollDelta(); };
    const std::vector<QueueLimitCase> cases = {
        {"513th route", false, keyPress, 512, Drop::callbackQueueOverflow, HostRouterAbortReason::callbackQueueOverflow},
        {"route bytes past 131072", false, scrolling, 256, Drop::callbackQueueOverflow,
         HostRouterAbortReason::callbackQueueOverflow},
        {"257th hold", true, keyPress, 256, Drop::holdQueueOverflow, HostRouterAbortReason::holdQueueOverflow},
        {"held bytes past 65536", true, scrolling, 128, Drop::holdQueueOverflow, HostRouterAbortReason::holdQueueOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDriver d = c.hold ? holdingDriver() : routingDriver();
        for (int i = 0; i < c.allowed; ++i) {
            const auto decision = d.send(c.event(i));
            ASSERT_TRUE(c.hold ? isCase<HostInputRouteDecision::ConsumeHold>(decision)
                               : isCase<HostInputRouteDecision::ConsumeEnqueue>(decision));
        }
        EXPECT_EQ(dropReason(d.send(c.event(c.allowed))), c.overflow);
        EXPECT_EQ(dropReason(d.send(c.event(c.allowed + 1))), Drop::consumeOnly);
        EXPECT_EQ(dropReason(d.send(invalidScrollDelta())), Drop::invalidCapturedEvent);

        const auto projection = d.projection();
        ASSERT_TRUE(projection.abort.has_value());
        EXPECT_EQ(projection.abort->reason, c.reason);  // the first abort stays
        EXPECT_EQ(d.state(), HostRouteState::consumeOnly(c.hold ? 3 : 2));
        // Held input is discarded; pending routes stay to drain.
        EXPECT_EQ(projection.holdQueueCount, 0);
        EXPECT_EQ(projection.holdQueueBytes, 0);
        EXPECT_EQ(projection.callbackQueueCount, c.hold ? 0 : c.allowed);
        EXPECT_TRUE(Access::fields(*d.router).issuedBarriers.empty());
    }
}

TEST(HostInputRouter, ExhaustedIdentifiersDropAndLatchIdentifierOverflow) {
    struct Case {
        std::string name;
        bool hold;
        std::function<void(HostInputRouter&)> exhaust;
        InputEvent event;
    };
    const std::vector<Case> cases = {
        {"route identifier", false, [](HostInputRouter& r) { Access::setCounters(r, {}, {}, maxU64, {}, {}); }, keyDown(aKey)},
        {"button needs two sequences", false, [](HostInputRouter& r) { Access::setCounters(r, {}, {}, {}, {}, maxU64 - 1); },
         buttonDown(1)},
        {"key needs one sequence", false, [](HostInputRouter& r) { Access::setCounters(r, {}, {}, {}, {}, maxU64); },
         keyDown(aKey)},
        {"hold identifier", true, [](HostInputRouter& r) { Access::setCounters(r, {}, {}, {}, maxU64, {}); }, keyDown(aKey)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDriver d = c.hold ? holdingDriver() : routingDriver();
        c.exhaust(*d.router);
        EXPECT_EQ(dropReason(d.send(c.event)), Drop::identifierOverflow);
        ASSERT_TRUE(d.projection().abort.has_value());
        EXPECT_EQ(d.projection().abort->reason, HostRouterAbortReason::identifierOverflow);
        EXPECT_EQ(d.projection().callbackQueueCount, 0);
    }

    // The last sequence below the maximum is still handed out.
    RouterDriver d = routingDriver();
    Access::setCounters(*d.router, {}, {}, {}, {}, maxU64 - 1);
    EXPECT_EQ(enqueued(d.send(keyDown(aKey))).reliableSequence, ReliableSequence::make(maxU64 - 1).value());

    // No callback ticket once callback identifiers are exhausted.
    RouterDriver exhausted = routingDriver();
    Access::setCounters(*exhausted.router, maxU64, {}, {}, {}, {});
    EXPECT_FALSE(exhausted.router->beginCallback().has_value());
    EXPECT_EQ(exhausted.projection().abort->reason, HostRouterAbortReason::identifierOverflow);
}

TEST(HostInputRouter, StaleOrFutureMotionIsDroppedWithoutAbort) {
    struct Case {
        std::string name;
        InputEvent event;
        std::uint64_t capturedNs;
        std::uint64_t nowNs;
        bool routed;
    };
    const std::uint64_t now = 5000 * ms;
    const std::uint64_t late = (maxU64 / ms - 10) * ms;  // near the clock's end, the permit still valid
    const std::vector<Case> cases = {
        {"move 200 ms old", moved(), now - 200 * ms, now, false},
        {"move just under 200 ms old", moved(), now - 200 * ms + 1, now, true},
        {"scroll delta 200 ms old", scrollDelta(), now - 200 * ms, now, false},
        {"key 200 ms old", keyDown(aKey), now - 200 * ms, now, true},
        {"move captured in the future", moved(), now + 1, now, false},
        {"move where adding 200 ms overflows", moved(), late - 1, late, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterDriver d = routingDriver(maxU64 / ms);
        const auto ticket = *d.router->beginCallback();
        const auto decision = d.router->route(CapturedInputEvent{c.event, CapturedInputOrigin::hardwareLocal,
                                                                 ContinuousInstant{c.capturedNs}},
                                              ticket, ContinuousInstant{c.nowNs});
        d.router->finishCallback(ticket);
        if (c.routed) {
            EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(decision));
        } else {
            EXPECT_EQ(dropReason(decision), Drop::expiredEvent);
        }
        EXPECT_FALSE(d.projection().abort.has_value());
    }
}

TEST(HostInputRouter, APermitEndingAtTheEventInstantLatchesPermitExpired) {
    RouterDriver d = routingDriver(2000);
    EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(d.send(keyDown(aKey), 1999)));
    EXPECT_EQ(dropReason(d.send(keyUp(aKey), 2000)), Drop::expiredPermit);
    EXPECT_EQ(d.projection().abort, (HostRouterAbort{HostRouterAbortReason::permitExpired, 2, fence()}));
    EXPECT_EQ(Access::fields(*d.router).returnFence, fence());
}

// While input returns home, or a first route waits to go to the satellite, a key pressed with
// nothing held (or only keys already sent home this way) goes to the host whole, its release
// after it; anything half-pressed is swallowed.
TEST(HostInputRouter, AKeyPressedWhileInputReturnsGoesToTheHostWhole) {
    using Case = HostInputRouteDecision::Case;
    constexpr std::uint16_t b = 11;
    constexpr std::uint16_t c = 8;
    struct Step {
        InputEvent event;
        Case expected;
    };
    struct Row {
        const char* name;
        std::function<void(RouterDriver&)> arrange;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows = {
        {"after a permit ran out",
         [](RouterDriver& d) {
             ASSERT_EQ(d.send(keyDown(aKey), 1999).kind(), Case::consumeEnqueue);
             ASSERT_EQ(dropReason(d.send(keyUp(aKey), 2000)), Drop::expiredPermit);
             accountFor(*d.router, fence(), 1);
         },
         {{keyDown(b), Case::passLocal}, {keyUp(b), Case::passLocal}, {buttonDown(1), Case::consumeDrop}}},
        {"in a return quarantine, keys rolling over",
         [](RouterDriver& d) { ASSERT_TRUE(d.router->publishRemote(quarantinePermit(3, fence())).has_value()); },
         {{keyDown(b), Case::passLocal},
          {keyDown(c), Case::passLocal},
          {keyUp(b), Case::passLocal},
          {keyUp(c), Case::passLocal}}},
        {"a key held from before the return",
         [](RouterDriver& d) {
             ASSERT_EQ(d.send(keyDown(aKey)).kind(), Case::consumeEnqueue);
             ASSERT_TRUE(d.router->publishRemote(quarantinePermit(3, fence())).has_value());
             accountFor(*d.router, fence(), 1);
         },
         {{keyDown(b), Case::consumeDrop},
          {keyUp(aKey), Case::consumeDrop},
          {keyUp(b), Case::consumeDrop},
          {keyDown(c), Case::passLocal},
          {keyUp(c), Case::passLocal}}},
        {"a first route waiting for the link",
         [](RouterDriver& d) {
             RouterDriver fresh;
             fresh.installNeutralBaseline();
             d = fresh;
             ASSERT_TRUE(d.router->stageInitialRemote(routePermit(2)).has_value());
         },
         {{keyDown(b), Case::passLocal}, {keyUp(b), Case::passLocal}, {buttonDown(1), Case::consumeDrop}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RouterDriver d = routingDriver(2000);
        row.arrange(d);
        std::uint64_t nowMs = 2100;
        for (const auto& step : row.steps) {
            EXPECT_EQ(d.send(step.event, nowMs++).kind(), step.expected) << step.event.description();
        }
        EXPECT_TRUE(Access::fields(*d.router).keysHomeDuringReturn.empty());
    }
}

TEST(HostInputRouter, ThePanicShortcutGuardsInEveryStateAndOnlyOnce) {
    // In hostLocal: no fence, the host's own generation.
    RouterDriver local;
    local.installNeutralBaseline();
    const auto decision = local.send(keyDown(escapeKey, panicFlags), 1000);
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(decision));
    EXPECT_EQ(std::get<HostInputRouteDecision::Panic>(decision.value).trigger, (PanicTrigger{at(1000), 1, std::nullopt}));
    EXPECT_EQ(local.state(), HostRouteState::consumeOnly(1));
    EXPECT_EQ(dropReason(local.send(keyDown(escapeKey, panicFlags), 1100)), Drop::consumeOnly);
    // Asking again returns the guard in place, changing nothing.
    const auto before = Access::fields(*local.router);
    EXPECT_EQ(local.router->installPanicReturnGuard(at(1200)), (PanicTrigger{at(1200), 1, std::nullopt}));
    EXPECT_EQ(Access::fields(*local.router), before);

    // While holding: the permit's fence and generation; held input and barriers are gone.
    RouterDriver holding = holdingDriver();
    ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeHold>(holding.send(keyDown(aKey))));
    const auto held = holding.send(keyDown(escapeKey, panicFlags), 1500);
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(held));
    EXPECT_EQ(std::get<HostInputRouteDecision::Panic>(held.value).trigger, (PanicTrigger{at(1500), 3, fence(1, 2)}));
    const auto fields = Access::fields(*holding.router);
    EXPECT_TRUE(fields.heldInputs.empty());
    EXPECT_TRUE(fields.issuedBarriers.empty());
    EXPECT_EQ(fields.returnFence, fence(1, 2));
    EXPECT_EQ(fields.physicalLedger.snapshot().quarantineGeneration, 3u);
    EXPECT_FALSE(fields.abort.has_value());
}

TEST(HostInputRouter, PhysicalBaselineFencesTheCaptureRun) {
    RouterDriver d;
    const auto first = d.router->beginPhysicalInputBaseline(2);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, *PhysicalInputBaselineFence::make(1, 2, 0));
    ASSERT_TRUE(d.router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(*first, {}, {}, InputFlags{})));
    EXPECT_TRUE(d.projection().ledgerNeutral);

    // The same run again leaves the installed baseline alone; an older run is stale.
    EXPECT_TRUE(d.router->beginPhysicalInputBaseline(2).has_value());
    EXPECT_TRUE(d.projection().ledgerNeutral);
    EXPECT_EQ(routerError(d.router->beginPhysicalInputBaseline(1)), HostInputRouterError::stalePhysicalBaseline);
    EXPECT_EQ(routerError(d.router->beginPhysicalInputBaseline(0)), HostInputRouterError::stalePhysicalBaseline);

    // A callback that began after the fence was taken races the baseline.
    const auto fenceBeforeCallback = *d.router->beginPhysicalInputBaseline(3);
    EXPECT_FALSE(d.projection().ledgerNeutral);
    const auto ticket = *d.router->beginCallback();
    EXPECT_EQ(routerError(d.router->beginPhysicalInputBaseline(3)), HostInputRouterError::callbacksNotDrained);
    const auto baseline = *PhysicalInputBaseline::make(fenceBeforeCallback, {}, {}, InputFlags{});
    EXPECT_EQ(routerError(d.router->installPhysicalInputBaseline(baseline)), HostInputRouterError::baselineCallbackRace);
    d.router->finishCallback(ticket);
    EXPECT_EQ(routerError(d.router->installPhysicalInputBaseline(baseline)), HostInputRouterError::baselineCallbackRace);
    // A baseline of an older run, or of another resource generation, is stale.
    const auto current = *d.router->beginPhysicalInputBaseline(3);
    EXPECT_EQ(routerError(d.router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(
                  *PhysicalInputBaselineFence::make(1, 2, current.callbackCutoff()), {}, {}, InputFlags{}))),
              HostInputRouterError::stalePhysicalBaseline);
    EXPECT_EQ(routerError(d.router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(
                  *PhysicalInputBaselineFence::make(2, 3, current.callbackCutoff()), {}, {}, InputFlags{}))),
              HostInputRouterError::stalePhysicalBaseline);
    EXPECT_TRUE(d.router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(current, {}, {}, InputFlags{})));
    EXPECT_TRUE(d.projection().ledgerNeutral);
}

TEST(HostInputRouter, QuarantineNeutralNeedsAGuardANeutralLedgerAndNothingInFlight) {
    RouterDriver d = routingDriver();
    EXPECT_FALSE(d.projection().quarantineNeutral);  // nothing in flight, but no guard either
    const auto routed = enqueued(d.send(keyDown(aKey)));
    EXPECT_EQ(dropReason(d.send(keyUp(aKey), 20'000)), Drop::expiredPermit);
    EXPECT_FALSE(d.projection().quarantineNeutral);  // a route is still pending
    EXPECT_TRUE(d.projection().shouldDeferVoluntaryChange);
    d.router->completeEnqueue(routed.routeID);
    EXPECT_TRUE(d.projection().quarantineNeutral);
}

}  // namespace
}  // namespace veltrin
