#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeltrinRuntime/Support/RovoriRuntimeControlRig.hpp"
#include "tests/VeltrinRuntime/Input/InputControlPlaneHarness.hpp"

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
using Failure = RuntimeInputHotPathFailure;
using test_support::activeMotionLane;
using test_support::controlRigContext;
using test_support::RovoriRuntimeControlRig;

const LinkSessionContext hostSession = controlRigContext(PeerRole::host, 1);
const SessionID otherSession = test::session(2);

// The satellite's first readiness report of the session goes to the host's plane.
void feedSatelliteReadiness(RovoriRuntimeControlRig& rig) {
    InputControlPlane satellite{test::readyObservation()};
    for (const auto& output : satellite.startSession(controlRigContext(PeerRole::satellite, 1), std::nullopt, rig.now())) {
        if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
            Access::apply(rig.runtime(), Access::plane(rig.runtime()).receive(send->message, rig.now()));
        }
    }
}

// The host session open, its evidence healthy and a lease to the satellite under way: a
// close or a fail-back now shows its reason in the plane.
void leaseUnderWay(RovoriRuntimeControlRig& rig) {
    RovoriRuntimeCore& r = rig.runtime();
    rig.openSession(hostSession);
    rig.grantHostPermissions();
    Access::motionStatus(r, activeMotionLane(hostSession.sessionID()), rig.now());
    feedSatelliteReadiness(rig);
    Access::apply(r, Access::plane(r).requestOwner(LeaseOwner::satellite, rig.now()));
    ASSERT_TRUE(Access::plane(r).lastTransition());
    ASSERT_EQ(Access::plane(r).lastTransition()->transferState.kind(), InputTransferState::Case::preparingSatellite);
}

HostRouterSafetyProjection neutralProjection() {
    HostRouterSafetyProjection projection;
    projection.resourceGeneration = 1;
    projection.ledgerNeutral = true;
    return projection;
}

// Each failure of the session closes it with its reason, except the link's refusal of input
// while it holds (input comes home for the network and the session stays) and a helper that has
// not taken the session yet (it is asked again; the session stays).
TEST(RovoriRuntimeHotPathReports, EachFailureOfTheSessionClosesItWithItsReason) {
    struct Case {
        const char* name;
        Failure failure;
        std::optional<SafetyReason> closedWith;
        std::optional<SafetyReason> returnedWith = std::nullopt;
    };
    const SessionID id = hostSession.sessionID();
    const Case cases[] = {
        {"reliable send", Failure::reliableSend(id), std::nullopt, SafetyReason::network},
        {"motion send", Failure::motionSend(id), std::nullopt, SafetyReason::network},
        {"reliable receive", Failure::reliableReceive(id), SafetyReason::helper},
        {"motion receive", Failure::motionReceive(id), SafetyReason::helper},
        // A helper still releasing the lease of the session before takes this one later.
        {"injector binding", Failure::injectorSessionBinding(id), std::nullopt},
        {"unsupported operation", Failure::unsupportedReliableOperation(id), SafetyReason::protocolViolation},
        {"route coordinator", Failure::routeCoordinator(id), SafetyReason::protocolViolation},
        {"reliable path closed", Failure::reliablePathClosed(id, std::nullopt), SafetyReason::network},
        {"reliable path closed with a projection", Failure::reliablePathClosed(id, neutralProjection()),
         SafetyReason::network},
        {"another session's failure", Failure::reliableSend(otherSession), std::nullopt},
        {"another session's closed path", Failure::reliablePathClosed(otherSession, std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        leaseUnderWay(rig);
        Access::failure(rig.runtime(), c.failure);
        const InputControlPlane& plane = Access::plane(rig.runtime());
        if (c.closedWith) {
            // The lease was not yet acknowledged: input is home at once and the session ends.
            EXPECT_TRUE(plane.isClosed());
            ASSERT_TRUE(plane.lastTransition());
            EXPECT_EQ(plane.lastTransition()->transferState, InputTransferState::pausedHost(*c.closedWith));
            EXPECT_FALSE(Access::inputSessionContext(rig.runtime()));
        } else {
            EXPECT_FALSE(plane.isClosed());
            EXPECT_FALSE(plane.closingReason());
            EXPECT_TRUE(Access::inputSessionContext(rig.runtime()));
            ASSERT_TRUE(plane.lastTransition());
            EXPECT_EQ(plane.lastTransition()->safetyReason, c.returnedWith);
            if (c.returnedWith) EXPECT_EQ(plane.lastTransition()->desiredOwner, LeaseOwner::host);
        }
    }
}

// The runtime's lines, in a log of this test's own: no earlier test can have used up a cause.
struct CapturedLog {
    std::vector<std::string> lines;
    std::shared_ptr<RateLimitedLog> log =
        std::make_shared<RateLimitedLog>([this](std::string_view line) { lines.emplace_back(line); });

    bool has(const std::vector<std::string>& parts) const {
        return std::ranges::any_of(lines, [&](const std::string& line) {
            return std::ranges::all_of(parts, [&](const std::string& part) { return line.find(part) != std::string::npos; });
        });
    }
};

// Each close says what stopped control: the reason, the check that failed, the session and the
// peer; automatic control that stops with it writes a pause line of its own, naming the check.
// Lateness the session outlives says input came home and the session was kept.
TEST(RovoriRuntimeHotPathReports, EachCloseLineNamesItsCheckTheSessionAndThePeer) {
    struct Case {
        const char* name;
        Failure failure;
        std::string cause;
        std::string reason;
        std::string check;
    };
    const SessionID id = hostSession.sessionID();
    const Case cases[] = {
        {"reliable send", Failure::reliableSend(id), "input: input returned home, the session kept", "network",
         "the link refused reliable input"},
        {"motion send", Failure::motionSend(id), "input: input returned home, the session kept",
         "network", "the motion lane refused a snapshot or its fence"},
        {"reliable receive", Failure::reliableReceive(id), "input: control session closed", "helper",
         "the helper refused keys or buttons"},
        {"route coordinator", Failure::routeCoordinator(id), "input: control session closed",
         "protocolViolation", "the router refused a route order"},
        {"reliable path closed", Failure::reliablePathClosed(id, std::nullopt), "input: control session closed",
         "network", "the link's reliable path closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        CapturedLog captured;
        Access::dependencies(rig.runtime()).log = captured.log;
        leaseUnderWay(rig);
        Access::automatic(rig.runtime()) = AutomaticInputControlState::active;
        Access::failure(rig.runtime(), c.failure);
        EXPECT_TRUE(captured.has({c.cause, c.reason + ": " + c.check, "session 01010101",
                                  configuration_test::peerB().description()}))
            << ::testing::PrintToString(captured.lines);
        const bool closed = c.cause == "input: control session closed";
        EXPECT_EQ(captured.has({"input: automatic control paused", c.reason + ": ", c.check}), closed)
            << ::testing::PrintToString(captured.lines);
    }
}

TEST(RovoriRuntimeHotPathReports, AnEventTapFailureWithdrawsEveryHostAssuranceWithoutClosing) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    rig.openSession(hostSession);
    rig.grantHostPermissions();
    Access::motionStatus(r, activeMotionLane(hostSession.sessionID()), rig.now());
    const auto before = Access::evidence(r);
    ASSERT_TRUE(before && before->tapActive && before->captureVerified && before->postPermission &&
                before->secureInputInactive && before->hostUnlocked && before->motionProof);

    Access::failure(r, Failure::eventTap(hostSession.sessionID(), EventTapEmergencyReason::malformedCapturedEvent,
                                         neutralProjection()));
    const auto after = Access::evidence(r);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sessionID, hostSession.sessionID());
    EXPECT_FALSE(after->tapActive || after->captureVerified || after->postPermission || after->secureInputInactive ||
                 after->hostUnlocked);
    EXPECT_FALSE(after->motionProof);
    EXPECT_FALSE(Access::plane(r).closingReason());
    EXPECT_FALSE(Access::plane(r).isClosed());
    // Automatic control can no longer arm on what the tap used to vouch for.
    Access::measurementSessionOpen(r) = true;
    EXPECT_FALSE(Access::armingHealthy(r, rig.now()));
}

// A panic trigger as the router's guard gives it.
PanicTrigger guardTrigger(RovoriRuntimeControlRig& rig) {
    auto trigger = Access::hotPath(rig.runtime())->installPanicReturnGuard(rig.now());
    EXPECT_TRUE(trigger.has_value());
    return trigger.value_or(PanicTrigger{});
}

// Every panic the hot path reports latches: the router keeps its guard until someone settles
// it. The plane of an open session takes it at once; without one the next session does.
TEST(RovoriRuntimeHotPathReports, EveryPanicLatchesAndAnOpenSessionsPlaneTakesIt) {
    struct Case {
        const char* name;
        std::function<std::optional<SessionID>(RovoriRuntimeCore&)> arrange;
        bool paused;
    };
    const Case cases[] = {
        {"the current session", [](RovoriRuntimeCore&) { return std::optional(hostSession.sessionID()); }, true},
        {"no session named", [](RovoriRuntimeCore&) { return std::optional<SessionID>(); }, true},
        {"no session named, the context already gone",
         [](RovoriRuntimeCore& r) {
             Access::inputSessionContext(r).reset();
             return std::optional<SessionID>();
         },
         true},
        {"an old session", [](RovoriRuntimeCore&) { return std::optional(otherSession); }, true},
        {"no link generation",
         [](RovoriRuntimeCore& r) {
             Access::inputSessionLinkGeneration(r).reset();
             return std::optional<SessionID>();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        rig.openSession(hostSession);
        const PanicTrigger trigger = guardTrigger(rig);
        const std::optional<SessionID> named = c.arrange(r);
        Access::failure(r, Failure::panic(named, trigger));
        EXPECT_TRUE(Access::panicLatched(r));
        const auto& state = Access::plane(r).lastTransition();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->transferState == InputTransferState::pausedHost(SafetyReason::panic), c.paused);
    }
}

CapturedEventRecord hardwareKey(std::int64_t keyCode, bool down, std::uint64_t flags = 0) {
    CapturedEventRecord record{};
    record.type = down ? captured_event_type::keyDown : captured_event_type::keyUp;
    record.keyCode = keyCode;
    record.flags = flags;
    record.sourceStateID = 1;
    return record;
}

constexpr std::int64_t escapeKey = 53, aKey = 0;
constexpr std::uint64_t panicChordFlags = InputFlags::control | InputFlags::alternate | InputFlags::command;

bool routerBecomesHostLocal(RovoriRuntimeControlRig& rig) {
    RovoriRuntimeCore& r = rig.runtime();
    return test_support::runDueUntil(*rig.harness.scheduler, [&] {
        Access::hotPath(r)->waitForWorkerForTesting();
        return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal;
    });
}

// The chord pressed as the link drops: the session ends before the main executor gets to
// the panic report. The next session must not inherit a guard no one settles.
TEST(RovoriRuntimeHotPathReports, APanicReportThatOutlivesItsSessionLeavesTheNextSessionsKeysPassing) {
    for (const bool reportBeforeNextSession : {true, false}) {
        SCOPED_TRACE(reportBeforeNextSession);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        rig.openSession(hostSession);
        rig.grantHostPermissions();
        Access::motionStatus(r, activeMotionLane(hostSession.sessionID()), rig.now());
        const auto firstTap = rig.backend->starts().back();

        EXPECT_FALSE(rig.backend->deliver(firstTap, hardwareKey(escapeKey, true, panicChordFlags)));
        // The link drops: with nothing leased the plane closes at once and input control is
        // reset to the host.
        Access::closeInputControlPlane(r, SafetyReason::network);
        ASSERT_FALSE(Access::inputSessionContext(r));
        if (reportBeforeNextSession) rig.harness.scheduler->runDue();
        ASSERT_EQ(Access::router(r)->state().kind(), HostRouteState::Case::consumeOnly);

        const LinkSessionContext next = controlRigContext(PeerRole::host, 3);
        rig.openSession(next);
        Access::motionStatus(r, activeMotionLane(next.sessionID()), rig.now());
        const auto tap = rig.backend->starts().back();
        ASSERT_TRUE(routerBecomesHostLocal(rig));
        EXPECT_TRUE(rig.backend->deliver(tap, hardwareKey(aKey, true)));
        EXPECT_TRUE(rig.backend->deliver(tap, hardwareKey(aKey, false)));
        EXPECT_TRUE(Access::panicLatched(r));
        EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));
    }
}

TEST(RovoriRuntimeHotPathReports, AMotionStatusFromTheFutureIsIgnoredAndAnEqualInstantReplaces) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    rig.openSession(hostSession);
    const SessionID id = hostSession.sessionID();
    const ContinuousInstant now = rig.now();

    Access::motionStatus(r, activeMotionLane(id, 1), ContinuousInstant{now.nanoseconds + 1});
    EXPECT_FALSE(Access::lastMotionLaneStatus(r));
    EXPECT_FALSE(Access::evidence(r));

    Access::motionStatus(r, activeMotionLane(id, 1), now);
    ASSERT_TRUE(Access::lastMotionLaneStatus(r));
    EXPECT_EQ(Access::lastMotionLaneStatus(r)->first, activeMotionLane(id, 1));
    ASSERT_TRUE(Access::evidence(r));

    // Handled later with the same receive instant: it replaces the stored one.
    Access::motionStatus(r, activeMotionLane(id, 2), now);
    EXPECT_EQ(Access::lastMotionLaneStatus(r)->first, activeMotionLane(id, 2));

    // Received earlier than the stored one: not stored, though the evidence is still made.
    Access::motionStatus(r, activeMotionLane(id, 3), ContinuousInstant{now.nanoseconds - 1});
    EXPECT_EQ(Access::lastMotionLaneStatus(r)->first, activeMotionLane(id, 2));
    EXPECT_EQ(Access::evidence(r)->motionProof->offerSequence(), 3u);

    // Another session's status is neither stored nor evidence; a pending session's is stored only.
    Access::motionStatus(r, activeMotionLane(otherSession, 4), rig.now());
    EXPECT_EQ(Access::lastMotionLaneStatus(r)->first, activeMotionLane(id, 2));
    Access::stagePending(r, controlRigContext(PeerRole::host, 2), Access::acceptedLinkGeneration(r));
    rig.advance(1);
    Access::motionStatus(r, activeMotionLane(otherSession, 5), rig.now());
    EXPECT_EQ(Access::lastMotionLaneStatus(r)->first, activeMotionLane(otherSession, 5));
    EXPECT_EQ(Access::evidence(r)->sessionID, id);
}

TEST(RovoriRuntimeHotPathReports, TheMotionProofCarriesTheRoutersGenerationAndExpiresAfter350Ms) {
    struct Case {
        const char* name;
        bool controlActivation;
        MotionLaneStatus status;
        bool proof;
    };
    const SessionID id = hostSession.sessionID();
    const Case cases[] = {
        {"with the hot path", true, activeMotionLane(id), true},
        {"without a hot path", false, activeMotionLane(id), true},
        {"an inactive lane", true, MotionLaneStatus{id, false, activeMotionLane(id).proof}, false},
        {"an active lane without its proof", true, MotionLaneStatus{id, true, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig(c.controlActivation ? RovoriRuntimeControlRig::Options{} : RovoriRuntimeControlRig::Options::withoutControlActivation());
        RovoriRuntimeCore& r = rig.runtime();
        rig.openSession(hostSession);
        const ContinuousInstant receivedAt{rig.now().nanoseconds - 5'000'000};
        // The generation the router shows when the status is handled (what the plane then
        // orders may move it on).
        const std::uint64_t routerGeneration =
            c.controlActivation ? Access::router(r)->safetyProjection().resourceGeneration : 1;
        Access::motionStatus(r, c.status, receivedAt);
        const auto evidence = Access::evidence(r);
        ASSERT_TRUE(evidence);
        ASSERT_EQ(evidence->motionProof.has_value(), c.proof);
        if (!c.proof) continue;
        EXPECT_EQ(evidence->motionProof->sessionID(), id);
        EXPECT_EQ(evidence->motionProof->expiresAtContinuous().nanoseconds, receivedAt.nanoseconds + 350'000'000);
        EXPECT_EQ(evidence->motionProof->resourceGeneration(), routerGeneration);
        EXPECT_EQ(evidence->tapActive, c.controlActivation);
    }
}

TEST(RovoriRuntimeHotPathReports, HostEvidenceTakesPermissionsSecureInputAndTheLockAsTheyAreNow) {
    using Status = InputCapabilityStatus;
    struct Case {
        const char* name;
        RoleInputPermissionState permissions;
        bool storedCaptureVerified;
        bool postPermission;
        bool captureVerified;
    };
    const Case cases[] = {
        {"both granted", RoleInputPermissionState::host({Status::granted(), Status::granted()}), false, true, true},
        {"posting granted, capture pending", RoleInputPermissionState::host({Status::granted(), Status::pending()}),
         true, true, false},
        {"posting not granted keeps the session's capture",
         RoleInputPermissionState::host({Status::checking(), Status::pending()}), true, false, true},
        {"posting not granted, nothing verified before",
         RoleInputPermissionState::host({Status::checking(), Status::granted()}), false, false, false},
        {"a satellite's permissions", RoleInputPermissionState::pending(RuntimeRole::satellite), true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        rig.openSession(hostSession);
        Access::setEvidence(r, {hostSession.sessionID(), false, c.storedCaptureVerified, false, false, false, {}});
        Access::permissions(r) = c.permissions;
        *rig.secureInput = true;
        Access::selfLocked(r) = true;
        Access::motionStatus(r, activeMotionLane(hostSession.sessionID()), rig.now());
        const auto evidence = Access::evidence(r);
        ASSERT_TRUE(evidence);
        EXPECT_EQ(evidence->postPermission, c.postPermission);
        EXPECT_EQ(evidence->captureVerified, c.captureVerified);
        EXPECT_FALSE(evidence->secureInputInactive);
        EXPECT_FALSE(evidence->hostUnlocked);
    }

    // A runtime without the secure-input probe counts secure input off.
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    rig.openSession(hostSession);
    Access::dependencies(r).isSecureInputEnabled = nullptr;
    Access::motionStatus(r, activeMotionLane(hostSession.sessionID()), rig.now());
    const auto evidence = Access::evidence(r);
    ASSERT_TRUE(evidence);
    EXPECT_TRUE(evidence->secureInputInactive);
}

TEST(RovoriRuntimeHotPathReports, ASatellitesMotionStatusNeverBecomesHostEvidence) {
    RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::satellite());
    RovoriRuntimeCore& r = rig.runtime();
    const LinkSessionContext satelliteSession = controlRigContext(PeerRole::satellite, 1);
    rig.openSession(satelliteSession);
    Access::motionStatus(r, activeMotionLane(satelliteSession.sessionID()), rig.now());
    ASSERT_TRUE(Access::lastMotionLaneStatus(r));
    EXPECT_EQ(Access::lastMotionLaneStatus(r)->first, activeMotionLane(satelliteSession.sessionID()));
    EXPECT_FALSE(Access::evidence(r));
}

// A panic closes the satellite's lease while input is still on its way: the helper refuses
// it as it closes, which ends nothing; refused keys are logged, stale motion is not.
TEST(RovoriRuntimeHotPathReports, InputRefusedAfterTheSatellitesEpochClosedEndsNothing) {
    RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::satellite());
    RovoriRuntimeCore& r = rig.runtime();
    const LinkSessionContext satelliteSession = controlRigContext(PeerRole::satellite, 1);
    InputControlPlane& plane = Access::plane(r);
    (void)plane.observeSatelliteReadiness(test::readyObservation(), rig.now());
    rig.openSession(satelliteSession);
    // The rig has no link to carry the plane's reports: the session is started again, and its
    // outputs left aside.
    if (plane.isClosed()) (void)plane.startSession(satelliteSession, std::nullopt, rig.now());
    Access::inputSessionContext(r) = satelliteSession;
    ASSERT_FALSE(plane.isClosed());
    ASSERT_FALSE(plane.satelliteEpochIsOpen());

    ::testing::internal::CaptureStderr();
    Access::failure(r, Failure::motionReceive(satelliteSession.sessionID()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    Access::failure(r, Failure::reliableReceive(satelliteSession.sessionID()));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("input: the helper refused keys or buttons that came after the lease ended"));
    EXPECT_FALSE(plane.closingReason());
    EXPECT_FALSE(plane.isClosed());
    EXPECT_TRUE(Access::inputSessionContext(r));
}

TEST(RovoriRuntimeHotPathReports, ARenewalDrainWhileClosingOrOfAnotherSessionIsDropped) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    leaseUnderWay(rig);
    const auto before = Access::plane(r).lastTransition();
    const LeaseFenceIdentity fence = test::fence(1, 1, 1);
    Access::renewalDrained(r, otherSession, fence, 2);
    Access::inputClosing(r) = true;
    Access::renewalDrained(r, hostSession.sessionID(), fence, 2);
    EXPECT_EQ(Access::plane(r).lastTransition(), before);
    EXPECT_FALSE(Access::plane(r).closingReason());
}

}  // namespace
}  // namespace veltrin
