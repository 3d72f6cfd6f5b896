// A host runtime with its hot path over an in-memory event tap leases input to a satellite's
// control plane that the test drives over the in-memory link pair: the lease holds through
// renewals, a panic brings input home and latches it, and an abrupt link loss gives the host
// its keys back within the fail-back deadline.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "VeltrinRuntime/QueuedJournalWriter.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLeaseRig.hpp"

namespace veltrin {

namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
using LeaseAccess = RovoriRuntimeTestAccess<RovoriRuntimeLeaseRigTag>;
using LeaseRig = test_support::RovoriRuntimeLeaseRig;
using test_support::activeMotionLane;
using test_support::controlRigContext;
using test_support::RovoriRuntimeControlRig;
using Outcome = std::expected<void, ManualInputControlError>;

// Input comes back to the host within 3 s: its router local and the transfer stable.
::testing::AssertionResult settlesHome(LeaseRig& lease) {
    RovoriRuntimeCore& r = lease.runtime();
    const bool home = lease.stepUntil(
        [&] {
            return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal &&
                   lease.transfer() == InputTransferState::Case::stableHost;
        },
        3000);
    if (home) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Access::inputState(r).transferState.description();
}

// The arbiter's standing decision for the satellite.
ArbiterDecision satelliteByObservation() {
    ArbiterDecision satellite;
    satellite.owner = Owner::satellite;
    satellite.cause = ArbiterDecisionCause::observation();
    return satellite;
}

// Control at the satellite as if the arbiter had moved it there: automatic control active and
// a measurement session open.
::testing::AssertionResult controlAtSatelliteByGaze(LeaseRig& lease) {
    RovoriRuntimeCore& r = lease.runtime();
    if (lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)) != Outcome{}) {
        return ::testing::AssertionFailure() << "the request for the satellite was refused";
    }
    if (!lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000)) {
        return ::testing::AssertionFailure() << Access::inputState(r).transferState.description();
    }
    Access::automatic(r) = AutomaticInputControlState::active;
    Access::measurementSessionOpen(r) = true;
    return ::testing::AssertionSuccess();
}

// The arbiter's standing decision for the satellite, given again at each step, moves control
// back there within `withinMs`.
::testing::AssertionResult standingDecisionMovesControlToTheSatellite(LeaseRig& lease, int withinMs) {
    RovoriRuntimeCore& r = lease.runtime();
    const ArbiterDecision satellite = satelliteByObservation();
    const bool moved = lease.stepUntil(
        [&] {
            Access::decision(r, satellite, true);
            return lease.transfer() == InputTransferState::Case::stableSatellite;
        },
        withinMs);
    if (moved) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Access::inputState(r).transferState.description();
}

// Control goes to the satellite, then one task on the main executor takes a second, so the
// lease lapses; input comes back to the host.
::testing::AssertionResult lapsesAndSettlesHome(LeaseRig& lease) {
    RovoriRuntimeCore& r = lease.runtime();
    if (lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)) != Outcome{}) {
        return ::testing::AssertionFailure() << "the satellite was not asked for";
    }
    if (!lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000)) {
        return ::testing::AssertionFailure() << "control never reached the satellite";
    }
    lease.rig.harness.scheduler->async([&] { lease.rig.harness.scheduler->advance(1000); });
    lease.pump();
    return settlesHome(lease);
}

CapturedEventRecord hostKey(bool down) {
    CapturedEventRecord record{};
    record.type = down ? captured_event_type::keyDown : captured_event_type::keyUp;
    record.keyCode = 0;
    record.sourceStateID = 1;
    return record;
}

TEST(RovoriRuntimeHostLease, ALeaseHoldsThroughRenewalsThenAPanicBringsInputHomeAndLatches) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
    EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);

    for (int i = 0; i < 200; ++i) {
        lease.step(50);
        const auto kind = lease.transfer();
        ASSERT_TRUE(kind == InputTransferState::Case::stableSatellite ||
                    kind == InputTransferState::Case::renewingGeneration)
            << "after " << (i + 1) * 50 << " ms: " << Access::inputState(r).transferState.description();
    }

    ASSERT_TRUE(lease.rig.run(r.triggerInputPanic()));
    EXPECT_TRUE(Access::panicLatched(r));
    ASSERT_TRUE(lease.stepUntil([&] { return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal; },
                                2000));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));
    EXPECT_EQ(Access::inputState(r).effectiveOwner, LeaseOwner::host);
    EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
    EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
    EXPECT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)),
              Outcome(std::unexpected(ManualInputControlError::panicLatched)));

    // The host's journal holds the way there and the way back.
    std::vector<JournalEntry> authority;
    for (const auto& entry : lease.rig.journal->entries()) {
        if (entry.kind == JournalEntry::Kind::inputAuthority) authority.push_back(entry);
    }
    ASSERT_GE(authority.size(), 2u);
    EXPECT_EQ(authority.front().to, "satellite");
    EXPECT_EQ(authority.back().to, "host");
    EXPECT_EQ(authority.back().inputAuthorityReason, JournalEntry::InputAuthorityReason::panic);

    EXPECT_EQ(lease.rig.harness.run(r.rearmInputAfterPanic()), Outcome{});
    EXPECT_FALSE(Access::panicLatched(r));
}

// The motion lane reports a new proof about every 100 ms, and nothing else reaches the
// runtime: each renewal is still sent in time for its permit to reach the router before the
// one the router holds expires, which would end the lease under the person's typing.
TEST(RovoriRuntimeHostLease, TheRouterNeverHoldsAnExpiredPermitWhileTheLeaseRenews) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    // Asked for between two input ticks, as a person's request or a gaze switch comes.
    lease.rig.advance(123);
    lease.pump();
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));

    for (int elapsed = 1; elapsed <= 3000; ++elapsed) {
        lease.rig.advance(1);
        // Out of step with the renewals, as the lane's own clock is.
        if (elapsed % 110 == 0) {
            Access::motionStatus(r, activeMotionLane(lease.context.sessionID(), ++lease.probe), lease.rig.now());
        }
        lease.pump();
        const HostRouteState state = Access::router(r)->state();
        ASSERT_EQ(state.kind(), HostRouteState::Case::remote) << "after " << elapsed << " ms";
        ASSERT_TRUE(state.permit()->isValid(lease.rig.now())) << "after " << elapsed << " ms";
    }
    EXPECT_EQ(lease.transfer(), InputTransferState::Case::stableSatellite);
}

TEST(RovoriRuntimeHostLease, AnAbruptLinkLossGivesTheHostItsKeysWithinTheFailbackDeadline) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));

    // The satellite is gone without a word: nothing reaches it any more.
    lease.satelliteReachable = false;
    lease.link.bringDown();
    lease.rig.harness.post(RuntimeEvent::linkState(false, Access::acceptedLinkGeneration(r)));
    // The fail-back deadline is 900 ms after the last acknowledgement; one input tick more.
    ASSERT_TRUE(lease.stepUntil([&] { return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal; },
                                900 + 250));
    EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
    EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
}

// The host's main executor is held up past the fail-back deadline while the person types:
// the router finds its permit run out and keeps input home, and the plane's own fail-back and
// the router's evidence reach the plane in either order. Input settles home as a lapsed
// lease, never as a protocol fault, and the satellite can be asked for again.
TEST(RovoriRuntimeHostLease, ALapseWhileTheMainExecutorIsLateSettlesHomeAndControlRearms) {
    struct Case {
        const char* name;
        bool evidenceFirst;
    };
    const Case cases[] = {
        {"the plane fails back before the router's evidence reaches it", false},
        {"the router's evidence reaches the plane before its own fail-back", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
        ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
        lease.step(120);

        // One task on the main executor takes a second; a key pressed meanwhile meets a
        // permit that has run out, and goes to the host whole.
        lease.rig.harness.scheduler->async([&] {
            lease.rig.harness.scheduler->advance(1000);
            EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
            Access::hotPath(r)->waitForWorkerForTesting();
            if (c.evidenceFirst) {
                Access::projection(r, lease.context.sessionID(), Access::router(r)->safetyProjection());
            }
        });
        lease.pump();
        ASSERT_TRUE(Access::router(r)->safetyProjection().abort || lease.transfer() != InputTransferState::Case::stableSatellite);
        (void)lease.rig.backend->deliver(lease.tap, hostKey(false));

        ASSERT_TRUE(settlesHome(lease));
        EXPECT_TRUE(Access::inputSessionContext(r));
        const auto reasons = lease.publishedReturnReasons();
        EXPECT_EQ(std::ranges::count(reasons, SafetyReason::protocolViolation), 0);
        EXPECT_EQ(std::ranges::count(reasons, SafetyReason::lease), 1);
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));

        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
        EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000))
            << Access::inputState(r).transferState.description();
        EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);
    }
}

// At home with automatic control on, the satellite's readiness reports stop for a while: a
// delay a busy machine makes holds control, a satellite silent past the stale age re-arms it, and
// so does one whose own motion lane's evidence came too late; a satellite saying it cannot take
// input pauses it. Input stays home throughout.
TEST(RovoriRuntimeHostLease, AReadinessReportThatIsOnlyLateHoldsAutomaticControlAndOneThatStoppedReArmsIt) {
    // What the satellite reports once it is heard again, if anything new.
    SatelliteReadinessObservation cannotAcquire = test::readyObservation();
    cannotAcquire.canAcquireWhenClean = false;
    SatelliteReadinessObservation motionLaneLate = test::readyObservation();
    motionLaneLate.flags = InputReadinessFlags(static_cast<std::uint16_t>(InputReadinessFlags::supportedMask.rawValue &
                                                                          ~InputReadinessFlags::motionLaneReady.rawValue));
    motionLaneLate.activeHealth = false;
    motionLaneLate.canAcquireWhenClean = false;
    SatelliteReadinessObservation lockedAndLaneLate = motionLaneLate;
    lockedAndLaneLate.flags = InputReadinessFlags(static_cast<std::uint16_t>(
        motionLaneLate.flags.rawValue & ~InputReadinessFlags::peerUnlocked.rawValue));
    struct Case {
        const char* name;
        double silentMs;
        std::optional<SatelliteReadinessObservation> says;
        AutomaticInputControlState after;
    };
    const Case cases[] = {
        {"reports 1 s late", 1000, std::nullopt, AutomaticInputControlState::active},
        {"reports 1.9 s late", 1900, std::nullopt, AutomaticInputControlState::active},
        {"reports stop for 2.5 s, then come again", 2500, std::nullopt, AutomaticInputControlState::arming},
        {"the satellite's motion lane evidence came too late", 0, motionLaneLate, AutomaticInputControlState::arming},
        {"the satellite says it cannot take input", 0, cannotAcquire, AutomaticInputControlState::paused},
        {"the satellite is locked, its motion lane late too", 0, lockedAndLaneLate, AutomaticInputControlState::paused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_TRUE(Access::inputState(r).satelliteReadiness.isFresh);
        ASSERT_TRUE(Access::inputState(r).satelliteReadiness.canAcquire);
        Access::automatic(r) = AutomaticInputControlState::active;

        lease.satelliteReachable = false;
        lease.step(c.silentMs);
        lease.satelliteReachable = true;
        if (c.says) lease.onSatellite(lease.satellite.observeSatelliteReadiness(*c.says, lease.rig.now()));
        lease.step(500);
        EXPECT_EQ(Access::automatic(r), c.after);
        EXPECT_EQ(lease.transfer(), InputTransferState::Case::stableHost);
        EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::hostLocal);
    }
}

// A gaze switch to the satellite comes while input is still on its way home from a lapse or a
// late message (a starved satellite has not answered yet), or while the person holds a key at
// home: the plane cannot take the request yet, which is no reason to pause. Control stays active
// and goes back to the satellite once it can; a return for a locked computer pauses as before.
TEST(RovoriRuntimeHostLease, AGazeSwitchWhileInputIsStillComingHomeForLatenessDoesNotPause) {
    struct Case {
        const char* name;
        SafetyReason returnFor;
        AutomaticInputControlState after;
    };
    const Case cases[] = {
        {"a lapse of the lease", SafetyReason::lease, AutomaticInputControlState::active},
        {"a late message on a link that held", SafetyReason::network, AutomaticInputControlState::active},
        {"the helper refused a late batch", SafetyReason::helper, AutomaticInputControlState::active},
        {"a locked computer", SafetyReason::locked, AutomaticInputControlState::paused},
    };
    // The same once input is home, while the person holds a key there: the router is not at rest.
    {
        SCOPED_TRACE("a key held at home");
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_TRUE(lapsesAndSettlesHome(lease));
        ASSERT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
        lease.step(50);
        Access::automatic(r) = AutomaticInputControlState::active;
        Access::measurementSessionOpen(r) = true;
        ArbiterDecision gaze = satelliteByObservation();
        gaze.cause = ArbiterDecisionCause::gazeSwitch();
        Access::decision(r, gaze, true);
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
        ASSERT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
        EXPECT_TRUE(lease.stepUntil(
            [&] {
                Access::decision(r, satelliteByObservation(), true);
                return lease.transfer() == InputTransferState::Case::stableSatellite;
            },
            3000))
            << Access::inputState(r).transferState.description();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        const ArbiterDecision satellite = satelliteByObservation();
        ASSERT_TRUE(controlAtSatelliteByGaze(lease));
        lease.stallSatellite();
        Access::apply(r, Access::plane(r).failBackToHost(c.returnFor, lease.rig.now()));
        lease.step(50);
        ASSERT_TRUE(Access::inputState(r).transferState.isReturnUnderWay())
            << Access::inputState(r).transferState.description();
        Access::automatic(r) = AutomaticInputControlState::active;
        ArbiterDecision gaze = satellite;
        gaze.cause = ArbiterDecisionCause::gazeSwitch();
        Access::decision(r, gaze, true);
        EXPECT_EQ(Access::automatic(r), c.after);
        if (c.after != AutomaticInputControlState::active) continue;

        lease.wakeSatellite();
        EXPECT_TRUE(standingDecisionMovesControlToTheSatellite(lease, 3000));
    }
}

// Control re-armed because the satellite's reports stopped turns active only once they come again.
TEST(RovoriRuntimeHostLease, ControlReArmedForStoppedReadinessReportsWaitsForThemToComeAgain) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    Access::automatic(r) = AutomaticInputControlState::active;
    Access::measurementSessionOpen(r) = true;
    ArbiterDecision observation;
    observation.owner = Owner::host;
    observation.cause = ArbiterDecisionCause::observation();

    lease.satelliteReachable = false;
    lease.step(2500);
    ASSERT_EQ(Access::automatic(r), AutomaticInputControlState::arming);
    Access::decision(r, observation, true);
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::arming) << "armed while the reports are stopped";

    lease.satelliteReachable = true;
    lease.step(500);
    ASSERT_TRUE(Access::inputState(r).satelliteReadiness.isFresh);
    Access::decision(r, observation, true);
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
    EXPECT_EQ(lease.transfer(), InputTransferState::Case::stableHost);
}

// With control on the satellite, the motion lane's confirmations stop for a while, as on a busy
// machine: input comes home for the network, and automatic control waits to ask again rather
// than pausing; once the lane confirms again, the standing decision moves control back.
TEST(RovoriRuntimeHostLease, MotionEvidenceThatAgesOutReArmsAutomaticControl) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    const ArbiterDecision satellite = satelliteByObservation();
    ASSERT_TRUE(controlAtSatelliteByGaze(lease));

    lease.motionLaneConfirms = false;
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() != InputTransferState::Case::stableSatellite; }, 2000));
    lease.step(1500);
    const auto reasons = lease.publishedReturnReasons();
    EXPECT_EQ(std::ranges::count(reasons, SafetyReason::network), 1);
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::arming);
    EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::hostLocal);
    // Still without the lane's evidence, the decision moves nothing.
    Access::decision(r, satellite, true);
    lease.step(100);
    EXPECT_NE(lease.transfer(), InputTransferState::Case::stableSatellite);

    lease.motionLaneConfirms = true;
    EXPECT_TRUE(standingDecisionMovesControlToTheSatellite(lease, 3000));
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
    EXPECT_TRUE(Access::inputSessionContext(r));
}

// With automatic control holding input on the satellite, lateness of each kind brings input
// home, and control re-arms instead of pausing: in the same session, once renewals and reports
// flow again, the standing decision moves input back within 2 s. None is a protocol fault.
TEST(RovoriRuntimeHostLease, InputThatCameHomeForLatenessGoesBackOnceRenewalsAndReportsFlowAgain) {
    using Failure = RuntimeInputHotPathFailure;
    // One task on the main executor takes a second while the person types: the permit runs out.
    const auto mainExecutorLate = [](LeaseRig& lease, const std::function<void()>& meanwhile) {
        lease.rig.harness.scheduler->async([&lease, meanwhile] {
            lease.rig.harness.scheduler->advance(1000);
            (void)lease.rig.backend->deliver(lease.tap, hostKey(true));
            Access::hotPath(lease.runtime())->waitForWorkerForTesting();
            meanwhile();
        });
        lease.pump();
        (void)lease.rig.backend->deliver(lease.tap, hostKey(false));
    };
    struct Case {
        const char* name;
        std::function<void(LeaseRig&)> late;
        SafetyReason reason;
    };
    const Case cases[] = {
        {"a renewal lapses while the main executor is late", [&](LeaseRig& lease) { mainExecutorLate(lease, [] {}); },
         SafetyReason::lease},
        {"the router refuses an order after the lapse latched its abort",
         [&](LeaseRig& lease) {
             mainExecutorLate(lease, [&lease] {
                 Access::failure(lease.runtime(), Failure::routeCoordinator(lease.context.sessionID()));
             });
         },
         SafetyReason::lease},
        {"the motion lane refuses a snapshot while the link holds",
         [](LeaseRig& lease) { Access::failure(lease.runtime(), Failure::motionSend(lease.context.sessionID())); },
         SafetyReason::network},
        {"the link refuses reliable input while it holds",
         [](LeaseRig& lease) { Access::failure(lease.runtime(), Failure::reliableSend(lease.context.sessionID())); },
         SafetyReason::network},
        {"the link refuses a control message while it holds",
         [](LeaseRig& lease) {
             RovoriRuntimeCore& r = lease.runtime();
             RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag>::apply(
                 r, RuntimeEvent::controlSendCompleted(false, *Access::inputSessionLinkGeneration(r),
                                                       Access::inputGeneration(r)));
         },
         SafetyReason::network},
        {"the satellite's helper stops vouching for its lease for a moment",
         [](LeaseRig& lease) {
             SatelliteReadinessObservation unhealthy = test::readyObservation();
             unhealthy.activeHealth = false;
             lease.onSatellite(lease.satellite.observeSatelliteReadiness(unhealthy, lease.rig.now()));
             lease.step(100);
             lease.onSatellite(lease.satellite.observeSatelliteReadiness(test::readyObservation(), lease.rig.now()));
         },
         SafetyReason::helper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        const ArbiterDecision satellite = satelliteByObservation();
        ASSERT_TRUE(controlAtSatelliteByGaze(lease));
        lease.step(120);

        c.late(lease);
        ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() != InputTransferState::Case::stableSatellite; }, 2000));
        ASSERT_TRUE(settlesHome(lease));
        const auto reasons = lease.publishedReturnReasons();
        EXPECT_EQ(std::ranges::count(reasons, c.reason), 1);
        EXPECT_EQ(std::ranges::count(reasons, SafetyReason::protocolViolation), 0);
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::arming);
        EXPECT_TRUE(Access::inputSessionContext(r));

        EXPECT_TRUE(standingDecisionMovesControlToTheSatellite(lease, 2000));
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
        EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);
    }
}

// Input came home for lateness and the host has settled, but the satellite's latest report
// still names the lease it is releasing (its helper still closing the epoch a late renewal
// ended), so it cannot take input yet: that is not yet, rather than no. Automatic control waits
// to ask again instead of pausing, and once a report says the satellite can take input, the
// standing decision moves control back. A satellite that says it cannot, naming no lease, pauses.
TEST(RovoriRuntimeHostLease, AReportOfASatelliteStillReleasingItsLeaseReArmsAutomaticControl) {
    using Failure = RuntimeInputHotPathFailure;
    struct Case {
        const char* name;
        bool namesALease;
        AutomaticInputControlState after;
    };
    const Case cases[] = {
        {"it is still releasing its last lease", true, AutomaticInputControlState::arming},
        {"it says it cannot take input", false, AutomaticInputControlState::paused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        const ArbiterDecision satellite = satelliteByObservation();
        ASSERT_TRUE(controlAtSatelliteByGaze(lease));
        lease.step(120);
        Access::failure(r, Failure::motionSend(lease.context.sessionID()));
        ASSERT_TRUE(settlesHome(lease));
        Access::automatic(r) = AutomaticInputControlState::active;

        lease.satelliteReachable = false;
        const SessionID session = lease.context.sessionID();
        const auto last = Access::inputState(r).satelliteReadiness.sequence;
        ASSERT_TRUE(last);
        std::optional<LeaseFenceIdentity> fence;
        if (c.namesALease) fence = LeaseFenceIdentity{session, EpochID::make(1).value(), LeaseGeneration::make(1).value()};
        const auto report = InputReadiness::make(session, last->incremented().value(), 0, false, !c.namesALease,
                                                 InputReadinessFlags::supportedMask, fence);
        ASSERT_TRUE(report);
        LeaseAccess::control(r, ControlMessage::inputReadiness(*report), lease.rig.now());
        ASSERT_TRUE(Access::inputState(r).satelliteReadiness.isFresh);
        ASSERT_FALSE(Access::inputState(r).satelliteReadiness.canAcquire);
        EXPECT_EQ(Access::automatic(r), c.after);
        EXPECT_EQ(lease.transfer(), InputTransferState::Case::stableHost);
        if (c.after != AutomaticInputControlState::arming) continue;

        lease.satelliteReachable = true;
        EXPECT_TRUE(standingDecisionMovesControlToTheSatellite(lease, 3000));
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
    }
}

// With automatic control holding input on the satellite, the host's event tap is lost. A stall
// of this application or of its X server loses it as lateness does (the guard cut its
// connection while the process was stopped, or its dead-man gave up on a callback that did not
// come back): input comes home, the tap starts again, and control goes back to the satellite by
// the standing decision, with no one switching it on. A tap lost to a fault pauses it.
TEST(RovoriRuntimeHostLease, ATapLostToAStallReArmsAutomaticControlAndOneLostToAFaultPausesIt) {
    using Failure = RuntimeInputHotPathFailure;
    struct Case {
        const char* name;
        std::function<void(LeaseRig&)> lose;
        AutomaticInputControlState after;
    };
    const auto reported = [](EventTapEmergencyReason reason) {
        return [reason](LeaseRig& lease) {
            RovoriRuntimeCore& r = lease.runtime();
            Access::failure(r, Failure::eventTap(lease.context.sessionID(), reason, Access::router(r)->safetyProjection()));
        };
    };
    const Case cases[] = {
        {"its connection cut while the application was stopped",
         [](LeaseRig& lease) { lease.rig.backend->terminate(lease.tap, false); }, AutomaticInputControlState::arming},
        {"its dead-man gave up on a stalled callback", reported(EventTapEmergencyReason::disabledByTimeout),
         AutomaticInputControlState::arming},
        {"an event it could not read", reported(EventTapEmergencyReason::malformedCapturedEvent),
         AutomaticInputControlState::paused},
        {"a start again that did not come up", reported(EventTapEmergencyReason::restartRefused),
         AutomaticInputControlState::paused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        const ArbiterDecision satellite = satelliteByObservation();
        ASSERT_TRUE(controlAtSatelliteByGaze(lease));
        lease.step(120);
        const std::size_t started = lease.rig.backend->starts().size();

        c.lose(lease);
        ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() != InputTransferState::Case::stableSatellite; }, 2000));
        // The tap comes up again once input is home, as the hot path starts it anew.
        const bool home = lease.stepUntil(
            [&] {
                if (lease.rig.backend->starts().size() > started && lease.rig.backend->starts().back() != lease.tap) {
                    lease.tap = lease.rig.backend->starts().back();
                    lease.rig.backend->complete(lease.tap, true);
                }
                return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal;
            },
            3000);
        ASSERT_TRUE(home) << Access::inputState(r).transferState.description();
        lease.step(100);
        EXPECT_EQ(std::ranges::count(lease.publishedReturnReasons(), SafetyReason::tap), 1);
        EXPECT_EQ(Access::automatic(r), c.after);
        EXPECT_TRUE(Access::inputSessionContext(r));
        if (c.after != AutomaticInputControlState::arming) continue;

        EXPECT_TRUE(standingDecisionMovesControlToTheSatellite(lease, 3000));
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
        EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);
    }
}

// Input came home for the network while the link held; then the busy satellite is not heard
// for 2.5 s, so its readiness report is stale, and its last gaze report, which said it is ready,
// is 1117 ms old: the arbiter's fallback for a satellite not ready finds only lateness, so
// automatic control waits to re-arm instead of pausing, and once the satellite is heard again
// the standing decision moves control back within 2 s. A satellite that says it cannot take
// input pauses it.
TEST(RovoriRuntimeHostLease, AGazeReportThatComesLateAfterALapseReArmsControlInsteadOfPausingIt) {
    using Failure = RuntimeInputHotPathFailure;
    SatelliteReadinessObservation cannotAcquire = test::readyObservation();
    cannotAcquire.canAcquireWhenClean = false;
    struct Case {
        const char* name;
        std::optional<SatelliteReadinessObservation> says;
        AutomaticInputControlState after;
    };
    const Case cases[] = {
        {"its gaze report is only late", std::nullopt, AutomaticInputControlState::arming},
        {"it says it cannot take input", cannotAcquire, AutomaticInputControlState::paused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_TRUE(controlAtSatelliteByGaze(lease));
        lease.step(120);
        Access::failure(r, Failure::motionSend(lease.context.sessionID()));
        ASSERT_TRUE(settlesHome(lease));
        ASSERT_EQ(Access::automatic(r), AutomaticInputControlState::arming);
        if (c.says) {
            lease.onSatellite(lease.satellite.observeSatelliteReadiness(*c.says, lease.rig.now()));
            lease.step(100);
        } else {
            lease.satelliteReachable = false;
            lease.step(2500);
            ASSERT_FALSE(Access::inputState(r).satelliteReadiness.isFresh);
        }

        GazeReport report;
        report.healthSeq = 1;
        report.cameraOperational = true;
        report.ready = true;
        Access::linkUp(r) = true;
        Access::remote(r).apply(report, lease.rig.nowMs() - 1117, 0.0);
        ArbiterDecision fallback;
        fallback.owner = Owner::host;
        fallback.cause = ArbiterDecisionCause::safetyFallback(ArbiterSafetyCause::satelliteNotReady);
        Access::decision(r, fallback, true);
        EXPECT_EQ(Access::automatic(r), c.after);
        if (c.says) continue;

        lease.satelliteReachable = true;
        EXPECT_TRUE(standingDecisionMovesControlToTheSatellite(lease, 2000));
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::active);
        EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);
    }
}

// Counts the one-shots the runtime asks for; the timers themselves run on the rig's scheduler.
class CountingScheduler final : public RuntimeScheduler {
public:
    explicit CountingScheduler(std::shared_ptr<RuntimeScheduler> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<RuntimeTimerToken> scheduleRepeating(double intervalMs, std::function<void()> handler) override {
        return inner_->scheduleRepeating(intervalMs, std::move(handler));
    }
    std::unique_ptr<RuntimeTimerToken> scheduleOnce(double delayMs, std::function<void()> handler) override {
        ++onceCount;
        return inner_->scheduleOnce(delayMs, std::move(handler));
    }
    int onceCount = 0;

private:
    std::shared_ptr<RuntimeScheduler> inner_;
};

// The plane leaves its renewal due in place after the wake for it (here its clock stands
// still, so the wake never finds the due reached): the runtime waits for the input tick
// instead of waking for the same due again and again.
TEST(RovoriRuntimeHostLease, ARenewalDueLeftInPlaceAfterItsWakeIsNotWokenForAgain) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
    ASSERT_TRUE(Access::plane(r).hostRenewalDueAt());

    RuntimeDependencies& deps = Access::dependencies(r);
    auto counting = std::make_shared<CountingScheduler>(deps.scheduler);
    deps.scheduler = counting;
    const ContinuousInstant frozen = lease.rig.now();
    deps.continuousClock = [frozen] { return frozen; };
    // The wake already pending for the plane's due runs and finds nothing to do; no wake is
    // asked for after it, however often the input tick comes.
    for (int elapsed = 0; elapsed < 1000; elapsed += 10) lease.rig.advance(10);
    EXPECT_EQ(counting->onceCount, 0) << "wakes asked for";
}

// The link's host end, except that the motion fence's installation, and while asked the
// answers to reliable input (delivered at once, as a link that wrote them but is late to say
// so), are answered when the test says so.
class FenceHoldingListener final : public ReportListening {
public:
    explicit FenceHoldingListener(std::shared_ptr<ReportListening> inner) : inner_(std::move(inner)) {}
    void setOnReport(std::function<void(const GazeReport&, double)> h) override { inner_->setOnReport(std::move(h)); }
    void setOnLinkStateChange(LinkStateChangeHandler h) override { inner_->setOnLinkStateChange(std::move(h)); }
    void setOnSessionContext(SessionContextHandler h) override { inner_->setOnSessionContext(std::move(h)); }
    void setOnControlMessage(ControlMessageHandler h) override { inner_->setOnControlMessage(std::move(h)); }
    void setOnReliableInputControl(ReliableInputControlHandler h) override {
        inner_->setOnReliableInputControl(std::move(h));
    }
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler h) override {
        inner_->setOnReliableInputPathClosed(std::move(h));
    }
    void setOnMotionLaneStatus(MotionLaneStatusHandler h) override { inner_->setOnMotionLaneStatus(std::move(h)); }
    void setOnMotionSnapshot(MotionSnapshotHandler h) override { inner_->setOnMotionSnapshot(std::move(h)); }
    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                           std::optional<std::string> name) override {
        return inner_->start(port, std::move(name));
    }
    void sendPing(std::uint64_t id) override { inner_->sendPing(id); }
    void sendControl(const ControlMessage& m, std::function<void(bool)> done) override {
        inner_->sendControl(m, std::move(done));
    }
    void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> done) override {
        inner_->sendReliableInput(item, [this, done = std::move(done)](bool accepted) {
            if (!holdReliableAnswers) return done(accepted);
            std::lock_guard lock(mutex);
            heldAnswers.push_back([done, accepted] { done(accepted); });
        });
    }
    void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                 std::function<void(bool)> done) override {
        inner_->setMotionAuthorityFence(fence, [this, done = std::move(done)](bool installed) {
            if (!hold) return done(installed);
            std::lock_guard lock(mutex);
            held.push_back([done, installed] { done(installed); });
        });
    }
    void sendMotionSnapshot(const MotionSnapshot& s, std::function<void(bool)> done) override {
        inner_->sendMotionSnapshot(s, std::move(done));
    }
    void stop(std::function<void()> done) override { inner_->stop(std::move(done)); }

    std::atomic<bool> hold = false;
    std::atomic<bool> holdReliableAnswers = false;
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    std::vector<std::function<void()>> heldAnswers;

private:
    std::shared_ptr<ReportListening> inner_;
};

// A lease rig whose host end holds the motion fence's installation, with the first request
// for the satellite made and its fence held.
struct FenceHeldLease {
    std::shared_ptr<FenceHoldingListener> listener;
    LeaseRig lease{[this](std::shared_ptr<ReportListening> inner) {
        listener = std::make_shared<FenceHoldingListener>(std::move(inner));
        return listener;
    }};

    ::testing::AssertionResult requestSatelliteUntilTheFenceIsHeld() {
        listener->hold = true;
        if (lease.rig.harness.run(lease.runtime().requestInputOwner(LeaseOwner::satellite)) != Outcome{}) {
            return ::testing::AssertionFailure() << "the request failed";
        }
        const bool held = lease.stepUntil(
            [&] {
                std::lock_guard lock(listener->mutex);
                return !listener->held.empty();
            },
            2000);
        return held ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no fence was held";
    }

    // The lane installs the fences it held back, and every later one at once.
    void installHeldFences() {
        listener->hold = false;
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(listener->mutex);
            held.swap(listener->held);
        }
        for (auto& done : held) done();
    }
};

// A route publication the main executor is gone before: its completion, on the link's
// thread, is dropped instead of reaching the executor.
TEST(RovoriRuntimeHostLease, ARouteCompletedAfterTheMainExecutorIsGoneIsDropped) {
    FenceHeldLease fenceHeld;
    LeaseRig& lease = fenceHeld.lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_TRUE(fenceHeld.requestSatelliteUntilTheFenceIsHeld());
    const std::shared_ptr<FenceHoldingListener>& listener = fenceHeld.listener;

    // The executor's first step in going away.
    lease.rig.harness.scheduler->lifeline()->retire();
    const std::size_t pending = lease.rig.harness.scheduler->pendingCount();
    std::vector<std::function<void()>> held;
    {
        std::lock_guard lock(listener->mutex);
        held.swap(listener->held);
    }
    std::thread link([&] {
        for (auto& done : held) done();
    });
    link.join();
    Access::hotPath(r)->waitForWorkerForTesting();
    EXPECT_EQ(lease.rig.harness.scheduler->pendingCount(), pending);
}

// A journal that refuses every entry, as a full disk does.
class FullJournal final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry&) override {
        return std::unexpected(JournalError(JournalFileError{"write", 28}));
    }
    std::expected<std::vector<JournalEntry>, JournalError> readEntries() override { return std::vector<JournalEntry>{}; }
};

// The measurement journal failing while the satellite holds input ends the lease: input comes
// home and automatic control goes off, not merely paused; a queued write's failure does so
// once it comes back.
TEST(RovoriRuntimeHostLease, AHeartbeatTheJournalRefusesDuringALeaseBringsInputHomeAndTurnsAutomaticControlOff) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "waited for");
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
        ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
        Access::automatic(r) = AutomaticInputControlState::active;
        Access::measurementSessionOpen(r) = true;
        std::shared_ptr<JournalWriting> writer = std::make_shared<FullJournal>();
        if (queued) writer = std::make_shared<QueuedJournalWriter>(writer);
        Access::journal(r) = writer;

        LeaseAccess::measureReady(r, lease.rig.harness.scheduler->now() + 400'000);
        if (queued) {
            writer->waitForAppends();
            lease.rig.harness.scheduler->runDue();
    }
    EXPECT_TRUE(LeaseAccess::journalHalted(r));
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
    EXPECT_EQ(r.mode(), RuntimeMode::paused(PauseContext::journalFailure));
    EXPECT_TRUE(lease.stepUntil([&] { return Access::inputState(r).effectiveOwner == LeaseOwner::host; }, 2000))
        << Access::inputState(r).transferState.description();
    EXPECT_NE(Access::router(r)->state().kind(), HostRouteState::Case::remote);
    // Closed as a stop the person asked for, which is why automatic control goes off; the ended
    // session then leaves the state of no session, whose reason is network.
    EXPECT_EQ(lease.publishedReturnReasons(),
              (std::vector<SafetyReason>{SafetyReason::userRequest, SafetyReason::network}));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::network));
    }
}


// A disk that has stalled: every write waits until the test lets it go (at most 10 s), then
// lands in order.
class StalledJournal final : public JournalWriting {
public:
    std::expected<void, JournalError> append(const JournalEntry& entry) override {
        std::unique_lock guard(lock_);
        ++waiting_;
        released_.wait_for(guard, std::chrono::seconds(10), [&] { return open_; });
        --waiting_;
        entries_.push_back(entry);
        return {};
    }
    void release() {
        std::lock_guard guard(lock_);
        open_ = true;
        released_.notify_all();
    }
    int waiting() const {
        std::lock_guard guard(lock_);
        return waiting_;
    }
    std::vector<JournalEntry> entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable released_;
    bool open_ = false;
    int waiting_ = 0;
    std::vector<JournalEntry> entries_;
};

// The host's journal writes through the queued writer the application uses, onto a disk that
// has stalled: control reaches the satellite and its renewals go on while not one write has
// finished, and what was journalled lands in order once the disk answers. A writer that makes
// the main executor wait holds the handover until the disk gives up.
TEST(RovoriRuntimeHostLease, AJournalWhoseDiskStallsHoldsUpNeitherTheHandoverNorTheRenewals) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    auto disk = std::make_shared<StalledJournal>();
    auto writer = std::make_shared<QueuedJournalWriter>(disk);
    Access::journal(r) = writer;

    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
    for (int i = 0; i < 40; ++i) {
        lease.step(50);
        const auto kind = lease.transfer();
        ASSERT_TRUE(kind == InputTransferState::Case::stableSatellite ||
                    kind == InputTransferState::Case::renewingGeneration)
            << "after " << (i + 1) * 50 << " ms: " << Access::inputState(r).transferState.description();
    }
    // Far past the lease's 750 ms: renewals were taken while the disk held the first write.
    EXPECT_TRUE(disk->entries().empty());
    EXPECT_EQ(disk->waiting(), 1);
    EXPECT_FALSE(LeaseAccess::journalHalted(r));

    disk->release();
    writer->waitForAppends();
    lease.rig.harness.scheduler->runDue();
    const std::vector<JournalEntry> written = disk->entries();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front().kind, JournalEntry::Kind::inputAuthority);
    EXPECT_EQ(written.front().to, "satellite");
    EXPECT_FALSE(LeaseAccess::journalHalted(r));
}

// The first route commits on the router while the main executor is held up past the commit
// window: the plane, which has given up on the lease, undoes a route it believes is only
// staged. The router takes it back under its fence, input settles home as a lapsed lease
// without a protocol fault, and the satellite can be asked for again.
TEST(RovoriRuntimeHostLease, AFirstRouteThatCommitsWhileTheMainExecutorIsLateIsTakenBack) {
    for (const double stallMs : {650.0, 1200.0}) {
        SCOPED_TRACE(stallMs);
        FenceHeldLease fenceHeld;
        LeaseRig& lease = fenceHeld.lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_TRUE(fenceHeld.requestSatelliteUntilTheFenceIsHeld());
        const std::shared_ptr<FenceHoldingListener>& listener = fenceHeld.listener;
        listener->hold = false;

        // The lane installs the first route's fence during one long task on the main executor.
        lease.rig.harness.scheduler->async([&] {
            lease.rig.harness.scheduler->advance(stallMs);
            std::vector<std::function<void()>> held;
            {
                std::lock_guard lock(listener->mutex);
                held.swap(listener->held);
            }
            for (auto& done : held) done();
            Access::hotPath(r)->waitForWorkerForTesting();
            ASSERT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);
        });
        lease.pump();

        ASSERT_TRUE(settlesHome(lease));
        EXPECT_TRUE(Access::inputSessionContext(r));
        EXPECT_EQ(lease.publishedReturnReasons(), std::vector<SafetyReason>{SafetyReason::lease});
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));

        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
        EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000))
            << Access::inputState(r).transferState.description();
    }
}


// The motion lane goes down just as the lease commits: the lease the satellite committed is
// given up before any route was installed, under a return that guards no fence. Its settlement
// names no fence either (not the given-up lease's), so input settles home without a protocol
// fault, and the satellite can be asked for again once the lane is back.
TEST(RovoriRuntimeHostLease, ALeaseGivenUpBeforeItsRouteSettlesHomeWithoutAFence) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    bool laneDown = false;
    lease.lostOnTheWay = [&](const ControlMessage& m) {
        if (m.kind() == ControlMessage::Case::leaseCommit && !laneDown) {
            laneDown = true;
            lease.motionLaneConfirms = false;
            Access::motionStatus(r, MotionLaneStatus{lease.context.sessionID(), false, std::nullopt}, lease.rig.now());
        }
        return false;
    };
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    lease.step(50);
    ASSERT_TRUE(laneDown);
    lease.lostOnTheWay = nullptr;
    lease.motionLaneConfirms = true;

    ASSERT_TRUE(settlesHome(lease));
    EXPECT_TRUE(Access::inputSessionContext(r));
    EXPECT_EQ(lease.publishedReturnReasons(), std::vector<SafetyReason>{SafetyReason::lease});

    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000))
        << Access::inputState(r).transferState.description();
}

// A key goes down on the host while control is on its way to the satellite and stays down past
// the lease's commit window, so the router never stages the first route and nothing else changes
// there. The return that follows must still settle, the key's release goes to the host that got
// its press, and the satellite can be asked for again once the key is up: control is never left
// on its way back for good.
TEST(RovoriRuntimeHostLease, AFirstRouteTheRouterWouldNotStageForAHeldKeyStillLetsInputSettleHome) {
    for (const auto at : {ControlMessage::Case::beginEpoch, ControlMessage::Case::leaseCommit}) {
        SCOPED_TRACE(at == ControlMessage::Case::beginEpoch ? "pressed as the epoch begins" : "pressed as the lease commits");
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        bool pressed = false;
        bool pressedHome = false;
        lease.lostOnTheWay = [&](const ControlMessage& m) {
            if (m.kind() == at && !pressed) {
                pressed = true;
                pressedHome = lease.rig.backend->deliver(lease.tap, hostKey(true));
            }
            return false;
        };
        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
        lease.step(50);
        ASSERT_TRUE(pressed);
        EXPECT_TRUE(pressedHome) << "the key went down while input was the host's";
        lease.step(1200);
        EXPECT_NE(lease.transfer(), InputTransferState::Case::stableSatellite) << "control moved with a key down";
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false))) << "the release did not follow its press";
        lease.lostOnTheWay = nullptr;

        ASSERT_TRUE(settlesHome(lease));
        EXPECT_TRUE(lease.rig.backend->keysHeldHome().empty());
        EXPECT_TRUE(Access::inputSessionContext(r));
        EXPECT_EQ(std::ranges::count(lease.publishedReturnReasons(), SafetyReason::protocolViolation), 0);
        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
        EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000))
            << Access::inputState(r).transferState.description();
    }
}

// After a lapse, control is asked for again while the person types on: a key goes down while
// the first route is staged and is still held when the lane installs the route's fence. The
// route waits for the key to come up and then commits; a key held past the commit window
// leaves the hand-over to lapse like any late lease, and the next request succeeds. Neither
// is a protocol fault.
// Keys typed do not wake the main thread, so a request for an owner reads the router as it is:
// a key pressed and released on the host after the plane last heard of it does not keep input
// from going to the satellite.
TEST(RovoriRuntimeHostLease, ARequestForTheSatelliteSeesAKeyTheHostReleasedSinceTheRouterLastReported) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
    lease.step(50);
    ASSERT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
    EXPECT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000))
        << Access::inputState(r).transferState.description();
}

// The motion lane's report reads the router while the person holds a key on the host, just
// after control was asked for; the key is up again as the lease commits, which the plane does
// not hear of (keys typed wake no one). The commit must not fail back on that reading: the
// router stages the route only once the host is at rest, and control reaches the satellite.
TEST(RovoriRuntimeHostLease, AKeyTheHostHeldDuringTheHandOverDoesNotFailTheLeaseBack) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    bool released = false;
    lease.lostOnTheWay = [&](const ControlMessage& m) {
        if (m.kind() == ControlMessage::Case::leaseCommit && !released) {
            released = true;
            EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
        }
        return false;
    };
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
    lease.step(50);
    ASSERT_TRUE(released);
    EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 200))
        << Access::inputState(r).transferState.description();
    EXPECT_TRUE(lease.publishedReturnReasons().empty());
    EXPECT_TRUE(lease.rig.backend->keysHeldHome().empty());
}

// A return the person asks for while a key is down on the satellite waits for its release, and
// the release alone starts it: no tick or motion report has to come first.
TEST(RovoriRuntimeHostLease, AReturnAskedForWithAKeyDownStartsAsTheKeyIsReleased) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
    ASSERT_FALSE(lease.rig.backend->deliver(lease.tap, hostKey(true))) << "the key is the satellite's";
    lease.pump();
    // Refused for now: input stays until the key comes up.
    (void)lease.rig.harness.run(r.requestInputOwner(LeaseOwner::host));
    lease.step(100);
    EXPECT_EQ(lease.transfer(), InputTransferState::Case::stableSatellite) << "input left with a key down";

    EXPECT_FALSE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
    lease.pump();
    EXPECT_NE(lease.transfer(), InputTransferState::Case::stableSatellite) << "the release did not start the return";
    EXPECT_TRUE(settlesHome(lease));
}

TEST(RovoriRuntimeHostLease, AKeyHeldWhenTheLaneInstallsTheFirstRouteDelaysItsCommitWithoutAFault) {
    struct Case {
        const char* name;
        double heldForMs;
        InputTransferState::Case after;
    };
    const Case cases[] = {
        {"the key comes up within the commit window", 100, InputTransferState::Case::stableSatellite},
        {"the key stays down past the commit window", 1500, InputTransferState::Case::stableHost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FenceHeldLease fenceHeld;
        LeaseRig& lease = fenceHeld.lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_TRUE(lapsesAndSettlesHome(lease));

        ASSERT_TRUE(fenceHeld.requestSatelliteUntilTheFenceIsHeld());
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, hostKey(true))) << "a whole key is the host's";
        fenceHeld.installHeldFences();
        lease.step(c.heldForMs);
        (void)lease.rig.backend->deliver(lease.tap, hostKey(false));

        EXPECT_TRUE(lease.stepUntil([&] { return lease.transfer() == c.after; }, 2000))
            << Access::inputState(r).transferState.description();
        EXPECT_TRUE(Access::inputSessionContext(r));
        EXPECT_EQ(std::ranges::count(lease.publishedReturnReasons(), SafetyReason::protocolViolation), 0);
        if (c.after == InputTransferState::Case::stableHost) {
            // Asked for again as automatic control does, until the satellite takes it: a
            // request that crosses a readiness report on the link is declined.
            bool moved = false;
            for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
                ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)), Outcome{});
                moved = lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; },
                                        1000);
            }
            EXPECT_TRUE(moved) << Access::inputState(r).transferState.description();
        }
    }
}
// After a lapse, control is asked for again while the person types on, and the lane is slow to
// install the first route's fence: each key typed meanwhile reaches the host whole, none is
// swallowed, and once the route commits the next key goes to the satellite.
TEST(RovoriRuntimeHostLease, KeysTypedWhileTheFirstRouteWaitsForTheLaneGoToTheHostWhole) {
    FenceHeldLease fenceHeld;
    LeaseRig& lease = fenceHeld.lease;
    RovoriRuntimeCore& r = lease.runtime();
    ASSERT_TRUE(lapsesAndSettlesHome(lease));

    ASSERT_TRUE(fenceHeld.requestSatelliteUntilTheFenceIsHeld());
    for (int key = 0; key < 5; ++key) {
        CapturedEventRecord record = hostKey(true);
        record.keyCode = static_cast<std::uint16_t>(key);
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, record)) << "key " << key << " pressed";
        lease.rig.advance(10);
        record.type = captured_event_type::keyUp;
        EXPECT_TRUE(lease.rig.backend->deliver(lease.tap, record)) << "key " << key << " released";
        lease.rig.advance(10);
    }
    fenceHeld.installHeldFences();
    ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000))
        << Access::inputState(r).transferState.description();
    EXPECT_FALSE(lease.rig.backend->deliver(lease.tap, hostKey(true)));
    EXPECT_FALSE(lease.rig.backend->deliver(lease.tap, hostKey(false)));
    EXPECT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::remote);
}

// The person's keys as each computer got them: on the satellite only while its helper's lease
// lasts (the helper posts nothing after, and releases what it holds as it closes), on the host
// when the tap passes them.
struct TypedAcross {
    LeaseRig& lease;
    std::vector<std::uint16_t> typed;
    std::vector<std::uint16_t> onSatellite;
    std::set<std::uint16_t> heldOnSatellite;

    explicit TypedAcross(LeaseRig& rig) : lease(rig) {
        lease.onPosted = [this](const InputEvent& event) {
            if (const auto* down = std::get_if<InputEvent::KeyDown>(&event.value)) {
                onSatellite.push_back(down->payload.keyCode.rawValue());
                heldOnSatellite.insert(down->payload.keyCode.rawValue());
            } else if (const auto* up = std::get_if<InputEvent::KeyUp>(&event.value)) {
                heldOnSatellite.erase(up->payload.keyCode.rawValue());
            }
        };
        lease.onHelperClosed = [this] { heldOnSatellite.clear(); };
    }

    // Every key's release reached the computer that got its press: none is left held.
    ::testing::AssertionResult noneLeftHeld() const {
        const std::set<std::uint16_t> home = lease.rig.backend->keysHeldHome();
        if (home.empty() && heldOnSatellite.empty()) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        for (const auto key : home) failure << "key " << key << " left held on the host; ";
        for (const auto key : heldOnSatellite) failure << "key " << key << " left held on the satellite; ";
        return failure;
    }

    ::testing::AssertionResult controlMovesToTheSatellite() {
        if (lease.rig.harness.run(lease.runtime().requestInputOwner(LeaseOwner::satellite)) != Outcome{}) {
            return ::testing::AssertionFailure() << "the request was refused";
        }
        if (lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "control never reached the satellite";
    }

    // One key, pressed for 10 ms, then 10 ms until the next.
    void type(const std::function<void(double)>& advance) {
        CapturedEventRecord record = hostKey(true);
        record.keyCode = static_cast<std::uint16_t>(typed.size() % 100);
        typed.push_back(record.keyCode);
        (void)lease.rig.backend->deliver(lease.tap, record);
        advance(10);
        record.type = captured_event_type::keyUp;
        (void)lease.rig.backend->deliver(lease.tap, record);
        advance(10);
    }

    // Every key typed reached exactly one computer, whatever the order.
    ::testing::AssertionResult eachOnOneComputerInAnyOrder() const {
        std::map<std::uint16_t, int> count;
        for (const auto key : typed) ++count[key];
        for (const auto key : onSatellite) --count[key];
        for (const auto key : lease.rig.backend->keysPressedHome()) --count[key];
        auto failure = ::testing::AssertionFailure();
        bool failed = false;
        for (const auto& [key, left] : count) {
            if (left == 0) continue;
            failed = true;
            failure << "key " << key << (left > 0 ? " reached neither computer " : " arrived more than typed ")
                    << std::abs(left) << " time(s); ";
        }
        return failed ? failure : ::testing::AssertionSuccess();
    }

    // Every key typed reached exactly one computer, in order.
    ::testing::AssertionResult eachOnOneComputer() const {
        const std::vector<std::uint16_t> home = lease.rig.backend->keysPressedHome();
        std::size_t atSatellite = 0;
        std::size_t atHome = 0;
        std::vector<std::size_t> lost;
        for (std::size_t i = 0; i < typed.size(); ++i) {
            if (atSatellite < onSatellite.size() && onSatellite[atSatellite] == typed[i]) {
                ++atSatellite;
            } else if (atHome < home.size() && home[atHome] == typed[i]) {
                ++atHome;
            } else {
                lost.push_back(i);
            }
        }
        if (lost.empty() && atSatellite == onSatellite.size() && atHome == home.size()) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure();
        failure << lost.size() << " of " << typed.size() << " keys reached neither computer";
        if (!lost.empty()) failure << ", the first " << lost.front() << " and the last " << lost.back();
        return failure << "; " << onSatellite.size() << " on the satellite (" << atSatellite << " in order), "
                       << home.size() << " on the host (" << atHome << " in order)";
    }
};

// The person types a key every 20 ms while the main executor is late past the commit window:
// the router finds its permit run out long before the plane orders input home. Every key lands
// whole on exactly one computer, in order: on the satellite while its helper's lease lasts, on
// the host after; none is swallowed between the two.
TEST(RovoriRuntimeHostLease, KeysTypedAcrossALapseWhileTheMainExecutorIsLateEachReachOneComputer) {
    LeaseRig lease;
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());

    for (int i = 0; i < 10; ++i) keys.type([&](double ms) { lease.step(ms); });
    // One task on the main executor takes 1.2 s while the person types on.
    lease.rig.harness.scheduler->async([&] {
        for (int i = 0; i < 60; ++i) keys.type([&](double ms) { lease.rig.harness.scheduler->advance(ms); });
    });
    lease.pump();
    for (int i = 0; i < 150; ++i) keys.type([&](double ms) { lease.step(ms); });
    ASSERT_TRUE(settlesHome(lease));
    EXPECT_EQ(std::ranges::count(lease.publishedReturnReasons(), SafetyReason::protocolViolation), 0);
    EXPECT_TRUE(keys.eachOnOneComputer());
    EXPECT_TRUE(keys.noneLeftHeld());
    EXPECT_GT(lease.rig.backend->keysPressedHome().size(), 0U);
}

// After a lapse the person types on at a 20 ms pace, and each time the lease commits on its way
// to the satellite a key is down on the host, just as the router is asked to stage the route.
// The route waits for the key to come up instead of being refused: control reaches the satellite
// within a few keys, the key held at the stage is released on the host that got its press, and
// every key lands whole on one computer, in order.
TEST(RovoriRuntimeHostLease, AFirstRouteAskedForWithAKeyDownOnTheHostWaitsForItsReleaseWhileThePersonTypes) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    TypedAcross keys(lease);
    ASSERT_TRUE(lapsesAndSettlesHome(lease));
    Access::automatic(r) = AutomaticInputControlState::active;
    Access::measurementSessionOpen(r) = true;
    const std::size_t homeBefore = lease.rig.backend->keysPressedHome().size();

    std::optional<CapturedEventRecord> down;
    struct HeldAtStage {
        std::uint16_t key;
        bool pressedHome;
        bool releasedHome = false;
    };
    std::vector<HeldAtStage> heldAtStage;
    const auto press = [&] {
        CapturedEventRecord record = hostKey(true);
        record.keyCode = static_cast<std::uint16_t>(keys.typed.size() % 100);
        keys.typed.push_back(record.keyCode);
        const bool home = lease.rig.backend->deliver(lease.tap, record);
        down = record;
        return home;
    };
    const auto release = [&] {
        down->type = captured_event_type::keyUp;
        const bool home = lease.rig.backend->deliver(lease.tap, *down);
        if (!heldAtStage.empty() && heldAtStage.back().key == down->keyCode) heldAtStage.back().releasedHome = home;
        down.reset();
    };
    lease.lostOnTheWay = [&](const ControlMessage& m) {
        const bool firstRoute = Access::router(r)->state().kind() == HostRouteState::Case::hostLocal;
        if (m.kind() == ControlMessage::Case::leaseCommit && firstRoute && !down) {
            const bool home = press();
            heldAtStage.push_back({static_cast<std::uint16_t>(down->keyCode), home});
        }
        return false;
    };

    // The standing decision asks for the satellite after every key, as gaze samples come.
    const ArbiterDecision satellite = satelliteByObservation();
    double typedFor = 0;
    for (; typedFor < 1000 && lease.transfer() != InputTransferState::Case::stableSatellite; typedFor += 20) {
        if (!down) (void)press();
        lease.step(10);
        release();
        Access::decision(r, satellite, true);
        lease.step(10);
    }
    lease.lostOnTheWay = nullptr;
    ASSERT_EQ(lease.transfer(), InputTransferState::Case::stableSatellite)
        << "after " << typedFor << " ms of typing: " << Access::inputState(r).transferState.description();
    ASSERT_FALSE(heldAtStage.empty()) << "no key was down as the route was staged";
    for (const auto& held : heldAtStage) {
        SCOPED_TRACE("key " + std::to_string(held.key) + " held as the route was staged");
        EXPECT_TRUE(held.pressedHome);
        EXPECT_TRUE(held.releasedHome) << "its release did not follow its press to the host";
    }

    for (int i = 0; i < 10; ++i) keys.type([&](double ms) { lease.step(ms); });
    EXPECT_EQ(lease.transfer(), InputTransferState::Case::stableSatellite);
    EXPECT_FALSE(keys.onSatellite.empty()) << "no key reached the satellite";
    EXPECT_GT(lease.rig.backend->keysPressedHome().size(), homeBefore) << "the keys typed before the route were the host's";
    EXPECT_EQ(std::ranges::count(lease.publishedReturnReasons(), SafetyReason::protocolViolation), 0);
    EXPECT_TRUE(keys.eachOnOneComputer());
    EXPECT_TRUE(keys.noneLeftHeld());
}

// The satellite acknowledges a renewal but its commit is lost on the way, so the router holds
// what the person types until the commit window lapses; each key typed meanwhile must still
// reach one computer.
TEST(RovoriRuntimeHostLease, KeysHeldForARenewalThatLapsesReachOneComputer) {
    LeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());
    lease.lostOnTheWay = [](const ControlMessage& m) { return m.kind() == ControlMessage::Case::leaseCommit; };

    bool held = false;
    for (int i = 0; i < 150; ++i) {
        keys.type([&](double ms) { lease.step(ms); });
        const HostRouteState state = Access::router(r)->state();
        const HostRoutePermit* permit = state.permit();
        held = held || (permit && permit->authorityState() == HostRouteAuthorityState::holdDuringRenewal);
    }
    ASSERT_TRUE(held) << "no renewal held the person's input";
    ASSERT_TRUE(settlesHome(lease));
    EXPECT_EQ(std::ranges::count(lease.publishedReturnReasons(), SafetyReason::lease), 1);
    EXPECT_TRUE(keys.eachOnOneComputer());
    EXPECT_TRUE(keys.noneLeftHeld());
}

// The satellite is starved for 760 ms, longer than its lease lasts from the last renewal it got:
// the keys the link brought it meanwhile reach it after its own lease ran out, and its helper refuses them. Its close, before the host's failback deadline,
// says what it posted, and the rest go to the host ahead of the keys typed since: each key on one
// computer, in order.
TEST(RovoriRuntimeHostLease, KeysTheSatelliteGotAfterItsLeaseRanOutReachTheHost) {
    LeaseRig lease;
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());

    for (int i = 0; i < 10; ++i) keys.type([&](double ms) { lease.step(ms); });
    const std::size_t beforeTheStall = keys.typed.size();
    lease.stallSatellite();
    for (int i = 0; i < 38; ++i) keys.type([&](double ms) { lease.step(ms); });
    lease.wakeSatellite();
    for (int i = 0; i < 60; ++i) keys.type([&](double ms) { lease.step(ms); });
    ASSERT_TRUE(settlesHome(lease));
    EXPECT_EQ(keys.onSatellite.size(), beforeTheStall) << "the satellite took keys after its lease ran out";
    EXPECT_TRUE(keys.eachOnOneComputer());
    EXPECT_TRUE(keys.noneLeftHeld());
}

// The satellite is starved for 1.5 s, longer than the host waits for its account: the host
// settles and the person's typing goes on there; the keys the satellite's helper refused come
// home when its close comes at last, later than the keys typed since, but each on one computer
// and none left held.
TEST(RovoriRuntimeHostLease, KeysTheSatelliteRefusedReachTheHostWhenItsAccountComesAfterTheHostSettled) {
    LeaseRig lease;
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());

    for (int i = 0; i < 10; ++i) keys.type([&](double ms) { lease.step(ms); });
    const std::size_t beforeTheStall = keys.typed.size();
    lease.stallSatellite();
    for (int i = 0; i < 75; ++i) keys.type([&](double ms) { lease.step(ms); });
    ASSERT_EQ(Access::router(lease.runtime())->state().kind(), HostRouteState::Case::hostLocal)
        << "the host did not settle before the satellite's account";
    lease.wakeSatellite();
    for (int i = 0; i < 30; ++i) keys.type([&](double ms) { lease.step(ms); });
    ASSERT_TRUE(settlesHome(lease));
    EXPECT_EQ(keys.onSatellite.size(), beforeTheStall) << "the satellite took keys after its lease ran out";
    EXPECT_TRUE(keys.eachOnOneComputerInAnyOrder());
    EXPECT_TRUE(keys.noneLeftHeld());
    EXPECT_EQ(std::ranges::count_if(lease.rig.loggedLines(),
                                    [](const std::string& line) {
                                        return line.starts_with("input: the satellite's account came after input "
                                                                "settled home: ");
                                    }),
              1)
        << ::testing::PrintToString(lease.rig.loggedLines());
}

// Keys the host routed under a valid lease and still waiting to be handed to the link when the
// epoch ends would go out after its end, and the satellite's helper would refuse them.
//
// The link is late to answer reliable input, so keys queue behind four in flight; the motion
// lane stops confirming, the permit runs out and input comes home. Each key typed must still
// reach one computer.
TEST(RovoriRuntimeHostLease, KeysQueuedForTheLinkWhenTheEpochEndsReachOneComputer) {
    FenceHeldLease fenceHeld;
    LeaseRig& lease = fenceHeld.lease;
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());

    fenceHeld.listener->holdReliableAnswers = true;
    lease.motionLaneConfirms = false;
    for (int i = 0; i < 40; ++i) keys.type([&](double ms) { lease.step(ms); });
    fenceHeld.listener->holdReliableAnswers = false;
    std::vector<std::function<void()>> answers;
    {
        std::lock_guard lock(fenceHeld.listener->mutex);
        answers.swap(fenceHeld.listener->heldAnswers);
    }
    for (auto& answer : answers) answer();
    lease.motionLaneConfirms = true;
    for (int i = 0; i < 40; ++i) keys.type([&](double ms) { lease.step(ms); });
    ASSERT_TRUE(settlesHome(lease));
    EXPECT_TRUE(keys.eachOnOneComputer());
    EXPECT_TRUE(keys.noneLeftHeld());
}
}  // namespace
// The lease's clock (the runtime's main thread, which also paints and runs the window's events)
// asks once for an interactive priority, never a real-time one, and the event tap's thread once
// for real-time priority, each away from itself. A machine that grants none says so in one line
// for each, and the lease holds and carries the keys as before.
TEST(RovoriRuntimeHostLease, TheLeaseClockAsksForAnInteractivePriorityTheTapForRealTimeAndARefusalChangesNothingElse) {
    LeaseRig lease;
    auto& priority = *lease.rig.threadPriority;
    const ThreadPriorityRaising::ThreadID clock = ::gettid();
    ASSERT_TRUE(priority.waitForAsk(clock)) << "the lease's clock did not ask";
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());

    // The first key comes from a tap on a thread of its own.
    ThreadPriorityRaising::ThreadID tapThread = 0;
    std::thread([&] {
        tapThread = ::gettid();
        keys.type([](double) {});
    }).join();
    lease.step(20);
    ASSERT_TRUE(priority.waitForAsk(tapThread)) << "the tap's thread did not ask";
    for (int i = 0; i < 100; ++i) keys.type([&](double ms) { lease.step(ms); });

    EXPECT_TRUE(lease.transfer() == InputTransferState::Case::stableSatellite ||
                lease.transfer() == InputTransferState::Case::renewingGeneration)
        << Access::inputState(lease.runtime()).transferState.description();
    EXPECT_EQ(keys.onSatellite, keys.typed);
    EXPECT_TRUE(keys.eachOnOneComputer());
    const auto refusals = [&](std::string_view start) {
        return std::ranges::count_if(lease.rig.loggedLines(),
                                     [&](const std::string& line) { return line.starts_with(start); });
    };
    for (int i = 0; i < 500 && refusals("input: no r") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(refusals("input: no real-time priority: the thread of the host's event tap "), 1)
        << ::testing::PrintToString(lease.rig.loggedLines());
    EXPECT_EQ(refusals("input: no raised priority: the thread of the lease's clock "), 1)
        << ::testing::PrintToString(lease.rig.loggedLines());
    // Each thread is asked for once for each kind, however many sessions and keys it serves: the
    // clock as an interactive thread, the tap's as a real-time one. (Here the link delivers on the
    // thread that sends, so the clock's thread also asks as the link's queue.)
    const auto raised = priority.raised();
    const auto kinds = priority.kinds();
    std::set<std::pair<ThreadPriorityRaising::ThreadID, ThreadPriorityKind>> asks;
    for (std::size_t i = 0; i < raised.size(); ++i) asks.emplace(raised[i], kinds[i]);
    EXPECT_EQ(asks.size(), raised.size());
    EXPECT_TRUE(asks.contains({clock, ThreadPriorityKind::interactive}));
    EXPECT_TRUE(asks.contains({tapThread, ThreadPriorityKind::realtime}));
    EXPECT_FALSE(asks.contains({tapThread, ThreadPriorityKind::interactive}));
}

// A raised thread that ran past its bound put every raised thread back: the lease's clock says so
// once at its next step and, never at real-time priority itself, asks for nothing more; the lease
// goes on as before.
TEST(RovoriRuntimeHostLease, AfterADemotionTheLeaseClockSaysSoOnceAndKeepsItsOwnPriority) {
    LeaseRig lease;
    auto& priority = *lease.rig.threadPriority;
    priority.grant();
    const ThreadPriorityRaising::ThreadID clock = ::gettid();
    ASSERT_TRUE(priority.waitForAsk(clock)) << "the lease's clock did not ask";
    TypedAcross keys(lease);
    ASSERT_TRUE(keys.controlMovesToTheSatellite());
    // Its asks as the lease's clock (here the link also delivers on it, which asks for itself).
    const auto asksOfTheClock = [&] {
        const auto raised = priority.raised();
        const auto kinds = priority.kinds();
        int asks = 0;
        for (std::size_t i = 0; i < raised.size(); ++i) {
            asks += raised[i] == clock && kinds[i] == ThreadPriorityKind::interactive ? 1 : 0;
        }
        return asks;
    };
    const auto drops = [&] {
        return std::ranges::count_if(lease.rig.loggedLines(), [](const std::string& line) {
            return line.starts_with("input: real-time priority dropped: ");
        });
    };
    lease.step(1000);
    ASSERT_EQ(asksOfTheClock(), 1);

    priority.demote();
    priority.demote();
    for (int i = 0; i < 50; ++i) keys.type([&](double ms) { lease.step(ms); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(asksOfTheClock(), 1);
    EXPECT_EQ(drops(), 1) << ::testing::PrintToString(lease.rig.loggedLines());
    EXPECT_EQ(keys.onSatellite, keys.typed);
    EXPECT_TRUE(keys.eachOnOneComputer());
}

}  // namespace veltrin
