// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VeltrinRuntime/Support/RovoriRuntimeGazeSupport.hpp"

namespace veltrin {
namespace {

using test_support::GazeAccess;
using test_support::gazeTestConfig;
using test_support::lookingAway;
using test_support::lookingHere;
using test_support::RecordingJournalWriter;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::runOperation;

using Kind = JournalEntry::Kind;

struct JournalRig {
    explicit JournalRig(RuntimeRole role = RuntimeRole::host, RuntimeMode mode = RuntimeMode::measuring(gazeTestConfig(RuntimeRole::host)))
        : harness(options(role, std::move(mode), made)) {
        GazeAccess::journal(runtime()) = journal;
    }
    static RovoriRuntimeHarnessOptions options(RuntimeRole role, RuntimeMode mode,
                                               std::shared_ptr<std::vector<std::shared_ptr<ManualPoseCameraSource>>> made) {
        RovoriRuntimeHarnessOptions options;
        if (role == RuntimeRole::satellite && mode.kind() == RuntimeMode::Case::measuring) {
            mode = RuntimeMode::measuring(gazeTestConfig(role));
        }
        options.mode = std::move(mode);
        options.activeConfig = gazeTestConfig(role);
        options.adjust = [made](RuntimeDependencies& deps) {
            deps.makeCamera = [made]() -> std::shared_ptr<PoseCameraSource> {
                made->push_back(std::make_shared<ManualPoseCameraSource>());
                return made->back();
            };
        };
        return options;
    }
    RovoriRuntimeCore& runtime() { return harness.state(); }
    std::vector<Kind> kinds() const {
        std::vector<Kind> result;
        for (const JournalEntry& e : journal->entries) result.push_back(e.kind);
        return result;
    }

    std::shared_ptr<std::vector<std::shared_ptr<ManualPoseCameraSource>>> made =
        std::make_shared<std::vector<std::shared_ptr<ManualPoseCameraSource>>>();
    RovoriRuntimeHarness harness;
    std::shared_ptr<RecordingJournalWriter> journal = std::make_shared<RecordingJournalWriter>();
};

TEST(RovoriRuntimeMeasurementSession, ASessionStartsWhenReadyAndEndsWhenNot) {
    JournalRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::updateSession(runtime, false, 1000);  // nothing open: nothing written
    EXPECT_TRUE(rig.journal->entries.empty());

    GazeAccess::updateSession(runtime, true, 2000);
    GazeAccess::updateSession(runtime, true, 2100);
    EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime));
    GazeAccess::lastSwitchDecisionID(runtime) = "d1";
    GazeAccess::updateSession(runtime, false, 3000);
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(runtime));
    EXPECT_FALSE(GazeAccess::lastSwitchDecisionID(runtime));
    EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::sessionStart, Kind::sessionEnd}));
    EXPECT_EQ(rig.journal->entries.front().tsMs, 2000);
    EXPECT_EQ(rig.journal->entries.back().tsMs, 3000);
    // What was written is what the gate report reads.
    EXPECT_EQ(GazeAccess::journalReport(runtime).size(), rig.journal->entries.size());
    EXPECT_EQ(GazeAccess::journalReport(runtime).gateReport(), GateCalculator::compute(rig.journal->entries));
}

TEST(RovoriRuntimeMeasurementSession, OnlyAMeasuringHostWritesASession) {
    JournalRig satellite(RuntimeRole::satellite);
    GazeAccess::updateSession(satellite.runtime(), true, 2000);
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(satellite.runtime()));
    EXPECT_EQ(satellite.journal->attempts, 0);

    JournalRig paused(RuntimeRole::host, RuntimeMode::paused(PauseContext::user));
    GazeAccess::updateSession(paused.runtime(), true, 2000);
    EXPECT_EQ(paused.journal->attempts, 0);

    JournalRig halted;
    GazeAccess::journalHalted(halted.runtime()) = true;
    GazeAccess::updateSession(halted.runtime(), true, 2000);
    EXPECT_EQ(halted.journal->attempts, 0);
}

TEST(RovoriRuntimeMeasurementSession, AHeartbeatFollowsAfterExactlyFiveMinutesAndAFailedOneIsNotRetried) {
    JournalRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::updateSession(runtime, true, 1000);
    GazeAccess::updateSession(runtime, true, 1000 + 299'999);
    EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::sessionStart}));
    GazeAccess::updateSession(runtime, true, 1000 + 300'000);
    EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::sessionStart, Kind::heartbeat}));
    EXPECT_EQ(GazeAccess::lastMeasurementHeartbeatAtMs(runtime), 301'000);

    rig.journal->failing = true;
    GazeAccess::updateSession(runtime, true, 601'000);
    EXPECT_EQ(rig.journal->attempts, 3);
    EXPECT_TRUE(GazeAccess::journalHalted(runtime));
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(runtime));
    GazeAccess::updateSession(runtime, true, 601'100);
    EXPECT_EQ(rig.journal->attempts, 3);
    EXPECT_EQ(rig.kinds(), (std::vector<Kind>{Kind::sessionStart, Kind::heartbeat}));
}

TEST(RovoriRuntimeMeasurementSession, ASessionStartForgetsEvidenceFromBeforeIt) {
    JournalRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    EvidenceClock& clock = GazeAccess::evidenceClock(runtime);
    clock.observeLocal("local", false, false, 100);
    clock.observeLocal("local", true, true, 200);
    clock.observeRemote("remote", 7, 50, 300, 10);
    ASSERT_TRUE(clock.runID("local"));
    ASSERT_TRUE(clock.runID("remote"));
    GazeAccess::updateSession(runtime, true, 1000);
    EXPECT_FALSE(clock.runID("local"));
    EXPECT_FALSE(clock.runID("remote"));
    // A run whose evidence began before the session is dated from the session at the earliest.
    clock.observeRemote("remote", 8, 5000, 1100, 10);
    EXPECT_FALSE(clock.startLowerBound("remote"));
    EXPECT_FALSE(clock.latency("remote", 1200));
}

TEST(RovoriRuntimeMeasurementSession, AJournalFailureWhileMeasuringPausesAndStopsTheCamera) {
    JournalRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::started(runtime) = true;
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::startCamera(runtime, std::nullopt)));
    ASSERT_EQ(rig.made->size(), 1u);
    const std::uint64_t generation = GazeAccess::acceptedCameraGeneration(runtime);
    ASSERT_NE(generation, 0u);
    auto handle = std::make_shared<CameraPreviewHandle>(1, nullptr, nullptr);
    GazeAccess::cameraPreviewHandle(runtime) = handle;
    GazeAccess::updateSession(runtime, true, 1000);
    GazeAccess::lastSwitchDecisionID(runtime) = "d1";

    rig.journal->failing = true;
    GazeAccess::updateSession(runtime, true, 301'000);
    // A sample already on its way is dropped.
    rig.made->front()->deliverSample(lookingHere(), 0.9, 1500);
    rig.harness.scheduler->runDue();
    EXPECT_EQ(GazeAccess::sampleSeq(runtime), 0u);

    EXPECT_EQ(runtime.mode(), RuntimeMode::paused(PauseContext::journalFailure));
    EXPECT_EQ(GazeAccess::lastError(runtime), RuntimeError::journalFailed("file(write: No space left on device)"));
    EXPECT_TRUE(GazeAccess::journalHalted(runtime));
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(runtime));
    EXPECT_FALSE(GazeAccess::lastSwitchDecisionID(runtime));
    EXPECT_FALSE(handle->isValid());
    EXPECT_EQ(GazeAccess::cameraPreviewHandle(runtime), nullptr);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] {
        return GazeAccess::journalFailureCameraStopDone(runtime)->isResolved();
    }));
    EXPECT_FALSE(rig.made->front()->isRunning());
    EXPECT_EQ(GazeAccess::camera(runtime), nullptr);
    EXPECT_EQ(rig.harness.published.back().lifecycle, RuntimeLifecycle::paused);
    EXPECT_EQ(rig.harness.published.back().lastError, GazeAccess::lastError(runtime));
}

TEST(RovoriRuntimeMeasurementSession, AJournalFailureWhilePausedByTheUserNeitherChangesTheModeNorStopsTheCamera) {
    JournalRig rig(RuntimeRole::host, RuntimeMode::paused(PauseContext::user));
    RovoriRuntimeCore& runtime = rig.runtime();
    auto camera = std::make_shared<ManualPoseCameraSource>();
    (void)camera->start(std::nullopt);
    GazeAccess::camera(runtime) = camera;
    GazeAccess::journal(runtime).reset();
    EXPECT_FALSE(GazeAccess::append(runtime, JournalEntry(1000, Kind::heartbeat)));
    EXPECT_EQ(runtime.mode(), RuntimeMode::paused(PauseContext::user));
    EXPECT_EQ(GazeAccess::lastError(runtime), RuntimeError::journalFailed("journal no disponible"));
    EXPECT_TRUE(GazeAccess::journalHalted(runtime));
    EXPECT_FALSE(GazeAccess::journalFailureCameraStopDone(runtime));
    rig.harness.scheduler->runDue();
    EXPECT_TRUE(camera->isRunning());
    EXPECT_EQ(GazeAccess::camera(runtime), camera);
}

TEST(RovoriRuntimeMeasurementSession, OnlyTheLatestJournalFailureStopPublishes) {
    JournalRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::journalFailure(runtime, "first");
    auto first = GazeAccess::journalFailureCameraStopDone(runtime);
    // Measuring again (as a resume would make it) and failing again before the first stop ran.
    GazeAccess::mode_(runtime) = RuntimeMode::measuring(gazeTestConfig(RuntimeRole::host));
    GazeAccess::journalFailure(runtime, "second");
    auto second = GazeAccess::journalFailureCameraStopDone(runtime);
    ASSERT_NE(first, second);
    const std::size_t published = rig.harness.published.size();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler,
                                          [&] { return first->isResolved() && second->isResolved(); }));
    EXPECT_EQ(rig.harness.published.size(), published + 1);
    EXPECT_EQ(rig.harness.published.back().lastError, RuntimeError::journalFailed("second"));
}

TEST(RovoriRuntimeMeasurementSession, TheLastSwitchIsMarkedFalseOnce) {
    JournalRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::updateSession(runtime, true, 1000);
    GazeAccess::lastSwitchDecisionID(runtime) = "decision-7";
    GazeAccess::lastSwitchDecisionAtMs(runtime) = 1000;
    rig.harness.scheduler->advance(500);

    auto marked = rig.harness.run(rig.harness.runtime->markLastDecisionFalse());
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->has_value());
    EXPECT_EQ(rig.journal->entries.back(), JournalEntry(1500, Kind::falseMark, "decision-7"));
    EXPECT_FALSE(rig.harness.published.back().lastDecisionMarkable);

    auto again = rig.harness.run(rig.harness.runtime->markLastDecisionFalse());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::unexpected(RuntimeError::noMarkableDecision()));
    EXPECT_EQ(rig.journal->entries.size(), 2u);
}

TEST(RovoriRuntimeMeasurementSession, MarkingFailsWithoutAMarkableDecisionOrAWritableJournal) {
    {
        SCOPED_TRACE("satellite");
        JournalRig rig(RuntimeRole::satellite);
        GazeAccess::measurementSessionOpen(rig.runtime()) = true;
        GazeAccess::lastSwitchDecisionID(rig.runtime()) = "d1";
        auto result = rig.harness.run(rig.harness.runtime->markLastDecisionFalse());
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, std::unexpected(RuntimeError::noMarkableDecision()));
        EXPECT_EQ(rig.journal->attempts, 0);
    }
    {
        SCOPED_TRACE("no session");
        JournalRig rig;
        GazeAccess::lastSwitchDecisionID(rig.runtime()) = "d1";
        auto result = rig.harness.run(rig.harness.runtime->markLastDecisionFalse());
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, std::unexpected(RuntimeError::noMarkableDecision()));
    }
    {
        SCOPED_TRACE("the write fails");
        JournalRig rig;
        GazeAccess::updateSession(rig.runtime(), true, 1000);
        GazeAccess::lastSwitchDecisionID(rig.runtime()) = "d1";
        rig.journal->failing = true;
        auto result = rig.harness.run(rig.harness.runtime->markLastDecisionFalse());
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, std::unexpected(RuntimeError::journalFailed("file(write: No space left on device)")));
        EXPECT_FALSE(GazeAccess::lastDecisionMarked(rig.runtime()));
        EXPECT_EQ(rig.harness.runtime->mode(), RuntimeMode::paused(PauseContext::journalFailure));
    }
}

}  // namespace
}  // namespace veltrin
