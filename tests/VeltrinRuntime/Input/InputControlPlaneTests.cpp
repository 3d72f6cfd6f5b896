#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "InputControlPlaneHarness.hpp"
#include "VeltrinRuntime/Input/InputReadinessTracker.hpp"

namespace veltrin::test {
namespace {

using Names = std::vector<std::string>;

const auto anyToken = [] { return must(SatelliteHelperOperationToken::make(session(1), epoch(1), 1)); };

// Every entry point of the plane, at one instant.
const std::vector<std::pair<const char*, std::function<InputControlPlane::Outputs(InputControlPlane&, ContinuousInstant)>>>
    entryPoints = {
        {"tick", [](auto& p, auto at) { return p.tick(at); }},
        {"closeSession", [](auto& p, auto at) { return p.closeSession(SafetyReason::network, at); }},
        {"suspend", [](auto& p, auto at) { return p.suspend(SafetyReason::userRequest, at); }},
        {"resume", [](auto& p, auto at) { return p.resume(at); }},
        {"receive",
         [](auto& p, auto at) {
             return p.receive(ControlMessage::revoke(RevokeLease{session(1), epoch(1)}), at);
         }},
        {"requestOwner", [](auto& p, auto at) { return p.requestOwner(LeaseOwner::satellite, at); }},
        {"failBackToHost", [](auto& p, auto at) { return p.failBackToHost(SafetyReason::lease, at); }},
        {"observeHostEvidence", [](auto& p, auto at) { return p.observeHostEvidence(HostInputControlEvidence(), at); }},
        {"panic", [](auto& p, auto at) { return p.panic(PanicTrigger{at, 1, std::nullopt}, at); }},
        {"rearmAfterPanic", [](auto& p, auto at) { return p.rearmAfterPanic(at); }},
        {"observeSatelliteReadiness",
         [](auto& p, auto at) { return p.observeSatelliteReadiness(readyObservation(), at); }},
        {"completeSatelliteHelper",
         [](auto& p, auto at) { return p.completeSatelliteHelper(SatelliteHelperCompletion::failed(anyToken()), at); }},
};

TEST(InputControlPlane, AClosedPlaneAnswersNothingButStartSession) {
    for (const auto& [name, call] : entryPoints) {
        SCOPED_TRACE(name);
        InputControlPlane plane(readyObservation());
        EXPECT_TRUE(call(plane, ms(0)).empty());
        // A session that never opened (no input capability) is as closed.
        plane.startSession(linkContext(PeerRole::satellite, 1, LinkCapabilities::measuringLink), readiness(3), ms(1));
        EXPECT_TRUE(call(plane, ms(2)).empty());
        EXPECT_TRUE(plane.isClosed());
    }
}

TEST(InputControlPlane, ProloguesAtAStaleInstant) {
    struct Case {
        const char* name;
        std::function<InputControlPlane::Outputs(InputControlPlane&, ContinuousInstant)> call;
        Names expected;
    };
    // After tick(100): timers never run at 50, but variants B and C still act.
    const std::vector<Case> cases = {
        {"tick", [](auto& p, auto at) { return p.tick(at); }, {}},
        {"observeSatelliteReadiness", [](auto& p, auto at) { return p.observeSatelliteReadiness(readyObservation(), at); },
         {}},
        {"completeSatelliteHelper",
         [](auto& p, auto at) { return p.completeSatelliteHelper(SatelliteHelperCompletion::failed(anyToken()), at); },
         {}},
        {"receive goes on",
         [](auto& p, auto at) {
             return p.receive(ControlMessage::beginEpoch({session(1), epoch(1), readiness(1)}), at);
         },
         {"send(epochReady)"}},
        {"resume goes on", [](auto& p, auto at) { return p.resume(at); }, {"send(inputReadiness)"}},
        {"closeSession goes on", [](auto& p, auto at) { return p.closeSession(SafetyReason::userRequest, at); },
         {"closeLink(userRequest)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputControlPlane plane(readyObservation());
        plane.startSession(linkContext(PeerRole::satellite), std::nullopt, ms(0));
        plane.tick(ms(100));
        EXPECT_EQ(orders(c.call(plane, ms(50))), c.expected);
        EXPECT_EQ(plane.lastProcessedAt(), ms(100));
    }
}

TEST(InputControlPlane, TimersThatCloseThePlaneEndTheOperation) {
    // The session's second report would pass the largest sequence: the timer run at 250 ms
    // fails the protocol and, nothing being leased, closes the plane.
    struct Case {
        const char* name;
        std::function<InputControlPlane::Outputs(InputControlPlane&, ContinuousInstant)> call;
    };
    const std::vector<Case> cases = {
        {"tick", [](auto& p, auto at) { return p.tick(at); }},
        {"receive",
         [](auto& p, auto at) {
             return p.receive(ControlMessage::beginEpoch({session(1), epoch(1), readiness(std::numeric_limits<std::uint64_t>::max())}), at);
         }},
        {"resume", [](auto& p, auto at) { return p.resume(at); }},
        {"suspend", [](auto& p, auto at) { return p.suspend(SafetyReason::locked, at); }},
        {"closeSession", [](auto& p, auto at) { return p.closeSession(SafetyReason::userRequest, at); }},
        {"observeSatelliteReadiness", [](auto& p, auto at) { return p.observeSatelliteReadiness(readyObservation(), at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputControlPlane plane(readyObservation());
        plane.startSession(linkContext(PeerRole::satellite), readiness(std::numeric_limits<std::uint64_t>::max() - 1),
                           ms(0));
        EXPECT_EQ(orders(c.call(plane, ms(250))), Names{"closeLink(protocolViolation)"});
        EXPECT_TRUE(plane.isClosed());
    }
}

TEST(InputControlPlane, StartSessionOnAnOpenPlaneOnlyClosesTheCurrentSession) {
    InputControlPlane plane(readyObservation());
    plane.startSession(linkContext(PeerRole::satellite), readiness(2), ms(0));
    plane.receive(ControlMessage::beginEpoch({session(1), epoch(1), readiness(3)}), ms(10));

    InputControlPlane expected = plane;
    const auto closing = expected.closeSession(SafetyReason::network, ms(20));
    const auto outputs = plane.startSession(linkContext(PeerRole::satellite, 2), readiness(9), ms(20));
    EXPECT_EQ(outputs, closing);
    EXPECT_EQ(orders(outputs), Names{"satelliteHelper(close)"});
    EXPECT_EQ(plane.context(), linkContext(PeerRole::satellite));
    EXPECT_EQ(plane.closingReason(), SafetyReason::network);

    // While closing it only runs the timers.
    EXPECT_EQ(orders(plane.startSession(linkContext(PeerRole::satellite, 2), readiness(9), ms(250))),
              Names{"send(inputReadiness)"});
    EXPECT_EQ(plane.context(), linkContext(PeerRole::satellite));

    // Once closed, the new session starts from the given sequence.
    const auto token = helperIntent(closing)->token();
    EXPECT_EQ(orders(plane.completeSatelliteHelper(SatelliteHelperCompletion::closed(token, CleanupResult::clean), ms(260))),
              (Names{"send(inputReadiness)", "send(revoked)", "closeLink(network)"}));
    const auto started = plane.startSession(linkContext(PeerRole::satellite, 2), readiness(9), ms(270));
    EXPECT_EQ(lastSent<InputReadiness>(started).sequence(), readiness(10));
    EXPECT_EQ(lastSent<InputReadiness>(started).sessionID(), session(2));
    EXPECT_FALSE(plane.isClosed());
}

TEST(InputControlPlane, SessionsThatNeverOpenPublishTheRovoriState) {
    struct Case {
        const char* name;
        std::optional<SatelliteReadinessObservation> observation;
        LinkSessionContext context;
    };
    const std::vector<Case> cases = {
        {"host link without input control", readyObservation(),
         linkContext(PeerRole::host, 1, LinkCapabilities::measuringLink)},
        {"satellite link without input control", readyObservation(),
         linkContext(PeerRole::satellite, 1, LinkCapabilities::measuringLink)},
        {"satellite without an observation", std::nullopt, linkContext(PeerRole::satellite)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputControlPlane plane(c.observation);
        EXPECT_EQ(plane.startSession(c.context, readiness(1), ms(0)),
                  InputControlPlane::Outputs{InputControlPlaneOutput::transition(InputRuntimeState::initial())});
        EXPECT_TRUE(plane.isClosed());
        EXPECT_TRUE(plane.tick(ms(300)).empty());
    }
}

TEST(InputControlPlane, HostSessionOpensWithTheHostInControlAndClosesOnceAtRest) {
    struct Case {
        SafetyReason reason;
        Names expected;
        std::optional<SafetyReason> publishedReason;
    };
    const std::vector<Case> cases = {
        {SafetyReason::userRequest, {"closeLink(userRequest)"}, std::nullopt},
        {SafetyReason::network, {"transition", "closeLink(network)"}, SafetyReason::network},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(description(c.reason));
        InputControlPlane plane(std::nullopt);
        const auto opened = plane.startSession(linkContext(PeerRole::host), readiness(5), ms(0));
        ASSERT_EQ(names(opened), Names{"transition"});
        const auto state = *lastState(opened);
        EXPECT_EQ(state.mode, InputMode::control);
        EXPECT_EQ(state.transferState, InputTransferState::stableHost());
        EXPECT_EQ(state.satelliteReadiness.sessionID, session(1));
        EXPECT_FALSE(plane.isClosed());

        const auto closed = plane.closeSession(c.reason, ms(10));
        EXPECT_EQ(names(closed), c.expected);
        EXPECT_EQ(plane.lastTransition()->safetyReason, c.publishedReason);
        EXPECT_TRUE(plane.isClosed());
        EXPECT_TRUE(plane.closeSession(c.reason, ms(20)).empty());
    }
}

TEST(InputControlPlane, HostSuspensionPausesAndResumeKeepsThePause) {
    InputControlPlane plane(std::nullopt);
    plane.startSession(linkContext(PeerRole::host), std::nullopt, ms(0));
    const auto suspended = plane.suspend(SafetyReason::locked, ms(10));
    EXPECT_EQ(names(suspended), Names{"transition"});
    EXPECT_EQ(lastState(suspended)->transferState, InputTransferState::pausedHost(SafetyReason::locked));
    EXPECT_TRUE(plane.resume(ms(20)).empty());
    EXPECT_FALSE(plane.isSuspended());
    // A message of another session runs the timers only.
    EXPECT_TRUE(plane.receive(ControlMessage::revoked({session(2), epoch(1), CleanupResult::clean}), ms(30)).empty());
}

TEST(InputControlPlane, ResetKeepsTheObservationAndItsUncertainRelease) {
    auto observation = readyObservation();
    observation.revocationCleanup = CleanupResult::uncertain;
    InputControlPlane plane(observation);
    const auto opened = plane.startSession(linkContext(PeerRole::satellite), std::nullopt, ms(0));
    EXPECT_TRUE(plane.satelliteCleanupUncertain());
    EXPECT_FALSE(lastSent<InputReadiness>(opened).canAcquire());
    EXPECT_EQ(lastState(opened)->safetyReason, SafetyReason::helper);

    plane.observeSatelliteReadiness(readyObservation(), ms(5));
    EXPECT_FALSE(plane.satelliteCleanupUncertain());
    plane.closeSession(SafetyReason::userRequest, ms(10));
    ASSERT_TRUE(plane.isClosed());
    // A session started at an earlier instant does not move the last timer run back.
    plane.startSession(linkContext(PeerRole::satellite, 2), std::nullopt, ms(8));
    EXPECT_EQ(plane.lastProcessedAt(), ms(10));
    EXPECT_EQ(plane.satelliteConfiguration(), readyObservation());
    EXPECT_FALSE(plane.satelliteCleanupUncertain());
}

TEST(InputControlPlane, HostEvidenceTakesTheRoutersProjection) {
    HostRouterSafetyProjection projection;
    projection.resourceGeneration = 4;
    projection.ledgerNeutral = true;
    projection.quarantineNeutral = true;
    projection.shouldDeferVoluntaryChange = true;
    projection.abort = HostRouterAbort{HostRouterAbortReason::holdQueueOverflow, 4, fence(1, 2, 3)};
    projection.callbackQueueCount = 1;
    projection.callbackQueueBytes = 2;
    projection.holdQueueCount = 3;
    projection.holdQueueBytes = 4;
    const HostInputControlEvidence evidence(projection, true, false, true, false, true, std::nullopt);
    EXPECT_EQ(evidence, HostInputControlEvidence(4, true, true, true, projection.abort, 1, 2, 3, 4, true, false, true,
                                                 false, true, std::nullopt));
}

}  // namespace
}  // namespace veltrin::test
