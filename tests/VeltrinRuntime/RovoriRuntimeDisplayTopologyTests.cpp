// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeGazeSupport.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"
#include "VeltrinRuntime/Support/ScriptedCalibrationSession.hpp"

namespace veltrin {

struct RovoriRuntimeDisplayTopologyTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeDisplayTopologyTag> {
    using R = RovoriRuntimeCore;
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static std::optional<GazeClassifier>& classifier(R& r) { return r.classifier; }
    static std::optional<GazeClassifier>& validationClassifier(R& r) { return r.validationClassifier; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static bool& activeFlag(R& r) { return r.activeCalibrationDisplayTopologyInvalidated; }
    static bool& draftFlag(R& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static std::uint64_t& topologyGeneration(R& r) { return r.calibrationDisplayTopologyGeneration; }
    static AutomaticInputControlState& automatic(R& r) { return r.automaticInputControlState; }
    static bool& measurementSessionOpen(R& r) { return r.measurementSessionOpen; }
    static std::shared_ptr<ReportDialing>& dialer(R& r) { return r.dialer; }
    static std::shared_ptr<PoseCameraSource>& camera(R& r) { return r.camera; }
    static std::shared_ptr<JournalWriting>& journal(R& r) { return r.journal; }
};

namespace {

using DisplayTopologyAccess = RovoriRuntimeTestAccess<RovoriRuntimeDisplayTopologyTag>;
using test_support::completing;
using test_support::FakeRuntimeConfigurationManager;
using test_support::RecordingReportDialer;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::ScriptedCalibrationSessions;
using test_support::StartedOperation;
using Operation = FakeRuntimeConfigurationManager::Operation;

const RuntimeError notice = RuntimeError::calibrationFailed(
    "Cambió la disposición de pantallas. La clasificación se ha detenido; confirma el mapa y recalibra. El control "
    "manual sigue disponible.");

ActiveConfig calibratedConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config = test_support::gazeTestConfig(role);
    config.committedDraftID = configuration_test::draftA();
    return config;
}

ActiveConfig withoutCalibration(ActiveConfig config) {
    config.calibration.reset();
    return config;
}

OnboardingDraft calibratedDraft() {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.draftID = configuration_test::draftA();
    draft.role = RuntimeRole::host;
    draft.cameraID = "camera-1";
    draft.calibration = configuration_test::calibrationA();
    return draft;
}

OnboardingDraft flagged(OnboardingDraft draft, bool own, bool rollback) {
    draft.calibrationNeedsRestart = own;
    draft.activeRollbackCalibrationNeedsRestart = rollback;
    return draft;
}

// A runtime in `mode` with `active` in force (stored as well), its draft (in onboarding)
// stored, and calibration runs scripted.
struct TopologyRig {
    explicit TopologyRig(RuntimeMode mode, std::optional<ActiveConfig> active = calibratedConfig()) {
        RovoriRuntimeHarnessOptions options;
        options.mode = mode;
        options.activeConfig = std::move(active);
        options.adjust = [this](RuntimeDependencies& deps) { deps.makeCalibrationSession = sessions.factory(); };
        harness = std::make_unique<RovoriRuntimeHarness>(std::move(options));
        if (const OnboardingDraft* draft = mode.onboardingDraft()) harness->configuration->setDraft(*draft);
    }
    RovoriRuntimeCore& r() { return harness->state(); }
    FakeRuntimeConfigurationManager& store() { return *harness->configuration; }
    bool report(asio::awaitable<void> operation) { return harness->run(completing(std::move(operation))).has_value(); }

    ScriptedCalibrationSessions sessions;
    std::unique_ptr<RovoriRuntimeHarness> harness;
};

TEST(RovoriRuntimeDisplayTopology, OnlyTheNewestReservationActs) {
    TopologyRig rig(RuntimeMode::measuring(calibratedConfig()));
    const std::uint64_t first = rig.r().reserveCalibrationDisplayTopologyChange();
    const std::uint64_t second = rig.r().reserveCalibrationDisplayTopologyChange();
    EXPECT_EQ(second, first + 1);
    const std::size_t published = rig.harness->published.size();

    ASSERT_TRUE(rig.report(rig.r().calibrationDisplayTopologyDidChange(first)));
    EXPECT_FALSE(DisplayTopologyAccess::activeFlag(rig.r()));
    EXPECT_EQ(rig.harness->published.size(), published);
    EXPECT_TRUE(rig.store().calls().empty());

    ASSERT_TRUE(rig.report(rig.r().calibrationDisplayTopologyDidChange(second)));
    EXPECT_TRUE(DisplayTopologyAccess::activeFlag(rig.r()));
    EXPECT_EQ(rig.store().active(), withoutCalibration(calibratedConfig()));

    // The counter wraps without a check.
    DisplayTopologyAccess::topologyGeneration(rig.r()) = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(rig.r().reserveCalibrationDisplayTopologyChange(), 0u);
}

TEST(RovoriRuntimeDisplayTopology, GeneralReportWhileMeasuringStopsClassificationAndStoresTheInvalidation) {
    for (const RuntimeRole role : {RuntimeRole::host, RuntimeRole::satellite}) {
        SCOPED_TRACE(role == RuntimeRole::host ? "host" : "satellite");
        const ActiveConfig config = calibratedConfig(role);
        TopologyRig rig(RuntimeMode::measuring(config), config);
        RovoriRuntimeCore& r = rig.r();
        auto dialer = std::make_shared<RecordingReportDialer>();
        DisplayTopologyAccess::dialer(r) = dialer;
        DisplayTopologyAccess::journal(r) = std::make_shared<test_support::RecordingJournalWriter>();
        DisplayTopologyAccess::classifier(r).emplace(*config.calibration);
        DisplayTopologyAccess::automatic(r) = AutomaticInputControlState::active;
        DisplayTopologyAccess::measurementSessionOpen(r) = true;

        ASSERT_TRUE(rig.report(r.calibrationDisplayTopologyDidChange(r.reserveCalibrationDisplayTopologyChange())));

        EXPECT_TRUE(DisplayTopologyAccess::activeFlag(r));
        EXPECT_EQ(DisplayTopologyAccess::automatic(r), AutomaticInputControlState::paused);
        EXPECT_FALSE(DisplayTopologyAccess::classifier(r).has_value());
        EXPECT_EQ(DisplayTopologyAccess::lastError(r), notice);
        EXPECT_EQ(rig.store().active(), withoutCalibration(config));
        EXPECT_EQ(DisplayTopologyAccess::activeConfig(r), withoutCalibration(config));
        EXPECT_EQ(r.mode(), RuntimeMode::measuring(withoutCalibration(config)));
        EXPECT_EQ(rig.harness->published.back().lastError, notice);
        if (role == RuntimeRole::host) {
            EXPECT_FALSE(DisplayTopologyAccess::measurementSessionOpen(r)) << "the measurement session is closed";
            EXPECT_TRUE(dialer->sent().empty());
        } else {
            EXPECT_FALSE(dialer->sent().empty()) << "a report goes out at once";
        }
    }
}

TEST(RovoriRuntimeDisplayTopology, GeneralReportKeepsAJournalFailureAndStoresNothingWithoutCalibration) {
    const ActiveConfig uncalibrated = withoutCalibration(calibratedConfig());
    TopologyRig rig(RuntimeMode::paused(PauseContext::user), uncalibrated);
    DisplayTopologyAccess::activeConfig(rig.r()) = uncalibrated;
    const RuntimeError journalFailure = RuntimeError::journalFailed("journal");
    DisplayTopologyAccess::lastError(rig.r()) = journalFailure;
    ASSERT_TRUE(rig.report(rig.r().calibrationDisplayTopologyDidChange(rig.r().reserveCalibrationDisplayTopologyChange())));
    EXPECT_TRUE(DisplayTopologyAccess::activeFlag(rig.r())) << "set even without a calibration";
    EXPECT_EQ(DisplayTopologyAccess::lastError(rig.r()), journalFailure);
    EXPECT_EQ(rig.store().callCount(Operation::invalidateActiveCalibration), 0u);
    EXPECT_EQ(DisplayTopologyAccess::activeConfig(rig.r()), uncalibrated);
    EXPECT_EQ(rig.r().mode(), RuntimeMode::paused(PauseContext::user));
}

TEST(RovoriRuntimeDisplayTopology, ANewerReservationDuringTheWriteLeavesTheResultUnadopted) {
    const ActiveConfig config = calibratedConfig();
    TopologyRig rig(RuntimeMode::measuring(config), config);
    rig.store().hold(Operation::invalidateActiveCalibration);
    StartedOperation<bool> report(*rig.harness->scheduler,
                                  completing(rig.r().calibrationDisplayTopologyDidChange(
                                      rig.r().reserveCalibrationDisplayTopologyChange())));
    ASSERT_TRUE(rig.store().waitUntilHeld(Operation::invalidateActiveCalibration));
    static_cast<void>(rig.r().reserveCalibrationDisplayTopologyChange());
    const std::size_t published = rig.harness->published.size();
    rig.store().release(Operation::invalidateActiveCalibration);
    ASSERT_TRUE(report.ends());
    EXPECT_EQ(rig.store().active(), withoutCalibration(config)) << "the write completes";
    EXPECT_EQ(DisplayTopologyAccess::activeConfig(rig.r()), config) << "nothing is adopted";
    EXPECT_EQ(rig.harness->published.size(), published) << "nor published again";
}

TEST(RovoriRuntimeDisplayTopology, GeneralReportInOnboardingMarksBothCalibrationsDurably) {
    const OnboardingDraft draft = calibratedDraft();
    TopologyRig rig(RuntimeMode::onboarding(draft));
    RovoriRuntimeCore& r = rig.r();
    DisplayTopologyAccess::validationClassifier(r).emplace(*draft.calibration);
    DisplayTopologyAccess::lastError(r) = RuntimeError::configurationFailed("earlier");

    ASSERT_TRUE(rig.report(r.calibrationDisplayTopologyDidChange(r.reserveCalibrationDisplayTopologyChange())));

    EXPECT_TRUE(DisplayTopologyAccess::draftFlag(r));
    EXPECT_TRUE(DisplayTopologyAccess::activeFlag(r));
    EXPECT_FALSE(DisplayTopologyAccess::validationClassifier(r).has_value());
    EXPECT_EQ(DisplayTopologyAccess::lastError(r), notice);
    EXPECT_EQ(rig.store().draft(), flagged(draft, true, true));
    EXPECT_EQ(r.mode(), RuntimeMode::onboarding(flagged(draft, true, true)));
    EXPECT_EQ(rig.store().active(), withoutCalibration(calibratedConfig()));
    EXPECT_EQ(DisplayTopologyAccess::activeConfig(r), withoutCalibration(calibratedConfig())) << "the rollback is adopted";

    // Neither calibration: no flag and no write, but the notice is shown.
    OnboardingDraft bare = draft;
    bare.calibration.reset();
    TopologyRig plain(RuntimeMode::onboarding(bare), std::nullopt);
    ASSERT_TRUE(plain.report(
        plain.r().calibrationDisplayTopologyDidChange(plain.r().reserveCalibrationDisplayTopologyChange())));
    EXPECT_FALSE(DisplayTopologyAccess::draftFlag(plain.r()));
    EXPECT_FALSE(DisplayTopologyAccess::activeFlag(plain.r()));
    EXPECT_EQ(DisplayTopologyAccess::lastError(plain.r()), notice);
    EXPECT_EQ(plain.store().callCount(Operation::saveUpdatedDraft), 0u);
}

TEST(RovoriRuntimeDisplayTopology, DraftAndRollbackReportsTouchOnlyTheirCalibration) {
    const OnboardingDraft draft = calibratedDraft();
    {
        TopologyRig rig(RuntimeMode::onboarding(draft));
        ASSERT_TRUE(rig.report(rig.r().draftCalibrationDisplayTopologyDidChange(
            rig.r().reserveCalibrationDisplayTopologyChange())));
        EXPECT_TRUE(DisplayTopologyAccess::draftFlag(rig.r()));
        EXPECT_FALSE(DisplayTopologyAccess::activeFlag(rig.r()));
        EXPECT_EQ(rig.store().draft(), flagged(draft, true, false));
        EXPECT_EQ(rig.store().active(), calibratedConfig());
        EXPECT_EQ(DisplayTopologyAccess::lastError(rig.r()), notice);
    }
    {
        TopologyRig rig(RuntimeMode::onboarding(draft));
        DisplayTopologyAccess::validationClassifier(rig.r()).emplace(*draft.calibration);
        ASSERT_TRUE(rig.report(rig.r().activeRollbackCalibrationDisplayTopologyDidChange(
            rig.r().reserveCalibrationDisplayTopologyChange())));
        EXPECT_FALSE(DisplayTopologyAccess::draftFlag(rig.r()));
        EXPECT_TRUE(DisplayTopologyAccess::activeFlag(rig.r()));
        EXPECT_TRUE(DisplayTopologyAccess::validationClassifier(rig.r()).has_value());
        EXPECT_EQ(rig.store().draft(), flagged(draft, false, true));
        EXPECT_EQ(rig.store().active(), withoutCalibration(calibratedConfig()));
        EXPECT_EQ(DisplayTopologyAccess::activeConfig(rig.r()), withoutCalibration(calibratedConfig()));
        EXPECT_EQ(DisplayTopologyAccess::lastError(rig.r()), notice);
    }
    // Nothing to do: a draft without calibration, no calibrated rollback, another mode.
    OnboardingDraft bare = draft;
    bare.calibration.reset();
    struct Idle {
        const char* name;
        RuntimeMode mode;
        std::optional<ActiveConfig> active;
        bool draftReport;
    };
    const std::vector<Idle> idle{
        {"draft report, no draft calibration", RuntimeMode::onboarding(bare), calibratedConfig(), true},
        {"rollback report, no calibrated rollback", RuntimeMode::onboarding(draft),
         withoutCalibration(calibratedConfig()), false},
        {"draft report while measuring", RuntimeMode::measuring(calibratedConfig()), calibratedConfig(), true},
        {"rollback report while measuring", RuntimeMode::measuring(calibratedConfig()), calibratedConfig(), false},
    };
    for (const Idle& c : idle) {
        SCOPED_TRACE(c.name);
        TopologyRig rig(c.mode, c.active);
        const std::size_t published = rig.harness->published.size();
        const std::uint64_t reservation = rig.r().reserveCalibrationDisplayTopologyChange();
        ASSERT_TRUE(rig.report(c.draftReport ? rig.r().draftCalibrationDisplayTopologyDidChange(reservation)
                                             : rig.r().activeRollbackCalibrationDisplayTopologyDidChange(reservation)));
        EXPECT_FALSE(DisplayTopologyAccess::draftFlag(rig.r()));
        EXPECT_FALSE(DisplayTopologyAccess::activeFlag(rig.r()));
        EXPECT_EQ(rig.harness->published.size(), published);
        EXPECT_TRUE(rig.store().calls().empty());
    }
    {
        TopologyRig rig(RuntimeMode::stopping());
        ASSERT_TRUE(rig.report(
            rig.r().calibrationDisplayTopologyDidChange(rig.r().reserveCalibrationDisplayTopologyChange())));
        EXPECT_FALSE(DisplayTopologyAccess::activeFlag(rig.r()));
        EXPECT_TRUE(rig.store().calls().empty());
    }
}

TEST(RovoriRuntimeDisplayTopology, GeneralReportWhileCalibratingEndsTheRunOnce) {
    const OnboardingDraft draft = calibratedDraft();
    TopologyRig rig(RuntimeMode::onboarding(draft));
    DisplayTopologyAccess::camera(rig.r()) = std::make_shared<ManualPoseCameraSource>();
    ASSERT_TRUE(rig.report(rig.r().beginCalibration(CalibrationContext::draft(draft), std::nullopt)));
    ASSERT_EQ(rig.r().mode().kind(), RuntimeMode::Case::calibrating);
    const auto session = rig.sessions.last();

    ASSERT_TRUE(rig.report(rig.r().calibrationDisplayTopologyDidChange(rig.r().reserveCalibrationDisplayTopologyChange())));
    rig.harness->scheduler->runDue();

    EXPECT_EQ(std::vector<std::string>(session->calls.end() - 3, session->calls.end()),
              (std::vector<std::string>{"clearOnFinished", "clearOnProgress", "cancel"}));
    EXPECT_EQ(rig.r().mode(), RuntimeMode::onboarding(flagged(draft, true, true)));
    EXPECT_EQ(DisplayTopologyAccess::lastError(rig.r()),
              RuntimeError::calibrationFailed("Cambió la disposición de pantallas durante la calibración. Confirma el "
                                              "mapa y vuelve a intentarlo."));
    EXPECT_TRUE(DisplayTopologyAccess::draftFlag(rig.r()));
    EXPECT_EQ(rig.store().draft(), flagged(draft, true, true));
    EXPECT_EQ(rig.store().active(), withoutCalibration(calibratedConfig()));
    EXPECT_EQ(DisplayTopologyAccess::activeConfig(rig.r()), withoutCalibration(calibratedConfig()));
}

TEST(RovoriRuntimeDisplayTopology, TheActiveLayoutIsACopyOfTheCalibrations) {
    ActiveConfig config = calibratedConfig();
    config.calibration->layout =
        *CalibrationLayout::make({CalibrationDisplay{"1", "Pantalla", CalibrationRect{0, 0, 1920, 1080}, true}},
                                 CalibrationPoint{960, 1090}, std::nullopt);
    TopologyRig rig(RuntimeMode::measuring(config), config);
    EXPECT_EQ(rig.r().activeCalibrationLayoutForTopologyValidation(), config.calibration->layout);
    DisplayTopologyAccess::activeConfig(rig.r()) = withoutCalibration(config);
    EXPECT_EQ(rig.r().activeCalibrationLayoutForTopologyValidation(), std::nullopt);
    DisplayTopologyAccess::activeConfig(rig.r()).reset();
    EXPECT_EQ(rig.r().activeCalibrationLayoutForTopologyValidation(), std::nullopt);
}

}  // namespace
}  // namespace veltrin
