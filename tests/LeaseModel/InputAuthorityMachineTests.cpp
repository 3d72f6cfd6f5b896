#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "LeaseModel/InputAuthorityMachine.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using Ev = InputAuthorityEvent;
using Fx = InputAuthorityEffect;
using St = InputTransferState;
using Mode = InputRoutingMode;
using Effects = std::vector<InputAuthorityEffect>;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

ContinuousInstant at(std::uint64_t milliseconds) { return ContinuousInstant{milliseconds * 1'000'000}; }
const ContinuousInstant failback = at(900);

LeaseFenceIdentity fence(std::uint64_t generation) { return test::fence(1, 5, generation); }
RevokeLease revoke() { return RevokeLease{test::session(1), test::epoch(5)}; }
LeaseRevoked revoked(CleanupResult cleanup, std::uint64_t epoch = 5) { return LeaseRevoked{test::session(1), test::epoch(epoch), cleanup}; }
Ev requestSatellite() { return Ev::requestSatellite(test::session(1), test::epoch(5), test::readiness(2)); }
Ev epochReady() { return Ev::epochReady(EpochReady{test::session(1), test::epoch(5), test::readiness(2), test::session(9)}); }

Effects drive(InputAuthorityMachine& m, std::initializer_list<Ev> events) {
    Effects last;
    for (const auto& e : events) last = m.handle(e);
    return last;
}

InputAuthorityMachine preparing() {
    InputAuthorityMachine m;
    drive(m, {requestSatellite()});
    return m;
}
InputAuthorityMachine preparingReady() {
    InputAuthorityMachine m = preparing();
    drive(m, {epochReady()});
    return m;
}
InputAuthorityMachine stableSatellite() {
    InputAuthorityMachine m = preparingReady();
    drive(m, {Ev::renewalStarted(fence(1)), Ev::leaseAcknowledged(LeaseAcknowledgement{fence(1)}, failback),
              Ev::leaseCommitted(LeaseCommitted{fence(1)})});
    return m;
}
InputAuthorityMachine renewing() {
    InputAuthorityMachine m = stableSatellite();
    drive(m, {Ev::renewalStarted(fence(2))});
    return m;
}
InputAuthorityMachine revoking(SafetyReason reason) {
    InputAuthorityMachine m = stableSatellite();
    drive(m, {Ev::requestHost(reason, false)});
    return m;
}
InputAuthorityMachine failingBack() {
    InputAuthorityMachine m = revoking(SafetyReason::userRequest);
    drive(m, {Ev::revoked(revoked(CleanupResult::uncertain), false)});
    return m;
}
// The tap lost while preparing: an epoch but no failback deadline anywhere.
InputAuthorityMachine emergencyWithoutDeadline() {
    InputAuthorityMachine m = preparingReady();
    drive(m, {Ev::tapLost(std::nullopt, false)});
    return m;
}
InputAuthorityMachine paused() {
    InputAuthorityMachine m;
    drive(m, {Ev::requestHost(SafetyReason::locked, true)});
    return m;
}

void expectState(const InputAuthorityMachine& m, const St& state, Mode routing, std::optional<LeaseOwner> effective,
                 LeaseOwner desired) {
    EXPECT_EQ(m.state(), state) << m.state().description();
    EXPECT_EQ(m.routing(), routing) << description(m.routing());
    EXPECT_EQ(m.effectiveOwner(), effective);
    EXPECT_EQ(m.desiredOwner(), desired);
}

const Effects finishing{Fx::setRouting(Mode::hostPassThrough), Fx::restoreHostCursor()};

TEST(InputAuthorityMachine, StartsOnTheHost) {
    InputAuthorityMachine m;
    expectState(m, St::stableHost(), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);
}

TEST(InputAuthorityMachine, HandoverAndRenewal) {
    InputAuthorityMachine m;
    EXPECT_EQ(m.handle(requestSatellite()),
              (Effects{Fx::beginEpoch(BeginEpoch{test::session(1), test::epoch(5), test::readiness(2)}),
                       Fx::setRouting(Mode::hostPassThrough)}));
    expectState(m, St::preparingSatellite(), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::satellite);
    EXPECT_EQ(m.handle(epochReady()), Effects{});
    EXPECT_EQ(m.handle(Ev::renewalStarted(fence(1))), Effects{});
    EXPECT_EQ(m.handle(Ev::leaseAcknowledged(LeaseAcknowledgement{fence(1)}, failback)),
              Effects{Fx::sendLeaseCommit(LeaseCommit{fence(1)})});
    EXPECT_EQ(m.handle(Ev::leaseCommitted(LeaseCommitted{fence(1)})),
              (Effects{Fx::setRouting(Mode::satelliteForward), Fx::parkHostCursor()}));
    expectState(m, St::stableSatellite(), Mode::satelliteForward, LeaseOwner::satellite, LeaseOwner::satellite);

    // A later generation: input is held while it is acknowledged, the cursor stays parked.
    EXPECT_EQ(m.handle(Ev::renewalStarted(fence(2))), Effects{});
    EXPECT_EQ(m.state(), St::renewingGeneration());
    EXPECT_EQ(m.routing(), Mode::satelliteForward);
    EXPECT_EQ(m.handle(Ev::leaseAcknowledged(LeaseAcknowledgement{fence(2)}, at(1200))),
              (Effects{Fx::setRouting(Mode::consumeAndHold), Fx::sendLeaseCommit(LeaseCommit{fence(2)})}));
    EXPECT_EQ(m.routing(), Mode::consumeAndHold);
    EXPECT_EQ(m.handle(Ev::leaseCommitted(LeaseCommitted{fence(2)})), Effects{Fx::setRouting(Mode::satelliteForward)});
    expectState(m, St::stableSatellite(), Mode::satelliteForward, LeaseOwner::satellite, LeaseOwner::satellite);
}

// Every event that does not apply in a state gives no effect and no change.
TEST(InputAuthorityMachine, EventsThatDoNotApplyChangeNothing) {
    const Ev ackOne = Ev::leaseAcknowledged(LeaseAcknowledgement{fence(1)}, failback);
    const Ev commitOne = Ev::leaseCommitted(LeaseCommitted{fence(1)});
    const Ev otherEpochRevoked = Ev::revoked(revoked(CleanupResult::clean, 4), true);
    struct Row {
        const char* state;
        std::function<InputAuthorityMachine()> make;
        std::vector<Ev> events;
    };
    const Row rows[] = {
        {"stableHost", [] { return InputAuthorityMachine(); },
         {epochReady(), ackOne, commitOne, Ev::renewalStarted(fence(1)), Ev::revoked(revoked(CleanupResult::clean), true),
          Ev::deadlineReached(ContinuousInstant{maxU64}), Ev::rearm(), Ev::quarantineBecameNeutral()}},
        {"preparingSatellite before ready", preparing,
         {requestSatellite(), Ev::renewalStarted(fence(1)), ackOne, commitOne,
          Ev::epochReady(EpochReady{test::session(1), test::epoch(5), test::readiness(3), test::session(9)}),
          Ev::revoked(revoked(CleanupResult::clean), true), Ev::deadlineReached(ContinuousInstant{maxU64}), Ev::rearm()}},
        {"preparingSatellite, ready", preparingReady,
         {ackOne, commitOne, Ev::renewalStarted(test::fence(1, 6, 1)), Ev::renewalStarted(test::fence(2, 5, 1))}},
        {"stableSatellite", stableSatellite,
         {requestSatellite(), epochReady(), Ev::leaseAcknowledged(LeaseAcknowledgement{fence(2)}, at(1000)), ackOne,
          commitOne, Ev::renewalStarted(fence(1)), Ev::revoked(revoked(CleanupResult::clean), true),
          Ev::deadlineReached(ContinuousInstant{maxU64}), Ev::rearm(), Ev::quarantineBecameNeutral()}},
        {"renewingGeneration", renewing,
         {requestSatellite(), epochReady(), Ev::renewalStarted(fence(3)), Ev::leaseCommitted(LeaseCommitted{fence(2)}),
          Ev::leaseAcknowledged(LeaseAcknowledgement{fence(3)}, at(1000)), Ev::revoked(revoked(CleanupResult::clean), true),
          Ev::rearm()}},
        {"revokingSatellite", [] { return revoking(SafetyReason::userRequest); },
         {requestSatellite(), epochReady(), Ev::renewalStarted(fence(2)), ackOne, commitOne, otherEpochRevoked,
          Ev::deadlineReached(at(899)), Ev::rearm(), Ev::requestHost(SafetyReason::lease, false)}},
        {"failingBackSatellite", failingBack,
         {requestSatellite(), otherEpochRevoked, Ev::deadlineReached(at(899)), Ev::rearm(),
          Ev::requestHost(SafetyReason::gaze, false)}},
        {"emergencyFailback without a deadline", emergencyWithoutDeadline,
         {requestSatellite(), Ev::deadlineReached(ContinuousInstant{maxU64}), Ev::rearm(),
          Ev::revoked(revoked(CleanupResult::uncertain), false)}},
        {"pausedHost", paused,
         {requestSatellite(), epochReady(), Ev::revoked(revoked(CleanupResult::clean), true),
          Ev::deadlineReached(ContinuousInstant{maxU64}), Ev::requestHost(SafetyReason::gaze, true),
          Ev::quarantineBecameNeutral()}},
    };
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.events.size(); ++i) {
            InputAuthorityMachine m = row.make();
            const InputAuthorityMachine before = m;
            EXPECT_EQ(m.handle(row.events[i]), Effects{}) << row.state << ", event " << i;
            EXPECT_TRUE(m == before) << row.state << ", event " << i;
        }
    }
}

TEST(InputAuthorityMachine, ReturnsFromTheHostSide) {
    InputAuthorityMachine gaze;
    EXPECT_EQ(gaze.handle(Ev::requestHost(SafetyReason::gaze, true)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::hostPassThrough)}));
    EXPECT_EQ(gaze.state(), St::stableHost());

    InputAuthorityMachine locked;
    EXPECT_EQ(locked.handle(Ev::requestHost(SafetyReason::locked, true)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::hostPassThrough)}));
    EXPECT_EQ(locked.state(), St::pausedHost(SafetyReason::locked));

    // Before any acknowledgement the epoch being prepared is aborted, not revoked.
    InputAuthorityMachine early = preparingReady();
    EXPECT_EQ(early.handle(Ev::requestHost(SafetyReason::userRequest, false)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::hostPassThrough), Fx::abortEpoch(revoke())}));
    expectState(early, St::stableHost(), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);

    // Once acknowledged, the satellite may hold the lease: revoke it.
    InputAuthorityMachine acknowledged = preparingReady();
    drive(acknowledged, {Ev::renewalStarted(fence(1)), Ev::leaseAcknowledged(LeaseAcknowledgement{fence(1)}, failback)});
    EXPECT_EQ(acknowledged.handle(Ev::requestHost(SafetyReason::network, true)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::consumeAndDrop), Fx::sendRevoke(revoke())}));
    EXPECT_EQ(acknowledged.state(), St::revokingSatellite(SafetyReason::network));
    EXPECT_EQ(acknowledged.handle(Ev::revoked(revoked(CleanupResult::clean), true)), finishing);
    expectState(acknowledged, St::pausedHost(SafetyReason::network), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);
}

TEST(InputAuthorityMachine, ReturnFinishesOnlyWithANeutralQuarantine) {
    InputAuthorityMachine m = stableSatellite();
    EXPECT_EQ(m.handle(Ev::requestHost(SafetyReason::userRequest, false)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::consumeAndDrop), Fx::sendRevoke(revoke())}));
    expectState(m, St::revokingSatellite(SafetyReason::userRequest), Mode::consumeAndDrop, LeaseOwner::satellite,
                LeaseOwner::host);
    EXPECT_EQ(m.handle(Ev::revoked(revoked(CleanupResult::clean), false)), Effects{});
    EXPECT_EQ(m.handle(Ev::quarantineBecameNeutral()), finishing);
    expectState(m, St::stableHost(), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);
    // Back on the host, a new handover may start at once.
    EXPECT_FALSE(m.handle(requestSatellite()).empty());
}

TEST(InputAuthorityMachine, UncertainRevocationFailsBackAtTheDeadline) {
    InputAuthorityMachine m = revoking(SafetyReason::userRequest);
    EXPECT_EQ(m.handle(Ev::revoked(revoked(CleanupResult::uncertain), false)), Effects{});
    EXPECT_EQ(m.state(), St::failingBackSatellite(SafetyReason::userRequest, failback));
    EXPECT_EQ(m.handle(Ev::deadlineReached(ContinuousInstant{failback.nanoseconds - 1})), Effects{});
    EXPECT_EQ(m.handle(Ev::deadlineReached(failback)), Effects{});  // the quarantine is not neutral yet
    EXPECT_EQ(m.handle(Ev::quarantineBecameNeutral()), finishing);
    expectState(m, St::stableHost(), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);

    InputAuthorityMachine neutral = failingBack();
    drive(neutral, {Ev::requestHost(SafetyReason::userRequest, true)});
    EXPECT_EQ(neutral.handle(Ev::deadlineReached(at(901))), finishing);
}

TEST(InputAuthorityMachine, EscalationMatrix) {
    using R = SafetyReason;
    const R all[] = {R::userRequest, R::panic,   R::secureInput, R::locked, R::permission,        R::helper,
                     R::selfTest,    R::network, R::lease,       R::tap,    R::protocolViolation, R::gaze};
    // For a return under way for `from`, the reason after requestHost(r) for each r of `all`, in order.
    struct Row {
        R from;
        R after[12];
    };
    const Row rows[] = {
        {R::userRequest, {R::userRequest, R::panic, R::secureInput, R::locked, R::permission, R::helper, R::selfTest,
                          R::network, R::userRequest, R::tap, R::protocolViolation, R::userRequest}},
        {R::gaze, {R::gaze, R::panic, R::secureInput, R::locked, R::permission, R::helper, R::selfTest, R::network,
                   R::gaze, R::tap, R::protocolViolation, R::gaze}},
        {R::network, {R::network, R::panic, R::network, R::network, R::network, R::network, R::network, R::network,
                      R::network, R::network, R::network, R::network}},
        {R::lease, {R::lease, R::panic, R::lease, R::lease, R::lease, R::lease, R::lease, R::lease, R::lease, R::lease,
                    R::lease, R::lease}},
        {R::panic, {R::panic, R::panic, R::panic, R::panic, R::panic, R::panic, R::panic, R::panic, R::panic, R::panic,
                    R::panic, R::panic}},
    };
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < 12; ++i) {
            InputAuthorityMachine m = revoking(row.from);
            EXPECT_EQ(m.handle(Ev::requestHost(all[i], false)), Effects{});
            EXPECT_EQ(m.state(), St::revokingSatellite(row.after[i]))
                << description(row.from) << " then " << description(all[i]);
            // The return ends paused unless it is still the user's or gaze's own.
            drive(m, {Ev::revoked(revoked(CleanupResult::clean), true)});
            const bool pauses = row.after[i] != R::userRequest && row.after[i] != R::gaze;
            EXPECT_EQ(m.state(), pauses ? St::pausedHost(row.after[i]) : St::stableHost());
        }
    }
    // The panic event escalates like requestHost(panic).
    InputAuthorityMachine m = revoking(R::locked);
    EXPECT_EQ(m.handle(Ev::panic(false)), Effects{});
    EXPECT_EQ(m.state(), St::revokingSatellite(R::panic));
}

TEST(InputAuthorityMachine, PausedHostIsLeftOnlyByRearm) {
    InputAuthorityMachine m = paused();
    EXPECT_EQ(m.handle(Ev::panic(true)), Effects{});
    EXPECT_EQ(m.state(), St::pausedHost(SafetyReason::panic));
    EXPECT_EQ(m.handle(Ev::requestHost(SafetyReason::network, true)), Effects{});
    EXPECT_EQ(m.state(), St::pausedHost(SafetyReason::panic));
    EXPECT_EQ(m.handle(Ev::rearm()), Effects{Fx::setRouting(Mode::hostPassThrough)});
    expectState(m, St::stableHost(), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);
    // After the rearm a gaze return no longer pauses.
    drive(m, {Ev::requestHost(SafetyReason::gaze, true)});
    EXPECT_EQ(m.state(), St::stableHost());
}

TEST(InputAuthorityMachine, TapLostKeepsTheLaterDeadline) {
    InputAuthorityMachine m = stableSatellite();
    EXPECT_EQ(m.handle(Ev::tapLost(at(500), false)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::unavailable), Fx::abortEpoch(revoke())}));
    expectState(m, St::emergencyFailback(SafetyReason::tap, failback), Mode::unavailable, std::nullopt, LeaseOwner::host);
    EXPECT_EQ(m.handle(Ev::deadlineReached(failback)), Effects{});  // elapsed, quarantine not neutral
    // A later deadline restarts the wait: the elapsed one no longer counts.
    drive(m, {Ev::tapLost(at(2000), false)});
    EXPECT_EQ(m.state(), St::emergencyFailback(SafetyReason::tap, at(2000)));
    EXPECT_EQ(m.handle(Ev::quarantineBecameNeutral()), Effects{});
    EXPECT_EQ(m.handle(Ev::deadlineReached(at(2000))), finishing);
    expectState(m, St::pausedHost(SafetyReason::tap), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);
}

TEST(InputAuthorityMachine, EmergencyFailbackWithoutDeadlineHasNoTimeOutOfItsOwn) {
    InputAuthorityMachine m = emergencyWithoutDeadline();
    expectState(m, St::emergencyFailback(SafetyReason::tap, std::nullopt), Mode::unavailable, std::nullopt, LeaseOwner::host);
    // However late it gets, the machine alone stays put: its owner must bound this state.
    EXPECT_EQ(m.handle(Ev::deadlineReached(ContinuousInstant{maxU64})), Effects{});
    EXPECT_EQ(m.handle(Ev::quarantineBecameNeutral()), Effects{});
    EXPECT_EQ(m.state(), St::emergencyFailback(SafetyReason::tap, std::nullopt));
    EXPECT_EQ(m.handle(Ev::revoked(revoked(CleanupResult::uncertain), true)), Effects{});
    EXPECT_EQ(m.state(), St::emergencyFailback(SafetyReason::tap, std::nullopt));
    EXPECT_EQ(m.handle(Ev::revoked(revoked(CleanupResult::clean), true)), finishing);
    expectState(m, St::pausedHost(SafetyReason::tap), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);

    // A tap lost during a panic return keeps the panic reason.
    InputAuthorityMachine panicking = revoking(SafetyReason::panic);
    drive(panicking, {Ev::tapLost(std::nullopt, false)});
    EXPECT_EQ(panicking.state(), St::emergencyFailback(SafetyReason::panic, failback));
}

TEST(InputAuthorityMachine, IdentifierOverflowIsAProtocolViolationThatPauses) {
    InputAuthorityMachine host;
    EXPECT_EQ(host.handle(Ev::identifierOverflow(true)), (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::hostPassThrough)}));
    expectState(host, St::pausedHost(SafetyReason::protocolViolation), Mode::hostPassThrough, LeaseOwner::host, LeaseOwner::host);

    InputAuthorityMachine early = preparingReady();
    EXPECT_EQ(early.handle(Ev::identifierOverflow(true)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::hostPassThrough), Fx::abortEpoch(revoke())}));
    EXPECT_EQ(early.state(), St::pausedHost(SafetyReason::protocolViolation));

    InputAuthorityMachine remote = stableSatellite();
    EXPECT_EQ(remote.handle(Ev::identifierOverflow(false)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::consumeAndDrop), Fx::abortEpoch(revoke())}));
    expectState(remote, St::failingBackSatellite(SafetyReason::protocolViolation, failback), Mode::consumeAndDrop,
                std::nullopt, LeaseOwner::host);
    EXPECT_EQ(remote.handle(Ev::deadlineReached(failback)), Effects{});
    EXPECT_EQ(remote.handle(Ev::quarantineBecameNeutral()), finishing);
    EXPECT_EQ(remote.state(), St::pausedHost(SafetyReason::protocolViolation));

    // During a return: the state keeps its kind and takes the reason; a settled return finishes at once.
    InputAuthorityMachine returning = revoking(SafetyReason::gaze);
    EXPECT_EQ(returning.handle(Ev::identifierOverflow(false)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::consumeAndDrop), Fx::abortEpoch(revoke())}));
    EXPECT_EQ(returning.state(), St::revokingSatellite(SafetyReason::protocolViolation));
    drive(returning, {Ev::revoked(revoked(CleanupResult::clean), false)});
    EXPECT_EQ(returning.handle(Ev::identifierOverflow(true)),
              (Effects{Fx::stopRenewals(), Fx::setRouting(Mode::consumeAndDrop), Fx::abortEpoch(revoke()),
                       Fx::setRouting(Mode::hostPassThrough), Fx::restoreHostCursor()}));
    EXPECT_EQ(returning.state(), St::pausedHost(SafetyReason::protocolViolation));
}

TEST(InputAuthorityMachine, Descriptions) {
    EXPECT_EQ(description(SafetyReason::protocolViolation), "protocolViolation");
    EXPECT_EQ(enumFromRaw<SafetyReason>(0), std::nullopt);
    EXPECT_EQ(enumFromRaw<SafetyReason>(13), std::nullopt);
    EXPECT_EQ(enumFromRaw<SafetyReason>(12), SafetyReason::gaze);
    EXPECT_EQ(St::emergencyFailback(SafetyReason::tap, std::nullopt).description(), "emergencyFailback");
}

}  // namespace
}  // namespace veltrin
