#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"

namespace veltrin {
namespace {

using test_support::grantedSatelliteEvidence;
using test_support::RovoriRuntimeInputRig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

TEST(RovoriRuntimeInputIntake, IneligibleSessionsAreRetiredAndKnownOnesIgnored) {
    struct Case {
        const char* name;
        std::function<LinkSessionContext(RovoriRuntimeInputRig&)> context;
        std::uint64_t linkGeneration;
    };
    const Case ineligible[] = {
        {"another peer", [](RovoriRuntimeInputRig& rig) { return rig.context(2, configuration_test::peerA()); }, 1},
        {"no input capability",
         [](RovoriRuntimeInputRig& rig) { return rig.context(2, std::nullopt, LinkCapabilities::measuringLink); }, 1},
        {"the other role",
         [](RovoriRuntimeInputRig&) {
             return test::must(LinkSessionContext::make(test::session(2), PeerRole::satellite,
                                                        configuration_test::peerB(), LinkCapabilities::supportedMask));
         },
         1},
        {"another link generation", [](RovoriRuntimeInputRig& rig) { return rig.context(2); }, 2},
    };
    for (const auto& c : ineligible) {
        RovoriRuntimeInputRig rig;
        auto& r = rig.runtime();
        const auto published = rig.publishedCount();
        Access::intake(r, c.context(rig), c.linkGeneration);
        EXPECT_TRUE(Access::retired(r).contains(test::session(2))) << c.name;
        EXPECT_FALSE(Access::inputSessionContext(r).has_value()) << c.name;
        EXPECT_FALSE(Access::pendingSessionID(r).has_value()) << c.name;
        EXPECT_EQ(rig.publishedCount(), published) << c.name;
    }

    // The current, the pending and a retired session are ignored when they come again.
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::intake(r, rig.context(1), 1);
    ASSERT_EQ(Access::inputSessionContext(r), rig.context(1));
    const std::uint64_t generation = Access::inputGeneration(r);
    Access::intake(r, rig.context(1), 1);
    EXPECT_EQ(Access::inputGeneration(r), generation);

    Access::inputClosing(r) = true;
    Access::intake(r, rig.context(2), 1);
    ASSERT_EQ(Access::pendingSessionID(r), test::session(2));
    Access::intake(r, rig.context(2), 1);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(2));
    EXPECT_EQ(Access::inputGeneration(r), generation);

    Access::reset(r, false, false);
    EXPECT_TRUE(Access::retired(r).contains(test::session(1)));
    EXPECT_TRUE(Access::retired(r).contains(test::session(2)));
    Access::intake(r, rig.context(1), 1);
    Access::intake(r, rig.context(2), 1);
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_FALSE(Access::pendingSessionID(r).has_value());
}

TEST(RovoriRuntimeInputIntake, ASessionArrivingWhileThePlaneClosesStartsOnTheCloseOfTheLink) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::intake(r, rig.context(1), 1);
    const std::uint64_t first = Access::inputGeneration(r);
    Access::inputClosing(r) = true;
    Access::intake(r, rig.context(2), 1);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(2));
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));

    // The plane finishes returning input: its outputs end with the close of the link.
    const auto finished = Access::plane(r).closeSession(SafetyReason::network, rig.now());
    ASSERT_FALSE(finished.empty());
    ASSERT_EQ(finished.back().kind(), InputControlPlaneOutput::Case::closeLink);
    Access::apply(r, finished, 1, first);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(2));
    EXPECT_FALSE(Access::pendingSessionID(r).has_value());
    EXPECT_TRUE(Access::retired(r).contains(test::session(1)));
    EXPECT_TRUE(Access::hasInputTick(r));
}

TEST(RovoriRuntimeInputIntake, AnEligibleSessionReplacesTheCurrentOneOnceItHasClosed) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::intake(r, rig.context(1), 1);
    Access::intake(r, rig.context(2), 1);
    // With no lease to take back, the host's plane closes at once and the new session starts.
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(2));
    EXPECT_TRUE(Access::retired(r).contains(test::session(1)));
}

TEST(RovoriRuntimeInputIntake, APendingSessionOfALowerLinkGenerationIsNeverStaged) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::acceptedLinkGeneration(r) = 5;
    Access::intake(r, rig.context(1), 5);
    ASSERT_EQ(Access::inputSessionLinkGeneration(r), 5u);
    Access::acceptedLinkGeneration(r) = 3;
    Access::stage(r, rig.context(2), 3);
    EXPECT_FALSE(Access::pendingSessionID(r).has_value());
    Access::acceptedLinkGeneration(r) = 5;
    Access::stage(r, rig.context(2), 5);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(2));
    // A newer pending session displaces and retires it.
    Access::stage(r, rig.context(3), 5);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(3));
    EXPECT_TRUE(Access::retired(r).contains(test::session(2)));
}

TEST(RovoriRuntimeInputIntake, ASatelliteWithoutAnObservationStaysPendingAndIsRetried) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite});
    auto& r = rig.runtime();
    Access::intake(r, rig.context(1), 1);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(1));
    Access::activatePending(r);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(1));
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());

    Access::lastHelperInstanceID(r) = test::session(9);
    Access::activatePending(r);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));
    EXPECT_FALSE(Access::pendingSessionID(r).has_value());
}

TEST(RovoriRuntimeInputIntake, APreparingSatellitePublishesReadinessAndItsSessionContinuesTheSequence) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite, .injectorClient = true});
    auto& r = rig.runtime();
    std::vector<InputReadiness> reports;
    rig.link.listener()->setOnControlMessage([&](const ControlMessage& message, double) {
        if (const auto* readiness = message.get<InputReadiness>()) reports.push_back(*readiness);
    });
    rig.connectHelper();
    rig.satelliteEvidence->cached = grantedSatelliteEvidence(0);
    Access::permissions(r) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(0));
    Access::downgradeInFlight(r) = true;  // input control not enabled yet

    Access::intake(r, rig.context(1), 1);
    rig.scheduler().runDue();
    EXPECT_EQ(Access::pendingSessionID(r), test::session(1));
    EXPECT_EQ(Access::preparationSessionID(r), test::session(1));
    rig.scheduler().advance(250);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back().sequence().rawValue(), 2u);

    // Control is enabled; the session starts and its plane goes on from the published sequence.
    Access::downgradeInFlight(r) = false;
    Access::activatePending(r);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));
    EXPECT_FALSE(Access::preparationSessionID(r).has_value());
    ASSERT_TRUE(Access::plane(r).satelliteReadinessSequence().has_value());
    EXPECT_GT(Access::plane(r).satelliteReadinessSequence()->rawValue(), 2u);
    ASSERT_GT(reports.size(), 2u);
    EXPECT_GT(reports.back().sequence().rawValue(), 2u);
}

TEST(RovoriRuntimeInputIntake, APreparationTickAfterControlWasEnabledEndsPublishing) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite, .injectorClient = true});
    auto& r = rig.runtime();
    int reports = 0;
    rig.link.listener()->setOnControlMessage([&](const ControlMessage& message, double) {
        if (message.get<InputReadiness>()) ++reports;
    });
    rig.connectHelper();
    Access::downgradeInFlight(r) = true;
    Access::intake(r, rig.context(1), 1);
    rig.scheduler().runDue();
    ASSERT_EQ(reports, 1);
    Access::downgradeInFlight(r) = false;
    rig.scheduler().advance(250);
    EXPECT_FALSE(Access::preparationSessionID(r).has_value());
    // With its helper known, the waiting session starts on its own.
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));
}

// A helper started after the application (or started again) is first known when it answers:
// the session that arrived before it starts then, with no pause, resume or new link.
TEST(RovoriRuntimeInputIntake, ASatelliteSessionWaitingForItsHelperStartsOnceTheHelperAnswers) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite, .injectorClient = true});
    auto& r = rig.runtime();
    const auto unavailable = InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable);
    const SatelliteInputPermissionState helperAway{unavailable, unavailable,
                                                   InputCapabilityStatus::error(InputPermissionIssue::selfTestFailed),
                                                   std::nullopt};
    Access::permissions(r) = RoleInputPermissionState::satellite(helperAway);
    rig.satelliteEvidence->cached = helperAway;
    rig.satelliteEvidence->refreshed = helperAway;

    Access::intake(r, rig.context(1), 1);
    rig.scheduler().advance(3'000);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(1));
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_GT(rig.satelliteEvidence->refreshes, 0);

    // The helper comes up: the client reaches it and its checks pass.
    rig.satelliteEvidence->cached = grantedSatelliteEvidence(0);
    rig.satelliteEvidence->refreshed = grantedSatelliteEvidence(0);
    rig.connectHelper();
    rig.scheduler().advance(250);
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));
    EXPECT_FALSE(Access::pendingSessionID(r).has_value());
    rig.scheduler().advance(1'000);
    ASSERT_FALSE(rig.harness.published.empty());
    const SatelliteInputPermissionState* published = rig.harness.published.back().inputPermissions.satelliteState();
    ASSERT_NE(published, nullptr);
    EXPECT_TRUE(published->helperRegistration.isGranted());
    EXPECT_TRUE(published->selfTest.isGranted());
}

// Refreshing the helper's evidence is bounded while the helper stays away.
TEST(RovoriRuntimeInputIntake, AWaitingSatelliteSessionAsksItsHelperAtMostOnceASecond) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite, .injectorClient = true});
    auto& r = rig.runtime();
    Access::intake(r, rig.context(1), 1);
    rig.scheduler().advance(4'000);
    EXPECT_EQ(Access::pendingSessionID(r), test::session(1));
    EXPECT_GE(rig.satelliteEvidence->refreshes, 3);
    EXPECT_LE(rig.satelliteEvidence->refreshes, 5);
}

// The helper restarted under an open satellite session (it crashed, or was restarted by its
// service manager) serves nothing until the open session is bound to it: the first evidence
// from the new helper binds it, and later evidence binds nothing again.
TEST(RovoriRuntimeInputIntake, AHelperRestartedUnderAnOpenSatelliteSessionIsBoundToItOnce) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite, .injectorClient = true});
    auto& r = rig.runtime();
    std::vector<SessionID> binds;
    rig.transport->setResponder([&binds](const InjectorIPCRequest& request) -> std::optional<InjectorIPCClientResult> {
        if (const auto* bind = std::get_if<InjectorIPCRequest::BeginControllerSession>(&request.value)) {
            binds.push_back(bind->sessionID);
        }
        return runtime_test::ScriptedInjectorClientTransport::acceptingResponse(request,
                                                                             RovoriRuntimeInputRig::helperStatus());
    });
    Access::permissions(r) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(0));
    rig.satelliteEvidence->cached = grantedSatelliteEvidence(0);
    rig.satelliteEvidence->refreshed = grantedSatelliteEvidence(0);
    rig.connectHelper();
    Access::intake(r, rig.context(1), 1);
    rig.scheduler().advance(500);
    ASSERT_EQ(Access::inputSessionContext(r), rig.context(1));
    ASSERT_EQ(rig.injectorClient->snapshot().controllerSessionID, test::session(1));
    binds.clear();

    // The helper goes away and a new one comes up, its cleanup recovered as the permission check does.
    rig.transport->loseConnection();
    rig.scheduler().runDue();
    rig.connectHelper();
    bool recovered = false;
    rig.injectorClient->recover(false, [&](InjectorClientResult result) { recovered = result.has_value(); });
    rig.scheduler().runDue();
    ASSERT_TRUE(recovered);
    ASSERT_NE(rig.injectorClient->snapshot().controllerSessionID, test::session(1));
    ASSERT_EQ(Access::inputSessionContext(r), rig.context(1)) << "the session outlives its helper";

    rig.scheduler().advance(3'000);
    EXPECT_EQ(binds, std::vector<SessionID>{test::session(1)});
    EXPECT_EQ(rig.injectorClient->snapshot().controllerSessionID, test::session(1));
    EXPECT_EQ(Access::inputSessionContext(r), rig.context(1));
}

}  // namespace
}  // namespace veltrin
