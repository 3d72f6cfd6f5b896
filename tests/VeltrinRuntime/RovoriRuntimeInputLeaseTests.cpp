#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <thread>

#include "InputInjectionIPC/IPCTestValues.hpp"
#include "PeerLink/ReliableInputControl.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeSatelliteLeaseRig.hpp"

namespace veltrin {

struct RovoriRuntimeInputLeaseTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeInputLeaseTag> {
    static void failure(RovoriRuntimeCore& r, const RuntimeInputHotPathFailure& failure) {
        r.handleInputHotPathFailure(failure);
    }
};

namespace {

using test_support::grantedSatelliteEvidence;
using test_support::RovoriRuntimeInputRig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

asio::awaitable<bool> finished(asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return true;
}

SatelliteInputPermissionState helperBusyEvidence() {
    const auto busy = InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable);
    return {busy, busy, busy, std::nullopt};
}

using SatelliteLease = test_support::RovoriRuntimeSatelliteLeaseRig;

TEST(RovoriRuntimeInputLease, TheSatelliteKeepsItsEvidenceWhileTheHelperHoldsTheLease) {
    SatelliteLease lease;
    lease.acquire();
    // The helper serves the lease: its cached evidence would now read as errors.
    lease.satellite.satelliteEvidence->cached = helperBusyEvidence();
    const RoleInputPermissionState permissions = Access::permissions(lease.r());
    const int reads = lease.satellite.satelliteEvidence->cachedReads;
    const std::size_t from = lease.hostStates.size();

    lease.run(2'500);  // ten satellite input ticks

    EXPECT_FALSE(lease.failedBackSince(from));
    EXPECT_EQ(lease.hostOwner(), LeaseOwner::satellite);
    EXPECT_EQ(Access::permissions(lease.r()), permissions);
    EXPECT_EQ(lease.satellite.satelliteEvidence->cachedReads, reads);

    lease.satellite.satelliteEvidence->cached = grantedSatelliteEvidence(0);
    lease.giveBack();
    EXPECT_GT(lease.satellite.satelliteEvidence->cachedReads, reads) << "cached reads resume after the lease";
}

TEST(RovoriRuntimeInputLease, RenewedArmsKeepALeaseHealthyPastTheSelfTestAgeThenTheSelfTestRunsAgain) {
    SatelliteLease lease;
    lease.acquire();
    const std::size_t from = lease.hostStates.size();

    lease.run(301'000, 50);

    EXPECT_FALSE(lease.failedBackSince(from));
    EXPECT_EQ(lease.hostOwner(), LeaseOwner::satellite);
    EXPECT_EQ(lease.satellite.satelliteEvidence->refreshes, 0) << "no self-test while the satellite owns input";

    // The helper's own evidence has aged as well: the first consultation after the lease refreshes it.
    lease.satellite.satelliteEvidence->cached = grantedSatelliteEvidence(302'000);
    lease.satellite.satelliteEvidence->refreshed = grantedSatelliteEvidence(0);
    lease.giveBack();
    EXPECT_EQ(lease.satellite.satelliteEvidence->refreshes, 1);
    EXPECT_EQ(Access::permissions(lease.r()), RoleInputPermissionState::satellite(grantedSatelliteEvidence(0)));
}

// The host's renewals stop reaching the satellite: its grant runs out, it gives the lease back
// unasked and says with what its last renewal did, which a lease given back on the host's ask
// does not.
TEST(RovoriRuntimeInputLease, ALeaseWhoseGrantRanOutIsGivenBackWithALine) {
    const auto givenBackUnasked = [](const std::vector<std::string>& lines) {
        std::vector<std::string> found;
        std::ranges::copy_if(lines, std::back_inserter(found), [](const std::string& line) {
            return line.starts_with("lease: given back unasked after: ");
        });
        return found;
    };
    SatelliteLease lease;
    lease.acquire();
    lease.giveBack();
    EXPECT_EQ(givenBackUnasked(lease.loggedLines()), std::vector<std::string>{});

    lease.run(10'000);  // past the log's quiet time for its causes
    lease.acquire();
    lease.hostUnheard = true;
    lease.run(1'000);
    const auto found = givenBackUnasked(lease.loggedLines());
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(lease.loggedLines());
    EXPECT_NE(found[0].find("renewal arrived"), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("committed sent"), std::string::npos) << found[0];
    EXPECT_NE(found[0].find("; the renewal before: "), std::string::npos) << found[0];
}

// Each renewal waits for the helper's answer to its arm, which the injector client's reader
// brings: that thread asks for real-time priority when it brings an arm's answer.
TEST(RovoriRuntimeInputLease, TheThreadThatBringsTheHelpersAnswerToAnArmAsksForRealTimePriority) {
    SatelliteLease lease;
    lease.acquire();
    auto& transport = *lease.satellite.transport;
    // Arms wait for an answer from the reader; everything else is answered at once.
    transport.setResponder([](const InjectorIPCRequest& request) -> std::optional<InjectorIPCClientResult> {
        if (std::holds_alternative<InjectorIPCRequest::Arm>(request.value)) return std::nullopt;
        return runtime_test::ScriptedInjectorClientTransport::acceptingResponse(
            request, RovoriRuntimeInputRig::helperStatus());
    });
    std::optional<InjectorIPCRequest> arm;
    for (int i = 0; i < 400 && !arm; ++i) {
        lease.run(10);
        arm = transport.outstandingRequest();
    }
    ASSERT_TRUE(arm) << "no renewal armed the helper";
    ThreadPriorityRaising::ThreadID reader = 0;
    std::thread([&] {
        reader = lease.threadPriority->currentThread();
        EXPECT_TRUE(transport.reply(runtime_test::ScriptedInjectorClientTransport::acceptingResponse(
            *arm, RovoriRuntimeInputRig::helperStatus())));
    }).join();
    EXPECT_TRUE(lease.threadPriority->waitForAsk(reader)) << "the reader did not ask";
    // The reader asks for real-time priority; only the main thread, the lease's clock, asks for an
    // interactive one.
    const auto raised = lease.threadPriority->raised();
    const auto kinds = lease.threadPriority->kinds();
    for (std::size_t i = 0; i < raised.size(); ++i) {
        if (raised[i] == reader) EXPECT_EQ(kinds[i], ThreadPriorityKind::realtime);
        if (kinds[i] == ThreadPriorityKind::interactive) EXPECT_EQ(raised[i], ::gettid());
    }

    // The renewal the reader's answer completed keeps the lease, and so do the ones after it.
    const auto accepting = [](const InjectorIPCRequest& request) -> std::optional<InjectorIPCClientResult> {
        return runtime_test::ScriptedInjectorClientTransport::acceptingResponse(request,
                                                                                RovoriRuntimeInputRig::helperStatus());
    };
    transport.setResponder(accepting);
    if (const auto pending = transport.outstandingRequest()) transport.reply(*accepting(*pending));
    const std::size_t from = lease.hostStates.size();
    lease.run(2'000);
    EXPECT_FALSE(lease.failedBackSince(from));
    EXPECT_EQ(lease.hostOwner(), LeaseOwner::satellite);
}

TEST(RovoriRuntimeInputLease, AHelperLostMidLeaseGivesInputBackToTheHost) {
    SatelliteLease lease;
    lease.acquire();
    lease.satellite.transport->loseConnection();
    lease.run(3'000);
    EXPECT_EQ(lease.hostOwner(), LeaseOwner::host);
    EXPECT_NE(Access::inputRuntimeState(lease.r()).effectiveOwner, LeaseOwner::satellite);
    // Whether every key came up is unknown: the satellite says so.
    EXPECT_TRUE(Access::inputRuntimeState(lease.r()).cleanupUncertain);
}

// The first input the host routes to a lost helper cannot be handed on: the session closes for
// reason helper, and once the satellite has closed its lease the plane's close of the link
// resets input control to the host and publishes that.
TEST(RovoriRuntimeInputLease, InputForALostHelperEndsTheSessionThroughTheCloseOfTheLink) {
    SatelliteLease lease;
    lease.acquire();
    auto& r = lease.r();
    const auto fence = lease.satellite.injectorClient->snapshot().installedFence;
    ASSERT_TRUE(fence.has_value());
    const std::uint64_t generation = Access::inputGeneration(r);
    lease.satellite.transport->loseConnection();

    Access::hotPath(r)->receiveReliableInput(
        ReliableInputControl::batch(*ReliableEventBatch::make(ipc_test::keyBatch(1, 1, *fence))));
    lease.run(1'000);

    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_FALSE(Access::inputSessionLinkGeneration(r).has_value());
    EXPECT_TRUE(Access::retired(r).contains(test::session(1)));
    EXPECT_FALSE(Access::inputClosing(r));
    EXPECT_FALSE(Access::hasInputTick(r));
    EXPECT_GT(Access::inputGeneration(r), generation);
    const InputRuntimeState inactive = RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag>::inactiveInputRuntimeState(r);
    EXPECT_EQ(Access::inputRuntimeState(r), inactive);
    ASSERT_FALSE(lease.satellite.harness.published.empty());
    EXPECT_EQ(lease.satellite.harness.published.back().input, inactive);
    // The satellite's close of its lease reached the host, which has input back.
    EXPECT_EQ(lease.hostOwner(), LeaseOwner::host);
}

TEST(RovoriRuntimeInputLease, AfterALostHelperTheReconnectedLinkSessionBecomesTheInputSession) {
    SatelliteLease lease;
    lease.acquire();
    lease.satellite.transport->loseConnection();
    lease.run(1'000);
    lease.satellite.connectHelper();
    // Whether every key came up is unknown, so the helper takes no new controller until it is
    // recovered; the live permission check does that, the scripted evidence here does not.
    ASSERT_TRUE(lease.satellite.injectorClient->snapshot().cleanupUncertain);
    bool recovered = false;
    lease.satellite.injectorClient->recover(false, [&](InjectorClientResult result) { recovered = result.has_value(); });
    lease.satellite.scheduler().runDue();
    ASSERT_TRUE(recovered) << "recovery failed";

    // The link comes back as a new session on a new link generation.
    Access::acceptedLinkGeneration(lease.r()) = 2;
    Access::intake(lease.r(), lease.satellite.context(2), 2);
    lease.satellite.scheduler().advance(1'000);

    EXPECT_EQ(Access::inputSessionContext(lease.r()), lease.satellite.context(2));
    EXPECT_EQ(Access::inputSessionLinkGeneration(lease.r()), 2u);
    EXPECT_TRUE(Access::retired(lease.r()).contains(test::session(1)));
    EXPECT_FALSE(lease.satellite.injectorClient->snapshot().installedFence.has_value());
}

// Until it is recovered, a helper whose cleanup is uncertain takes no new session: the session
// that tries stays open without a lease, and once the helper is recovered the next input tick
// binds it. Before, the refusal ended the session for good, and the satellite could take no input
// until the link itself was made again.
TEST(RovoriRuntimeInputLease, AnUnrecoveredHelperTakesTheReconnectedLinkSessionOnceRecovered) {
    SatelliteLease lease;
    lease.acquire();
    lease.satellite.transport->loseConnection();
    lease.run(1'000);
    lease.satellite.connectHelper();

    Access::acceptedLinkGeneration(lease.r()) = 2;
    Access::intake(lease.r(), lease.satellite.context(2), 2);
    lease.satellite.scheduler().advance(1'000);

    EXPECT_EQ(Access::inputSessionLinkGeneration(lease.r()), 2u);
    EXPECT_FALSE(Access::retired(lease.r()).contains(test::session(2)));
    EXPECT_FALSE(lease.satellite.injectorClient->snapshot().controllerSessionID.has_value());
    EXPECT_NE(Access::inputRuntimeState(lease.r()).effectiveOwner, LeaseOwner::satellite);

    // The live permission check recovers the helper; the scripted evidence here does not.
    bool recovered = false;
    lease.satellite.injectorClient->recover(false, [&](InjectorClientResult result) { recovered = result.has_value(); });
    lease.satellite.scheduler().runDue();
    ASSERT_TRUE(recovered) << "recovery failed";
    lease.satellite.scheduler().advance(1'000);

    EXPECT_EQ(lease.satellite.injectorClient->snapshot().controllerSessionID, test::session(2));
    EXPECT_EQ(Access::inputSessionLinkGeneration(lease.r()), 2u);
}

// The drain that ends the network: the plane returns input on the satellite without its link.
TEST(RovoriRuntimeInputLease, ADrainedNetworkEndsTheLeaseOnTheSatelliteWithoutSendingOnTheOldLink) {
    SatelliteLease lease;
    lease.acquire();
    ASSERT_TRUE(lease.satellite.injectorClient->snapshot().installedFence.has_value());
    ASSERT_TRUE(lease.satellite.harness.run(finished(Access::drainNetwork(lease.r(), 2'000))).has_value());
    EXPECT_EQ(Access::acceptedLinkGeneration(lease.r()), 0u);
    const std::size_t sent = lease.toHost.size();

    lease.satellite.scheduler().advance(2'000);

    EXPECT_FALSE(Access::inputSessionLinkGeneration(lease.r()).has_value());
    EXPECT_TRUE(Access::retired(lease.r()).contains(test::session(1)));
    EXPECT_FALSE(lease.satellite.injectorClient->snapshot().installedFence.has_value());
    EXPECT_NE(Access::inputRuntimeState(lease.r()).effectiveOwner, LeaseOwner::satellite);
    EXPECT_EQ(lease.toHost.size(), sent) << "nothing is sent on the drained link";
}

TEST(RovoriRuntimeInputLease, ADrainedNetworkEndsPreparationReadiness) {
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
    ASSERT_EQ(Access::preparationSessionID(r), test::session(1));
    ASSERT_EQ(reports, 1);

    ASSERT_TRUE(rig.harness.run(finished(Access::drainNetwork(r, 2'000))).has_value());
    EXPECT_FALSE(Access::preparationSessionID(r).has_value());
    rig.scheduler().advance(1'000);
    EXPECT_EQ(reports, 1);
    // The waiting session can no longer start: the link it came on is gone.
    Access::downgradeInFlight(r) = false;
    Access::activatePending(r);
    EXPECT_FALSE(Access::inputSessionContext(r).has_value());
    EXPECT_TRUE(Access::retired(r).contains(test::session(1)));
}

// Input refused by the helper while the satellite holds an open epoch, for anything but the
// lease's end, is the helper's fault: only outside an open epoch (input still on its way as the
// lease closes) is it ignored.
TEST(RovoriRuntimeInputLease, AReceiveFailureDuringAnOpenEpochClosesTheSatellitesSessionForTheHelper) {
    for (const bool reliable : {true, false}) {
        SCOPED_TRACE(reliable ? "reliable" : "motion");
        SatelliteLease lease;
        lease.acquire();
        auto& r = lease.r();
        ASSERT_TRUE(Access::plane(r).satelliteEpochIsOpen());
        ASSERT_TRUE(lease.satellite.injectorClient->snapshot().connected);
        const SessionID session = test::session(1);
        RovoriRuntimeTestAccess<RovoriRuntimeInputLeaseTag>::failure(
            r, reliable ? RuntimeInputHotPathFailure::reliableReceive(session)
                        : RuntimeInputHotPathFailure::motionReceive(session));
        EXPECT_TRUE(Access::inputClosing(r) || !Access::inputSessionContext(r));
        EXPECT_EQ(Access::plane(r).closingReason(), SafetyReason::helper);
        // The close goes on as the rig winds down, after the lease's own queues are gone.
        lease.satellite.link.listener()->setOnControlMessage([](const ControlMessage&, double) {});
    }
}

// Input the helper refused because its lease had already run out (the satellite's plane had
// not yet seen it end, its renewal told to the helper late) is lateness: the satellite ends the
// epoch as a lapse would, the host takes input back, the session stays, and the next grant
// reaches the satellite again.
TEST(RovoriRuntimeInputLease, InputRefusedForALeaseTheHelperAlreadyEndedEndsTheEpochAndKeepsTheSession) {
    for (const bool reliable : {true, false}) {
        SCOPED_TRACE(reliable ? "reliable" : "motion");
        SatelliteLease lease;
        lease.acquire();
        auto& r = lease.r();
        ASSERT_TRUE(Access::plane(r).satelliteEpochIsOpen());
        const SessionID session = test::session(1);
        RovoriRuntimeTestAccess<RovoriRuntimeInputLeaseTag>::failure(
            r, reliable ? RuntimeInputHotPathFailure::reliableReceive(session, true)
                        : RuntimeInputHotPathFailure::motionReceive(session, true));
        lease.pump();
        lease.run(500);
        EXPECT_FALSE(Access::plane(r).closingReason());
        EXPECT_FALSE(Access::inputClosing(r));
        EXPECT_TRUE(Access::inputSessionContext(r));
        EXPECT_FALSE(lease.hostClosedWith);
        EXPECT_EQ(lease.hostOwner(), LeaseOwner::host);
        EXPECT_FALSE(lease.satellite.injectorClient->snapshot().installedFence.has_value());

        lease.acquire();
        EXPECT_EQ(lease.hostOwner(), LeaseOwner::satellite);
    }
}

}  // namespace
}  // namespace veltrin
