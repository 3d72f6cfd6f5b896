#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "InputControlPlaneHarness.hpp"

namespace veltrin::test {
namespace {

using Names = std::vector<std::string>;

const SessionID link = session(1);

ControlMessage beginEpochMessage(std::uint64_t epochRaw, std::uint64_t readinessRaw, const SessionID& s = link) {
    return ControlMessage::beginEpoch(BeginEpoch{s, epoch(epochRaw), readiness(readinessRaw)});
}

ControlMessage renewal(std::uint64_t generationRaw, std::uint64_t epochRaw = 1) {
    return ControlMessage::leaseRenewal(must(LeaseRenewal::make(fence(1, epochRaw, generationRaw), LeaseOwner::satellite)));
}

ControlMessage commit(std::uint64_t generationRaw, std::uint64_t epochRaw = 1) {
    return ControlMessage::leaseCommit(LeaseCommit{fence(1, epochRaw, generationRaw)});
}

// A satellite session at 0 ms whose readiness continues from the publisher's sequence 4.
struct SatelliteLease {
    InputControlPlane plane{readyObservation()};
    InputControlPlane::Outputs lastOutputs;

    SatelliteLease() { lastOutputs = plane.startSession(linkContext(PeerRole::satellite), readiness(4), ms(0)); }

    InputControlPlane::Outputs receive(const ControlMessage& message, std::uint64_t atMs) {
        return lastOutputs = plane.receive(message, ms(atMs));
    }
    InputControlPlane::Outputs complete(const SatelliteHelperCompletion& completion, std::uint64_t atMs) {
        return lastOutputs = plane.completeSatelliteHelper(completion, ms(atMs));
    }

    // beginEpoch on report 5, renewal of generation 1 at 20 ms, its commit at 30 ms: the arm is pending.
    SatelliteHelperIntent::Arm armPending() {
        receive(beginEpochMessage(1, 5), 10);
        receive(renewal(1), 20);
        receive(commit(1), 30);
        return std::get<SatelliteHelperIntent::Arm>(helperIntent(lastOutputs)->value);
    }

    // The first generation committed at 40 ms.
    void committed() {
        const auto arm = armPending();
        complete(SatelliteHelperCompletion::armed(arm.token, arm.fence, arm.expiresAt), 40);
    }

    // A close pending after the host's revoke at 60 ms.
    SatelliteHelperOperationToken closePending() {
        committed();
        receive(ControlMessage::revoke(RevokeLease{link, epoch(1)}), 60);
        return helperIntent(lastOutputs)->token();
    }
};

TEST(InputControlPlaneSatellite, ScriptedLeaseArmsEachGenerationAndEndsWithACleanRevocation) {
    SatelliteLease lease;
    EXPECT_EQ(names(lease.lastOutputs), (Names{"transition", "send(inputReadiness)"}));
    EXPECT_EQ(lastSent<InputReadiness>(lease.lastOutputs).sequence(), readiness(5));

    EXPECT_EQ(orders(lease.receive(beginEpochMessage(1, 5), 10)), Names{"send(epochReady)"});
    EXPECT_EQ(lastSent<EpochReady>(lease.lastOutputs), (EpochReady{link, epoch(1), readiness(5), session(9)}));

    EXPECT_EQ(orders(lease.receive(renewal(1), 20)), Names{"send(leaseAcknowledgement)"});
    EXPECT_EQ(orders(lease.receive(commit(1), 30)), Names{"satelliteHelper(arm)"});
    const auto token1 = must(SatelliteHelperOperationToken::make(link, epoch(1), 1));
    EXPECT_EQ(helperIntent(lease.lastOutputs), SatelliteHelperIntent::arm(token1, fence(1, 1, 1), ms(770)));

    // Confirmed only once the helper holds the fence; the timers' transition comes first.
    EXPECT_EQ(names(lease.complete(SatelliteHelperCompletion::armed(token1, fence(1, 1, 1), ms(770)), 40)),
              (Names{"transition", "send(inputReadiness)", "send(leaseCommitted)", "transition"}));
    EXPECT_EQ(lastSent<InputReadiness>(lease.lastOutputs).activeFence(), fence(1, 1, 1));
    const auto active = lastState(lease.lastOutputs);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->effectiveOwner, LeaseOwner::satellite);
    EXPECT_EQ(active->routing, InputRoutingMode::satelliteForward);
    EXPECT_TRUE(active->satelliteReadiness.activeHealth);

    // A second generation re-arms the helper with its own fence and expiry.
    EXPECT_EQ(orders(lease.receive(renewal(2), 100)), Names{"send(leaseAcknowledgement)"});
    EXPECT_EQ(orders(lease.receive(commit(2), 110)), Names{"satelliteHelper(arm)"});
    const auto token2 = must(SatelliteHelperOperationToken::make(link, epoch(1), 2));
    EXPECT_EQ(helperIntent(lease.lastOutputs), SatelliteHelperIntent::arm(token2, fence(1, 1, 2), ms(850)));
    EXPECT_EQ(orders(lease.complete(SatelliteHelperCompletion::armed(token2, fence(1, 1, 2), ms(850)), 120)),
              (Names{"send(inputReadiness)", "send(leaseCommitted)"}));

    EXPECT_EQ(orders(lease.receive(ControlMessage::revoke(RevokeLease{link, epoch(1)}), 200)),
              Names{"satelliteHelper(close)"});
    EXPECT_EQ(lastState(lease.lastOutputs)->safetyReason, SafetyReason::helper);
    const auto token3 = must(SatelliteHelperOperationToken::make(link, epoch(1), 3));
    EXPECT_EQ(helperIntent(lease.lastOutputs), SatelliteHelperIntent::close(token3));

    EXPECT_EQ(names(lease.complete(SatelliteHelperCompletion::closed(token3, CleanupResult::clean), 210)),
              (Names{"transition", "send(inputReadiness)", "send(revoked)", "transition"}));
    EXPECT_EQ(lastSent<LeaseRevoked>(lease.lastOutputs), (LeaseRevoked{link, epoch(1), CleanupResult::clean}));
    EXPECT_TRUE(lastSent<InputReadiness>(lease.lastOutputs).canAcquire());
    EXPECT_FALSE(lease.plane.satelliteCleanupUncertain());
    EXPECT_EQ(lastState(lease.lastOutputs)->effectiveOwner, LeaseOwner::host);
}

TEST(InputControlPlaneSatellite, AnArmThatIsNotConfirmedAsGrantedClosesTheHelperWithCleanupUncertain) {
    struct Case {
        const char* name;
        std::uint64_t atMs;
        std::function<SatelliteHelperCompletion(const SatelliteHelperIntent::Arm&)> result;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"another fence", 40,
         [](const auto& arm) { return SatelliteHelperCompletion::armed(arm.token, fence(1, 1, 2), arm.expiresAt); },
         {"satelliteHelper(close)"}},
        {"another expiry", 40,
         [](const auto& arm) { return SatelliteHelperCompletion::armed(arm.token, arm.fence, ms(769)); },
         {"satelliteHelper(close)"}},
        // The grant lapsed first: the timers abort the epoch before the answer is read.
        {"expiry already past", 770,
         [](const auto& arm) { return SatelliteHelperCompletion::armed(arm.token, arm.fence, arm.expiresAt); },
         {"send(abortEpoch)", "satelliteHelper(close)", "send(inputReadiness)"}},
        {"closed", 40,
         [](const auto& arm) { return SatelliteHelperCompletion::closed(arm.token, CleanupResult::clean); },
         {"satelliteHelper(close)"}},
        {"failed", 40, [](const auto& arm) { return SatelliteHelperCompletion::failed(arm.token); },
         {"satelliteHelper(close)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SatelliteLease lease;
        const auto arm = lease.armPending();
        EXPECT_EQ(orders(lease.complete(c.result(arm), c.atMs)), c.expected);
        EXPECT_TRUE(lease.plane.satelliteCleanupUncertain());
        // The helper's clean close clears the doubt and ends the epoch.
        const auto close = helperIntent(lease.lastOutputs)->token();
        EXPECT_EQ(orders(lease.complete(SatelliteHelperCompletion::closed(close, CleanupResult::clean), c.atMs + 1)),
                  (Names{"send(inputReadiness)", "send(revoked)"}));
        EXPECT_FALSE(lease.plane.satelliteCleanupUncertain());
    }
}

TEST(InputControlPlaneSatellite, ACloseAnsweredFailedOrArmedEndsWithAnUncertainRevocationAndLetsTheSessionClose) {
    for (const bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "failed" : "armed");
        SatelliteLease lease;
        const auto close = lease.closePending();
        const auto result = failed ? SatelliteHelperCompletion::failed(close)
                                   : SatelliteHelperCompletion::armed(close, fence(1, 1, 1), ms(770));
        EXPECT_EQ(orders(lease.complete(result, 70)), (Names{"send(inputReadiness)", "send(revoked)"}));
        EXPECT_EQ(lastSent<LeaseRevoked>(lease.lastOutputs), (LeaseRevoked{link, epoch(1), CleanupResult::uncertain}));
        EXPECT_FALSE(lastSent<InputReadiness>(lease.lastOutputs).canAcquire());
        EXPECT_TRUE(lease.plane.satelliteCleanupUncertain());
        EXPECT_FALSE(lease.plane.hasPendingSatelliteHelperOperation());
    }

    // While closing, the same answer completes the close: closeLink comes last.
    SatelliteLease lease;
    lease.committed();
    EXPECT_EQ(orders(lease.plane.closeSession(SafetyReason::userRequest, ms(50))), Names{"satelliteHelper(close)"});
    const auto close = helperIntent(lease.plane.closeSession(SafetyReason::network, ms(51)));
    EXPECT_FALSE(close);  // a second close only runs the timers
    const auto token = must(SatelliteHelperOperationToken::make(link, epoch(1), 2));
    EXPECT_EQ(orders(lease.complete(SatelliteHelperCompletion::failed(token), 60)),
              (Names{"send(inputReadiness)", "send(revoked)", "closeLink(userRequest)"}));
    EXPECT_TRUE(lease.plane.isClosed());
    EXPECT_TRUE(lease.plane.tick(ms(70)).empty());
}

// The revocation carries what the helper's close reported as the epoch's last posted sequence.
TEST(InputControlPlaneSatellite, TheRevocationCarriesTheLastPostedSequenceOfTheClose) {
    for (const std::optional<ReliableSequence> posted : {std::optional(reliable(12)), std::optional<ReliableSequence>()}) {
        SCOPED_TRACE(posted ? "posted" : "none posted");
        SatelliteLease lease;
        const auto close = lease.closePending();
        EXPECT_EQ(orders(lease.complete(SatelliteHelperCompletion::closed(close, CleanupResult::clean, posted), 70)),
                  (Names{"send(inputReadiness)", "send(revoked)"}));
        EXPECT_EQ(lastSent<LeaseRevoked>(lease.lastOutputs), (LeaseRevoked{link, epoch(1), CleanupResult::clean, posted}));
    }
}

TEST(InputControlPlaneSatellite, IgnoresWhatDoesNotMatchTheLeaseInForce) {
    enum class Stage { idle, epochOpen, armPending, committed, closePending };
    struct Case {
        const char* name;
        Stage stage;
        std::function<InputControlPlane::Outputs(SatelliteLease&)> act;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"beginEpoch of another session", Stage::idle,
         [](auto& l) { return l.receive(beginEpochMessage(1, 5, session(2)), 10); }, {}},
        {"beginEpoch while the epoch is open", Stage::epochOpen,
         [](auto& l) { return l.receive(beginEpochMessage(2, 5), 15); }, {}},
        {"renewal for another epoch", Stage::epochOpen, [](auto& l) { return l.receive(renewal(1, 2), 15); }, {}},
        {"renewal for the host", Stage::epochOpen,
         [](auto& l) {
             return l.receive(
                 ControlMessage::leaseRenewal(must(LeaseRenewal::make(fence(1, 1, 1), LeaseOwner::host))), 15);
         },
         {}},
        {"commit for a fence never acknowledged", Stage::epochOpen, [](auto& l) { return l.receive(commit(3), 15); },
         {}},
        {"renewal while an arm is pending", Stage::armPending, [](auto& l) { return l.receive(renewal(2), 35); },
         {}},
        {"commit for the staged fence while an arm is pending", Stage::armPending,
         [](auto& l) { return l.receive(commit(1), 35); }, {"send(abortEpoch)", "satelliteHelper(close)"}},
        {"a result with another token", Stage::armPending,
         [](auto& l) {
             return l.complete(SatelliteHelperCompletion::failed(must(SatelliteHelperOperationToken::make(link, epoch(1), 9))),
                               35);
         },
         {}},
        {"duplicate commit for the active fence", Stage::committed, [](auto& l) { return l.receive(commit(1), 50); },
         {"send(inputReadiness)", "send(leaseCommitted)"}},
        {"revoke for another epoch", Stage::committed,
         [](auto& l) { return l.receive(ControlMessage::revoke(RevokeLease{link, epoch(2)}), 50); }, {}},
        {"abortEpoch for another epoch", Stage::committed,
         [](auto& l) {
             return l.receive(ControlMessage::abortEpoch({link, epoch(2), AbortEpochReason::peerRequested}), 50);
         },
         {}},
        {"panicHost without an epoch", Stage::committed,
         [](auto& l) {
             return l.receive(ControlMessage::panicHost({link, std::nullopt, PanicHostReason::shortcut}), 50);
         },
         {}},
        {"panicHost for the epoch", Stage::committed,
         [](auto& l) {
             return l.receive(ControlMessage::panicHost({link, epoch(1), PanicHostReason::shortcut}), 50);
         },
         {"satelliteHelper(close)"}},
        {"messages only the host handles", Stage::committed,
         [](auto& l) {
             l.receive(ControlMessage::leaseCommitted({fence(1, 1, 1)}), 50);
             return l.receive(ControlMessage::epochReady({link, epoch(1), readiness(5), session(9)}), 51);
         },
         {}},
        {"a second revoke while the close is pending", Stage::closePending,
         [](auto& l) { return l.receive(ControlMessage::revoke(RevokeLease{link, epoch(1)}), 65); }, {}},
        {"beginEpoch while the close is pending", Stage::closePending,
         [](auto& l) { return l.receive(beginEpochMessage(2, 7), 65); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SatelliteLease lease;
        switch (c.stage) {
            case Stage::idle: break;
            case Stage::epochOpen: lease.receive(beginEpochMessage(1, 5), 10); break;
            case Stage::armPending: lease.armPending(); break;
            case Stage::committed: lease.committed(); break;
            case Stage::closePending: lease.closePending(); break;
        }
        EXPECT_EQ(orders(c.act(lease)), c.expected);
    }
}

// The host's begin can cross the satellite's next periodic report on the link: it still opens
// the epoch if every report since the one it names allowed acquiring with the same helper.
TEST(InputControlPlaneSatellite, ABeginNamingAnOlderReportOpensTheEpochOnlyIfNothingChangedSince) {
    struct Case {
        const char* name;
        std::function<void(SatelliteLease&)> since;  // after report 5; the begin comes 10 ms after the last
        std::uint64_t beginAt;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"a periodic report that allowed acquiring", [](auto& l) { l.plane.tick(ms(250)); }, 260, true},
        {"two of them",
         [](auto& l) {
             l.plane.tick(ms(250));
             l.plane.tick(ms(500));
         },
         510, true},
        {"a report that refused, then one that allowed",
         [](auto& l) {
             l.plane.suspend(SafetyReason::locked, ms(250));
             l.plane.resume(ms(260));
         },
         270, false},
        {"a new helper",
         [](auto& l) {
             auto observation = readyObservation();
             observation.helperInstanceID = session(8);
             l.plane.observeSatelliteReadiness(observation, ms(250));
         },
         260, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SatelliteLease lease;
        c.since(lease);
        const auto outputs = lease.receive(beginEpochMessage(1, 5), c.beginAt);
        if (c.opens) {
            EXPECT_EQ(orders(outputs), Names{"send(epochReady)"});
            EXPECT_EQ(lastSent<EpochReady>(outputs), (EpochReady{link, epoch(1), readiness(5), session(9)}));
        } else {
            EXPECT_EQ(orders(outputs), Names{});
            // The report sent last still opens it.
            const auto last = lease.plane.satelliteReadinessSequence()->rawValue();
            EXPECT_EQ(orders(lease.receive(beginEpochMessage(1, last), c.beginAt + 1)), Names{"send(epochReady)"});
        }
    }
}

TEST(InputControlPlaneSatellite, LateRenewalsAndLapsedGrantsAbortTheEpoch) {
    {
        SCOPED_TRACE("renewal processed 750 ms after its arrival");
        SatelliteLease lease;
        lease.receive(beginEpochMessage(1, 5), 10);
        const auto outputs = lease.plane.receive(renewal(1), ms(20), ms(770));
        EXPECT_EQ(orders(outputs), (Names{"send(inputReadiness)", "send(abortEpoch)", "satelliteHelper(close)"}));
        EXPECT_EQ(lastSent<AbortEpochControl>(outputs).reason, AbortEpochReason::fenceExpired);
    }
    {
        SCOPED_TRACE("staged grant lapses before its commit");
        SatelliteLease lease;
        lease.receive(beginEpochMessage(1, 5), 10);
        lease.receive(renewal(1), 20);
        EXPECT_EQ(orders(lease.plane.tick(ms(769))), Names{"send(inputReadiness)"});
        const auto outputs = lease.plane.tick(ms(770));
        EXPECT_EQ(orders(outputs), (Names{"send(abortEpoch)", "satelliteHelper(close)"}));
        EXPECT_EQ(lastSent<AbortEpochControl>(outputs).reason, AbortEpochReason::fenceExpired);
    }
    {
        SCOPED_TRACE("active lease expires without a renewal");
        SatelliteLease lease;
        lease.committed();
        EXPECT_EQ(orders(lease.plane.tick(ms(770))), (Names{"satelliteHelper(close)", "send(inputReadiness)"}));
    }
}

TEST(InputControlPlaneSatellite, ReportsContinueFromTheLastReportOfAnyCause) {
    SatelliteLease lease;  // report 5 at 0 ms
    EXPECT_TRUE(orders(lease.plane.tick(ms(249))).empty());
    EXPECT_EQ(lastSent<InputReadiness>(lease.plane.tick(ms(250))).sequence(), readiness(6));
    EXPECT_EQ(lastSent<InputReadiness>(lease.plane.resume(ms(300))).sequence(), readiness(7));
    EXPECT_TRUE(orders(lease.plane.tick(ms(549))).empty());
    EXPECT_EQ(lastSent<InputReadiness>(lease.plane.tick(ms(550))).sequence(), readiness(8));
    EXPECT_EQ(lease.plane.satelliteReadinessSequence(), readiness(8));

    // Without a sequence from the publisher the plane's reports start at 1.
    InputControlPlane fresh(readyObservation());
    EXPECT_EQ(lastSent<InputReadiness>(fresh.startSession(linkContext(PeerRole::satellite), std::nullopt, ms(0)))
                  .sequence(),
              readiness(1));
}

TEST(InputControlPlaneSatellite, ReadinessSequenceOverflowIsAProtocolFailure) {
    InputControlPlane plane(readyObservation());
    const auto outputs = plane.startSession(linkContext(PeerRole::satellite),
                                            readiness(std::numeric_limits<std::uint64_t>::max()), ms(0));
    EXPECT_EQ(orders(outputs), Names{"closeLink(protocolViolation)"});
    EXPECT_TRUE(sent(outputs).empty());
    EXPECT_TRUE(plane.isClosed());
}

TEST(InputControlPlaneSatellite, AProtocolFailureInsideACloseStillSendsTheRevocationBeforeCloseLink) {
    // Reports max - 1 (start) and max (commit confirmed); the close's report overflows.
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    InputControlPlane plane(readyObservation());
    plane.startSession(linkContext(PeerRole::satellite), readiness(largest - 2), ms(0));
    plane.receive(beginEpochMessage(1, largest - 1), ms(10));
    plane.receive(renewal(1), ms(20));
    const auto arm = std::get<SatelliteHelperIntent::Arm>(helperIntent(plane.receive(commit(1), ms(30)))->value);
    plane.completeSatelliteHelper(SatelliteHelperCompletion::armed(arm.token, arm.fence, arm.expiresAt), ms(40));
    const auto close = helperIntent(plane.receive(ControlMessage::revoke(RevokeLease{link, epoch(1)}), ms(50)));
    const auto outputs =
        plane.completeSatelliteHelper(SatelliteHelperCompletion::closed(close->token(), CleanupResult::clean), ms(60));
    EXPECT_EQ(orders(outputs), (Names{"send(revoked)", "closeLink(protocolViolation)"}));
    EXPECT_TRUE(plane.isClosed());
}

TEST(InputControlPlaneSatellite, SelfTestAgeBaseHealthAndCanAcquire) {
    auto observation = readyObservation();
    observation.selfTestAgeMilliseconds = 1000;
    InputControlPlane plane(std::nullopt);
    EXPECT_TRUE(plane.observeSatelliteReadiness(observation, ms(0)).empty());  // stored on a closed plane
    plane.startSession(linkContext(PeerRole::satellite), std::nullopt, ms(0));

    // Whole milliseconds since the observation.
    auto report = lastSent<InputReadiness>(plane.tick(ms(250)));
    EXPECT_EQ(report.selfTestAgeMilliseconds(), 1250u);
    report = lastSent<InputReadiness>(plane.tick(ContinuousInstant{ms(500).nanoseconds + 999'999}));
    EXPECT_EQ(report.selfTestAgeMilliseconds(), 1500u);

    // Suspended: healthy, but no new grant.
    report = lastSent<InputReadiness>(plane.suspend(SafetyReason::userRequest, ms(501)));
    EXPECT_TRUE(report.activeHealth());
    EXPECT_FALSE(report.canAcquire());
    report = lastSent<InputReadiness>(plane.resume(ms(502)));
    EXPECT_EQ(report.selfTestAgeMilliseconds(), 1502u);
    EXPECT_TRUE(report.canAcquire());

    struct Case {
        const char* name;
        std::function<void(SatelliteReadinessObservation&)> change;
        bool activeHealth;
        bool canAcquire;
    };
    const std::vector<Case> cases = {
        {"ready", [](auto&) {}, true, true},
        {"not to acquire while clean", [](auto& o) { o.canAcquireWhenClean = false; }, true, false},
        {"a flag missing", [](auto& o) { o.flags = InputReadinessFlags(31); }, false, false},
        {"no active health", [](auto& o) { o.activeHealth = false; }, false, false},
        {"self-test 299999 ms old", [](auto& o) { o.selfTestAgeMilliseconds = 299999; }, true, true},
        {"self-test 300000 ms old", [](auto& o) { o.selfTestAgeMilliseconds = 300000; }, false, false},
        {"age saturates", [](auto& o) { o.selfTestAgeMilliseconds = std::numeric_limits<std::uint64_t>::max(); },
         false, false},
        {"last release uncertain", [](auto& o) { o.revocationCleanup = CleanupResult::uncertain; }, false, false},
    };
    std::uint64_t now = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = readyObservation();
        c.change(changed);
        const auto r = lastSent<InputReadiness>(plane.observeSatelliteReadiness(changed, ms(++now)));
        EXPECT_EQ(r.activeHealth(), c.activeHealth);
        EXPECT_EQ(r.canAcquire(), c.canAcquire);
    }
    auto saturated = readyObservation();
    saturated.selfTestAgeMilliseconds = std::numeric_limits<std::uint64_t>::max() - 1;
    plane.observeSatelliteReadiness(saturated, ms(++now));
    EXPECT_EQ(lastSent<InputReadiness>(plane.tick(ms(now + 250))).selfTestAgeMilliseconds(),
              std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace veltrin::test
