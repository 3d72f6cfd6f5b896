// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "VeltrinRuntime/Support/RovoriRuntimeGazeSupport.hpp"

namespace veltrin {
namespace {

using test_support::GazeAccess;
using test_support::gazeTestConfig;
using test_support::lookingAtKeyboard;
using test_support::lookingAway;
using test_support::lookingHere;
using test_support::RecordingJournalWriter;
using test_support::RecordingReportDialer;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::runOperation;

RovoriRuntimeHarnessOptions measuringOptions(RuntimeRole role) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(gazeTestConfig(role));
    options.activeConfig = gazeTestConfig(role);
    return options;
}

// A measuring satellite with a dialer and a camera.
struct SatelliteRig {
    SatelliteRig() : harness(measuringOptions(RuntimeRole::satellite)) {
        GazeAccess::dialer(runtime()) = dialer;
        GazeAccess::camera(runtime()) = camera;
    }
    RovoriRuntimeCore& runtime() { return harness.state(); }

    RovoriRuntimeHarness harness;
    std::shared_ptr<RecordingReportDialer> dialer = std::make_shared<RecordingReportDialer>();
    std::shared_ptr<ManualPoseCameraSource> camera = std::make_shared<ManualPoseCameraSource>();
};

// A measuring host with an open measurement session on a journal in memory.
struct HostRig {
    HostRig() : harness(measuringOptions(RuntimeRole::host)) {
        GazeAccess::journal(runtime()) = journal;
        GazeAccess::updateSession(runtime(), true, now());
        EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime()));
    }
    RovoriRuntimeCore& runtime() { return harness.state(); }
    double now() { return harness.scheduler->now(); }

    // A report of health sequence `seq` echoing ping 1, sent 40 ms before arrival and held
    // 10 ms by the satellite: a transport bound of 30 ms.
    GazeReport report(std::uint64_t seq, bool ready) {
        GazeAccess::pingSentAt(runtime())[1] = now() - 40;
        GazeReport r;
        r.healthSeq = seq;
        r.ready = ready;
        r.cameraOperational = true;
        r.sampleSeq = seq;
        r.echoPingID = 1;
        r.echoPingAgeMs = 10;
        return r;
    }

    RovoriRuntimeHarness harness;
    std::shared_ptr<RecordingJournalWriter> journal = std::make_shared<RecordingJournalWriter>();
};

TEST(RovoriRuntimeGazeLoop, SamplesAtOrBeforeTheLastCameraLossAreIgnored) {
    RovoriRuntimeHarness harness(measuringOptions(RuntimeRole::host));
    RovoriRuntimeCore& runtime = harness.state();
    GazeAccess::cameraFailedAtMs(runtime) = 5000;
    const std::size_t published = harness.published.size();
    GazeAccess::sample(runtime, lookingHere(), 0.9, 5000);
    EXPECT_EQ(GazeAccess::sampleSeq(runtime), 0u);
    EXPECT_FALSE(GazeAccess::localCameraOK(runtime));
    EXPECT_EQ(harness.published.size(), published);
    GazeAccess::sample(runtime, lookingHere(), 0.9, std::nan(""));
    EXPECT_EQ(GazeAccess::sampleSeq(runtime), 0u);

    GazeAccess::sample(runtime, lookingHere(), 0.9, 5001);
    EXPECT_EQ(GazeAccess::sampleSeq(runtime), 1u);
    EXPECT_TRUE(GazeAccess::localCameraOK(runtime));
    EXPECT_EQ(GazeAccess::lastSampleAtMs(runtime), 5001);
    EXPECT_EQ(GazeAccess::lastClass(runtime), GazeClass::myScreens);
    EXPECT_EQ(runtime.snapshot().diagnostics.yawDeg, std::optional<double>(10));
    EXPECT_EQ(harness.published.size(), published + 1);
}

TEST(RovoriRuntimeGazeLoop, WithoutAClassifierASampleAddsAnEmptyEntryAndSendsNothing) {
    SatelliteRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::classifier(runtime).reset();
    GazeAccess::lastClass(runtime) = GazeClass::neutral;
    GazeAccess::sample(runtime, lookingHere(), 0.9, 1100);
    EXPECT_EQ(GazeAccess::sampleSeq(runtime), 1u);
    EXPECT_EQ(GazeAccess::scorer(runtime).confidence(), 0);
    EXPECT_EQ(GazeAccess::scorer(runtime).myScreensFraction(), 0);
    EXPECT_EQ(GazeAccess::lastClass(runtime), GazeClass::neutral);
    EXPECT_TRUE(rig.dialer->sent().empty());

    // A draft's validation classifier classifies, but a report never counts as ready on it.
    GazeAccess::validationClassifier(runtime).emplace(configuration_test::calibrationA());
    GazeAccess::sample(runtime, lookingHere(), 0.9, 1200);
    EXPECT_EQ(GazeAccess::lastClass(runtime), GazeClass::myScreens);
    ASSERT_EQ(rig.dialer->sent().size(), 1u);
    EXPECT_FALSE(rig.dialer->sent().back().report.ready);
}

TEST(RovoriRuntimeGazeLoop, TheCameraIdlesAfterTenSecondsOfAnUnchangedClass) {
    for (const std::optional<PoseSample> pose : {std::optional<PoseSample>(lookingAway()), std::optional<PoseSample>()}) {
        SCOPED_TRACE(pose ? "unchanged class" : "no face");
        SatelliteRig rig;
        RovoriRuntimeCore& runtime = rig.runtime();
        GazeAccess::sample(runtime, lookingAtKeyboard(), 0.9, 900);
        GazeAccess::sample(runtime, pose, pose ? 0.9 : 0, 1000);  // the class changes here
        EXPECT_FALSE(rig.camera->isIdle());
        GazeAccess::sample(runtime, pose, pose ? 0.9 : 0, 11000);
        EXPECT_FALSE(rig.camera->isIdle());
        GazeAccess::sample(runtime, pose, pose ? 0.9 : 0, 11001);
        EXPECT_TRUE(rig.camera->isIdle());
        // Asked again on every such sample.
        rig.camera->setIdle(false);
        GazeAccess::sample(runtime, pose, pose ? 0.9 : 0, 11100);
        EXPECT_TRUE(rig.camera->isIdle());
        GazeAccess::sample(runtime, lookingAtKeyboard(), 0.9, 11200);
        EXPECT_FALSE(rig.camera->isIdle());
        EXPECT_EQ(GazeAccess::lastClassChangeAtMs(runtime), 11200);
    }
}

TEST(RovoriRuntimeGazeLoop, TheFrameRateCountsTheLastSecondOfAcceptedCaptureTimes) {
    struct Case {
        const char* name;
        std::vector<double> times;
        std::size_t kept;
        double fps;
    };
    std::vector<double> tenSteps;
    for (int i = 0; i <= 10; ++i) tenSteps.push_back(i * 100.0);
    std::vector<double> overOneSecond = tenSteps;
    overOneSecond.push_back(1001);
    std::vector<double> repeated = tenSteps;
    repeated.push_back(1000);
    repeated.push_back(900);
    repeated.push_back(std::numeric_limits<double>::infinity());
    const Case cases[] = {
        {"no sample", {}, 0, 0},
        {"one sample", {500}, 1, 0},
        {"0 to 1000 ms in steps of 100", tenSteps, 11, 10},
        {"1001 drops the first", overOneSecond, 11, 10 * 1000.0 / 901},
        {"repeated, older and non-finite times are ignored", repeated, 11, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarness harness;
        for (double t : c.times) GazeAccess::recordFrame(harness.state(), t);
        EXPECT_EQ(GazeAccess::acceptedFrameTimestampsMs(harness.state()).size(), c.kept);
        EXPECT_DOUBLE_EQ(GazeAccess::localFPS(harness.state()), c.fps);
    }
}

TEST(RovoriRuntimeGazeLoop, ASatelliteSendsAReportAfterEverySample) {
    SatelliteRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::selfLocked(runtime) = true;
    rig.harness.scheduler->advance(200);  // now 1200
    GazeAccess::sample(runtime, lookingAway(), 0.9, 1100);  // evidence known missing here
    GazeAccess::sample(runtime, lookingHere(), 0.9, 1150);
    GazeAccess::sample(runtime, lookingHere(), 0.8, 1180);
    const auto sent = rig.dialer->sent();
    ASSERT_EQ(sent.size(), 3u);
    const GazeReport& report = sent.back().report;
    EXPECT_EQ(sent.back().ageMeasuredAtMs, std::optional<double>(1200));
    EXPECT_EQ(report.healthSeq, 3u);
    EXPECT_TRUE(report.cameraOperational);
    EXPECT_TRUE(report.locked);
    EXPECT_TRUE(report.ready);
    EXPECT_EQ(report.healthAgeMs, 0);
    EXPECT_DOUBLE_EQ(report.score, 2.0 / 3);
    EXPECT_EQ(report.neutralScore, 0);
    EXPECT_DOUBLE_EQ(report.confidence, (0.9 + 0.9 + 0.8) / 3);
    EXPECT_EQ(report.sampleAgeMs, 20);
    EXPECT_EQ(report.sampleSeq, 3u);
    ASSERT_TRUE(report.evidenceRunID);
    EXPECT_EQ(report.evidenceRunID, GazeAccess::evidenceClock(runtime).runID("local"));
    EXPECT_EQ(report.evidenceLowerBoundAgeMs, std::optional<double>(100));
    EXPECT_FALSE(report.echoPingID);
    EXPECT_FALSE(report.echoPingAgeMs);
}

TEST(RovoriRuntimeGazeLoop, AReportIsReadyOnlyWhenMeasuringWithACommittedCalibrationAndAWritableJournal) {
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeCore&)> change;
        bool forceNotReady;
        bool ready;
    };
    const Case cases[] = {
        {"measuring", [](RovoriRuntimeCore&) {}, false, true},
        {"forced not ready", [](RovoriRuntimeCore&) {}, true, false},
        {"calibrating",
         [](RovoriRuntimeCore& r) {
             GazeAccess::mode_(r) = RuntimeMode::calibrating(CalibrationContext::active(gazeTestConfig(RuntimeRole::satellite)));
         },
         false, false},
        {"paused", [](RovoriRuntimeCore& r) { GazeAccess::mode_(r) = RuntimeMode::paused(PauseContext::user); }, false, false},
        {"only a validation classifier",
         [](RovoriRuntimeCore& r) {
             GazeAccess::classifier(r).reset();
             GazeAccess::validationClassifier(r).emplace(configuration_test::calibrationA());
         },
         false, false},
        {"the journal is loading", [](RovoriRuntimeCore& r) { GazeAccess::measurementActivationPending(r) = true; }, false,
         false},
        {"the journal is halted", [](RovoriRuntimeCore& r) { GazeAccess::journalHalted(r) = true; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SatelliteRig rig;
        c.change(rig.runtime());
        const GazeReport report = GazeAccess::makeReport(rig.runtime(), 1000, c.forceNotReady);
        EXPECT_EQ(report.ready, c.ready);
        EXPECT_EQ(report.healthSeq, 1u);
        EXPECT_EQ(report.sampleAgeMs, 1000);  // no sample yet: measured from 0
        EXPECT_FALSE(report.evidenceLowerBoundAgeMs);
    }
}

TEST(RovoriRuntimeGazeLoop, TheNotReadyReportTakesAHealthSequenceAndWaitsAtMostItsTimeOut) {
    SatelliteRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(runOperation(rig.harness, GazeAccess::publishNotReady(runtime, 100)));
    ASSERT_EQ(rig.dialer->enqueued().size(), 1u);
    EXPECT_FALSE(rig.dialer->enqueued().front().report.ready);
    EXPECT_EQ(rig.dialer->enqueued().front().report.healthSeq, 1u);
    EXPECT_EQ(rig.dialer->enqueued().front().timeoutMs, 100);
    EXPECT_EQ(rig.dialer->enqueued().front().ageMeasuredAtMs, std::optional<double>(1000));

    // An undelivered report is abandoned once the time-out has passed.
    rig.dialer->completeEnqueuedAtOnce = false;
    auto done = test_support::spawnOperation(rig.harness, GazeAccess::publishNotReady(runtime, 250));
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return rig.dialer->enqueued().size() == 2; }));
    rig.harness.scheduler->advance(249);
    EXPECT_FALSE(*done);
    rig.harness.scheduler->advance(1);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness.scheduler, [&] { return *done; }));
    EXPECT_EQ(rig.dialer->enqueued().back().report.healthSeq, 2u);
    // The dialer gives up on it later; nobody waits any more.
    rig.dialer->enqueued().back().completion(false);

    // The next regular report carries the next health sequence.
    GazeAccess::satelliteTick(runtime);
    ASSERT_EQ(rig.dialer->sent().size(), 1u);
    EXPECT_EQ(rig.dialer->sent().back().report.healthSeq, 3u);
}

TEST(RovoriRuntimeGazeLoop, AReportWithoutAKnownPingChangesNoRemoteState) {
    HostRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeReport report = rig.report(1, true);
    report.echoPingID = 9;  // pruned or never sent
    GazeAccess::report(runtime, report, rig.now());
    EXPECT_FALSE(GazeAccess::remote(runtime).health());
    EXPECT_FALSE(GazeAccess::remote(runtime).sample());
    report.echoPingID = std::nullopt;
    GazeAccess::report(runtime, report, rig.now());
    EXPECT_FALSE(GazeAccess::remote(runtime).health());

    // With the ping known, health and sample are dated back by the ages and the bound.
    GazeReport known = rig.report(1, true);
    known.healthAgeMs = 5;
    known.sampleAgeMs = 20;
    GazeAccess::report(runtime, known, rig.now());
    ASSERT_TRUE(GazeAccess::remote(runtime).health());
    EXPECT_EQ(GazeAccess::remote(runtime).health()->observedAtMs, rig.now() - 5 - 30);
    ASSERT_TRUE(GazeAccess::remote(runtime).sample());
    EXPECT_EQ(GazeAccess::remote(runtime).sample()->sampleAtMs, rig.now() - 20 - 30);
}

TEST(RovoriRuntimeGazeLoop, NotReadyHealthEndsTheMeasurementSessionAtOnce) {
    HostRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::report(runtime, rig.report(1, true), rig.now());
    EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime));
    EXPECT_TRUE(GazeAccess::remoteHealthExpiryToken(runtime));

    GazeAccess::report(runtime, rig.report(2, false), rig.now());
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(runtime));
    EXPECT_FALSE(GazeAccess::remoteHealthExpiryToken(runtime));
    ASSERT_EQ(rig.journal->entries.size(), 2u);
    EXPECT_EQ(rig.journal->entries.back().kind, JournalEntry::Kind::sessionEnd);
    EXPECT_FALSE(rig.harness.runtime->snapshot().measurementSessionOpen);
}

TEST(RovoriRuntimeGazeLoop, ReadyHealthThatIsNotRenewedExpiresAfter750Ms) {
    HostRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    // Observed 30 ms before arrival (the transport bound): it expires 720 ms from now.
    GazeAccess::report(runtime, rig.report(1, true), rig.now());
    const double observedAtMs = GazeAccess::remote(runtime).health()->observedAtMs;
    ASSERT_EQ(observedAtMs, rig.now() - 30);

    // A timer that fires early (its clock ran ahead) waits for the rest.
    rig.harness.scheduler->advance(500);
    GazeAccess::expiryFired(runtime, GazeAccess::remoteHealthExpiryGeneration(runtime), observedAtMs);
    EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime));
    EXPECT_TRUE(GazeAccess::remoteHealthExpiryToken(runtime));

    rig.harness.scheduler->advance(219);  // age 749
    EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime));
    rig.harness.scheduler->advance(1);  // age 750
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(runtime));
    EXPECT_FALSE(GazeAccess::remoteHealthExpiryToken(runtime));
    EXPECT_EQ(rig.journal->entries.back().kind, JournalEntry::Kind::sessionEnd);
}

TEST(RovoriRuntimeGazeLoop, RenewedHealthKeepsTheSessionAndAStaleTimerDoesNothing) {
    HostRig rig;
    RovoriRuntimeCore& runtime = rig.runtime();
    GazeAccess::report(runtime, rig.report(1, true), rig.now());
    const std::uint64_t firstGeneration = GazeAccess::remoteHealthExpiryGeneration(runtime);
    const double firstObservedAtMs = GazeAccess::remote(runtime).health()->observedAtMs;
    for (std::uint64_t seq = 2; seq <= 6; ++seq) {
        rig.harness.scheduler->advance(300);
        GazeAccess::report(runtime, rig.report(seq, true), rig.now());
    }
    EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime));
    // The replaced timer finds its generation gone.
    rig.harness.scheduler->advance(100);
    GazeAccess::expiryFired(runtime, firstGeneration, firstObservedAtMs);
    EXPECT_TRUE(GazeAccess::measurementSessionOpen(runtime));
    rig.harness.scheduler->advance(1000);
    EXPECT_FALSE(GazeAccess::measurementSessionOpen(runtime));
}

TEST(RovoriRuntimeGazeLoop, LinkChangesResetThePerLinkGazeState) {
    {
        SCOPED_TRACE("host");
        HostRig rig;
        RovoriRuntimeCore& runtime = rig.runtime();
        GazeAccess::report(runtime, rig.report(1, true), rig.now());
        ASSERT_TRUE(GazeAccess::remote(runtime).health());
        const std::uint64_t generation = GazeAccess::remoteHealthExpiryGeneration(runtime);
        GazeAccess::linkState(runtime, false, 3);
        EXPECT_FALSE(GazeAccess::remote(runtime).health());
        EXPECT_TRUE(GazeAccess::pingSentAt(runtime).empty());
        EXPECT_FALSE(GazeAccess::remoteHealthExpiryToken(runtime));
        EXPECT_NE(GazeAccess::remoteHealthExpiryGeneration(runtime), generation);
        EXPECT_FALSE(runtime.snapshot().linkUp);
        EXPECT_EQ(runtime.snapshot().automaticInputControlState, AutomaticInputControlState::off);
        // The next report starts the remote record afresh, from sequence 1.
        GazeAccess::linkState(runtime, true, 4);
        EXPECT_TRUE(runtime.snapshot().linkUp);
        GazeAccess::report(runtime, rig.report(1, true), rig.now());
        EXPECT_TRUE(GazeAccess::remote(runtime).health());
    }
    {
        SCOPED_TRACE("satellite");
        SatelliteRig rig;
        RovoriRuntimeCore& runtime = rig.runtime();
        GazeAccess::sample(runtime, lookingHere(), 0.9, 1100);
        ASSERT_TRUE(GazeAccess::evidenceClock(runtime).runID("local"));
        GazeAccess::linkState(runtime, true, 4);
        EXPECT_TRUE(GazeAccess::linkUp(runtime));
        EXPECT_EQ(GazeAccess::lastClass(runtime), std::nullopt);
        EXPECT_EQ(GazeAccess::scorer(runtime).confidence(), 0);
        EXPECT_FALSE(GazeAccess::evidenceClock(runtime).runID("local"));
        // Evidence never starts before the link came up.
        GazeAccess::sample(runtime, lookingHere(), 0.9, 1500);
        const auto lowerBound = GazeAccess::evidenceClock(runtime).startLowerBound("local");
        EXPECT_TRUE(!lowerBound || *lowerBound >= 1000);
        GazeAccess::linkState(runtime, false, 4);
        EXPECT_FALSE(GazeAccess::linkUp(runtime));
        EXPECT_FALSE(GazeAccess::evidenceClock(runtime).runID("local"));
    }
}

}  // namespace
}  // namespace veltrin
