#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "VeltrinRuntime/Input/InputAuthorityJournalTracker.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLeaseRig.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeSatelliteLeaseRig.hpp"

namespace veltrin {
namespace {

using test_support::RovoriRuntimeInputRig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
using Output = InputControlPlaneOutput;

// A published state in control mode with the satellite owning input, and one with the host.
InputRuntimeState ownedBy(LeaseOwner owner, std::optional<SafetyReason> reason = std::nullopt) {
    const bool satellite = owner == LeaseOwner::satellite;
    return InputRuntimeState(InputMode::control, owner, owner,
                             satellite ? InputTransferState::stableSatellite() : InputTransferState::stableHost(),
                             satellite ? InputRoutingMode::satelliteForward : InputRoutingMode::hostPassThrough,
                             InputReadinessProjection::unavailable(), InputReadinessProjection::unavailable(), reason,
                             false);
}

// A session of link generation 1 bound by hand, so that lists can be applied to it directly.
struct Bound {
    RovoriRuntimeInputRig rig;
    std::uint64_t n = 0;

    explicit Bound(RuntimeRole role = RuntimeRole::host) : rig({.role = role}) {
        auto& r = rig.runtime();
        Access::inputSessionLinkGeneration(r) = 1;
        Access::inputSessionContext(r) = rig.context(1);
        n = ++Access::inputGeneration(r);
    }
    RovoriRuntimeCore& r() { return rig.runtime(); }
    void apply(const InputControlPlane::Outputs& outputs) { Access::apply(r(), outputs, 1, n); }
};

ControlMessage someMessage() { return ControlMessage::capabilities(LinkCapabilities::supportedMask); }

// A cursor that cannot be moved or hidden.
struct RefusingCursorBackend final : CursorBackend {
    std::optional<CursorPoint> currentPosition() override { return *CursorPoint::make(10, 10); }
    std::optional<CursorDisplayGeometry> displayGeometry() override { return std::nullopt; }
    bool move(const CursorPoint&) override { return false; }
    bool setHiddenUntilMouseMoves(bool) override { return false; }
};

TEST(RovoriRuntimeControlOutput, ACloseOfTheLinkDropsTheRestOfItsList) {
    Bound b;
    std::vector<ControlMessage> received;
    b.rig.link.dialer()->setOnControlMessage([&](const ControlMessage& m, double) { received.push_back(m); });
    const std::size_t published = b.rig.publishedCount();
    b.apply({Output::closeLink(SafetyReason::network), Output::send(someMessage()),
             Output::transition(ownedBy(LeaseOwner::satellite))});
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(Access::inputSessionLinkGeneration(b.r()).has_value());
    EXPECT_NE(Access::inputRuntimeState(b.r()), ownedBy(LeaseOwner::satellite));
    EXPECT_EQ(b.rig.publishedCount(), published + 1);
}

TEST(RovoriRuntimeControlOutput, WhileClosingAfterTheLinkMovedOnOnlySendsAreSkipped) {
    Bound b;
    std::vector<ControlMessage> received;
    b.rig.link.dialer()->setOnControlMessage([&](const ControlMessage& m, double) { received.push_back(m); });
    Access::inputClosing(b.r()) = true;
    Access::acceptedLinkGeneration(b.r()) = 2;
    const auto state = ownedBy(LeaseOwner::host, SafetyReason::network);
    b.apply({Output::send(someMessage()), Output::transition(state)});
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(Access::inputRuntimeState(b.r()), state);

    // Not closing: the whole list of a superseded link is dropped.
    Access::inputClosing(b.r()) = false;
    b.apply({Output::transition(ownedBy(LeaseOwner::satellite))});
    EXPECT_EQ(Access::inputRuntimeState(b.r()), state);
}

// A send the link refuses brings input home; the session ends with the link's end.
TEST(RovoriRuntimeControlOutput, ASendGoesToTheLinkAndOnlyAFailureOfTheCurrentSessionCloses) {
    Bound b;
    std::vector<ControlMessage> received;
    b.rig.link.dialer()->setOnControlMessage([&](const ControlMessage& m, double) { received.push_back(m); });
    Access::start(b.r(), b.rig.context(1), 1);  // a real plane session to close
    const std::uint64_t n = Access::inputGeneration(b.r());
    b.apply({});
    Access::apply(b.r(), {Output::send(someMessage())}, 1, n);
    b.rig.scheduler().runDue();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(Access::inputClosing(b.r()));

    // A late failed send of an older session closes nothing.
    b.rig.harness.post(RuntimeEvent::controlSendCompleted(false, 1, n - 1));
    EXPECT_FALSE(Access::inputClosing(b.r()));
    EXPECT_EQ(Access::inputGeneration(b.r()), n);

    // The link is gone: the send fails and input comes home for the network, then the link's
    // end, told to this computer after the refusal, closes the plane.
    b.rig.link.bringDown();
    Access::apply(b.r(), {Output::send(someMessage())}, 1, n);
    b.rig.scheduler().runDue();
    ASSERT_TRUE(Access::plane(b.r()).lastTransition());
    EXPECT_EQ(Access::plane(b.r()).lastTransition()->safetyReason, SafetyReason::network);
    b.rig.harness.post(RuntimeEvent::linkState(false, 1));
    b.rig.scheduler().runDue();
    EXPECT_TRUE(Access::inputClosing(b.r()) || Access::inputGeneration(b.r()) != n);
}

TEST(RovoriRuntimeControlOutput, AnEqualTransitionNeitherPublishesNorJournals) {
    Bound b;
    Access::automatic(b.r()) = AutomaticInputControlState::active;
    const InputRuntimeState same = Access::inputRuntimeState(b.r());
    const std::size_t published = b.rig.publishedCount();
    b.apply({Output::transition(same)});
    EXPECT_EQ(b.rig.publishedCount(), published);
    EXPECT_TRUE(b.rig.journal->written.empty());

    // A changed state publishes once per list and journals the change of owner.
    b.rig.scheduler().advance(40);
    b.apply({Output::transition(ownedBy(LeaseOwner::satellite)), Output::transition(ownedBy(LeaseOwner::host))});
    EXPECT_EQ(b.rig.publishedCount(), published + 1);
    EXPECT_EQ(b.rig.journal->written.size(), 2u);
    EXPECT_EQ(Access::journalReport(b.r()).size(), 2u);
}

TEST(RovoriRuntimeControlOutput, ATransitionWithASafetyReasonPausesArmedAutomaticControl) {
    struct Case {
        std::optional<SafetyReason> reason;
        AutomaticInputControlState after;
    };
    // A lapsed lease or motion evidence (too late on a busy machine), or a tap lost with no fault
    // reported (a stall), waits to ask again instead.
    const Case cases[] = {{SafetyReason::network, AutomaticInputControlState::arming},
                          {SafetyReason::protocolViolation, AutomaticInputControlState::paused},
                          {SafetyReason::tap, AutomaticInputControlState::arming},
                          // Only the return automatic control began itself for late samples.
                          {SafetyReason::gaze, AutomaticInputControlState::active},
                          {SafetyReason::locked, AutomaticInputControlState::paused},
                          {SafetyReason::panic, AutomaticInputControlState::paused},
                          {SafetyReason::lease, AutomaticInputControlState::arming},
                          {SafetyReason::userRequest, AutomaticInputControlState::active},
                          {std::nullopt, AutomaticInputControlState::active}};
    for (const auto& c : cases) {
        Bound b;
        Access::automatic(b.r()) = AutomaticInputControlState::active;
        // Satellite-owned, so the guard after the loop leaves automatic control alone.
        auto state = ownedBy(LeaseOwner::satellite, c.reason);
        b.apply({Output::transition(state)});
        EXPECT_EQ(Access::automatic(b.r()), c.after);
    }
}

TEST(RovoriRuntimeControlOutput, ASatelliteWritesNoJournalEntries) {
    Bound b(RuntimeRole::satellite);
    b.apply({Output::transition(ownedBy(LeaseOwner::satellite)), Output::transition(ownedBy(LeaseOwner::host))});
    EXPECT_TRUE(b.rig.journal->written.empty());
    EXPECT_EQ(Access::inputRuntimeState(b.r()), ownedBy(LeaseOwner::host));
    EXPECT_EQ(Access::journalTracker(b.r()).previousState(), ownedBy(LeaseOwner::host));
}

TEST(RovoriRuntimeControlOutput, JournalEntriesAreDeferredDuringStopAndDroppedDuringAWrite) {
    {
        Bound b;
        Access::deferringForStop(b.r()) = true;
        b.apply({Output::transition(ownedBy(LeaseOwner::satellite))});
        EXPECT_TRUE(b.rig.journal->written.empty());
        EXPECT_EQ(Access::deferredEntries(b.r()).size(), 1u);
    }
    {
        Bound b;
        Access::journalWriteInProgress(b.r()) = true;
        b.apply({Output::transition(ownedBy(LeaseOwner::satellite))});
        EXPECT_TRUE(b.rig.journal->written.empty());
        EXPECT_TRUE(Access::deferredEntries(b.r()).empty());
    }
    {
        Bound b;
        Access::journalAccepting(b.r()) = false;
        b.apply({Output::transition(ownedBy(LeaseOwner::satellite))});
        EXPECT_TRUE(b.rig.journal->written.empty());
        EXPECT_EQ(Access::inputRuntimeState(b.r()), ownedBy(LeaseOwner::satellite));
    }
}

// A journal that fails in the middle of a batch halts: the entries after the failure are not
// attempted, and the measuring host pauses for the journal.
TEST(RovoriRuntimeControlOutput, AJournalFailingMidBatchSkipsTheRestAndPausesForTheJournal) {
    Bound b;
    b.rig.journal->failAfter = 1;
    b.rig.scheduler().advance(40);
    b.apply({Output::transition(ownedBy(LeaseOwner::satellite)), Output::transition(ownedBy(LeaseOwner::host))});
    EXPECT_EQ(b.rig.journal->written.size(), 1u);
    EXPECT_EQ(Access::journalReport(b.r()).size(), 1u);
    EXPECT_TRUE(Access::journalHalted(b.r()));
    EXPECT_EQ(b.r().mode(), RuntimeMode::paused(PauseContext::journalFailure));
    ASSERT_FALSE(b.rig.harness.published.empty());
    const auto& error = b.rig.harness.published.back().lastError;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), RuntimeError::Case::journalFailed);
}

TEST(RovoriRuntimeControlOutput, ACursorFailureClosesThePlaneWithProtocolViolation) {
    test_support::RovoriRuntimeInputRig rig({.adjust = [](RuntimeDependencies& deps) {
        deps.makeCursorCoordinator = [] { return std::make_shared<CursorCoordinator>(std::make_shared<RefusingCursorBackend>()); };
    }});
    auto& r = rig.runtime();
    Access::start(r, rig.context(1), 1);
    const std::uint64_t n = Access::inputGeneration(r);
    const CursorOwnershipToken token{test::session(1), test::epoch(1)};
    Access::apply(r, {Output::cursor(CursorIntent::parkAfterRemoteCommit(token))}, 1, n);
    EXPECT_TRUE(Access::inputClosing(r) || Access::inputGeneration(r) != n);

    // A restore for a token that is not parked changes nothing and raises nothing.
    test_support::RovoriRuntimeInputRig still;
    auto& s = still.runtime();
    Access::start(s, still.context(1), 1);
    const std::uint64_t m = Access::inputGeneration(s);
    Access::apply(s, {Output::cursor(CursorIntent::restoreAfterHostSettlement(token))}, 1, m);
    EXPECT_FALSE(Access::inputClosing(s));
}

// With the satellite holding input, a failure met while carrying out the plane's list brings
// input home, and the state it comes home in (and the journal) names that failure.
TEST(RovoriRuntimeControlOutput, AFailedOutputBringsInputHomeFromTheSatelliteWithItsOwnReason) {
    using LeaseRig = test_support::RovoriRuntimeLeaseRig;
    using RigAccess = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
    using LeaseAccess = RovoriRuntimeTestAccess<RovoriRuntimeLeaseRigTag>;
    const struct {
        const char* name;
        std::function<void(LeaseRig&)> fail;
        SafetyReason reason;
        // The reasons published on the way home; a session that ends leaves the state of no
        // session, whose reason is network.
        std::vector<SafetyReason> published;
    } cases[] = {
        {"a send the link refuses",
         [](LeaseRig& lease) {
             lease.satelliteReachable = false;
             lease.link.bringDown();
             RigAccess::apply(lease.runtime(), {Output::send(someMessage())});
         },
         SafetyReason::network,
         {SafetyReason::network}},
        {"a cursor that cannot be parked",
         [](LeaseRig& lease) {
             LeaseAccess::cursorCoordinator(lease.runtime()) =
                 std::make_shared<CursorCoordinator>(std::make_shared<RefusingCursorBackend>());
             const CursorOwnershipToken token{lease.context.sessionID(), test::epoch(1)};
             RigAccess::apply(lease.runtime(), {Output::cursor(CursorIntent::parkAfterRemoteCommit(token))});
         },
         SafetyReason::protocolViolation,
         {SafetyReason::protocolViolation, SafetyReason::network}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LeaseRig lease;
        RovoriRuntimeCore& r = lease.runtime();
        ASSERT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)),
                  (std::expected<void, ManualInputControlError>{}));
        ASSERT_TRUE(lease.stepUntil([&] { return lease.transfer() == InputTransferState::Case::stableSatellite; }, 2000));
        ASSERT_TRUE(lease.publishedReturnReasons().empty());

        c.fail(lease);
        ASSERT_TRUE(lease.stepUntil([&] { return RigAccess::router(r)->state().kind() == HostRouteState::Case::hostLocal; },
                                    2000));
        EXPECT_EQ(lease.publishedReturnReasons(), c.published);
        std::vector<JournalEntry> home;
        for (const auto& entry : lease.rig.journal->entries()) {
            if (entry.kind == JournalEntry::Kind::inputAuthority && entry.to == "host") home.push_back(entry);
        }
        ASSERT_EQ(home.size(), 1u);
        EXPECT_EQ(home.front().inputAuthorityReason, inputAuthorityReason(c.reason));
    }
}

// What a lease comes to when the hot path is gone by the time an intent needs it.
struct WithoutHotPath {
    bool inputLeftTheHost = false;
    // The reasons the host's input state carried, in order.
    std::vector<SafetyReason> hostReasons;
    // The host heard that the satellite's release of held input was in doubt.
    bool cleanupUncertainHeard = false;
};

void observe(WithoutHotPath& seen, const std::vector<InputRuntimeState>& states) {
    for (const auto& state : states) {
        if (state.effectiveOwner != LeaseOwner::host) seen.inputLeftTheHost = true;
        if (state.cleanupUncertain) seen.cleanupUncertainHeard = true;
        if (state.safetyReason && (seen.hostReasons.empty() || seen.hostReasons.back() != *state.safetyReason)) {
            seen.hostReasons.push_back(*state.safetyReason);
        }
    }
}

// The host's first route intent, answered at once as a failed activation: the host begins a
// return for the network. The hot path goes just before the satellite's acknowledgement asks for
// the route, so that no evidence of the missing tap gets there first.
WithoutHotPath hostRouteWithoutHotPath() {
    using RigAccess = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
    using LeaseAccess = RovoriRuntimeTestAccess<RovoriRuntimeLeaseRigTag>;
    test_support::RovoriRuntimeLeaseRig lease;
    RovoriRuntimeCore& r = lease.runtime();
    // Kept alive so that its tap and worker end with the test, not under the runtime.
    const std::shared_ptr<RuntimeInputHotPath> kept = LeaseAccess::hotPath(r);
    EXPECT_EQ(lease.rig.harness.run(r.requestInputOwner(LeaseOwner::satellite)),
              (std::expected<void, ManualInputControlError>{}));
    EXPECT_EQ(lease.transfer(), InputTransferState::Case::preparingSatellite);
    LeaseAccess::hotPath(r).reset();
    lease.pump();
    // Answered at once: the return has begun before any time passes.
    WithoutHotPath seen;
    std::vector<InputRuntimeState> states;
    for (const RuntimeSnapshot& snapshot : lease.rig.harness.published) states.push_back(snapshot.input);
    observe(seen, states);
    lease.step(2000);
    WithoutHotPath later;
    states.clear();
    for (const RuntimeSnapshot& snapshot : lease.rig.harness.published) states.push_back(snapshot.input);
    observe(later, states);
    seen.inputLeftTheHost = later.inputLeftTheHost ||
                            RigAccess::router(r)->state().kind() == HostRouteState::Case::remote;
    LeaseAccess::hotPath(r) = kept;
    return seen;
}

// The satellite's helper arm, answered at once as `failed`: the satellite never commits, reports
// its release in doubt, and the host takes its unanswered lease back.
WithoutHotPath satelliteHelperWithoutHotPath() {
    using InputAccess = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
    test_support::RovoriRuntimeSatelliteLeaseRig lease;
    lease.run(1'000);  // the host sees the satellite ready
    const std::shared_ptr<RuntimeInputHotPath> kept = InputAccess::hotPath(lease.r());
    InputAccess::hotPath(lease.r()).reset();
    lease.onHost(lease.host.requestOwner(LeaseOwner::satellite, lease.now()));
    lease.pump();
    lease.run(2'000);
    InputAccess::hotPath(lease.r()) = kept;
    WithoutHotPath seen;
    observe(seen, lease.hostStates);
    for (const RuntimeSnapshot& snapshot : lease.satellite.harness.published) {
        if (snapshot.input.effectiveOwner == LeaseOwner::satellite) seen.inputLeftTheHost = true;
    }
    return seen;
}

TEST(RovoriRuntimeControlOutput, AnIntentThatFindsNoHotPathIsAnsweredAsFailedAndInputStaysHome) {
    const struct {
        const char* name;
        WithoutHotPath (*run)();
        std::vector<SafetyReason> hostReasons;
        bool cleanupUncertainHeard;
    } cases[] = {
        {"host route", hostRouteWithoutHotPath, {SafetyReason::network}, false},
        {"satellite helper", satelliteHelperWithoutHotPath, {SafetyReason::lease}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WithoutHotPath seen = c.run();
        EXPECT_FALSE(seen.inputLeftTheHost);
        EXPECT_EQ(seen.hostReasons, c.hostReasons);
        EXPECT_EQ(seen.cleanupUncertainHeard, c.cleanupUncertainHeard);
    }
}

}  // namespace
}  // namespace veltrin
