#include <gtest/gtest.h>

#include <limits>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"

namespace veltrin {
namespace {

using test_support::grantedSatelliteEvidence;
using test_support::RovoriRuntimeInputRig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;

constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

MotionLaneStatus activeLane(const SessionID& id) {
    const auto one = MotionLaneSequence::make(1).value();
    return MotionLaneStatus{id, true, MotionLaneProof{id, one, one, one}};
}

ContinuousInstant minus(ContinuousInstant at, std::uint64_t nanoseconds) { return {at.nanoseconds - nanoseconds}; }
ContinuousInstant plus(ContinuousInstant at, std::uint64_t nanoseconds) { return {at.nanoseconds + nanoseconds}; }

// A satellite whose helper is connected (so its instance is known), with granted evidence
// observed now and a fresh motion lane for session 1.
struct Satellite {
    RovoriRuntimeInputRig rig{{.role = RuntimeRole::satellite, .injectorClient = true}};
    RovoriRuntimeCore& r() { return rig.runtime(); }

    Satellite() {
        rig.connectHelper();
        Access::permissions(r()) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(0));
        Access::permissionsObservedAt(r()) = rig.now();
        Access::setMotionLane(r(), activeLane(test::session(1)), rig.now());
    }
    std::optional<SatelliteReadinessObservation> observe() {
        return Access::observation(r(), rig.context(1), rig.now());
    }
};

TEST(RovoriRuntimePermissionEvidence, TheObservationFlagsFollowTheirLimits) {
    using F = InputReadinessFlags;
    struct Case {
        const char* name;
        std::function<void(Satellite&)> arrange;
        InputReadinessFlags expected;
    };
    const F all = F::supportedMask;
    const auto without = [&](F flag) { return F(all.rawValue & ~flag.rawValue); };
    const Case cases[] = {
        {"all in order", [](Satellite&) {}, all},
        {"motion received 349.999999 ms ago",
         [](Satellite& s) { Access::setMotionLane(s.r(), activeLane(test::session(1)), minus(s.rig.now(), 349'999'999)); },
         all},
        {"motion received 350 ms ago",
         [](Satellite& s) { Access::setMotionLane(s.r(), activeLane(test::session(1)), minus(s.rig.now(), 350'000'000)); },
         without(F::motionLaneReady)},
        {"motion received in the future",
         [](Satellite& s) { Access::setMotionLane(s.r(), activeLane(test::session(1)), plus(s.rig.now(), 1)); },
         without(F::motionLaneReady)},
        {"motion of another session",
         [](Satellite& s) { Access::setMotionLane(s.r(), activeLane(test::session(2)), s.rig.now()); },
         without(F::motionLaneReady)},
        {"self-test 299999 ms old",
         [](Satellite& s) {
             Access::permissions(s.r()) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(299'999));
         },
         all},
        {"self-test 300000 ms old",
         [](Satellite& s) {
             Access::permissions(s.r()) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(300'000));
         },
         without(F::selfTestFresh)},
        {"stored self-test aged past the limit since it was observed",
         [](Satellite& s) {
             Access::permissions(s.r()) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(299'000));
             Access::permissionsObservedAt(s.r()) = minus(s.rig.now(), 1'000'000'000);
         },
         without(F::selfTestFresh)},
        {"no self-test age",
         [](Satellite& s) {
             Access::permissions(s.r()) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(std::nullopt));
         },
         without(F::selfTestFresh)},
        {"observed after now",
         [](Satellite& s) { Access::permissionsObservedAt(s.r()) = plus(s.rig.now(), 1'000'000); },
         without(F::selfTestFresh)},
        {"screen locked", [](Satellite& s) { Access::selfLocked(s.r()) = true; }, without(F::peerUnlocked)},
        {"registration pending",
         [](Satellite& s) {
             auto state = grantedSatelliteEvidence(0);
             state.helperRegistration = InputCapabilityStatus::pending();
             Access::permissions(s.r()) = RoleInputPermissionState::satellite(state);
         },
         without(F::helperSignatureValid)},
        {"helper may not post",
         [](Satellite& s) {
             auto state = grantedSatelliteEvidence(0);
             state.helperPostEvent = InputCapabilityStatus::pending();
             Access::permissions(s.r()) = RoleInputPermissionState::satellite(state);
         },
         without(F::accessibilityAllowed)},
        {"helper unreachable since it was seen",
         [](Satellite& s) {
             (void)s.observe();
             s.rig.transport->loseConnection();
         },
         without(F::helperReachable)},
    };
    for (const auto& c : cases) {
        Satellite s;
        c.arrange(s);
        const auto observation = s.observe();
        ASSERT_TRUE(observation) << c.name;
        EXPECT_EQ(observation->flags, c.expected) << c.name;
        EXPECT_EQ(observation->helperInstanceID, RovoriRuntimeInputRig::helperInstance()) << c.name;
        // Health needs the controller session of this link bound; it is not in any case here.
        EXPECT_FALSE(observation->activeHealth) << c.name;
        EXPECT_FALSE(observation->canAcquireWhenClean) << c.name;
    }
}

TEST(RovoriRuntimePermissionEvidence, HealthNeedsTheBoundSessionAndAllFlagsAndCanAcquireAlsoACleanHelper) {
    Satellite s;
    s.rig.bindHelper(test::session(1));
    auto observation = s.observe();
    ASSERT_TRUE(observation);
    EXPECT_TRUE(observation->activeHealth);
    EXPECT_TRUE(observation->canAcquireWhenClean);
    EXPECT_EQ(observation->revocationCleanup, CleanupResult::clean);
    EXPECT_EQ(observation->selfTestAgeMilliseconds, 0u);

    Access::selfLocked(s.r()) = true;
    observation = s.observe();
    EXPECT_FALSE(observation->activeHealth);
    EXPECT_FALSE(observation->canAcquireWhenClean);
}

TEST(RovoriRuntimePermissionEvidence, NoObservationWithoutAHelperInstanceOrASatelliteState) {
    RovoriRuntimeInputRig rig({.role = RuntimeRole::satellite});  // no injector client
    auto& r = rig.runtime();
    Access::permissions(r) = RoleInputPermissionState::satellite(grantedSatelliteEvidence(0));
    EXPECT_FALSE(Access::observation(r, rig.context(1), rig.now()).has_value());

    Access::lastHelperInstanceID(r) = test::session(9);
    const auto observation = Access::observation(r, rig.context(1), rig.now());
    ASSERT_TRUE(observation);
    // Without a client snapshot: no health, clean.
    EXPECT_FALSE(observation->activeHealth);
    EXPECT_FALSE(observation->flags.contains(InputReadinessFlags::helperReachable));
    EXPECT_EQ(observation->revocationCleanup, CleanupResult::clean);

    Access::permissions(r) = RoleInputPermissionState::host(HostInputPermissionState::pending());
    EXPECT_FALSE(Access::observation(r, rig.context(1), rig.now()).has_value());
}

TEST(RovoriRuntimePermissionEvidence, HostConsultationsNeverOverlapAndStoreOnlyForTheirSession) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::start(r, rig.context(1), 1);
    Access::setHostEvidence(r, test::session(1));
    const std::uint64_t n = Access::inputGeneration(r);

    Access::consultHost(r, 1, n);
    Access::consultHost(r, 1, n);
    rig.scheduler().runDue();
    EXPECT_EQ(rig.permissions->checks, 1);
    EXPECT_TRUE(Access::hostOperationInFlight(r));

    const HostInputPermissionState granted{InputCapabilityStatus::granted(), InputCapabilityStatus::granted()};
    const std::size_t published = rig.publishedCount();
    rig.permissions->answer(RoleInputPermissionState::host(granted));
    rig.scheduler().runDue();
    EXPECT_FALSE(Access::hostOperationInFlight(r));
    EXPECT_EQ(Access::permissions(r), RoleInputPermissionState::host(granted));
    EXPECT_EQ(Access::hostPermissionEvidence(r), std::pair(true, true));
    EXPECT_EQ(rig.publishedCount(), published + 1);

    // A result arriving after the session changed is not stored, but the check is over.
    Access::consultHost(r, 1, n);
    rig.scheduler().runDue();
    Access::reset(r, false, false);
    rig.permissions->answer(RoleInputPermissionState::host(HostInputPermissionState::pending()));
    rig.scheduler().runDue();
    EXPECT_FALSE(Access::hostOperationInFlight(r));
    EXPECT_EQ(Access::permissions(r), RoleInputPermissionState::host(granted));
}

// During a session the capture probe is refused as an operation in progress (the session's own
// tap runs): the capture verified before stays, while a new post-event answer is taken.
TEST(RovoriRuntimePermissionEvidence, AProbeRefusedBesideTheSessionsTapKeepsTheVerifiedCapture) {
    RovoriRuntimeInputRig rig;
    auto& r = rig.runtime();
    Access::start(r, rig.context(1), 1);
    Access::setHostEvidence(r, test::session(1));
    const std::uint64_t n = Access::inputGeneration(r);
    const InputCapabilityStatus busy = InputCapabilityStatus::error(InputPermissionIssue::operationInProgress);
    const auto consult = [&](HostInputPermissionState answer) {
        Access::consultHost(r, 1, n);
        rig.scheduler().runDue();
        rig.permissions->answer(RoleInputPermissionState::host(answer));
        rig.scheduler().runDue();
    };

    const HostInputPermissionState granted{InputCapabilityStatus::granted(), InputCapabilityStatus::granted()};
    consult(granted);
    consult({InputCapabilityStatus::granted(), busy});
    EXPECT_EQ(Access::permissions(r), RoleInputPermissionState::host(granted));
    EXPECT_EQ(Access::hostPermissionEvidence(r), std::pair(true, true));

    // Any other failure of the probe is taken as it is.
    const InputCapabilityStatus failed = InputCapabilityStatus::error(InputPermissionIssue::captureProbeFailed);
    consult({InputCapabilityStatus::granted(), failed});
    EXPECT_EQ(Access::permissions(r), RoleInputPermissionState::host({InputCapabilityStatus::granted(), failed}));
    EXPECT_EQ(Access::hostPermissionEvidence(r), std::pair(true, false));
    // A refusal then keeps the failure held: only a verified capture counts.
    consult({InputCapabilityStatus::granted(), busy});
    EXPECT_EQ(Access::hostPermissionEvidence(r), std::pair(true, false));
}

TEST(RovoriRuntimePermissionEvidence, TheHostCounterStopsAtItsEndAndTheSatelliteSequenceWrapsToOne) {
    RovoriRuntimeInputRig host;
    auto& h = host.runtime();
    Access::start(h, host.context(1), 1);
    Access::hostOperationSequence(h) = largest;
    Access::consultHost(h, 1, Access::inputGeneration(h));
    host.scheduler().runDue();
    EXPECT_EQ(host.permissions->checks, 0);
    EXPECT_FALSE(Access::hostOperationInFlight(h));

    RovoriRuntimeInputRig satellite({.role = RuntimeRole::satellite});
    auto& s = satellite.runtime();
    Access::satelliteOperationSequence(s) = largest;
    Access::satelliteOperation(s) = largest;
    Access::reset(s, false, false);
    EXPECT_EQ(Access::satelliteOperationSequence(s), 1u);
    EXPECT_FALSE(Access::satelliteOperation(s).has_value());
}

// A satellite session bound to a connected helper, with the evidence consultation at hand.
struct SatelliteSession : Satellite {
    std::uint64_t n = 0;
    SatelliteSession() {
        rig.satelliteEvidence->cached = grantedSatelliteEvidence(0);
        Access::start(r(), rig.context(1), 1);
        n = Access::inputGeneration(r());
        rig.bindHelper(test::session(1));
    }
    void consult() {
        Access::consultSatellite(r(), 1, n);
        rig.scheduler().runDue();
    }
};

TEST(RovoriRuntimePermissionEvidence, SatelliteEvidenceIsStoredAndAStaleSelfTestRefreshedWhileTheHostOwnsInput) {
    SatelliteSession s;
    ASSERT_EQ(Access::inputSessionContext(s.r()), s.rig.context(1));
    s.rig.satelliteEvidence->cached = grantedSatelliteEvidence(300'000);
    s.rig.satelliteEvidence->refreshed = grantedSatelliteEvidence(5);
    s.consult();
    EXPECT_EQ(s.rig.satelliteEvidence->refreshes, 1);
    EXPECT_EQ(Access::permissions(s.r()), RoleInputPermissionState::satellite(grantedSatelliteEvidence(5)));
    EXPECT_FALSE(Access::satelliteOperation(s.r()).has_value());

    // A fresh self-test needs no refresh.
    s.rig.satelliteEvidence->cached = grantedSatelliteEvidence(7);
    s.consult();
    EXPECT_EQ(s.rig.satelliteEvidence->refreshes, 1);
    EXPECT_EQ(Access::permissions(s.r()), RoleInputPermissionState::satellite(grantedSatelliteEvidence(7)));
}

TEST(RovoriRuntimePermissionEvidence, NoSatelliteConsultationStartsWhileTheHelperHoldsALease) {
    SatelliteSession s;
    s.rig.armHelper(test::fence(1, 1, 1));
    const RoleInputPermissionState before = Access::permissions(s.r());
    s.rig.satelliteEvidence->cached = SatelliteInputPermissionState::pending();  // what the helper answers now
    s.consult();
    EXPECT_EQ(s.rig.satelliteEvidence->cachedReads, 0);
    EXPECT_EQ(Access::permissions(s.r()), before);
    EXPECT_FALSE(Access::satelliteOperation(s.r()).has_value());
}

// The helper's cached evidence, read while it serves a lease, is an error the provider then keeps
// as what it knows. A read that went out before the lease must not count when it comes back,
// whether the lease is still on or over by then, nor may the kept error once the lease is over:
// the satellite would tell the host it cannot take input, and the host would stop switching to it.
TEST(RovoriRuntimePermissionEvidence, AReadThatMetALeaseIsDroppedAndTheHelperIsAskedAnewAfterIt) {
    const auto busy = SatelliteInputPermissionState{
        InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable),
        InputCapabilityStatus::error(InputPermissionIssue::helperUnavailable),
        InputCapabilityStatus::error(InputPermissionIssue::selfTestFailed), std::nullopt};
    for (const bool leaseOverFirst : {false, true}) {
        SCOPED_TRACE(leaseOverFirst ? "the lease is over when the read comes back" : "the lease is still on");
        SatelliteSession s;
        const RoleInputPermissionState before = Access::permissions(s.r());
        s.rig.satelliteEvidence->holdCached = true;
        s.consult();
        ASSERT_EQ(s.rig.satelliteEvidence->cachedReads, 1);
        s.rig.armHelper(test::fence(1, 1, 1));
        const auto closeLease = [&] {
            bool closed = false;
            s.rig.injectorClient->close([&](InjectorClientResult result) { closed = result.has_value(); });
            ASSERT_TRUE(closed);
        };
        if (leaseOverFirst) closeLease();
        s.rig.satelliteEvidence->holdCached = false;
        s.rig.satelliteEvidence->cached = busy;
        s.rig.satelliteEvidence->releaseCached(busy);
        s.rig.scheduler().runDue();
        EXPECT_EQ(Access::permissions(s.r()), before) << "a read across the lease counted";
        EXPECT_EQ(s.rig.satelliteEvidence->refreshes, 0);
        // The consultation is over: the next one may start once the lease ends.
        EXPECT_FALSE(Access::satelliteOperation(s.r()).has_value());
        if (!leaseOverFirst) closeLease();
        EXPECT_TRUE(s.observe()->canAcquireWhenClean);

        // The next consultation asks the helper itself, not the provider's cache.
        s.rig.satelliteEvidence->refreshed = grantedSatelliteEvidence(3);
        s.consult();
        EXPECT_EQ(s.rig.satelliteEvidence->cachedReads, 1);
        EXPECT_EQ(s.rig.satelliteEvidence->refreshes, 1);
        EXPECT_EQ(Access::permissions(s.r()), RoleInputPermissionState::satellite(grantedSatelliteEvidence(3)));

        // From then on the cache counts again.
        s.rig.satelliteEvidence->cached = grantedSatelliteEvidence(9);
        s.consult();
        EXPECT_EQ(s.rig.satelliteEvidence->cachedReads, 2);
        EXPECT_EQ(s.rig.satelliteEvidence->refreshes, 1);
        EXPECT_EQ(Access::permissions(s.r()), RoleInputPermissionState::satellite(grantedSatelliteEvidence(9)));
    }
}

TEST(RovoriRuntimePermissionEvidence, AcceptedArmsKeepTheSelfTestFreshOnlyWhileAFenceIsInstalled) {
    SatelliteSession s;
    const LeaseFenceIdentity first = test::fence(1, 1, 1);
    s.rig.armHelper(first, 600'000);
    s.rig.scheduler().advance(300'000);
    auto observation = s.observe();
    ASSERT_TRUE(observation);
    EXPECT_FALSE(observation->flags.contains(InputReadinessFlags::selfTestFresh)) << "no arm accepted yet";

    // The plane confirms the lease: the helper's arm was accepted just now.
    Access::apply(s.r(), {InputControlPlaneOutput::send(ControlMessage::leaseCommitted(LeaseCommitted{first}))}, 1, s.n);
    s.rig.scheduler().advance(1'000);
    Access::setMotionLane(s.r(), activeLane(test::session(1)), s.rig.now());
    observation = s.observe();
    EXPECT_EQ(observation->selfTestAgeMilliseconds, 1'000u);
    EXPECT_TRUE(observation->flags.contains(InputReadinessFlags::selfTestFresh));
    EXPECT_TRUE(observation->activeHealth);

    // A repeated confirmation of the same lease is no new evidence.
    Access::apply(s.r(), {InputControlPlaneOutput::send(ControlMessage::leaseCommitted(LeaseCommitted{first}))}, 1, s.n);
    s.rig.scheduler().advance(1'000);
    EXPECT_EQ(s.observe()->selfTestAgeMilliseconds, 2'000u);

    // A renewal's re-arm counts again.
    const LeaseFenceIdentity renewed = test::fence(1, 1, 2);
    s.rig.armHelper(renewed, 600'000);
    Access::apply(s.r(), {InputControlPlaneOutput::send(ControlMessage::leaseCommitted(LeaseCommitted{renewed}))}, 1,
                  s.n);
    EXPECT_EQ(s.observe()->selfTestAgeMilliseconds, 0u);

    // Without a fence the stored age applies again.
    bool closed = false;
    s.rig.injectorClient->close([&](InjectorClientResult result) { closed = result.has_value(); });
    ASSERT_TRUE(closed);
    observation = s.observe();
    EXPECT_GE(observation->selfTestAgeMilliseconds, 302'000u);
    EXPECT_FALSE(observation->flags.contains(InputReadinessFlags::selfTestFresh));
}

}  // namespace
}  // namespace veltrin
