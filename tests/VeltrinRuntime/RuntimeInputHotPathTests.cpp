#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tests/VeltrinRuntime/RuntimeInputHotPathHarness.hpp"
#include "tests/VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"

namespace veltrin {
namespace {

using namespace hot_path_test;
using Access = RuntimeInputHotPathTestAccess;
using Kind = InputEvent::Case;
using namespace std::chrono_literals;

struct RuntimeInputHotPathTest : ::testing::Test, HostRig {};

TEST_F(RuntimeInputHotPathTest, AKeyTravelsAsAOneEventBatchAndStaysPendingUntilTheLinkAnswers) {
    routing();
    ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(send(keyDown(aKey))));
    const auto items = link.reliableItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(carried(items), (std::vector<std::pair<std::uint64_t, Kind>>{{1, Kind::keyDown}}));
    EXPECT_EQ(items[0].fence(), fence());
    EXPECT_EQ(pending(), 1);
    link.answerReliable(0, true);
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(reports.kinds().empty());
}

// The projection handler posts to the host's main thread. Keys typed, whether their delivery is
// answered at once or later, change only what the host holds and queues: nothing is handed on.
// While held input is watched, a press and a release are handed on once each and an answer
// that empties the queue once more; starting to watch hands on the router as it is now, even
// when it looks as it did at the last one handed on. The last one handed on is always the
// router's own.
TEST_F(RuntimeInputHotPathTest, KeysWakeNoOneUnlessHeldInputIsWatched) {
    routing();
    const auto lastIsTheRouters = [&] {
        std::lock_guard guard(reports.lock);
        return !reports.projections.empty() && reports.projections.back() == router->safetyProjection();
    };
    link.autoAnswer = true;
    // The first key hands on the route installed behind the hot path's back.
    send(keyDown(aKey));
    send(keyUp(aKey));
    const std::size_t settled = reports.projectionCount();
    for (int i = 0; i < 3; ++i) {
        send(keyDown(aKey));
        send(keyUp(aKey));
    }
    link.autoAnswer.reset();
    send(keyDown(aKey));
    link.answerReliable(link.reliableItems().size() - 1, true);
    EXPECT_EQ(reports.projectionCount(), settled) << "keys typed woke the main thread";

    hotPath->watchHeldInput(true);
    EXPECT_EQ(reports.projectionCount(), settled + 1);
    EXPECT_TRUE(lastIsTheRouters()) << "the key still held was not handed on";
    hotPath->watchHeldInput(true);
    EXPECT_EQ(reports.projectionCount(), settled + 1) << "watching again is no change";
    send(keyUp(aKey));
    EXPECT_EQ(reports.projectionCount(), settled + 2);
    link.answerReliable(link.reliableItems().size() - 1, true);
    EXPECT_EQ(reports.projectionCount(), settled + 3);
    EXPECT_TRUE(lastIsTheRouters());

    // The main thread may have read the router itself while the key was down: a key typed just
    // before watching starts leaves the router as last handed on, and is handed on all the same.
    hotPath->watchHeldInput(false);
    link.autoAnswer = true;
    send(keyDown(aKey));
    send(keyUp(aKey));
    hotPath->watchHeldInput(true);
    EXPECT_EQ(reports.projectionCount(), settled + 4) << "the router as it is was not handed on";
    EXPECT_TRUE(lastIsTheRouters());
}

TEST_F(RuntimeInputHotPathTest, AButtonLeavesOnlyAfterItsPointerBarrierWasAccepted) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        HostRig rig;
        rig.routing();
        rig.send(moved());
        rig.send(buttonDown(1));
        ASSERT_EQ(carried(rig.link.reliableItems()), (std::vector<std::pair<std::uint64_t, Kind>>{{1, Kind::pointerBarrier}}));
        const auto barrier = std::get<PointerBarrierControl>(rig.link.reliableItems()[0].value);
        EXPECT_EQ(barrier.event().event, InputEvent::pointerBarrier(barrier.operation.closure().finalPointerTotal()));
        EXPECT_EQ(rig.pending(), 1);

        rig.link.answerReliable(0, accepted);
        if (accepted) {
            EXPECT_EQ(carried(rig.link.reliableItems()),
                      (std::vector<std::pair<std::uint64_t, Kind>>{{1, Kind::pointerBarrier}, {2, Kind::mouseButtonDown}}));
            EXPECT_EQ(rig.pending(), 1);
            rig.link.answerReliable(1, true);
            EXPECT_TRUE(rig.reports.kinds().empty());
        } else {
            EXPECT_EQ(rig.link.reliableItems().size(), 1u);
            EXPECT_EQ(rig.reports.kinds(), std::vector<Failure::Case>{Failure::Case::reliableSend});
        }
        EXPECT_EQ(rig.pending(), 0);
    }
}

// A key after motion closes the anchor first: its pointer barrier carries the anchor's final
// total, the motion not yet sent included, and the key leaves once the barrier was accepted.
// The snapshot still in flight when the key came is covered by the barrier: its answer sends
// nothing more of the old anchor. A key with no motion before it goes alone.
TEST_F(RuntimeInputHotPathTest, AKeyAfterMotionLeavesBehindABarrierCarryingTheUnsentTotal) {
    routing();
    send(moved());
    send(moved());  // waits behind the snapshot in flight
    ASSERT_EQ(link.motionCount(), 1u);
    ASSERT_EQ(link.motion(0).pointerTotal().delta.dx(), 3);
    send(keyDown(aKey));
    ASSERT_EQ(carried(link.reliableItems()), (std::vector<std::pair<std::uint64_t, Kind>>{{1, Kind::pointerBarrier}}));
    const auto barrier = std::get<PointerBarrierControl>(link.reliableItems()[0].value);
    const auto& closure = barrier.operation.closure();
    EXPECT_EQ(closure.finalPointerTotal().delta.dx(), 6);
    EXPECT_EQ(closure.finalPointerTotal().delta.dy(), 8);
    EXPECT_EQ(closure.inputStateVersion(), link.motion(0).inputStateVersion());
    EXPECT_GT(closure.watermark(), MotionWatermark(link.motion(0).sequence()));
    EXPECT_EQ(barrier.event().event, InputEvent::pointerBarrier(closure.finalPointerTotal()));

    link.answerReliable(0, true);
    ASSERT_EQ(carried(link.reliableItems()),
              (std::vector<std::pair<std::uint64_t, Kind>>{{1, Kind::pointerBarrier}, {2, Kind::keyDown}}));
    const auto key = std::get<ReliableEventBatch>(link.reliableItems()[1].value).events()[0];
    const auto status = Access::coalescer(*hotPath);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->inputStateVersion, key.inputStateVersion);
    EXPECT_FALSE(status->anchorIsClosed);
    link.answerMotion(0, true);
    EXPECT_EQ(link.motionCount(), 1u) << "motion of the closed anchor was sent again";

    link.answerReliable(1, true);
    send(keyUp(aKey));
    EXPECT_EQ(carried(link.reliableItems()).back(), (std::pair<std::uint64_t, Kind>{3, Kind::keyUp}));
    EXPECT_EQ(link.reliableItems().size(), 3u);
    EXPECT_EQ(pending(), 1);
    EXPECT_TRUE(reports.kinds().empty());
}

// Every way an item fails ends with the item finished in the router and one report.
TEST_F(RuntimeInputHotPathTest, EveryFailedItemIsFinishedWithItsReport) {
    struct Row {
        const char* name;
        std::function<void(HostRig&)> arrange;
        InputEvent event;
        Failure::Case expected;
    };
    const std::vector<Row> rows{
        {"no session", [](HostRig& r) { r.hotPath->deactivate(std::nullopt); }, keyDown(aKey), Failure::Case::reliableSend},
        {"path closed", [](HostRig& r) { Access::closeReliablePath(*r.hotPath); }, keyDown(aKey),
         Failure::Case::reliableSend},
        {"other session", [](HostRig& r) { r.activateHost(session(9)); }, keyDown(aKey), Failure::Case::reliableSend},
        {"no host sender",
         [](HostRig& r) {
             r.hotPath->activate(linkContext(PeerRole::host), {}, r.link.motionSender(), r.link.fenceSetter());
             Access::installRoute(*r.hotPath, routePermit(3));
         },
         keyDown(aKey), Failure::Case::unsupportedReliableOperation},
        {"no coalescer", [](HostRig& r) { Access::dropCoalescer(*r.hotPath); }, keyDown(aKey),
         Failure::Case::unsupportedReliableOperation},
        {"button without coalescer", [](HostRig& r) { Access::dropCoalescer(*r.hotPath); }, buttonDown(1),
         Failure::Case::unsupportedReliableOperation},
        {"refused key", [](HostRig& r) { r.link.autoAnswer = false; }, keyDown(aKey), Failure::Case::reliableSend},
        {"version not above the coalescer's", [](HostRig& r) { Access::installCoalescer(*r.hotPath, fence(), 50); },
         keyDown(aKey), Failure::Case::unsupportedReliableOperation},
        {"motion of another fence", [](HostRig& r) { Access::installCoalescer(*r.hotPath, fence(1, 5)); }, moved(),
         Failure::Case::motionSend},
        {"motion without coalescer", [](HostRig& r) { Access::dropCoalescer(*r.hotPath); }, moved(),
         Failure::Case::motionSend},
        {"motion without sender",
         [](HostRig& r) {
             r.hotPath->activate(linkContext(PeerRole::host), r.link.hostSender(), {}, r.link.fenceSetter());
             Access::installRoute(*r.hotPath, routePermit(3));
         },
         moved(), Failure::Case::motionSend},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostRig rig;
        rig.routing();
        row.arrange(rig);
        ASSERT_TRUE(isCase<HostInputRouteDecision::ConsumeEnqueue>(rig.send(row.event)));
        EXPECT_EQ(rig.pending(), 0);
        ASSERT_EQ(rig.reports.kinds(), std::vector<Failure::Case>{row.expected});
        EXPECT_EQ(rig.reports.all()[0].sessionID(), session());
    }
}

TEST_F(RuntimeInputHotPathTest, MotionIsFinishedWhenCoalescedWithOneSnapshotInFlight) {
    routing();
    send(moved());
    EXPECT_EQ(pending(), 0);
    ASSERT_EQ(link.motionCount(), 1u);
    send(moved());
    send(moved());
    EXPECT_EQ(link.motionCount(), 1u);  // the next waits for the first's answer
    link.answerMotion(0, true);
    ASSERT_EQ(link.motionCount(), 2u);
    EXPECT_EQ(link.motion(1).pointerTotal().delta.dx(), 9);
    EXPECT_TRUE(reports.kinds().empty());

    link.answerMotion(1, false);
    EXPECT_EQ(reports.kinds(), std::vector<Failure::Case>{Failure::Case::motionSend});
    // A late answer for a snapshot of an epoch that is gone changes nothing.
    send(moved());
    hotPath->activate(linkContext(PeerRole::host), link.hostSender(), link.motionSender(), link.fenceSetter());
    link.answerMotion(2, false);
    EXPECT_EQ(reports.kinds().size(), 1u);
}

TEST_F(RuntimeInputHotPathTest, ReliableItemsLeaveInSequenceOrderAtMostFourAtATime) {
    routing();
    for (int i = 0; i < 15; ++i) send(i % 2 ? keyUp(aKey) : keyDown(aKey));
    send(moved());
    send(buttonDown(1));
    send(keyDown(aKey + 1));
    EXPECT_EQ(link.reliableItems().size(), 4u);
    for (std::size_t answered = 0; answered < link.reliableItems().size(); ++answered) {
        link.answerReliable(answered, true);
        EXPECT_LE(link.reliableItems().size() - (answered + 1), ReliableInputOutbox::maximumInFlight);
    }
    const auto sent = carried(link.reliableItems());
    ASSERT_EQ(sent.size(), 18u);
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].first, i + 1);
    EXPECT_EQ(sent[15].second, Kind::pointerBarrier);
    EXPECT_EQ(sent[16].second, Kind::mouseButtonDown);
    EXPECT_EQ(pending(), 0);
    EXPECT_TRUE(reports.kinds().empty());
}

TEST_F(RuntimeInputHotPathTest, EndingTheSessionFinishesWhatIsQueued) {
    routing();
    for (int i = 0; i < 6; ++i) send(i % 2 ? keyUp(aKey) : keyDown(aKey));
    ASSERT_EQ(link.reliableItems().size(), 4u);
    hotPath->deactivate(session());
    EXPECT_EQ(reports.kinds(), std::vector<Failure::Case>(2, Failure::Case::reliableSend));
    EXPECT_EQ(pending(), 4);
    for (std::size_t i = 0; i < 4; ++i) link.answerReliable(i, true);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(link.reliableItems().size(), 4u);
    EXPECT_EQ(reports.kinds().size(), 2u);
    EXPECT_EQ(link.fences(), std::vector<std::optional<LeaseFenceIdentity>>{std::nullopt});
}

TEST_F(RuntimeInputHotPathTest, APanicDropsThePublicationAndTheMotionLaneBeforeItIsReported) {
    routing();
    Access::setPendingPublication(*hotPath, HostInputRouteIntent::commitRenewal(routePermit(3)),
                                  [this](const HostInputRouteIntent&, bool ok) {
                                      reports.note(ok ? "publication true" : "publication false");
                                  });
    const auto decision = send(keyDown(escapeKey, panicFlags));
    ASSERT_TRUE(isCase<HostInputRouteDecision::Panic>(decision));
    EXPECT_EQ(reports.sequence(), (std::vector<std::string>{"publication false", "panic"}));
    const auto panic = std::get<Failure::Panic>(reports.all()[0].value);
    EXPECT_EQ(panic.sessionID, session());
    EXPECT_EQ(panic.trigger.fence, fence());
    EXPECT_FALSE(Access::coalescer(*hotPath).has_value());
    EXPECT_EQ(link.fences(), std::vector<std::optional<LeaseFenceIdentity>>{std::nullopt});
    EXPECT_EQ(router->state().kind(), HostRouteState::Case::consumeOnly);
}

TEST_F(RuntimeInputHotPathTest, AnExhaustedCallbackIdentifierIsSwallowedAndItsAbortBecomesTheGuard) {
    routing();
    HostInputRouterTestAccess::setCounters(*router, std::numeric_limits<std::uint64_t>::max(), {}, {}, {}, {});
    EXPECT_EQ(dropReason(send(keyDown(aKey))), HostInputDropReason::identifierOverflow);
    EXPECT_EQ(reports.kinds(), std::vector<Failure::Case>{Failure::Case::routeCoordinator});
    const auto projection = router->safetyProjection();
    ASSERT_TRUE(projection.abort.has_value());
    EXPECT_EQ(projection.abort->reason, HostRouterAbortReason::identifierOverflow);
    EXPECT_EQ(router->state().kind(), HostRouteState::Case::consumeOnly);
    EXPECT_GT(reports.projectionCount(), 0u);
}

TEST_F(RuntimeInputHotPathTest, ATapEmergencyIsReportedOnlyForAHostSession) {
    Access::emergency(*hotPath, EventTapEmergencyReason::disabledByTimeout);
    hotPath->activate(linkContext(PeerRole::satellite), {}, {}, link.fenceSetter());
    Access::emergency(*hotPath, EventTapEmergencyReason::disabledByTimeout);
    EXPECT_TRUE(reports.kinds().empty());

    activateHost();
    bool completed = true;
    Access::setPendingPublication(*hotPath, HostInputRouteIntent::installInitial(routePermit(2)),
                                  [&](const HostInputRouteIntent&, bool ok) { completed = ok; });
    Access::emergency(*hotPath, EventTapEmergencyReason::malformedCapturedEvent);
    EXPECT_FALSE(completed);
    ASSERT_EQ(reports.kinds(), std::vector<Failure::Case>{Failure::Case::eventTap});
    EXPECT_EQ(std::get<Failure::EventTap>(reports.all()[0].value).reason,
              EventTapEmergencyReason::malformedCapturedEvent);
}

// A link send that never returns stalls the tap's callback until the dead-man gives up on it:
// the item it holds must not keep the host's return from settling once the person has let go.
TEST_F(RuntimeInputHotPathTest, AnItemStuckInACallbackTheDeadManGaveUpOnDoesNotHoldTheReturnBack) {
    installNeutralBaseline();
    std::atomic<bool> inSend{false};
    std::atomic<bool> letGo{false};
    hotPath->activate(
        linkContext(PeerRole::host),
        [&](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) {
            inSend.store(true);
            while (!letGo.load()) std::this_thread::sleep_for(1ms);
            done(true);
        },
        link.motionSender(), link.fenceSetter());
    ASSERT_TRUE(Access::installRoute(*hotPath, routePermit(2)));
    std::thread callback([&] { send(keyDown(11)); });
    const auto unstall = [&] {
        letGo.store(true);
        callback.join();
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!inSend.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inSend.load()) << (unstall(), "");

    Access::emergency(*hotPath, EventTapEmergencyReason::disabledByTimeout);
    bool returned = false;
    hotPath->applyHostRouteIntent(HostInputRouteIntent::beginReturnQuarantine(quarantinePermit(3, fence())),
                                  clock->now(), [&](const HostInputRouteIntent&, bool ok) { returned = ok; });
    // The fresh run's baseline: the person has let go of everything.
    installNeutralBaseline(2);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(router->safetyProjection().quarantineNeutral);
    bool settled = false;
    hotPath->applyHostRouteIntent(
        HostInputRouteIntent::settleHost(4, {3, fence(), HostReturnSettlementBasis::failbackDeadline}), clock->now(),
        [&](const HostInputRouteIntent&, bool ok) { settled = ok; });
    EXPECT_TRUE(settled);
    EXPECT_EQ(router->state().kind(), HostRouteState::Case::hostLocal);
    unstall();
}

// After the dead-man gave up on a send that never returns, the next lease (in the same link
// session or a new one) must still reach the link and its return must still settle.
TEST(RuntimeInputHotPathStuckSend, TheNextLeaseIsSentAndItsReturnSettles) {
    struct Row {
        const char* name;
        SessionID next;
    };
    for (const auto& row : {Row{"same session", session()}, Row{"new session", session(2)}}) {
        SCOPED_TRACE(row.name);
        HostRig rig;
        rig.installNeutralBaseline();
        std::atomic<int> calls{0};
        std::atomic<bool> letGo{false};
        const auto stuckFirst = [&](const ReliableInputControl& item, RuntimeInputHotPath::SendCompletion done) {
            if (calls.fetch_add(1) == 0) {
                while (!letGo.load()) std::this_thread::sleep_for(1ms);
                done(true);
                return;
            }
            rig.link.hostSender()(item, std::move(done));
        };
        rig.link.autoAnswer = true;
        rig.hotPath->activate(linkContext(PeerRole::host), stuckFirst, rig.link.motionSender(), rig.link.fenceSetter());
        ASSERT_TRUE(Access::installRoute(*rig.hotPath, routePermit(2)));
        std::thread callback([&] { rig.send(keyDown(11)); });
        const auto unstall = [&] {
            letGo.store(true);
            callback.join();
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(calls.load(), 1) << (unstall(), "");

        Access::emergency(*rig.hotPath, EventTapEmergencyReason::disabledByTimeout);
        const auto returnAndSettle = [&](std::uint64_t generation, const LeaseFenceIdentity& leaseFence) {
            bool returned = false;
            bool settled = false;
            rig.hotPath->applyHostRouteIntent(
                HostInputRouteIntent::beginReturnQuarantine(quarantinePermit(generation, leaseFence)), rig.clock->now(),
                [&](const HostInputRouteIntent&, bool ok) { returned = ok; });
            rig.hotPath->applyHostRouteIntent(
                HostInputRouteIntent::settleHost(
                    generation + 1, {generation, leaseFence, HostReturnSettlementBasis::failbackDeadline}),
                rig.clock->now(), [&](const HostInputRouteIntent&, bool ok) { settled = ok; });
            EXPECT_TRUE(returned);
            EXPECT_TRUE(settled);
            EXPECT_EQ(rig.router->state().kind(), HostRouteState::Case::hostLocal);
        };
        rig.installNeutralBaseline(2);  // the fresh run's: the person has let go of everything
        returnAndSettle(3, fence());

        const auto nextFence = fence(2, 1, row.next == session() ? 1 : 2);
        if (row.next != session()) {
            rig.hotPath->activate(linkContext(PeerRole::host, row.next), stuckFirst, rig.link.motionSender(),
                                  rig.link.fenceSetter());
        }
        ASSERT_TRUE(Access::installRoute(*rig.hotPath, routePermit(5, nextFence))) << (unstall(), "");
        rig.send(keyDown(12));
        rig.send(keyUp(12));
        EXPECT_EQ(calls.load(), 3);
        EXPECT_EQ(carried(rig.link.reliableItems()),
                  (std::vector<std::pair<std::uint64_t, Kind>>{{1, Kind::keyDown}, {2, Kind::keyUp}}));
        EXPECT_EQ(rig.pending(), 0);
        returnAndSettle(6, nextFence);

        // The stuck send's late answer hands nothing more to the link from its thread.
        unstall();
        rig.hotPath->waitForWorkerForTesting();
        EXPECT_EQ(calls.load(), 3);
    }
}

// The send the dead-man gave up on answers long after, refused: its route was finished then, so
// the answer is dropped instead of closing the lease that holds the link now.
TEST(RuntimeInputHotPathStuckSend, ItsLateAnswerIsNotChargedToTheCurrentLease) {
    HostRig rig;
    rig.installNeutralBaseline();
    std::atomic<int> calls{0};
    std::atomic<bool> letGo{false};
    const auto stuckFirst = [&](const ReliableInputControl& item, RuntimeInputHotPath::SendCompletion done) {
        if (calls.fetch_add(1) == 0) {
            while (!letGo.load()) std::this_thread::sleep_for(1ms);
            done(false);
            return;
        }
        rig.link.hostSender()(item, std::move(done));
    };
    rig.link.autoAnswer = true;
    rig.hotPath->activate(linkContext(PeerRole::host), stuckFirst, rig.link.motionSender(), rig.link.fenceSetter());
    ASSERT_TRUE(Access::installRoute(*rig.hotPath, routePermit(2)));
    std::thread callback([&] { rig.send(keyDown(11)); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const auto unstall = [&] {
        letGo.store(true);
        callback.join();
    };
    ASSERT_EQ(calls.load(), 1) << (unstall(), "");
    Access::emergency(*rig.hotPath, EventTapEmergencyReason::disabledByTimeout);
    const auto reportsBefore = rig.reports.kinds();

    unstall();
    rig.hotPath->waitForWorkerForTesting();
    EXPECT_EQ(rig.reports.kinds(), reportsBefore);
}

struct RuntimeInputHotPathTapTest : ::testing::Test {
    std::shared_ptr<runtime_test::InMemoryEventTapBackend> backend =
        std::make_shared<runtime_test::InMemoryEventTapBackend>();
    std::shared_ptr<runtime_test::SettableHIDStateReader> reader = std::make_shared<runtime_test::SettableHIDStateReader>();
    HostRig rig{backend, reader};
};

TEST_F(RuntimeInputHotPathTapTest, ActivationStartsAndStopsTheTapOnlyWhenTheHostSessionChanges) {
    rig.activateHost();
    EXPECT_EQ(backend->starts().size(), 1u);
    const auto first = backend->starts()[0];
    backend->complete(first, true);
    EXPECT_TRUE(rig.hotPath->hostTapIsRunning(session()));
    EXPECT_FALSE(rig.hotPath->hostTapIsRunning(session(2)));

    rig.activateHost();  // the same host session: the tap is left alone
    EXPECT_EQ(backend->starts().size(), 1u);
    EXPECT_TRUE(backend->stops().empty());

    rig.activateHost(session(2));  // another host session: a fresh tap
    EXPECT_EQ(backend->starts().size(), 2u);
    EXPECT_EQ(backend->stops().size(), 1u);

    rig.hotPath->deactivate(session(3));  // another session: nothing changes
    EXPECT_EQ(backend->stops().size(), 1u);

    bool completed = true;
    Access::setPendingPublication(*rig.hotPath, HostInputRouteIntent::installInitial(routePermit(2)),
                                  [&](const HostInputRouteIntent&, bool ok) { completed = ok; });
    rig.hotPath->activate(linkContext(PeerRole::satellite), {}, {}, rig.link.fenceSetter());
    EXPECT_FALSE(completed);
    EXPECT_EQ(backend->stops().size(), 2u);
    EXPECT_FALSE(rig.hotPath->eventTapSource()->isRunning());
    EXPECT_FALSE(rig.hotPath->hostTapIsRunning(session()));
}

// A restart after an emergency that cannot grab (another client's grab, no display) is
// reported and made again, later each time, until a run comes up.
TEST_F(RuntimeInputHotPathTapTest, ARefusedRestartIsReportedAndMadeAgainUntilItRuns) {
    rig.installNeutralBaseline();
    rig.activateHost();
    backend->complete(backend->starts().at(0), true);
    ASSERT_TRUE(rig.hotPath->hostTapIsRunning(session()));
    Access::emergency(*rig.hotPath, EventTapEmergencyReason::disabledByTimeout);
    const auto startsReach = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (backend->starts().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return backend->starts().size() >= count;
    };
    for (std::size_t refused = 0; refused < 2; ++refused) {
        ASSERT_TRUE(startsReach(2 + refused));
        backend->complete(backend->starts().back(), false);
    }
    ASSERT_TRUE(startsReach(4));
    backend->complete(backend->starts().back(), true);
    EXPECT_TRUE(rig.hotPath->hostTapIsRunning(session()));
    const auto kinds = rig.reports.kinds();
    ASSERT_EQ(kinds.size(), 3u);
    for (std::size_t i = 1; i < kinds.size(); ++i) {
        EXPECT_EQ(std::get<Failure::EventTap>(rig.reports.all()[i].value).reason,
                  EventTapEmergencyReason::restartRefused);
    }
    // Running: no further start is made.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(backend->starts().size(), 4u);
}

// A capture probe holds the hot-path mutex while it starts its tap (taking the tap source's
// lock); the start of an active-control tap installs its baseline under the tap source's
// lock. That install must never wait for the hot-path mutex.
TEST_F(RuntimeInputHotPathTapTest, InstallingTheBaselineNeverWaitsForTheHotPathMutex) {
    rig.activateHost();
    const auto generation = backend->starts().at(0);
    std::size_t before = 0;
    auto started = [&] {
        auto held = Access::hold(*rig.hotPath);
        before = rig.reports.projectionCount();  // the worker's publication waits for the mutex
        auto completion = std::async(std::launch::async, [&] { backend->complete(generation, true); });
        return completion.wait_for(30s) == std::future_status::ready;
    }();
    ASSERT_TRUE(started);
    EXPECT_TRUE(rig.hotPath->eventTapSource()->isRunning());
    rig.hotPath->waitForWorkerForTesting();
    EXPECT_GT(rig.reports.projectionCount(), before);
    EXPECT_TRUE(rig.router->safetyProjection().ledgerNeutral);
}

TEST_F(RuntimeInputHotPathTapTest, ReleasedHotPathSwallowsEventsAndRefusesBaselines) {
    rig.activateHost();
    const auto generation = backend->starts().at(0);
    backend->complete(generation, true);
    const auto tap = rig.hotPath->eventTapSource();
    std::weak_ptr<RuntimeInputHotPath> weak = rig.hotPath;
    rig.hotPath.reset();
    // The install's projection publication may still hold it for a moment on the worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(weak.expired());
    // The released tap source still decides; without its owner nothing passes.
    CapturedEventRecord record{};
    record.type = 10;  // a key down from the keyboard
    record.sourceStateID = 1;
    EXPECT_FALSE(tap->deliverForTesting(10, record));
    EXPECT_FALSE(tap->refreshPhysicalBaseline());
}

CapturedEventRecord hardwareRecord(std::uint32_t type) {
    CapturedEventRecord record{};
    record.type = type;
    record.sourceStateID = 1;
    return record;
}

// A pointer move no pointer delta can carry: the tap cannot decode it.
CapturedEventRecord undecodableMove() {
    CapturedEventRecord record = hardwareRecord(captured_event_type::mouseMoved);
    record.deltaX = 200000;
    return record;
}

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One undecodable event sets its run's guard: the run no longer counts as running, it is
// stopped so its grabs go, and a fresh run starts once the router is at rest; host keys pass.
TEST_F(RuntimeInputHotPathTapTest, AnUndecodableEventEndsItsRunAndAFreshOneTakesOverOnceSettled) {
    for (const bool routing : {false, true}) {
        SCOPED_TRACE(routing);
        auto backend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
        HostRig host{backend, std::make_shared<runtime_test::SettableHIDStateReader>()};
        host.activateHost();
        const auto first = backend->starts().at(0);
        backend->complete(first, true);
        host.hotPath->waitForWorkerForTesting();
        if (routing) {
            ASSERT_TRUE(Access::installRoute(*host.hotPath, routePermit(2)));
        }
        ASSERT_TRUE(host.hotPath->hostTapIsRunning(session()));

        EXPECT_FALSE(backend->deliver(first, undecodableMove()));
        EXPECT_FALSE(host.hotPath->hostTapIsRunning(session()));
        EXPECT_EQ(host.reports.kinds(), std::vector<Failure::Case>{Failure::Case::eventTap});
        host.hotPath->waitForWorkerForTesting();
        EXPECT_EQ(backend->stops(), std::vector<std::uint64_t>{first});

        if (routing) {
            // Still the satellite's: the fresh run waits until input is back with the host.
            EXPECT_EQ(backend->starts().size(), 1u);
            bool returned = false;
            host.hotPath->applyHostRouteIntent(HostInputRouteIntent::beginReturnQuarantine(quarantinePermit(3, fence())),
                                               host.clock->now(),
                                               [&](const HostInputRouteIntent&, bool ok) { returned = ok; });
            ASSERT_TRUE(returned);
            bool settled = false;
            host.hotPath->applyHostRouteIntent(
                HostInputRouteIntent::settleHost(4, {3, fence(), HostReturnSettlementBasis::failbackDeadline}),
                host.clock->now(), [&](const HostInputRouteIntent&, bool ok) { settled = ok; });
            ASSERT_TRUE(settled);
            host.hotPath->waitForWorkerForTesting();
        }
        ASSERT_EQ(backend->starts().size(), 2u);
        const auto fresh = backend->starts().at(1);
        backend->complete(fresh, true);
        host.hotPath->waitForWorkerForTesting();
        EXPECT_TRUE(host.hotPath->hostTapIsRunning(session()));
        EXPECT_TRUE(backend->deliver(fresh, hardwareRecord(captured_event_type::keyDown)));
        EXPECT_TRUE(backend->deliver(fresh, hardwareRecord(captured_event_type::keyUp)));
    }
}

// A HID state reader during whose reading a callback begins, as long as the test says:
// every such reading is spoilt for the baseline.
class InterruptedReader final : public HeldInputStateReading {
public:
    std::function<void()> duringRead;
    mutable std::atomic<int> interruptions{0};
    std::atomic<bool> shiftHeld{true};
    bool keyState(std::uint16_t) const override { return false; }
    bool buttonState(std::uint32_t) const override { return false; }
    std::uint64_t flagsState() const override {
        if (shiftHeld.load()) return InputFlags::shift;
        if (interruptions.load() > 0 && duringRead) {
            interruptions.fetch_sub(1);
            duringRead();
        }
        return 0;
    }
};

// The person releases Shift and keeps moving the mouse: the clean reading that makes the
// ledger neutral again is tried until one is not spoilt, without any further key.
TEST(RuntimeInputHotPathCleanBaseline, ASpoiltCleanReadingIsTriedAgainUntilItHolds) {
    auto backend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
    auto reader = std::make_shared<InterruptedReader>();
    HostRig host{backend, reader};
    host.activateHost();
    const auto generation = backend->starts().at(0);
    backend->complete(generation, true);
    host.hotPath->waitForWorkerForTesting();
    ASSERT_FALSE(host.router->safetyProjection().ledgerNeutral);

    reader->shiftHeld.store(false);
    reader->interruptions.store(5);  // more than one refresh's tries
    reader->duringRead = [&] { backend->deliver(generation, hardwareRecord(captured_event_type::mouseMoved)); };
    CapturedEventRecord release = hardwareRecord(captured_event_type::flagsChanged);
    release.keyCode = 56;
    backend->deliver(generation, release);
    EXPECT_TRUE(waitFor([&] { return host.router->safetyProjection().ledgerNeutral; }));
    EXPECT_EQ(reader->interruptions.load(), 0);
}

// A session begun while the person held A ended before A was let go: the next session's tap
// finds nothing held, so its ledger is neutral and a route can start.
TEST(RuntimeInputHotPathCleanBaseline, AKeyLetGoWhileNoSessionRanLeavesTheNextSessionNeutral) {
    auto backend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
    auto reader = std::make_shared<runtime_test::SettableHIDStateReader>();
    reader->set({aKey}, {}, 0);
    HostRig host{backend, reader};
    host.activateHost();
    backend->complete(backend->starts().at(0), true);
    host.hotPath->waitForWorkerForTesting();
    ASSERT_FALSE(host.router->safetyProjection().ledgerNeutral);

    host.hotPath->deactivate(session());
    reader->set({}, {}, 0);
    host.activateHost(session(2));
    ASSERT_EQ(backend->starts().size(), 2u);
    backend->complete(backend->starts().at(1), true);
    EXPECT_TRUE(waitFor([&] { return host.router->safetyProjection().ledgerNeutral; }));
    EXPECT_TRUE(Access::installRoute(*host.hotPath, routePermit(2)));
}

}  // namespace
}  // namespace veltrin
