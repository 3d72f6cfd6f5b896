#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "VeltrinRuntime/Support/InMemoryLinkPair.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeControlRig.hpp"
#include "tests/VeltrinRuntime/Input/InputControlPlaneHarness.hpp"

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
using test_support::activeMotionLane;
using test_support::controlRigContext;
using test_support::RovoriRuntimeControlRig;
using Outcome = std::expected<void, ManualInputControlError>;
using State = AutomaticInputControlState;

const LinkSessionContext hostSession = controlRigContext(PeerRole::host, 1);

void feedSatelliteReadiness(RovoriRuntimeControlRig& rig, std::uint8_t sessionFill = 1) {
    InputControlPlane satellite{test::readyObservation()};
    for (const auto& output :
         satellite.startSession(controlRigContext(PeerRole::satellite, sessionFill), std::nullopt, rig.now())) {
        if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
            Access::apply(rig.runtime(), Access::plane(rig.runtime()).receive(send->message, rig.now()));
        }
    }
}

// A fresh satellite able to take input, as the published state shows it.
InputReadinessProjection acquirableSatellite(const SessionID& sessionID, ContinuousInstant at) {
    InputReadinessProjection projection;
    projection.sessionID = sessionID;
    projection.receivedAt = at;
    projection.isFresh = true;
    projection.canAcquire = true;
    return projection;
}

// Every arming requirement met: the session open with its tap running, both host permissions,
// a fresh motion proof, a ready satellite and an open measurement session.
void healthyHostSession(RovoriRuntimeControlRig& rig) {
    RovoriRuntimeCore& r = rig.runtime();
    rig.openSession(hostSession);
    rig.grantHostPermissions();
    Access::motionStatus(r, activeMotionLane(hostSession.sessionID()), rig.now());
    feedSatelliteReadiness(rig);
    Access::inputState(r).satelliteReadiness = acquirableSatellite(hostSession.sessionID(), rig.now());
    Access::measurementSessionOpen(r) = true;
}

// The published state of a host holding its own input, the satellite's readiness kept.
void publishStableHost(RovoriRuntimeCore& r) {
    Access::inputState(r) = InputRuntimeState(InputMode::control, LeaseOwner::host, LeaseOwner::host,
                                              InputTransferState::stableHost(), InputRoutingMode::hostPassThrough,
                                              {}, Access::inputState(r).satelliteReadiness, std::nullopt, false);
}

ArbiterDecision decisionOf(ArbiterDecisionCause cause, Owner owner = Owner::host) {
    ArbiterDecision decision;
    decision.owner = owner;
    decision.cause = cause;
    return decision;
}

TEST(RovoriRuntimeAutomaticControl, EveryArmingRequirementMustHold) {
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeControlRig&)> breakIt;
    };
    using Status = InputCapabilityStatus;
    const auto withEvidence = [](auto change) {
        return [change](RovoriRuntimeControlRig& rig) {
            auto evidence = *Access::evidence(rig.runtime());
            change(evidence);
            Access::setEvidence(rig.runtime(), evidence);
        };
    };
    const Case cases[] = {
        {"no measurement session", [](auto& rig) { Access::measurementSessionOpen(rig.runtime()) = false; }},
        {"the arbiter re-arming",
         [](auto& rig) { Access::arbiter(rig.runtime()).beginFreshEvidenceRearm(rig.nowMs()); }},
        {"panic latched", [](auto& rig) { Access::panicLatched(rig.runtime()) = true; }},
        {"cleanup uncertain", [](auto& rig) { Access::inputState(rig.runtime()).cleanupUncertain = true; }},
        {"posting not granted",
         [](auto& rig) {
             Access::permissions(rig.runtime()) = RoleInputPermissionState::host({Status::pending(), Status::granted()});
         }},
        {"capture not verified",
         [](auto& rig) {
             Access::permissions(rig.runtime()) = RoleInputPermissionState::host({Status::granted(), Status::checking()});
         }},
        {"a satellite's permissions",
         [](auto& rig) { Access::permissions(rig.runtime()) = RoleInputPermissionState::pending(RuntimeRole::satellite); }},
        {"satellite readiness stale", [](auto& rig) { Access::inputState(rig.runtime()).satelliteReadiness.isFresh = false; }},
        {"satellite cannot acquire",
         [](auto& rig) { Access::inputState(rig.runtime()).satelliteReadiness.canAcquire = false; }},
        {"no host evidence", [](auto& rig) { Access::clearEvidence(rig.runtime()); }},
        {"evidence of another session", withEvidence([](auto& e) { e.sessionID = test::session(2); })},
        {"tap not running", withEvidence([](auto& e) { e.tapActive = false; })},
        {"capture not verified in the evidence", withEvidence([](auto& e) { e.captureVerified = false; })},
        {"no posting permission in the evidence", withEvidence([](auto& e) { e.postPermission = false; })},
        {"secure input", withEvidence([](auto& e) { e.secureInputInactive = false; })},
        {"host locked", withEvidence([](auto& e) { e.hostUnlocked = false; })},
        {"no motion proof", withEvidence([](auto& e) { e.motionProof.reset(); })},
        {"a motion proof of another generation",
         withEvidence([](auto& e) {
             e.motionProof = *MotionRouteProof::make(e.sessionID, 1, 1, 1, e.motionProof->expiresAtContinuous(), 7);
         })},
        {"the motion proof expired", [](auto& rig) { rig.advance(350); }},
        {"the router holding input",
         [](auto& rig) { (void)Access::hotPath(rig.runtime())->installPanicReturnGuard(rig.now()); }},
    };
    {
        RovoriRuntimeControlRig rig;
        healthyHostSession(rig);
        ASSERT_TRUE(Access::armingHealthy(rig.runtime(), rig.now()));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        healthyHostSession(rig);
        c.breakIt(rig);
        EXPECT_FALSE(Access::armingHealthy(rig.runtime(), rig.now()));
    }
}

TEST(RovoriRuntimeAutomaticControl, DecisionsMoveTheAutomaticState) {
    struct Case {
        const char* name;
        State from;
        ArbiterDecisionCause cause;
        bool measurementReady;
        bool sessionOpen;
        bool rearming;
        State to;
    };
    using Cause = ArbiterDecisionCause;
    const Cause safety = Cause::safetyFallback(ArbiterSafetyCause::secureInput);
    // No input session exists, so an owner request would fail and pause: staying arming or
    // active shows that none was made.
    const Case cases[] = {
        {"a safety decision while off", State::off, safety, true, true, false, State::off},
        {"a safety decision while paused", State::paused, safety, true, true, false, State::paused},
        {"a safety decision while arming", State::arming, safety, true, true, false, State::paused},
        {"a safety decision while active", State::active, safety, true, true, false, State::paused},
        {"an observation activates an arming state", State::arming, Cause::observation(), true, true, false,
         State::active},
        {"re-arming activates too", State::arming, Cause::rearming(), true, true, false, State::active},
        {"not ready stays arming", State::arming, Cause::observation(), false, true, false, State::arming},
        {"no measurement session stays arming", State::arming, Cause::observation(), true, false, false,
         State::arming},
        {"a gaze switch while the arbiter re-arms does nothing", State::arming, Cause::gazeSwitch(), true, true, true,
         State::arming},
        {"an observation while active", State::active, Cause::observation(), true, true, false, State::active},
        {"a gaze switch without a usable session pauses", State::active, Cause::gazeSwitch(), true, true, false,
         State::paused},
        {"a gaze switch off does nothing", State::off, Cause::gazeSwitch(), true, true, false, State::off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        Access::automatic(r) = c.from;
        Access::measurementSessionOpen(r) = c.sessionOpen;
        if (c.rearming) Access::arbiter(r).beginFreshEvidenceRearm(rig.nowMs());
        Access::decision(r, decisionOf(c.cause, Owner::satellite), c.measurementReady);
        EXPECT_EQ(Access::automatic(r), c.to);
    }
}

// A preparation that lapsed leaves the host stable while the arbiter still has the satellite:
// the next decision asks for the satellite again, once it can take input, and only then.
TEST(RovoriRuntimeAutomaticControl, AStandingDecisionForTheSatelliteIsRequestedAgainAfterALapse) {
    struct Case {
        const char* name;
        Owner owner;
        State from;
        bool satelliteAcquirable;
        InputTransferState::Case expected;
        // The plane refuses to prepare (the host's motion proof ran out): not yet, and no pause.
        bool proofExpired = false;
    };
    using Transfer = InputTransferState::Case;
    const Case cases[] = {
        {"the satellite decided and able", Owner::satellite, State::active, true, Transfer::preparingSatellite},
        {"the satellite not able yet", Owner::satellite, State::active, false, Transfer::stableHost},
        {"the host decided", Owner::host, State::active, true, Transfer::stableHost},
        {"automatic control paused", Owner::satellite, State::paused, true, Transfer::stableHost},
        {"the plane not ready to prepare yet", Owner::satellite, State::active, true, Transfer::stableHost, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        healthyHostSession(rig);
        publishStableHost(r);
        if (c.proofExpired) rig.advance(400);
        Access::inputState(r).satelliteReadiness.canAcquire = c.satelliteAcquirable;
        Access::automatic(r) = c.from;
        Access::decision(r, decisionOf(ArbiterDecisionCause::observation(), c.owner), true);
        EXPECT_EQ(Access::plane(r).lastTransition()->transferState.kind(), c.expected);
        EXPECT_EQ(Access::automatic(r), c.from);
    }
}

// Every cause sends input home; only samples that stopped for a while, or a satellite whose last
// word that it is ready came too late (or any last word of it, when this computer's own samples
// are as late), leave control waiting to re-arm on fresh ones; every other cause pauses it until
// the person enables it again.
TEST(RovoriRuntimeAutomaticControl, ASafetyCauseFailsInputBackWithItsReason) {
    struct Case {
        ArbiterSafetyCause cause;
        SafetyReason reason;
        State after = State::paused;
        // The satellite's health as last heard, over a link that is up: ready, and this old.
        std::optional<double> satelliteReadyMsAgo = std::nullopt;
        bool satelliteReady = true;
        // This computer's own last sample, this old (fresh unless set).
        std::optional<double> ownSampleMsAgo = std::nullopt;
    };
    const Case cases[] = {
        {ArbiterSafetyCause::linkUnavailable, SafetyReason::network},
        {ArbiterSafetyCause::hostNotReady, SafetyReason::gaze},
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze},
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze, State::arming, 1371},
        // A word that it was not ready, only too old (a starved satellite, its lease ending): it
        // says nothing of the satellite now, whether or not this computer was late too.
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze, State::arming, 1371, false},
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze, State::arming, 825, false},
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze, State::arming, 1089, false, 1215},
        // A fresh word that it is not ready pauses.
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze, State::paused, 100, false},
        {ArbiterSafetyCause::satelliteNotReady, SafetyReason::gaze, State::paused, 100, false, 1215},
        {ArbiterSafetyCause::staleHostScore, SafetyReason::gaze, State::arming},
        {ArbiterSafetyCause::staleSatelliteScore, SafetyReason::gaze, State::arming},
        {ArbiterSafetyCause::camerasUnavailable, SafetyReason::gaze},
        {ArbiterSafetyCause::secureInput, SafetyReason::secureInput},
        {ArbiterSafetyCause::hostLocked, SafetyReason::locked},
        {ArbiterSafetyCause::satelliteLocked, SafetyReason::locked},
        {ArbiterSafetyCause::userAbsent, SafetyReason::gaze},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(description(c.cause));
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        healthyHostSession(rig);
        // A lease under way, so the fail-back has something to undo.
        Access::apply(r, Access::plane(r).requestOwner(LeaseOwner::satellite, rig.now()));
        ASSERT_EQ(Access::plane(r).lastTransition()->transferState.kind(), InputTransferState::Case::preparingSatellite);
        Access::inputState(r) = *Access::plane(r).lastTransition();
        if (c.satelliteReadyMsAgo) {
            Access::linkUp(r) = true;
            GazeReport report;
            report.healthSeq = 1;
            report.cameraOperational = true;
            report.ready = c.satelliteReady;
            Access::remote(r).apply(report, rig.nowMs() - *c.satelliteReadyMsAgo, 0.0);
        }
        Access::lastSampleAtMs(r) = rig.nowMs() - c.ownSampleMsAgo.value_or(0);
        Access::automatic(r) = State::active;
        Access::decision(r, decisionOf(ArbiterDecisionCause::safetyFallback(c.cause)), true);
        EXPECT_EQ(Access::automatic(r), c.after) << c.satelliteReadyMsAgo.value_or(0);
        // Only a pause that stays says so; one that re-arms says that instead.
        const auto lines = rig.loggedLines();
        const auto said = [&](std::string_view start) {
            return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(start); });
        };
        EXPECT_EQ(said("input: automatic control paused: "), c.after == State::paused ? 1 : 0)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(said("input: automatic control re-arming: "), c.after == State::arming ? 1 : 0)
            << ::testing::PrintToString(lines);
        // Input returns before the lease was acknowledged: a gaze return leaves the host
        // stable, every other reason pauses it with that reason.
        const InputRuntimeState& state = *Access::plane(r).lastTransition();
        EXPECT_EQ(state.desiredOwner, LeaseOwner::host);
        EXPECT_EQ(state.transferState, c.reason == SafetyReason::gaze ? InputTransferState::stableHost()
                                                                      : InputTransferState::pausedHost(c.reason));
    }
}

// Samples that stopped re-arm control only when nothing else holds input home meanwhile.
TEST(RovoriRuntimeAutomaticControl, StoppedSamplesLeaveControlPausedWhenSomethingElseHoldsInputHome) {
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeControlRig&)> arrange;
        State after;
    };
    const Case cases[] = {
        {"nothing else", [](auto&) {}, State::arming},
        {"a lapse of the lease already brings it home",
         [](auto& rig) {
             Access::apply(rig.runtime(),
                           Access::plane(rig.runtime()).failBackToHost(SafetyReason::lease, rig.now()));
         },
         State::arming},
        {"a panic latched", [](auto& rig) { Access::panicLatched(rig.runtime()) = true; }, State::paused},
        // Its reports stopped as well, while the link held (the rig's link refuses the plane's
        // messages meanwhile): lateness too, which re-arms.
        {"the satellite's readiness reports stopped", [](auto& rig) { rig.advance(2100); }, State::arming},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        healthyHostSession(rig);
        Access::apply(r, Access::plane(r).requestOwner(LeaseOwner::satellite, rig.now()));
        Access::automatic(r) = State::active;
        c.arrange(rig);
        Access::decision(r, decisionOf(ArbiterDecisionCause::safetyFallback(ArbiterSafetyCause::staleHostScore)), true);
        EXPECT_EQ(Access::automatic(r), c.after);
        EXPECT_EQ(Access::inputState(r).desiredOwner, LeaseOwner::host);
    }
}

TEST(RovoriRuntimeAutomaticControl, APauseForSafetyAtStableHostLeavesThePlaneAlone) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    healthyHostSession(rig);
    publishStableHost(r);
    const auto before = Access::plane(r).lastTransition();
    Access::automatic(r) = State::arming;
    Access::pauseForSafety(r, SafetyReason::locked);
    EXPECT_EQ(Access::automatic(r), State::paused);
    EXPECT_EQ(Access::plane(r).lastTransition(), before);
}

TEST(RovoriRuntimeAutomaticControl, PanicOnASatelliteOrInRovoriModeDoesNothing) {
    {
        RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::satellite());
        const auto published = rig.harness.published.size();
        ASSERT_TRUE(rig.run(rig.runtime().triggerInputPanic()));
        EXPECT_FALSE(Access::panicLatched(rig.runtime()));
        EXPECT_EQ(rig.harness.published.size(), published);
    }
    {
        ActiveConfig rovori = test_support::controlRigConfig();
        rovori.inputMode = InputMode::rovori;
        RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::in(RuntimeMode::measuring(rovori)));
        ASSERT_TRUE(rig.run(rig.runtime().triggerInputPanic()));
        EXPECT_FALSE(Access::panicLatched(rig.runtime()));
    }
    {
        RovoriRuntimeControlRig rig(RovoriRuntimeControlRig::Options::withoutControlActivation());
        ASSERT_TRUE(rig.run(rig.runtime().triggerInputPanic()));
        EXPECT_FALSE(Access::panicLatched(rig.runtime()));
    }
}

TEST(RovoriRuntimeAutomaticControl, PanicWithoutASessionPublishesPausedHostAndWritesNothing) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    Access::automatic(r) = State::active;
    ASSERT_TRUE(rig.run(r.triggerInputPanic()));
    EXPECT_TRUE(Access::panicLatched(r));
    EXPECT_EQ(Access::automatic(r), State::paused);
    ASSERT_FALSE(rig.harness.published.empty());
    EXPECT_EQ(rig.harness.published.back().input.transferState, InputTransferState::pausedHost(SafetyReason::panic));
    EXPECT_EQ(rig.harness.published.back().input.safetyReason, SafetyReason::panic);
    EXPECT_TRUE(Access::journalReport(r).empty());
    EXPECT_TRUE(rig.journal->entries().empty());
}

TEST(RovoriRuntimeAutomaticControl, PanicWithASessionLatchesAndPausesTheHost) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    healthyHostSession(rig);
    Access::automatic(r) = State::arming;
    ASSERT_TRUE(rig.run(r.triggerInputPanic()));
    EXPECT_TRUE(Access::panicLatched(r));
    EXPECT_EQ(Access::automatic(r), State::paused);
    EXPECT_EQ(Access::plane(r).lastTransition()->transferState, InputTransferState::pausedHost(SafetyReason::panic));
}

TEST(RovoriRuntimeAutomaticControl, EnablingChecksInOrder) {
    struct Case {
        const char* name;
        RovoriRuntimeControlRig::Options options;
        std::function<void(RovoriRuntimeControlRig&)> arrange;
        ManualInputControlError error;
    };
    const Case cases[] = {
        {"a satellite", RovoriRuntimeControlRig::Options::satellite(), [](auto&) {}, ManualInputControlError::hostOnly},
        {"the display arrangement changed", {},
         [](auto& rig) {
             healthyHostSession(rig);
             Access::topologyInvalidated(rig.runtime()) = true;
         },
         ManualInputControlError::calibrationTopologyChanged},
        {"not measuring", RovoriRuntimeControlRig::Options::in(RuntimeMode::paused(PauseContext::user)), [](auto&) {},
         ManualInputControlError::controlUnavailable},
        {"no session", {}, [](auto&) {}, ManualInputControlError::activeSessionUnavailable},
        {"the plane closing", {},
         [](auto& rig) {
             healthyHostSession(rig);
             Access::inputClosing(rig.runtime()) = true;
         },
         ManualInputControlError::activeSessionUnavailable},
        {"a session of an old link", {},
         [](auto& rig) {
             healthyHostSession(rig);
             Access::acceptedLinkGeneration(rig.runtime()) += 1;
         },
         ManualInputControlError::activeSessionUnavailable},
        {"input not at rest on the host", {},
         [](auto& rig) {
             healthyHostSession(rig);
             Access::inputState(rig.runtime()).transferState = InputTransferState::pausedHost(SafetyReason::network);
         },
         ManualInputControlError::automaticControlRequiresStableHost},
        {"requirements not met", {},
         [](auto& rig) {
             healthyHostSession(rig);
             Access::measurementSessionOpen(rig.runtime()) = false;
         },
         ManualInputControlError::acquisitionRequirementsNotReady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig(c.options);
        c.arrange(rig);
        const auto outcome = rig.harness.run(rig.runtime().setAutomaticInputControlEnabled(true));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, Outcome(std::unexpected(c.error)));
        EXPECT_EQ(Access::automatic(rig.runtime()), State::off);
    }
}

TEST(RovoriRuntimeAutomaticControl, EnablingArmsFromAFreshRunOfEvidence) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    healthyHostSession(rig);
    Access::inputState(r).transferState = InputTransferState::stableHost();
    Access::rovoriOwner(r) = Owner::satellite;
    auto outcome = rig.harness.run(r.setAutomaticInputControlEnabled(true));
    ASSERT_TRUE(outcome);
    ASSERT_EQ(*outcome, Outcome{});
    EXPECT_EQ(Access::automatic(r), State::arming);
    EXPECT_TRUE(Access::arbiter(r).isRearming());
    EXPECT_EQ(Access::rovoriOwner(r), Owner::host);
    EXPECT_EQ(rig.harness.published.back().automaticInputControlState, State::arming);

    // Again while arming: nothing, not even a snapshot.
    const auto published = rig.harness.published.size();
    outcome = rig.harness.run(r.setAutomaticInputControlEnabled(true));
    EXPECT_EQ(*outcome, Outcome{});
    EXPECT_EQ(rig.harness.published.size(), published);

    // Disabling publishes; disabling again publishes without failing input back.
    outcome = rig.harness.run(r.setAutomaticInputControlEnabled(false));
    EXPECT_EQ(*outcome, Outcome{});
    EXPECT_EQ(Access::automatic(r), State::off);
    EXPECT_EQ(rig.harness.published.size(), published + 1);
    const auto before = Access::plane(r).lastTransition();
    outcome = rig.harness.run(r.setAutomaticInputControlEnabled(false));
    EXPECT_EQ(*outcome, Outcome{});
    EXPECT_EQ(rig.harness.published.size(), published + 2);
    EXPECT_EQ(Access::plane(r).lastTransition(), before);
}

TEST(RovoriRuntimeAutomaticControl, AManualRequestInAnyPausedHostFailsAsLatched) {
    for (const SafetyReason reason : {SafetyReason::panic, SafetyReason::network, SafetyReason::gaze}) {
        SCOPED_TRACE(description(reason));
        RovoriRuntimeControlRig rig;
        RovoriRuntimeCore& r = rig.runtime();
        healthyHostSession(rig);
        Access::automatic(r) = State::active;
        Access::inputState(r).transferState = InputTransferState::pausedHost(reason);
        const auto published = rig.harness.published.size();
        const auto outcome = rig.harness.run(r.requestInputOwner(LeaseOwner::satellite));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, Outcome(std::unexpected(ManualInputControlError::panicLatched)));
        // A manual request always turns automatic control off and publishes, even when it fails.
        EXPECT_EQ(Access::automatic(r), State::off);
        EXPECT_EQ(rig.harness.published.size(), published + 1);
    }
}

TEST(RovoriRuntimeAutomaticControl, RequestingTheOwnerAlreadyDesiredSucceeds) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    healthyHostSession(rig);
    Access::inputState(r).transferState = InputTransferState::stableHost();
    const auto outcome = rig.harness.run(r.requestInputOwner(LeaseOwner::host));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, Outcome{});
}

TEST(RovoriRuntimeAutomaticControl, ReArmingIsRefusedUntilAPanicHasLatchedTheSession) {
    struct Case {
        const char* name;
        RovoriRuntimeControlRig::Options options;
        std::function<void(RovoriRuntimeControlRig&)> arrange;
        ManualInputControlError error;
    };
    const Case cases[] = {
        {"a satellite", RovoriRuntimeControlRig::Options::satellite(), [](auto&) {}, ManualInputControlError::hostOnly},
        {"no control activation", RovoriRuntimeControlRig::Options::withoutControlActivation(), [](auto&) {},
         ManualInputControlError::controlUnavailable},
        {"no panic", {}, [](auto& rig) { healthyHostSession(rig); }, ManualInputControlError::panicNotLatched},
        {"latched without a session", {}, [](auto& rig) { Access::panicLatched(rig.runtime()) = true; },
         ManualInputControlError::activeSessionUnavailable},
        {"latched, the state paused for another reason", {},
         [](auto& rig) {
             healthyHostSession(rig);
             Access::panicLatched(rig.runtime()) = true;
             Access::inputState(rig.runtime()).transferState = InputTransferState::pausedHost(SafetyReason::network);
         },
         ManualInputControlError::panicNotLatched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeControlRig rig(c.options);
        c.arrange(rig);
        const auto outcome = rig.harness.run(rig.runtime().rearmInputAfterPanic());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, Outcome(std::unexpected(c.error)));
    }
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

CapturedEventRecord hostKey(bool down) {
    CapturedEventRecord record{};
    record.type = down ? captured_event_type::keyDown : captured_event_type::keyUp;
    record.keyCode = 0;
    record.sourceStateID = 1;
    return record;
}

bool routerIsHostLocal(RovoriRuntimeControlRig& rig) {
    RovoriRuntimeCore& r = rig.runtime();
    return test_support::runDueUntil(*rig.harness.scheduler, [&] {
        Access::hotPath(r)->waitForWorkerForTesting();
        return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal;
    });
}

TEST(RovoriRuntimeAutomaticControl, APanicGivesTheHostItsInputBackAndTheLatchHoldsUntilReArmed) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    healthyHostSession(rig);
    const std::uint64_t tap = rig.backend->starts().back();

    ASSERT_TRUE(rig.run(r.triggerInputPanic()));
    EXPECT_TRUE(Access::panicLatched(r));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));

    // The router settles back to passing host input while the state and the latch hold.
    ASSERT_TRUE(routerIsHostLocal(rig));
    EXPECT_TRUE(rig.backend->deliver(tap, hostKey(true)));
    EXPECT_TRUE(rig.backend->deliver(tap, hostKey(false)));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));
    EXPECT_TRUE(Access::panicLatched(r));

    // No lease and no automatic control until re-armed.
    EXPECT_EQ(rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)),
              Outcome(std::unexpected(ManualInputControlError::panicLatched)));
    const auto enabled = rig.harness.run(r.setAutomaticInputControlEnabled(true));
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(enabled->has_value());
    EXPECT_EQ(Access::automatic(r), State::off);

    Access::hotPath(r)->waitForWorkerForTesting();
    rig.harness.scheduler->runDue();
    EXPECT_EQ(rig.harness.run(r.rearmInputAfterPanic()), Outcome{});
    EXPECT_FALSE(Access::panicLatched(r));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::stableHost());
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

TEST(RovoriRuntimeAutomaticControl, TheLatchIsReappliedToTheNextSessionWhichSettlesAndReArmsToo) {
    RovoriRuntimeControlRig rig;
    RovoriRuntimeCore& r = rig.runtime();
    test_support::InMemoryLinkPair link{configuration_test::peerB(), configuration_test::peerA()};
    Access::listener(r) = link.listener();
    link.bringUp(1);
    healthyHostSession(rig);
    ASSERT_TRUE(rig.run(r.triggerInputPanic()));
    ASSERT_TRUE(routerIsHostLocal(rig));

    // The link session ends; the next one starts under the latch.
    Access::closeInputControlPlane(r, SafetyReason::network);
    ASSERT_FALSE(Access::inputSessionContext(r));
    const LinkSessionContext next = controlRigContext(PeerRole::host, 2);
    Access::startInputSession(r, next);
    EXPECT_TRUE(Access::panicLatched(r));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));
    const std::uint64_t tap = rig.backend->starts().back();
    rig.backend->complete(tap, true);
    Access::hotPath(r)->waitForWorkerForTesting();
    Access::motionStatus(r, activeMotionLane(next.sessionID()), rig.now());

    // The new session's guard settles too: host keys pass, the latch holds.
    ASSERT_TRUE(routerIsHostLocal(rig));
    EXPECT_TRUE(rig.backend->deliver(tap, hostKey(true)));
    EXPECT_TRUE(rig.backend->deliver(tap, hostKey(false)));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));
    EXPECT_EQ(rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)),
              Outcome(std::unexpected(ManualInputControlError::panicLatched)));

    feedSatelliteReadiness(rig, 2);
    EXPECT_EQ(rig.harness.run(r.rearmInputAfterPanic()), Outcome{});
    EXPECT_FALSE(Access::panicLatched(r));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::stableHost());
}

}  // namespace
}  // namespace veltrin
