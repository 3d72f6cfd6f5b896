#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"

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
    RovoriRuntime& r() { return rig.runtime(); }
    void apply(const InputControlPlane::Outputs& outputs) { Access::apply(r(), outputs, 1, n); }
};

ControlMessage someMessage() { return ControlMessage::capabilities(LinkCapabilities::supportedMask); }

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

    // The link is gone: the send fails and closes the plane with reason network.
    b.rig.link.bringDown();
    Access::apply(b.r(), {Output::send(someMessage())}, 1, n);
    b.rig.scheduler().runDue();
    EXPECT_TRUE(Access::inputClosing(b.r()) || Access::inputGeneration(b.r()) != n);
    EXPECT_EQ(Access::plane(b.r()).closingReason().value_or(SafetyReason::network), SafetyReason::network);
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
    EXPECT_EQ(Access::journalEntries(b.r()).size(), 2u);
}

TEST(RovoriRuntimeControlOutput, ATransitionWithASafetyReasonPausesArmedAutomaticControl) {
    struct Case {
        std::optional<SafetyReason> reason;
        AutomaticInputControlState after;
    };
    const Case cases[] = {{SafetyReason::network, AutomaticInputControlState::paused},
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
    EXPECT_EQ(Access::journalEntries(b.r()).size(), 1u);
    EXPECT_TRUE(Access::journalHalted(b.r()));
    EXPECT_EQ(b.r().mode(), RuntimeMode::paused(PauseContext::journalFailure));
    ASSERT_FALSE(b.rig.harness.published.empty());
    const auto& error = b.rig.harness.published.back().lastError;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), RuntimeError::Case::journalFailed);
}

TEST(RovoriRuntimeControlOutput, ACursorFailureClosesThePlaneWithProtocolViolation) {
    struct RefusingCursor final : CursorBackend {
        std::optional<CursorPoint> currentPosition() override { return *CursorPoint::make(10, 10); }
        std::optional<CursorDisplayGeometry> displayGeometry() override { return std::nullopt; }
        bool move(const CursorPoint&) override { return false; }
        bool setHiddenUntilMouseMoves(bool) override { return false; }
    };
    test_support::RovoriRuntimeInputRig rig({.adjust = [](RuntimeDependencies& deps) {
        deps.makeCursorCoordinator = [] { return std::make_shared<CursorCoordinator>(std::make_shared<RefusingCursor>()); };
    }});
    auto& r = rig.runtime();
    Access::start(r, rig.context(1), 1);
    const std::uint64_t n = Access::inputGeneration(r);
    const CursorOwnershipToken token{test::session(1), test::epoch(1)};
    Access::apply(r, {Output::cursor(CursorIntent::parkAfterRemoteCommit(token))}, 1, n);
    EXPECT_TRUE(Access::inputClosing(r) || Access::inputGeneration(r) != n);
    EXPECT_EQ(Access::plane(r).closingReason().value_or(SafetyReason::protocolViolation),
              SafetyReason::protocolViolation);

    // A restore for a token that is not parked changes nothing and raises nothing.
    test_support::RovoriRuntimeInputRig still;
    auto& s = still.runtime();
    Access::start(s, still.context(1), 1);
    const std::uint64_t m = Access::inputGeneration(s);
    Access::apply(s, {Output::cursor(CursorIntent::restoreAfterHostSettlement(token))}, 1, m);
    EXPECT_FALSE(Access::inputClosing(s));
}

}  // namespace
}  // namespace veltrin
