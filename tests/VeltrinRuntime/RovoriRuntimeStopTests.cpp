#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeInputRig.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"

namespace veltrin {
namespace {

using test_support::ClosingJournal;
using test_support::endsTrue;
using test_support::Latch;
using test_support::RecordingScreenLockMonitor;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::StartedOperation;
using test_support::TimedInputPermissions;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag>;

constexpr std::string_view timeoutText = "No se pudo confirmar el cierre de la sesión antes del timeout.";

ActiveConfig measuredConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config;
    config.role = role;
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    return config;
}

// A measuring runtime with a journal, a screen-lock monitor and a permission service whose
// waits run on the test's clock.
struct StopRig {
    std::shared_ptr<ClosingJournal> journal = std::make_shared<ClosingJournal>();
    std::shared_ptr<RecordingScreenLockMonitor> screenLock = std::make_shared<RecordingScreenLockMonitor>();
    std::shared_ptr<TimedInputPermissions> permissions;
    RovoriRuntimeHarness harness;

    explicit StopRig(RuntimeRole role = RuntimeRole::host)
        : harness(options(role)) {
        Access::journal(r()) = journal;
    }
    ~StopRig() {
        // Whatever still hangs on a pool thread goes on, and a settlement still awaited ends, so
        // nothing outlives the test.
        if (Access::inputClosing(r())) Access::settleInput(r());
        if (journal->hold) journal->hold->open();
        test_support::letLateWorkFinish(scheduler());
    }
    RovoriRuntimeHarnessOptions options(RuntimeRole role) {
        RovoriRuntimeHarnessOptions made;
        made.mode = RuntimeMode::measuring(measuredConfig(role));
        made.activeConfig = measuredConfig(role);
        made.adjust = [this](RuntimeDependencies& deps) {
            deps.screenLock = screenLock;
            permissions = std::make_shared<TimedInputPermissions>(
                std::dynamic_pointer_cast<ManualRuntimeScheduler>(deps.scheduler));
            deps.inputPermissions = permissions;
        };
        return made;
    }
    RovoriRuntimeCore& r() { return harness.state(); }
    ManualRuntimeScheduler& scheduler() { return *harness.scheduler; }
    StartedOperation<bool> stop(double timeoutMs = 2000) {
        return StartedOperation<bool>(scheduler(), endsTrue(harness.runtime->stop(timeoutMs)));
    }
};

TEST(RovoriRuntimeStop, AStopWithNothingOpenWritesNothingAndASecondStopReturnsAtOnce) {
    StopRig rig;
    auto& r = rig.r();
    Access::acceptedCameraGeneration(r) = 3;
    Access::acceptedLinkGeneration(r) = 4;
    Access::acceptedNetworkObservationGeneration(r) = 5;
    Access::automatic(r) = AutomaticInputControlState::active;
    Access::probeBridgeToken(r) = rig.harness.probeBridge->install({});
    Access::scheduleTicks(r, rig.scheduler());
    const std::uint64_t transition = Access::configurationTransitionGeneration(r);

    auto stop = rig.stop();
    ASSERT_TRUE(stop.ends());

    EXPECT_EQ(r.mode(), RuntimeMode::stopping());
    EXPECT_TRUE(rig.journal->written().empty());
    EXPECT_FALSE(Access::lastError(r).has_value());
    EXPECT_FALSE(Access::journalHalted(r));
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
    EXPECT_EQ(Access::acceptedCameraGeneration(r), 0u);
    EXPECT_EQ(Access::acceptedLinkGeneration(r), 0u);
    EXPECT_EQ(Access::acceptedNetworkObservationGeneration(r), 0u);
    EXPECT_GT(Access::configurationTransitionGeneration(r), transition);
    EXPECT_FALSE(Access::probeBridgeToken(r).has_value());
    EXPECT_FALSE(Access::hasTicks(r));
    EXPECT_EQ(rig.screenLock->stops, 1);
    EXPECT_EQ(rig.permissions->calls, (std::vector<std::string>{"invalidate", "disconnect"}));
    EXPECT_FALSE(Access::journalAccepting(r));
    EXPECT_FALSE(Access::deferringForStop(r));
    EXPECT_EQ(rig.harness.published.back(), r.snapshot());

    const std::size_t published = rig.harness.published.size();
    auto again = rig.stop();
    EXPECT_TRUE(again.ended());
    EXPECT_EQ(rig.harness.published.size(), published);
    EXPECT_EQ(rig.permissions->calls.size(), 2u);
    EXPECT_EQ(rig.screenLock->stops, 1);
}

TEST(RovoriRuntimeStop, AnOpenSessionIsClosedInTheJournalAndInMemory) {
    StopRig rig;
    auto& r = rig.r();
    Access::measurementSessionOpen(r) = true;
    rig.scheduler().advance(250);

    auto stop = rig.stop();
    ASSERT_TRUE(stop.ends());

    const std::vector<JournalEntry> written = rig.journal->written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].kind, JournalEntry::Kind::sessionEnd);
    EXPECT_EQ(written[0].tsMs, rig.scheduler().now());
    EXPECT_EQ(Access::journalReport(r).size(), written.size());
    EXPECT_EQ(Access::journalReport(r).gateReport(), GateCalculator::compute(written));
    EXPECT_FALSE(Access::measurementSessionOpen(r));
    EXPECT_FALSE(Access::lastError(r).has_value());
}

TEST(RovoriRuntimeStop, AReturnThatNeverSettlesLeavesTheClosingGroupNoTime) {
    StopRig rig;
    auto& r = rig.r();
    Access::measurementSessionOpen(r) = true;
    Access::inputClosing(r) = true;  // nothing will ever settle it
    rig.journal->hold = std::make_shared<Latch>();

    auto stop = rig.stop(2000);
    rig.scheduler().advance(1999);
    EXPECT_FALSE(stop.endsWithoutMoreTime());
    rig.scheduler().advance(1);
    // The settlement took the whole time-out: the hanging append gets none of it.
    ASSERT_TRUE(stop.ends());

    EXPECT_EQ(Access::lastError(r), RuntimeError::journalFailed(std::string(timeoutText)));
    EXPECT_TRUE(Access::journalHalted(r));
    EXPECT_TRUE(Access::journalReport(r).empty());
    EXPECT_EQ(r.snapshot(), rig.harness.published.back());
}

TEST(RovoriRuntimeStop, ThePermissionServiceWaitsComeOutOfTheClosingGroupsShare) {
    StopRig rig;
    auto& r = rig.r();
    Access::measurementSessionOpen(r) = true;
    rig.permissions->invalidateMs = 1200;
    rig.permissions->disconnectMs = 300;
    rig.journal->hold = std::make_shared<Latch>();

    auto stop = rig.stop(2000);
    rig.scheduler().advance(1500);
    ASSERT_TRUE(rig.journal->hold->waitUntilWaiting());
    // 2000 ms from the start instant, not from the group's start.
    rig.scheduler().advance(499);
    EXPECT_FALSE(stop.endsWithoutMoreTime());
    rig.scheduler().advance(1);
    ASSERT_TRUE(stop.ends());
    EXPECT_EQ(Access::lastError(r), RuntimeError::journalFailed(std::string(timeoutText)));
}

TEST(RovoriRuntimeStop, AFailedAppendStopsTheLaterOnesAndNamesTheError) {
    StopRig rig;
    auto& r = rig.r();
    Access::measurementSessionOpen(r) = true;
    rig.journal->failAt = 0;
    // An entry the control plane produced before the stop began is not one of the stop's.
    Access::deferredEntries(r).push_back(JournalEntry(1, JournalEntry::Kind::inputAuthority));

    auto stop = rig.stop();
    ASSERT_TRUE(stop.ends());

    EXPECT_TRUE(rig.journal->written().empty());
    ASSERT_TRUE(Access::lastError(r).has_value());
    const auto* failed = std::get_if<RuntimeError::JournalFailed>(&Access::lastError(r)->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with("No se pudo cerrar la sesión: ")) << failed->message;
    EXPECT_GT(failed->message.size(), std::string_view("No se pudo cerrar la sesión: ").size());
    EXPECT_TRUE(Access::journalHalted(r));
    EXPECT_TRUE(Access::journalReport(r).empty());
}

TEST(RovoriRuntimeStop, AnOpenSessionWithoutAWriterIsAClosureFailure) {
    StopRig rig;
    auto& r = rig.r();
    Access::measurementSessionOpen(r) = true;
    Access::journal(r).reset();

    auto stop = rig.stop();
    ASSERT_TRUE(stop.ends());
    EXPECT_EQ(Access::lastError(r), RuntimeError::journalFailed(
                                        "No se pudo cerrar la sesión: journal no disponible al cerrar la sesión"));
    EXPECT_TRUE(Access::journalHalted(r));
}

TEST(RovoriRuntimeStop, TheWorkersStopTogetherAndAHangingOneDoesNotHoldTheStop) {
    StopRig rig;
    auto& r = rig.r();
    auto hang = std::make_shared<Latch>();
    const test_support::OpenOnExit release{hang, &rig.scheduler()};
    auto stopped = std::make_shared<std::vector<std::string>>();
    auto stoppedMutex = std::make_shared<std::mutex>();
    Access::installWorkers(r, [hang, stopped, stoppedMutex](const std::string& label) {
        if (label == "listener") hang->wait();
        std::lock_guard lock(*stoppedMutex);
        stopped->push_back(label);
    });

    auto stop = rig.stop(2000);
    ASSERT_TRUE(hang->waitUntilWaiting());
    EXPECT_FALSE(stop.endsWithoutMoreTime());
    rig.scheduler().advance(2000);
    ASSERT_TRUE(stop.ends());
    {
        std::lock_guard lock(*stoppedMutex);
        EXPECT_EQ(stopped->size(), 4u);  // every one but the hanging listener
    }
    EXPECT_FALSE(Access::lastError(r).has_value());  // no journal was needed
}

TEST(RovoriRuntimeStop, NoEventReachesTheRuntimeAfterTheStop) {
    StopRig rig;
    auto& r = rig.r();
    auto stop = rig.stop();
    ASSERT_TRUE(stop.ends());
    const std::size_t published = rig.harness.published.size();

    // Generation 0 is what every accepted generation now holds: only the finished funnel
    // keeps these out.
    rig.harness.post(RuntimeEvent::cameraLost(5, 0));
    rig.harness.post(RuntimeEvent::linkState(true, 0));
    rig.harness.post(RuntimeEvent::localNetwork(LocalNetworkObservation::pathUnavailable(), 0));
    EXPECT_EQ(rig.harness.published.size(), published);
    EXPECT_FALSE(Access::linkUp(r));
}

// A published state in control mode with `owner` holding input.
InputRuntimeState ownedBy(LeaseOwner owner, std::optional<SafetyReason> reason = std::nullopt) {
    const bool satellite = owner == LeaseOwner::satellite;
    return InputRuntimeState(InputMode::control, owner, owner,
                             satellite ? InputTransferState::stableSatellite() : InputTransferState::stableHost(),
                             satellite ? InputRoutingMode::satelliteForward : InputRoutingMode::hostPassThrough,
                             InputReadinessProjection::unavailable(), InputReadinessProjection::unavailable(), reason,
                             false);
}

TEST(RovoriRuntimeStop, AStopInControlModeWritesTheReturnsEntriesBeforeTheSessionEnd) {
    test_support::RovoriRuntimeInputRig rig;
    using Input = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
    auto& r = rig.runtime();
    // The satellite holds input in the session of link generation 1.
    Input::inputSessionLinkGeneration(r) = 1;
    Input::inputSessionContext(r) = rig.context(1);
    const std::uint64_t n = ++Input::inputGeneration(r);
    Input::inputRuntimeState(r) = ownedBy(LeaseOwner::satellite);
    Input::journalTracker(r) = InputAuthorityJournalTracker(ownedBy(LeaseOwner::satellite));
    Access::measurementSessionOpen(r) = true;

    auto stop = StartedOperation<bool>(rig.scheduler(), endsTrue(rig.harness.runtime->stop(2000)));
    ASSERT_TRUE(Input::inputClosing(r));
    EXPECT_FALSE(stop.endsWithoutMoreTime());
    // The return reaches the host while the stop waits for it: its entries wait too.
    rig.scheduler().advance(30);
    Input::apply(r, {InputControlPlaneOutput::transition(ownedBy(LeaseOwner::host, SafetyReason::userRequest))}, 1, n);
    EXPECT_TRUE(rig.journal->written.empty());
    ASSERT_EQ(Access::deferredEntries(r).size(), 1u);
    Access::settleInput(r);
    ASSERT_TRUE(stop.ends());

    const std::vector<JournalEntry>& written = rig.journal->written;
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].kind, JournalEntry::Kind::inputAuthority);
    EXPECT_EQ(written[1].kind, JournalEntry::Kind::sessionEnd);
    EXPECT_EQ(Input::journalReport(r).size(), written.size());
    EXPECT_EQ(Input::journalReport(r).gateReport(), GateCalculator::compute(written));
    EXPECT_TRUE(Access::deferredEntries(r).empty());
    EXPECT_FALSE(Access::lastError(r).has_value());
}

// The return's own entry is the first of the stop's closing group: when it cannot be written,
// the session end after it is not written either.
TEST(RovoriRuntimeStop, AFailedReturnEntryKeepsTheSessionEndOutOfTheJournal) {
    test_support::RovoriRuntimeInputRig rig;
    using Input = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
    auto& r = rig.runtime();
    auto journal = std::make_shared<ClosingJournal>();
    journal->failAt = 0;
    Input::journal(r) = journal;
    Input::inputSessionLinkGeneration(r) = 1;
    Input::inputSessionContext(r) = rig.context(1);
    const std::uint64_t n = ++Input::inputGeneration(r);
    Input::inputRuntimeState(r) = ownedBy(LeaseOwner::satellite);
    Input::journalTracker(r) = InputAuthorityJournalTracker(ownedBy(LeaseOwner::satellite));
    Access::measurementSessionOpen(r) = true;

    auto stop = StartedOperation<bool>(rig.scheduler(), endsTrue(rig.harness.runtime->stop(2000)));
    ASSERT_TRUE(Input::inputClosing(r));
    rig.scheduler().advance(30);
    Input::apply(r, {InputControlPlaneOutput::transition(ownedBy(LeaseOwner::host, SafetyReason::userRequest))}, 1, n);
    ASSERT_EQ(Access::deferredEntries(r).size(), 1u);
    Access::settleInput(r);
    ASSERT_TRUE(stop.ends());

    EXPECT_TRUE(journal->written().empty());
    ASSERT_TRUE(Access::lastError(r).has_value());
    const auto* failed = std::get_if<RuntimeError::JournalFailed>(&Access::lastError(r)->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.starts_with("No se pudo cerrar la sesión: ")) << failed->message;
    EXPECT_TRUE(Access::journalHalted(r));
    EXPECT_TRUE(Input::journalReport(r).empty());
}

// A return that does not settle within the time-out leaves its input tick behind no more: after
// the stop no timer fires on the main executor.
TEST(RovoriRuntimeStop, AfterAStopWhoseReturnTimedOutNoInputTickRuns) {
    test_support::RovoriRuntimeInputRig rig;
    using Input = RovoriRuntimeTestAccess<RovoriRuntimeInputTag>;
    auto& r = rig.runtime();
    // The satellite holds input in the session of link generation 1, and its return never settles.
    Input::inputSessionLinkGeneration(r) = 1;
    Input::inputSessionContext(r) = rig.context(1);
    ++Input::inputGeneration(r);
    Input::inputRuntimeState(r) = ownedBy(LeaseOwner::satellite);

    auto stop = StartedOperation<bool>(rig.scheduler(), endsTrue(rig.harness.runtime->stop(2000)));
    ASSERT_TRUE(Input::inputClosing(r));
    ASSERT_TRUE(Input::hasInputTick(r));
    rig.scheduler().advance(2000);
    ASSERT_TRUE(stop.ends());
    EXPECT_FALSE(Input::hasInputTick(r));
    const std::size_t published = rig.publishedCount();
    rig.scheduler().advance(5000);
    EXPECT_EQ(rig.publishedCount(), published);
    // The waiter the timed-out settlement left goes, so that nothing outlives the test.
    if (Input::inputClosing(r)) Access::settleInput(r);
    test_support::letLateWorkFinish(rig.scheduler());
}

TEST(RovoriRuntimeStop, PermissionInvalidationShowsEveryCapabilityPendingForTheRole) {
    StopRig rig(RuntimeRole::satellite);
    auto& r = rig.r();
    Access::permissionState(r) = RoleInputPermissionState::satellite(test_support::satellitePermissions(1000));
    Access::preparationState(r).inFlight = true;
    const std::uint64_t generation = Access::permissionCheckGeneration(r);

    Access::beginInputPermissionInvalidation(r, RuntimeRole::satellite);

    EXPECT_EQ(Access::permissionCheckGeneration(r), generation + 1);
    const SatelliteInputPermissionState* satellite = Access::permissionState(r).satelliteState();
    ASSERT_NE(satellite, nullptr);
    EXPECT_EQ(*satellite, SatelliteInputPermissionState::pending());
    EXPECT_FALSE(satellite->selfTestAgeMilliseconds.has_value());
    InputControlPreparationState expected = InputControlPreparationState::disabled();
    expected.featureEnabled = false;  // the harness runs without control activation
    EXPECT_EQ(Access::preparationState(r), expected);
}

}  // namespace
}  // namespace veltrin
