#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/VeltrinRuntime/RuntimeInputHotPathHarness.hpp"
#include "tests/VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"

namespace veltrin {
namespace {

using namespace hot_path_test;
using Access = RuntimeInputHotPathTestAccess;
using Intent = HostInputRouteIntent;
using Basis = HostReturnSettlementBasis;
using Kind = InputEvent::Case;

// A link whose motion-fence setter answers only when the test says.
class DeferredFences {
public:
    RuntimeInputHotPath::MotionFenceSetter setter() {
        return [this](const std::optional<LeaseFenceIdentity>& fence, RuntimeInputHotPath::SendCompletion done) {
            std::lock_guard guard(lock_);
            calls_.emplace_back(fence, std::move(done));
        };
    }
    void answer(std::size_t index, bool ok) {
        RuntimeInputHotPath::SendCompletion done;
        {
            std::lock_guard guard(lock_);
            done = calls_.at(index).second;
        }
        done(ok);
    }
    void answerLast(bool ok) { answer(size() - 1, ok); }
    std::size_t size() {
        std::lock_guard guard(lock_);
        return calls_.size();
    }
    std::optional<LeaseFenceIdentity> fence(std::size_t index) {
        std::lock_guard guard(lock_);
        return calls_.at(index).first;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::optional<LeaseFenceIdentity>, RuntimeInputHotPath::SendCompletion>> calls_;
};

// One intent's completions: how often and with what.
struct Outcome {
    int calls = 0;
    std::optional<bool> ok;
    RuntimeInputHotPath::RouteIntentCompletion completion() {
        return [this](const Intent&, bool result) {
            ++calls;
            ok = result;
        };
    }
};

struct IntentRig : HostRig {
    DeferredFences fences;
    std::mutex drainLock;
    std::vector<std::uint64_t> drains;  // hold resource generations reported drained

    explicit IntentRig(std::shared_ptr<EventTapBackend> backend = nullptr,
                       std::shared_ptr<const HeldInputStateReading> reader = nullptr)
        : HostRig(std::move(backend), std::move(reader)) {
        hotPath->setHandlers(
            [this](const Failure& f) {
                std::lock_guard guard(reports.lock);
                reports.failures.push_back(f);
            },
            [this](const SessionID&, const LeaseFenceIdentity&, std::uint64_t generation, const std::string&) {
                std::lock_guard guard(drainLock);
                drains.push_back(generation);
            },
            {});
    }
    void activate(const SessionID& id = session()) {
        hotPath->activate(linkContext(PeerRole::host, id), link.hostSender(), link.motionSender(), fences.setter());
    }
    // Kept alive here: a pending completion may be called after the caller moved on.
    std::vector<std::shared_ptr<Outcome>> outcomes;
    const Outcome& apply(const Intent& intent) {
        outcomes.push_back(std::make_shared<Outcome>());
        hotPath->applyHostRouteIntent(intent, clock->now(), outcomes.back()->completion());
        return *outcomes.back();
    }
    // Routing under generation 2 for fence() through a confirmed first route.
    void routeConfirmed() {
        installNeutralBaseline();
        activate();
        Outcome outcome;
        hotPath->applyHostRouteIntent(Intent::installInitial(routePermit(2)), clock->now(), outcome.completion());
        fences.answerLast(true);
        ASSERT_EQ(outcome.ok, true);
    }
    // Routing as routeConfirmed, then back in quarantine under generation 3; the reliable path
    // closed as well when `pathClosed`.
    void returnToQuarantine(bool pathClosed) {
        routeConfirmed();
        ASSERT_EQ(apply(Intent::beginReturnQuarantine(quarantinePermit(3, fence()))).ok, true);
        if (pathClosed) hotPath->reliablePathClosed(session());
    }
    HostRouteState::Case state() const { return router->state().kind(); }
    std::size_t drainCount() {
        std::lock_guard guard(drainLock);
        return drains.size();
    }
};

struct RuntimeInputHotPathRouteIntentTest : ::testing::Test, IntentRig {};

TEST_F(RuntimeInputHotPathRouteIntentTest, TheFirstRouteWaitsForTheMotionLaneAndFollowsItsAnswer) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        IntentRig rig;
        rig.installNeutralBaseline();
        rig.activate();
        Outcome outcome;
        rig.hotPath->applyHostRouteIntent(Intent::installInitial(routePermit(2)), rig.clock->now(),
                                          outcome.completion());
        ASSERT_EQ(rig.fences.size(), 1u);
        EXPECT_EQ(rig.fences.fence(0), fence());
        EXPECT_EQ(outcome.calls, 0);
        EXPECT_EQ(rig.state(), HostRouteState::Case::consumeOnly);  // staged behind the permit

        rig.fences.answer(0, installed);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.ok, installed);
        const auto coalescer = Access::coalescer(*rig.hotPath);
        if (installed) {
            EXPECT_EQ(rig.state(), HostRouteState::Case::remote);
            ASSERT_TRUE(coalescer.has_value());
            EXPECT_EQ(coalescer->fence, fence());
            EXPECT_TRUE(rig.reports.kinds().empty());
        } else {
            EXPECT_EQ(rig.state(), HostRouteState::Case::consumeOnly);
            EXPECT_FALSE(coalescer.has_value());
            EXPECT_EQ(rig.reports.kinds(), std::vector<Failure::Case>{Failure::Case::motionSend});
        }
        rig.fences.answer(0, true);  // a second answer for the same token does nothing
        EXPECT_EQ(outcome.calls, 1);
    }
}

TEST_F(RuntimeInputHotPathRouteIntentTest, AnAnswerAfterReactivationIsIgnored) {
    installNeutralBaseline();
    activate();
    const auto& first = apply(Intent::installInitial(routePermit(2)));
    hotPath->deactivate(std::nullopt);
    EXPECT_EQ(first.calls, 1);  // dropped by the deactivation
    EXPECT_EQ(first.ok, false);
    activate();
    // The new activation returns from the staged permit and waits to settle.
    ASSERT_EQ(apply(Intent::beginReturnConsumeOnly(2, fence())).ok, true);
    const auto& settle = apply(Intent::settleHost(3, {2, fence(), Basis::failbackDeadline}));
    ASSERT_EQ(fences.size(), 4u);  // install, deactivation's clear, return's clear, settlement's clear

    fences.answer(0, true);  // the first activation's answer
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(settle.calls, 0);
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
    EXPECT_FALSE(Access::coalescer(*hotPath).has_value());
    fences.answer(3, true);
    EXPECT_EQ(settle.ok, true);
    EXPECT_EQ(state(), HostRouteState::Case::hostLocal);
}

TEST_F(RuntimeInputHotPathRouteIntentTest, APendingPublicationIsCompletedOnceWhenDroppedOrDisplaced) {
    installNeutralBaseline();
    activate();
    Outcome install;
    hotPath->applyHostRouteIntent(Intent::installInitial(routePermit(2)), clock->now(), install.completion());

    // Anything but a return is refused while it waits.
    const auto& renewal = apply(Intent::beginRenewalHold(holdPermit(3, fence(1, 2))));
    EXPECT_EQ(renewal.ok, false);
    EXPECT_EQ(install.calls, 0);

    // The staged permit's own generation and fence become the consume-only guard.
    const auto& ret = apply(Intent::beginReturnConsumeOnly(2, fence()));
    EXPECT_EQ(install.calls, 1);
    EXPECT_EQ(install.ok, false);
    EXPECT_EQ(ret.ok, true);
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
    EXPECT_EQ(fences.fence(fences.size() - 1), std::nullopt);  // the lane's fence is cleared
    fences.answer(0, true);  // the displaced install's answer changes nothing
    EXPECT_EQ(install.calls, 1);
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
}

// A first route asked for while the person holds a key on the host is not refused: the host's
// input stays local, the key's release goes there, and the event that finds the host at rest
// stages the route. A wait that outlives its permit, a return ordered meanwhile or the session's
// end each leave the route unstaged, and the key's release still goes to the host.
TEST(RuntimeInputHotPathFirstRouteWaitTest, AFirstRouteAskedForWithAKeyHeldWaitsForTheHostAtRest) {
    constexpr std::uint16_t bKey = 11;
    struct Case {
        const char* name;
        std::function<void(IntentRig&)> whileHeld;
        std::uint64_t releasedAtMs;
        bool staged;
        HostRouteState::Case after;
    };
    const Case cases[] = {
        {"the key comes up in time", [](IntentRig&) {}, 1010, true, HostRouteState::Case::remote},
        {"the permit runs out first", [](IntentRig& r) { r.clock->set(11'000 * ms); }, 11'000, false,
         HostRouteState::Case::consumeOnly},
        {"a return is ordered meanwhile",
         [](IntentRig& r) { ASSERT_EQ(r.apply(Intent::beginReturnConsumeOnly(2, fence())).ok, true); }, 1010, false,
         HostRouteState::Case::consumeOnly},
        {"the session ends", [](IntentRig& r) { r.hotPath->deactivate(std::nullopt); }, 1010, false,
         HostRouteState::Case::hostLocal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IntentRig rig;
        rig.installNeutralBaseline();
        rig.activate();
        ASSERT_TRUE(isCase<HostInputRouteDecision::PassLocal>(rig.send(keyDown(aKey))));
        const auto& install = rig.apply(Intent::installInitial(routePermit(2)));
        EXPECT_EQ(install.calls, 0) << "refused for a key held";
        EXPECT_EQ(rig.state(), HostRouteState::Case::hostLocal);
        EXPECT_EQ(rig.fences.size(), 0u);
        // Typed meanwhile: the host's, whole; the first key still holds the route back.
        EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(rig.send(keyDown(bKey))));
        EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(rig.send(keyUp(bKey))));
        EXPECT_EQ(rig.fences.size(), 0u);

        c.whileHeld(rig);
        EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(rig.send(keyUp(aKey), c.releasedAtMs)))
            << "the release did not follow its press to the host";
        bool laneAsked = false;
        for (std::size_t i = 0; i < rig.fences.size(); ++i) laneAsked = laneAsked || rig.fences.fence(i) == fence();
        EXPECT_EQ(laneAsked, c.staged);
        if (c.staged) {
            EXPECT_EQ(rig.state(), HostRouteState::Case::consumeOnly);
            EXPECT_EQ(install.calls, 0);
            rig.fences.answerLast(true);
            EXPECT_EQ(install.ok, true);
        } else {
            EXPECT_EQ(install.calls, 1);
            EXPECT_EQ(install.ok, false);
        }
        EXPECT_EQ(rig.state(), c.after);
        EXPECT_TRUE(rig.reports.kinds().empty());
    }
}

TEST_F(RuntimeInputHotPathRouteIntentTest, RefusalsReportWhyAndCompleteFalse) {
    struct Row {
        const char* name;
        std::function<void(IntentRig&)> arrange;
        Intent intent;
        std::optional<Failure::Case> reported;
    };
    const std::vector<Row> rows{
        {"no session", [](IntentRig&) {}, Intent::installInitial(routePermit(2)), Failure::Case::routeCoordinator},
        {"no session, no fence", [](IntentRig&) {}, Intent::beginReturnConsumeOnly(2, std::nullopt), std::nullopt},
        {"other session", [](IntentRig& r) { r.activate(session(2)); }, Intent::installInitial(routePermit(2)),
         Failure::Case::routeCoordinator},
        {"path closed", [](IntentRig& r) { r.activate(); r.hotPath->reliablePathClosed(session()); },
         Intent::installInitial(routePermit(2)), Failure::Case::reliablePathClosed},
        {"no fence setter",
         [](IntentRig& r) { r.hotPath->activate(linkContext(PeerRole::host), r.link.hostSender(), r.link.motionSender(), {}); },
         Intent::installInitial(routePermit(2)), Failure::Case::motionSend},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IntentRig rig;
        rig.installNeutralBaseline();
        row.arrange(rig);
        const auto before = rig.reports.kinds().size();
        const auto& outcome = rig.apply(row.intent);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.ok, false);
        const auto kinds = rig.reports.kinds();
        if (row.reported) {
            ASSERT_EQ(kinds.size(), before + 1);
            EXPECT_EQ(kinds.back(), *row.reported);
        } else {
            EXPECT_EQ(kinds.size(), before);
        }
    }
}

TEST_F(RuntimeInputHotPathRouteIntentTest, AClosedPathTurnsARouteIntoItsGuardAndLeavesTheHostAlone) {
    routeConfirmed();
    hotPath->reliablePathClosed(session());
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
    auto failures = reports.all();
    ASSERT_EQ(failures.size(), 1u);
    const auto& closed = std::get<Failure::ReliablePathClosed>(failures[0].value);
    ASSERT_TRUE(closed.projection && closed.projection->abort);
    EXPECT_EQ(closed.projection->abort->reason, HostRouterAbortReason::permitExpired);
    EXPECT_EQ(closed.projection->abort->fence, fence());

    IntentRig local;
    local.installNeutralBaseline();
    local.activate();
    local.hotPath->reliablePathClosed(session());
    EXPECT_EQ(local.state(), HostRouteState::Case::hostLocal);
    failures = local.reports.all();
    ASSERT_EQ(failures.size(), 1u);
    const auto& untouched = std::get<Failure::ReliablePathClosed>(failures[0].value);
    ASSERT_TRUE(untouched.projection.has_value());
    EXPECT_FALSE(untouched.projection->abort.has_value());
    EXPECT_FALSE(local.hotPath->reliablePathIsOpen(session(), "any"));
}

TEST_F(RuntimeInputHotPathRouteIntentTest, TheRenewalDrainIsReportedOnceAndNeverWithMotionPending) {
    routeConfirmed();
    send(moved());  // a snapshot in flight
    ASSERT_EQ(link.motionCount(), 1u);
    EXPECT_EQ(apply(Intent::beginRenewalHold(holdPermit(3, fence(1, 2)))).ok, true);
    EXPECT_EQ(drainCount(), 0u);

    // A commit with a snapshot in flight is refused without touching the router.
    const auto& refused = apply(Intent::commitRenewal(routePermit(4, fence(1, 2))));
    EXPECT_EQ(refused.ok, false);
    EXPECT_EQ(reports.kinds().back(), Failure::Case::motionSend);
    EXPECT_EQ(router->state().permit()->authorityState(), HostRouteAuthorityState::holdDuringRenewal);

    link.answerMotion(0, true);
    EXPECT_EQ(drainCount(), 1u);
    send(keyDown(aKey));  // held; its closing steps must not report again
    send(keyUp(aKey));
    EXPECT_EQ(drainCount(), 1u);
}

TEST_F(RuntimeInputHotPathRouteIntentTest, HeldKeysLeaveInHoldOrderWhenTheRenewalCommits) {
    routeConfirmed();
    ASSERT_EQ(apply(Intent::beginRenewalHold(holdPermit(3, fence(1, 2)))).ok, true);
    for (std::uint16_t i = 0; i < 10; ++i) {
        send(keyDown(static_cast<std::uint16_t>(i)));
        send(keyUp(static_cast<std::uint16_t>(i)));
    }
    EXPECT_TRUE(link.reliableItems().empty());
    ASSERT_EQ(drainCount(), 1u);

    Outcome commit;
    hotPath->applyHostRouteIntent(Intent::commitRenewal(routePermit(4, fence(1, 2))), clock->now(), commit.completion());
    EXPECT_EQ(fences.fence(fences.size() - 1), fence(1, 2));
    fences.answerLast(true);
    EXPECT_EQ(commit.ok, true);
    EXPECT_EQ(Access::coalescer(*hotPath)->fence, fence(1, 2));

    link.autoAnswer = true;
    for (std::size_t i = 0; i < link.reliableItems().size(); ++i) link.answerReliable(i, true);
    std::vector<std::pair<std::uint64_t, Kind>> expected;
    for (std::uint64_t i = 0; i < 20; ++i) expected.emplace_back(i + 1, i % 2 == 0 ? Kind::keyDown : Kind::keyUp);
    EXPECT_EQ(carried(link.reliableItems()), expected);
    for (const auto& item : link.reliableItems()) EXPECT_EQ(item.fence(), fence(1, 2));
    EXPECT_EQ(pending(), 0);
}

// The lane installs the renewal's fence only after the permit ran out: the router latches its
// lapse (which its evidence reports) and the hot path reports no fault of the route.
TEST_F(RuntimeInputHotPathRouteIntentTest, ARenewalWhosePermitRanOutBeforeTheLaneAnsweredIsNoFault) {
    routeConfirmed();
    ASSERT_EQ(apply(Intent::beginRenewalHold(holdPermit(3, fence(1, 2)))).ok, true);
    const std::size_t reportsBefore = reports.kinds().size();
    Outcome commit;
    hotPath->applyHostRouteIntent(Intent::commitRenewal(routePermit(4, fence(1, 2), 1500)), clock->now(),
                                  commit.completion());
    clock->set(1600 * ms);
    fences.answerLast(true);
    EXPECT_EQ(commit.ok, false);
    ASSERT_TRUE(router->safetyProjection().abort);
    EXPECT_EQ(router->safetyProjection().abort->reason, HostRouterAbortReason::permitExpired);
    const auto kinds = reports.kinds();
    EXPECT_EQ(std::count(kinds.begin() + static_cast<std::ptrdiff_t>(reportsBefore), kinds.end(),
                         Failure::Case::routeCoordinator),
              0);
}

// The permit ran out under the person's typing before the plane ordered a renewal hold or the
// return: the router keeps input home under its latched abort already (the key that met the
// lapse goes to the host whole), so the refused order is no fault.
TEST_F(RuntimeInputHotPathRouteIntentTest, AnOrderRefusedAfterThePermitRanOutIsNoFault) {
    routeConfirmed();
    EXPECT_EQ(send(keyDown(aKey), 20'000).kind(), HostInputRouteDecision::Case::passLocal);
    ASSERT_TRUE(router->safetyProjection().abort);
    const std::size_t reportsBefore = reports.kinds().size();
    for (const auto& intent : {Intent::beginRenewalHold(holdPermit(3, fence(1, 2))),
                               Intent::beginReturnQuarantine(quarantinePermit(3, fence())),
                               Intent::beginReturnConsumeOnly(3, fence())}) {
        EXPECT_EQ(apply(intent).ok, false);
    }
    EXPECT_EQ(reports.kinds().size(), reportsBefore);
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
}

// After a lost link the host must get its keyboard back even though no lane can clear the
// satellite's motion fence.
TEST_F(RuntimeInputHotPathRouteIntentTest, SettlementFinishesWhenTheLaneCannotClearOrThePathIsGone) {
    for (const bool pathClosed : {false, true}) {
        SCOPED_TRACE(pathClosed);
        IntentRig rig;
        rig.returnToQuarantine(pathClosed);
        const auto settersBefore = rig.fences.size();
        Outcome settle;
        rig.hotPath->applyHostRouteIntent(Intent::settleHost(4, {3, fence(), Basis::cleanRevocation}), rig.clock->now(),
                                          settle.completion());
        if (pathClosed) {
            EXPECT_EQ(rig.fences.size(), settersBefore);  // the link is not asked
        } else {
            ASSERT_EQ(rig.fences.size(), settersBefore + 1);
            rig.fences.answerLast(false);
            EXPECT_EQ(rig.reports.kinds().back(), Failure::Case::motionSend);
        }
        EXPECT_EQ(settle.ok, true);
        EXPECT_EQ(rig.state(), HostRouteState::Case::hostLocal);
        EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(rig.send(keyDown(aKey))));
    }
}

// The person presses a key on the host just as the return settles: the router refuses until
// it is released, which is no fault of the route; the next try settles.
TEST_F(RuntimeInputHotPathRouteIntentTest, ASettlementRefusedWhileAKeyIsHeldIsTriedAgainNotReported) {
    for (const bool pathClosed : {false, true}) {
        SCOPED_TRACE(pathClosed);
        IntentRig rig;
        rig.returnToQuarantine(pathClosed);
        rig.send(keyDown(aKey));
        const auto reportsBefore = rig.reports.kinds().size();
        const auto settle = [&](std::uint64_t generation) {
            Outcome outcome;
            const auto settersBefore = rig.fences.size();
            rig.hotPath->applyHostRouteIntent(Intent::settleHost(generation, {3, fence(), Basis::cleanRevocation}),
                                              rig.clock->now(), outcome.completion());
            if (rig.fences.size() > settersBefore) rig.fences.answerLast(true);
            return outcome.ok;
        };
        EXPECT_EQ(settle(4), false);
        EXPECT_EQ(rig.reports.kinds().size(), reportsBefore);
        rig.send(keyUp(aKey));
        EXPECT_EQ(settle(5), true);
        EXPECT_EQ(rig.state(), HostRouteState::Case::hostLocal);
    }
}

TEST_F(RuntimeInputHotPathRouteIntentTest, APanicSettlesLikeAnyReturnAndTheNextKeyPasses) {
    routeConfirmed();
    const auto trigger = hotPath->installPanicReturnGuard(clock->now());
    ASSERT_TRUE(trigger.has_value());
    EXPECT_EQ(trigger->fence, fence());
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
    EXPECT_FALSE(Access::coalescer(*hotPath).has_value());
    EXPECT_EQ(fences.fence(fences.size() - 1), std::nullopt);

    Outcome settle;
    hotPath->applyHostRouteIntent(
        Intent::settleHost(trigger->resourceGeneration + 1, {trigger->resourceGeneration, fence(), Basis::failbackDeadline}),
        clock->now(), settle.completion());
    fences.answerLast(true);
    EXPECT_EQ(settle.ok, true);
    EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(send(keyDown(aKey))));
}

// The panic shortcut pressed while routing: once the chord is released the return settles
// like any other, and the host's next key stays on the host.
TEST_F(RuntimeInputHotPathRouteIntentTest, PanicReleaseSettleAndTheNextKeyPasses) {
    routeConfirmed();
    constexpr std::uint64_t chord = InputFlags::control | InputFlags::alternate | InputFlags::command;
    const auto decision = send(keyDown(53, chord));
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(decision));
    const auto trigger = std::get<HostInputRouteDecision::Panic>(decision.value).trigger;
    EXPECT_EQ(reports.kinds().back(), Failure::Case::panic);
    send(keyUp(53, 0));
    ASSERT_TRUE(router->safetyProjection().quarantineNeutral);

    Outcome settle;
    hotPath->applyHostRouteIntent(
        Intent::settleHost(trigger.resourceGeneration + 1, {trigger.resourceGeneration, fence(), Basis::failbackDeadline}),
        clock->now(), settle.completion());
    fences.answerLast(true);
    EXPECT_EQ(settle.ok, true);
    EXPECT_TRUE(isCase<HostInputRouteDecision::PassLocal>(send(keyDown(aKey))));
}

// The chord pressed and released while the first route waits for the link: the person asked
// for input back, so the route never commits and the panic is reported.
TEST_F(RuntimeInputHotPathRouteIntentTest, APanicWhileTheFirstRouteIsStagedKeepsInputOnTheHost) {
    installNeutralBaseline();
    activate();
    const Outcome& install = apply(Intent::installInitial(routePermit(2)));
    ASSERT_EQ(state(), HostRouteState::Case::consumeOnly);
    constexpr std::uint64_t chord = InputFlags::control | InputFlags::alternate | InputFlags::command;
    const auto decision = send(keyDown(53, chord));
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(decision));
    EXPECT_EQ(std::get<HostInputRouteDecision::Panic>(decision.value).trigger.fence, fence());
    EXPECT_EQ(reports.kinds().back(), Failure::Case::panic);
    EXPECT_EQ(install.ok, false);
    // Pressed again, the guard is already in place.
    EXPECT_TRUE(isCase<HostInputRouteDecision::ConsumeDrop>(send(keyDown(53, chord))));
    send(keyUp(53, 0));

    fences.answer(0, true);
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
    EXPECT_FALSE(Access::coalescer(*hotPath).has_value());
}

// A guard latched under one session is re-applied to the next: it keeps the first session's
// fence and settles only with a proof naming it.
TEST_F(RuntimeInputHotPathRouteIntentTest, AnInheritedGuardSettlesOnlyWithAProofNamingItsFence) {
    routeConfirmed();
    const auto first = hotPath->installPanicReturnGuard(clock->now());
    ASSERT_TRUE(first.has_value());
    activate(session(2));
    const auto again = hotPath->installPanicReturnGuard(clock->now());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->fence, fence());
    const auto generation = again->resourceGeneration;

    const auto settleWith = [&](const HostReturnSettlementProof& proof) {
        Outcome settle;
        hotPath->applyHostRouteIntent(Intent::settleHost(generation + 1, proof), clock->now(), settle.completion());
        if (settle.calls == 0) fences.answerLast(true);
        return settle.ok;
    };
    EXPECT_EQ(settleWith({generation, std::nullopt, Basis::noRemoteAuthority}), false);
    EXPECT_EQ(settleWith({generation, fence(), Basis::noRemoteAuthority}), false);
    EXPECT_EQ(state(), HostRouteState::Case::consumeOnly);
    EXPECT_EQ(settleWith({generation, fence(), Basis::failbackDeadline}), true);
    EXPECT_EQ(state(), HostRouteState::Case::hostLocal);
}

TEST_F(RuntimeInputHotPathRouteIntentTest, PanicGuardNeedsAnOpenHostSession) {
    installNeutralBaseline();
    EXPECT_EQ(hotPath->installPanicReturnGuard(clock->now()).error(),
              HostInputRouterFailure(HostInputRouterError::invalidHoldTransition));
    activate();
    hotPath->reliablePathClosed(session());
    EXPECT_FALSE(hotPath->installPanicReturnGuard(clock->now()).has_value());
    EXPECT_EQ(state(), HostRouteState::Case::hostLocal);
}

// A session begun with Shift held: once Shift is released the ledger holds nothing, and the
// hot path asks the tap for the clean baseline that makes it neutral again.
TEST(RuntimeInputHotPathCleanBaselineTest, ASessionBegunWithShiftHeldBecomesNeutralAfterRelease) {
    auto backend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
    auto reader = std::make_shared<runtime_test::SettableHIDStateReader>();
    reader->set({56}, {}, InputFlags::shift);
    IntentRig rig{backend, reader};
    rig.activate();
    const auto generation = backend->starts().at(0);
    backend->complete(generation, true);
    rig.hotPath->waitForWorkerForTesting();
    ASSERT_FALSE(rig.router->safetyProjection().ledgerNeutral);

    reader->set({}, {}, 0);
    CapturedEventRecord release{};
    release.type = captured_event_type::flagsChanged;
    release.keyCode = 56;
    release.keyIsDown = false;
    release.sourceStateID = 1;
    backend->deliver(generation, release);
    rig.hotPath->waitForWorkerForTesting();
    EXPECT_TRUE(rig.router->safetyProjection().ledgerNeutral);
}

// The tap takes the person's devices when a first route is staged, and the link is asked for
// the route only once they are held; a refused hold fails the route. Once the return has
// settled the tap lets go: the host's own input no longer passes through it.
TEST(RuntimeInputHotPathDeviceHoldTest, AFirstRouteHoldsTheDevicesFirstAndASettledReturnLetsGo) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        auto backend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
        IntentRig rig{backend, std::make_shared<runtime_test::SettableHIDStateReader>()};
        rig.activate();
        backend->complete(backend->starts().at(0), true);
        rig.hotPath->waitForWorkerForTesting();
        ASSERT_TRUE(rig.router->safetyProjection().ledgerNeutral);
        EXPECT_FALSE(backend->holding());

        backend->deferHolds(true);
        const auto& install = rig.apply(Intent::installInitial(routePermit(2)));
        EXPECT_EQ(rig.fences.size(), 0u);  // not before the devices are held
        ASSERT_EQ(backend->holdsWaiting(), 1u);
        backend->deferHolds(false);
        backend->answerHolds(granted);
        EXPECT_EQ(backend->holding(), granted);
        if (!granted) {
            EXPECT_EQ(rig.fences.size(), 0u);
            EXPECT_EQ(install.ok, false);
            EXPECT_EQ(rig.reports.kinds(), std::vector<Failure::Case>{Failure::Case::routeCoordinator});
            continue;
        }
        ASSERT_EQ(rig.fences.size(), 1u);
        rig.fences.answerLast(true);
        EXPECT_EQ(install.ok, true);
        EXPECT_EQ(rig.state(), HostRouteState::Case::remote);

        ASSERT_EQ(rig.apply(Intent::beginReturnQuarantine(quarantinePermit(3, fence()))).ok, true);
        EXPECT_TRUE(backend->holding());  // quarantined input is still swallowed
        const auto& settle = rig.apply(Intent::settleHost(4, {3, fence(), Basis::cleanRevocation}));
        rig.fences.answerLast(true);
        EXPECT_EQ(settle.ok, true);
        EXPECT_EQ(rig.state(), HostRouteState::Case::hostLocal);
        EXPECT_FALSE(backend->holding());
    }
}

}  // namespace
}  // namespace veltrin
