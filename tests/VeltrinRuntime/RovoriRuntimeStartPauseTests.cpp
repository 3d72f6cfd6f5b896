// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "RovoriMetrics/Journal.hpp"
#include "VeltrinRuntime/FileJournalWriter.hpp"
#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/Support/FakeRuntimeNetwork.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleAccess.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeLifecycleTag>;
using test_support::InMemoryJournal;
using test_support::RecordingScreenLockMonitor;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::ScriptedInputPermissionService;

const std::string displayChangeNotice =
    "Cambió la disposición de pantallas. La clasificación se ha detenido; confirma el mapa y recalibra. El control "
    "manual sigue disponible.";
const std::string missingCalibrationNotice =
    "Falta confirmar el mapa de pantallas y recalibrar. La mirada continúa desactivada; el control manual sigue "
    "disponible.";

ActiveConfig measuringConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config;
    config.role = role;
    config.port = 50123;
    config.peerHost = "peer.local";
    config.cameraID = "camera-1";
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.inputMode = InputMode::rovori;
    return config;
}

std::vector<JournalEntry> twoEntries() {
    return {JournalEntry(1000, JournalEntry::Kind::sessionStart), JournalEntry(2000, JournalEntry::Kind::heartbeat)};
}

// A runtime with a recording screen lock, a scripted permission service, in-memory network
// resources, manual cameras (each kept) and the journal the test gives (an empty in-memory one
// unless set).
struct LifecycleRig {
    explicit LifecycleRig(RuntimeMode mode, std::optional<ActiveConfig> active = std::nullopt,
                          std::function<std::shared_ptr<JournalWriting>()> makeJournal = nullptr,
                          bool controlActivationEnabled = false,
                          std::function<std::shared_ptr<PoseCameraSource>()> makeCamera = nullptr) {
        if (!makeJournal) makeJournal = [] { return std::make_shared<InMemoryJournal>(); };
        if (!makeCamera) {
            makeCamera = [made = cameras]() -> std::shared_ptr<PoseCameraSource> {
                made->push_back(std::make_shared<ManualPoseCameraSource>());
                return made->back();
            };
        }
        RovoriRuntimeHarnessOptions options;
        options.mode = std::move(mode);
        options.activeConfig = std::move(active);
        options.controlActivationEnabled = controlActivationEnabled;
        options.adjust = [this, makeJournal, makeCamera](RuntimeDependencies& deps) {
            deps.screenLock = screenLock;
            deps.inputPermissions = permissions;
            deps.makeJournal = makeJournal;
            deps.makeCamera = makeCamera;
            network->install(deps);
        };
        harness.emplace(options);
    }

    RovoriRuntimeCore& runtime() { return harness->state(); }
    std::size_t publishedCount() const { return harness->published.size(); }

    std::shared_ptr<RecordingScreenLockMonitor> screenLock = std::make_shared<RecordingScreenLockMonitor>();
    std::shared_ptr<ScriptedInputPermissionService> permissions = std::make_shared<ScriptedInputPermissionService>();
    std::shared_ptr<std::vector<std::shared_ptr<ManualPoseCameraSource>>> cameras =
        std::make_shared<std::vector<std::shared_ptr<ManualPoseCameraSource>>>();
    std::shared_ptr<test_support::FakeRuntimeNetwork> network = std::make_shared<test_support::FakeRuntimeNetwork>();
    std::optional<RovoriRuntimeHarness> harness;
};

TEST(RovoriRuntimeStart, ActsOnceAndNeverWhileStopping) {
    {
        LifecycleRig rig(RuntimeMode::stopping());
        const std::size_t before = rig.publishedCount();
        ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
        EXPECT_FALSE(Access::started(rig.runtime()));
        EXPECT_EQ(rig.screenLock->starts, 0);
        EXPECT_EQ(rig.publishedCount(), before);
    }
    LifecycleRig rig(RuntimeMode::onboarding(OnboardingDraft::fresh()));
    const std::size_t before = rig.publishedCount();
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
    EXPECT_TRUE(Access::started(rig.runtime()));
    EXPECT_EQ(rig.screenLock->starts, 1);
    EXPECT_EQ(rig.publishedCount(), before + 1) << "onboarding without an authenticated pairing only publishes";
    EXPECT_FALSE(Access::localNetworkStatus(rig.runtime()).accessRequested);

    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
    EXPECT_EQ(rig.screenLock->starts, 1);
    EXPECT_EQ(rig.publishedCount(), before + 1) << "a second start publishes nothing";

    // The screen-lock handler records the lock and publishes.
    ASSERT_TRUE(rig.screenLock->handler);
    rig.screenLock->handler(ScreenLockCause::sessionLocked);
    EXPECT_TRUE(Access::selfLocked(rig.runtime()));
    EXPECT_EQ(rig.publishedCount(), before + 2);
}

// The snapshot names what holds this computer locked, a Lock logind only asked for included,
// and drops it once the lock has ended.
TEST(RovoriRuntimeStart, TheSnapshotNamesTheScreenLocksCauseUntilItEnds) {
    LifecycleRig rig(RuntimeMode::onboarding(OnboardingDraft::fresh()));
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
    ASSERT_TRUE(rig.screenLock->handler);
    const auto published = [&] { return rig.harness->published.back().screenLock; };
    EXPECT_EQ(published(), std::nullopt);

    rig.screenLock->handler(ScreenLockCause::lockRequested);  // a Lock with no LockedHint
    EXPECT_EQ(published(), ScreenLockCause::lockRequested);
    EXPECT_EQ(rig.runtime().snapshot().screenLock, ScreenLockCause::lockRequested);
    EXPECT_TRUE(Access::selfLocked(rig.runtime()));
    rig.screenLock->handler(ScreenLockCause::xScreenSaver);  // the locker went, the saver blanks
    EXPECT_EQ(published(), ScreenLockCause::xScreenSaver);
    rig.screenLock->handler(std::nullopt);
    EXPECT_EQ(published(), std::nullopt);
    EXPECT_EQ(rig.runtime().snapshot().screenLock, std::nullopt);
    EXPECT_FALSE(Access::selfLocked(rig.runtime()));
}

TEST(RovoriRuntimeStart, MeasuringLoadsTheJournalThenAsksForNetworkAccess) {
    auto journal = std::make_shared<InMemoryJournal>(twoEntries());
    LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig(), [journal] { return journal; });
    Access::lastError(rig.runtime()) = RuntimeError::configurationFailed("old");
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());

    RovoriRuntimeCore& runtime = rig.runtime();
    EXPECT_EQ(Access::journal(runtime), journal);
    EXPECT_EQ(Access::journalReport(runtime).size(), twoEntries().size());
    EXPECT_EQ(Access::journalReport(runtime).gateReport(), GateCalculator::compute(twoEntries()));
    EXPECT_FALSE(Access::journalHalted(runtime));
    EXPECT_FALSE(Access::measurementActivationPending(runtime));
    EXPECT_FALSE(Access::lastError(runtime).has_value()) << "a calibrated configuration clears the error";
    EXPECT_TRUE(Access::localNetworkStatus(runtime).accessRequested);
    EXPECT_TRUE(rig.permissions->checks.empty()) << "input control is not configured";
    EXPECT_TRUE(rig.harness->published.back().ready);
}

// Journal lines written by the journal itself, then the bytes a test appends.
std::filesystem::path journalFile(const configuration_test::TemporaryFolder& folder, const std::string& tail,
                                  const std::string& afterTail = "") {
    const std::filesystem::path path = folder / std::string(Journal::fileName);
    Journal journal(path);
    EXPECT_TRUE(journal.append(JournalEntry(1000, JournalEntry::Kind::sessionStart)).has_value());
    std::ofstream(path, std::ios::app | std::ios::binary) << tail;
    if (!afterTail.empty()) {
        EXPECT_TRUE(journal.append(JournalEntry(2000, JournalEntry::Kind::heartbeat)).has_value());
        std::ofstream(path, std::ios::app | std::ios::binary) << afterTail;
    }
    return path;
}

// A long journal is read into its gate report without its entries, and each entry written
// afterwards is added to it: the report stays compute's over the whole file.
TEST(RovoriRuntimeStart, TheGateReportOfALongJournalFollowsEveryAppend) {
    configuration_test::TemporaryFolder folder;
    const std::filesystem::path path = folder / std::string(Journal::fileName);
    std::vector<JournalEntry> entries;
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200'000; ++i) {
            const double t = 1000.0 * i;
            const std::string id = "d" + std::to_string(i);
            JournalEntry e = i % 1000 == 0   ? JournalEntry(t, JournalEntry::Kind::sessionStart)
                             : i % 1000 == 999 ? JournalEntry(t, JournalEntry::Kind::sessionEnd)
                             : i % 2 == 0      ? JournalEntry(t, JournalEntry::Kind::switchDecision, id, "host", "satellite",
                                                              200.0 + i % 977, i % 3 == 0)
                             : i % 101 == 0    ? JournalEntry(t, JournalEntry::Kind::falseMark, "d" + std::to_string(i - 1))
                                               : JournalEntry(t, JournalEntry::Kind::heartbeat);
            out << encodeJournalLine(e).value() << '\n';
            entries.push_back(std::move(e));
        }
    }
    // A mark far from its switch counts too: the load reads the marks first.
    entries.emplace_back(2e8, JournalEntry::Kind::falseMark, "d2");
    std::ofstream(path, std::ios::app | std::ios::binary) << encodeJournalLine(entries.back()).value() << '\n';

    LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig(),
                     [path] { return std::make_shared<FileJournalWriter>(path); });
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
    RovoriRuntimeCore& runtime = rig.runtime();
    EXPECT_EQ(Access::journalReport(runtime).size(), entries.size());
    EXPECT_EQ(Access::journalReport(runtime).gateReport(), GateCalculator::compute(entries));

    const std::vector<JournalEntry> appended{
        JournalEntry(3e8, JournalEntry::Kind::sessionStart),
        JournalEntry(3e8 + 10, JournalEntry::Kind::switchDecision, "late", "satellite", "host", 321.0, false),
        JournalEntry(3e8 + 20, JournalEntry::Kind::falseMark, "late"),
        JournalEntry(3e8 + 3.6e6, JournalEntry::Kind::heartbeat),
    };
    for (const JournalEntry& e : appended) {
        ASSERT_TRUE(Access::appendJournal(runtime, e));
        entries.push_back(e);
        EXPECT_EQ(Access::journalReport(runtime).gateReport(), GateCalculator::compute(entries));
    }
    EXPECT_EQ(Journal::read(path).value(), entries);
}

TEST(RovoriRuntimeStart, AJournalEndingInATornLineStillStartsWhileABadLineInsideStopsIt) {
    configuration_test::TemporaryFolder folder;
    {
        const std::filesystem::path path = journalFile(folder, "{\"kind\":\"heart");
        LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig(),
                         [path] { return std::make_shared<FileJournalWriter>(path); });
        ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
        EXPECT_FALSE(Access::journalHalted(rig.runtime()));
        EXPECT_EQ(Access::journalReport(rig.runtime()).size(), 1u);
        EXPECT_EQ(Access::mode(rig.runtime()).kind(), RuntimeMode::Case::measuring);
        EXPECT_TRUE(Access::localNetworkStatus(rig.runtime()).accessRequested);
    }
    std::filesystem::remove(folder / std::string(Journal::fileName));
    const std::filesystem::path path = journalFile(folder, "not a journal line\n", "\n");
    LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig(),
                     [path] { return std::make_shared<FileJournalWriter>(path); });
    const std::size_t before = rig.publishedCount();
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
    RovoriRuntimeCore& runtime = rig.runtime();
    EXPECT_TRUE(Access::journalHalted(runtime)) << "the journal is not written until a load succeeds";
    EXPECT_FALSE(Access::measurementActivationPending(runtime));
    EXPECT_NE(Access::journal(runtime), nullptr) << "the new writer serves the failure";
    EXPECT_TRUE(Access::journalReport(runtime).empty());
    EXPECT_FALSE(Access::localNetworkStatus(runtime).accessRequested) << "neither camera nor network starts";
    EXPECT_TRUE(rig.cameras->empty());
    EXPECT_TRUE(rig.network->browsers().empty());
    EXPECT_GT(rig.publishedCount(), before);
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::journalFailure));
    const auto* error = Access::lastError(runtime) ? std::get_if<RuntimeError::JournalFailed>(&Access::lastError(runtime)->value)
                                                   : nullptr;
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message.starts_with("no se pudo leer el journal: line(2: ")) << error->message;
    EXPECT_TRUE(Access::started(runtime)) << "the screen-lock monitor stays on";
    EXPECT_EQ(rig.screenLock->starts, 1);
}

TEST(RovoriRuntimeStart, OnboardingWithAnAuthenticatedPairingStartsTheNetwork) {
    ActiveConfig active = measuringConfig();
    OnboardingDraft draft = OnboardingDraft::reconfiguring(active);
    draft.role = RuntimeRole::host;
    draft.selectedPeerID = configuration_test::peerB();
    draft.pairing = DraftPairing::reuseActive(configuration_test::peerB(), configuration_test::credentialA());
    LifecycleRig rig(RuntimeMode::onboarding(draft), active);
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());
    EXPECT_TRUE(Access::localNetworkStatus(rig.runtime()).accessRequested);
    EXPECT_FALSE(rig.network->browsers().empty()) << "the local-network observers started";
    EXPECT_TRUE(rig.harness->published.back().network.accessRequested);
    EXPECT_TRUE(rig.cameras->empty());
}

TEST(RovoriRuntimeStart, ThePermissionCheckGatesNeitherCameraNorNetwork) {
    ActiveConfig config = measuringConfig();
    config.inputMode = InputMode::control;
    LifecycleRig rig(RuntimeMode::measuring(config), config, nullptr, true);
    HostInputPermissionState denied = test_support::grantedHostPermissions();
    denied.postEvent = InputCapabilityStatus::deniedOrRestricted(InputPermissionIssue::ambiguousDenial);
    rig.permissions->checkResults.push_back(RoleInputPermissionState::host(denied));
    RoleInputPermissionState shownWhileChecking = RoleInputPermissionState::pending(RuntimeRole::host);
    rig.permissions->duringCheck = [&] { shownWhileChecking = rig.harness->published.back().inputPermissions; };
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().start())).has_value());

    ASSERT_EQ(rig.permissions->checks.size(), 1u);
    EXPECT_EQ(rig.permissions->checks[0].role, RuntimeRole::host);
    EXPECT_FALSE(rig.permissions->checks[0].requestAccess);
    EXPECT_EQ(shownWhileChecking, RoleInputPermissionState::checking(RuntimeRole::host));
    EXPECT_EQ(Access::permissionState(rig.runtime()), RoleInputPermissionState::host(denied));
    EXPECT_TRUE(Access::localNetworkStatus(rig.runtime()).accessRequested);
    ASSERT_EQ(rig.cameras->size(), 1u);
    EXPECT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return rig.cameras->front()->isRunning(); }));
    EXPECT_FALSE(rig.network->listeners().empty()) << "the host's listener started";
}

TEST(RovoriRuntimeStart, APermissionResultArrivingAfterAStopIsDiscarded) {
    ActiveConfig config = measuringConfig();
    config.inputMode = InputMode::control;
    LifecycleRig rig(RuntimeMode::measuring(config), config, nullptr, true);
    RovoriRuntimeCore& runtime = rig.runtime();
    rig.permissions->holdCalls = true;
    auto started = std::make_shared<bool>(false);
    auto start = [](RovoriRuntimeCore& r, std::shared_ptr<bool> done) -> asio::awaitable<void> {
        co_await r.start();
        *done = true;
    };
    asio::co_spawn(MainExecutorAsioAdapter(*rig.harness->scheduler), start(runtime, started), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return rig.permissions->heldCount() == 1; }));

    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.stop(1000))).has_value());
    ASSERT_EQ(Access::permissionState(runtime), RoleInputPermissionState::pending(RuntimeRole::host));
    rig.permissions->release();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return *started; }));
    EXPECT_EQ(Access::permissionState(runtime), RoleInputPermissionState::pending(RuntimeRole::host));
    EXPECT_EQ(rig.harness->published.back().inputPermissions, RoleInputPermissionState::pending(RuntimeRole::host));
}

TEST(RovoriRuntimeMeasuringResets, ErrorRuleKeepsJournalFailuresAndFillsOnlyAnEmptyError) {
    const RuntimeError journalError = RuntimeError::journalFailed("no se pudo escribir el journal: x");
    const RuntimeError otherError = RuntimeError::configurationFailed("otro");
    struct Case {
        const char* name;
        bool topologyInvalidated;
        bool calibrated;
        std::optional<RuntimeError> before;
        std::optional<RuntimeError> after;
    };
    const std::vector<Case> cases{
        {"display change", true, true, std::nullopt, RuntimeError::calibrationFailed(displayChangeNotice)},
        {"display change over another error", true, true, otherError,
         RuntimeError::calibrationFailed(displayChangeNotice)},
        {"display change under a journal error", true, true, journalError, journalError},
        {"no calibration", false, false, std::nullopt, RuntimeError::calibrationFailed(missingCalibrationNotice)},
        {"no calibration, an error showing", false, false, otherError, otherError},
        {"calibrated", false, true, journalError, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveConfig config = measuringConfig();
        if (!c.calibrated) config.calibration.reset();
        LifecycleRig rig(RuntimeMode::measuring(config), config);
        Access::activeTopologyInvalidated(rig.runtime()) = c.topologyInvalidated;
        Access::lastError(rig.runtime()) = c.before;
        Access::measurementSessionOpen(rig.runtime()) = true;
        Access::lastSwitchDecisionID(rig.runtime()) = "decision";
        EXPECT_EQ(rig.harness->run(Access::enterMeasuringResets(rig.runtime())), true);
        EXPECT_EQ(Access::lastError(rig.runtime()), c.after);
        EXPECT_FALSE(Access::measurementSessionOpen(rig.runtime()));
        EXPECT_FALSE(Access::lastSwitchDecisionID(rig.runtime()).has_value());
    }
}

TEST(RovoriRuntimeMeasuringResets, ALoadOvertakenByAPauseIsDropped) {
    auto journal = std::make_shared<InMemoryJournal>(twoEntries());
    journal->hold();
    LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig(), [journal] { return journal; });
    RovoriRuntimeCore& runtime = rig.runtime();
    Access::lastError(runtime) = RuntimeError::configurationFailed("kept");

    auto result = std::make_shared<std::optional<bool>>();
    auto load = [](RovoriRuntimeCore& r, std::shared_ptr<std::optional<bool>> out) -> asio::awaitable<void> {
        out->emplace(co_await Access::enterMeasuringResets(r));
    };
    asio::co_spawn(MainExecutorAsioAdapter(*rig.harness->scheduler), load(runtime, result), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return journal->readsStarted() == 1; }));
    EXPECT_TRUE(Access::measurementActivationPending(runtime));
    EXPECT_TRUE(Access::journalHalted(runtime));

    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.pause())).has_value());
    EXPECT_FALSE(Access::measurementActivationPending(runtime));
    journal->release();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return result->has_value(); }));
    EXPECT_FALSE(**result);
    EXPECT_EQ(Access::journal(runtime), nullptr) << "the stale load adopts nothing";
    EXPECT_TRUE(Access::journalReport(runtime).empty());
    EXPECT_EQ(Access::lastError(runtime), RuntimeError::configurationFailed("kept"));
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::user));
}

ActiveConfig inControl(ActiveConfig config) {
    config.inputMode = InputMode::control;
    return config;
}

TEST(RovoriRuntimeMeasuringResets, AReturnToSimulationDuringTheStartsLoadKeepsItAndTheStartGoesOn) {
    auto journal = std::make_shared<InMemoryJournal>(twoEntries());
    journal->hold();
    const ActiveConfig control = inControl(measuringConfig());
    LifecycleRig rig(RuntimeMode::measuring(control), control, [journal] { return journal; });
    RovoriRuntimeCore& runtime = rig.runtime();
    auto started = std::make_shared<std::optional<bool>>();
    auto start = [](RovoriRuntimeCore& r, std::shared_ptr<std::optional<bool>> out) -> asio::awaitable<void> {
        co_await r.start();
        out->emplace(true);
    };
    asio::co_spawn(MainExecutorAsioAdapter(*rig.harness->scheduler), start(runtime, started), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return journal->readsStarted() == 1; }));

    const auto returned = rig.harness->run(runtime.returnToSimulation(1000));
    ASSERT_TRUE(returned.has_value());
    ASSERT_TRUE(returned->has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::measuring(measuringConfig()));
    journal->release();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return started->has_value(); }));

    EXPECT_EQ(Access::journal(runtime), journal);
    EXPECT_EQ(Access::journalReport(runtime).size(), twoEntries().size());
    EXPECT_EQ(Access::journalReport(runtime).gateReport(), GateCalculator::compute(twoEntries()));
    EXPECT_FALSE(Access::journalHalted(runtime));
    EXPECT_FALSE(Access::measurementActivationPending(runtime));
    EXPECT_EQ(rig.cameras->size(), 1u) << "the camera starts";
    EXPECT_FALSE(rig.network->listeners().empty()) << "the host's listener starts";
    EXPECT_TRUE(rig.harness->published.back().ready);
}

TEST(RovoriRuntimeMeasuringResets, TheJournalClosureLatchBlocksEveryStep) {
    LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig());
    RovoriRuntimeCore& runtime = rig.runtime();
    Access::journalClosureTimedOut(runtime) = true;
    EXPECT_EQ(rig.harness->run(Access::enterMeasuringResets(runtime)), false);
    EXPECT_TRUE(Access::journalHalted(runtime));
    EXPECT_EQ(Access::journalLoadGeneration(runtime), 0u);

    const std::size_t before = rig.publishedCount();
    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.pause())).has_value());
    EXPECT_EQ(Access::mode(runtime).kind(), RuntimeMode::Case::measuring);
    Access::mode(runtime) = RuntimeMode::paused(PauseContext::user);
    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.resume())).has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::user));
    EXPECT_EQ(rig.publishedCount(), before);
}

TEST(RovoriRuntimePause, OnlyFromMeasuringAndItFencesARunningCalibration) {
    for (const RuntimeMode& mode : {RuntimeMode::onboarding(OnboardingDraft::fresh()),
                                    RuntimeMode::calibrating(CalibrationContext::active(measuringConfig())),
                                    RuntimeMode::paused(PauseContext::journalFailure), RuntimeMode::stopping()}) {
        LifecycleRig rig(mode, measuringConfig());
        const std::size_t before = rig.publishedCount();
        ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().pause())).has_value());
        EXPECT_EQ(Access::mode(rig.runtime()), mode);
        EXPECT_EQ(rig.publishedCount(), before);
    }

    LifecycleRig rig(RuntimeMode::measuring(measuringConfig()), measuringConfig());
    RovoriRuntimeCore& runtime = rig.runtime();
    auto camera = std::make_shared<ManualPoseCameraSource>();
    auto session = makeLiveCalibrationSession(camera, [s = rig.harness->scheduler.get()] { return s->now(); },
                                              rig.harness->scheduler, std::nullopt);
    int outcomes = 0;
    session->setOnFinished([&](const CalibrationSession::Outcome&) { ++outcomes; });
    session->start();
    Access::calibrationSession(runtime) = session;
    Access::automaticState(runtime) = AutomaticInputControlState::arming;
    const std::uint64_t loads = Access::journalLoadGeneration(runtime);
    const std::uint64_t calibrations = Access::calibrationGeneration(runtime);
    const std::size_t before = rig.publishedCount();

    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.pause())).has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::user));
    EXPECT_EQ(Access::automaticState(runtime), AutomaticInputControlState::paused);
    EXPECT_EQ(Access::journalLoadGeneration(runtime), loads + 1);
    EXPECT_EQ(Access::calibrationGeneration(runtime), calibrations + 1);
    EXPECT_EQ(Access::calibrationSession(runtime), nullptr);
    EXPECT_FALSE(camera->activeOverride());
    EXPECT_EQ(outcomes, 0);
    EXPECT_EQ(rig.publishedCount(), before + 1);
    EXPECT_EQ(rig.harness->published.back().lifecycle, RuntimeLifecycle::paused);
}

TEST(RovoriRuntimeResume, NeedsPausedWithAnActiveConfiguration) {
    {
        LifecycleRig rig(RuntimeMode::paused(PauseContext::user));
        const std::size_t before = rig.publishedCount();
        ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().resume())).has_value());
        EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::paused(PauseContext::user));
        EXPECT_EQ(rig.publishedCount(), before);
    }
    LifecycleRig rig(RuntimeMode::onboarding(OnboardingDraft::fresh()), measuringConfig());
    const std::size_t before = rig.publishedCount();
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().resume())).has_value());
    EXPECT_EQ(Access::mode(rig.runtime()).kind(), RuntimeMode::Case::onboarding);
    EXPECT_EQ(rig.publishedCount(), before);
}

TEST(RovoriRuntimeResume, ReturnsToMeasuringBehindAFreshBoundaryOnTheHost) {
    const ActiveConfig config = measuringConfig();
    LifecycleRig rig(RuntimeMode::measuring(config), config);
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.pause())).has_value());

    // Remote evidence gathered before the resume.
    rig.harness->scheduler->advance(5000);
    Access::evidenceClock(runtime).observeRemote("remote", 1, 200, rig.harness->scheduler->now(), 5);
    ASSERT_TRUE(Access::evidenceClock(runtime).startLowerBound("remote").has_value());
    Access::rovoriOwner(runtime) = Owner::satellite;
    rig.harness->scheduler->advance(1000);
    const double resumedAt = rig.harness->scheduler->now();

    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.resume())).has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::measuring(config));
    EXPECT_TRUE(Access::hasClassifier(runtime));
    EXPECT_FALSE(Access::remote(runtime).sample().has_value());
    EXPECT_FALSE(Access::evidenceClock(runtime).startLowerBound("remote").has_value());
    EXPECT_EQ(Access::arbiter(runtime).owner(), Owner::host);
    EXPECT_EQ(rig.harness->published.back().rovoriOwner, Owner::host);
    EXPECT_EQ(rig.harness->published.back().lifecycle, RuntimeLifecycle::measuring);

    // A remote run reported afterwards but begun before the resume does not count; one begun
    // after it does.
    Access::evidenceClock(runtime).observeRemote("remote", 2, 5000, resumedAt + 10, 5);
    EXPECT_FALSE(Access::evidenceClock(runtime).startLowerBound("remote").has_value());
    Access::evidenceClock(runtime).observeRemote("remote", 3, 100, resumedAt + 500, 5);
    EXPECT_EQ(Access::evidenceClock(runtime).startLowerBound("remote"), resumedAt + 395);
}

TEST(RovoriRuntimeResume, ADisplayChangeLeavesClassificationOffWithItsNotice) {
    const ActiveConfig config = measuringConfig();
    LifecycleRig rig(RuntimeMode::paused(PauseContext::user), config);
    Access::activeConfig(rig.runtime()) = config;
    Access::activeTopologyInvalidated(rig.runtime()) = true;
    ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().resume())).has_value());
    EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::measuring(config));
    EXPECT_FALSE(Access::hasClassifier(rig.runtime()));
    EXPECT_EQ(Access::lastError(rig.runtime()), RuntimeError::calibrationFailed(displayChangeNotice));
    EXPECT_FALSE(rig.harness->published.back().ready);
}

TEST(RovoriRuntimeResume, ASatelliteWithoutAFreshSelfTestStaysMeasuringWithTheCameraStopped) {
    ActiveConfig config = measuringConfig(RuntimeRole::satellite);
    config.inputMode = InputMode::control;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> selfTestAge;
        bool resumes;
    };
    for (const Case& c : {Case{"five minutes old", 300000, false}, Case{"age unknown", std::nullopt, false},
                          Case{"fresh", 299999, true}}) {
        SCOPED_TRACE(c.name);
        LifecycleRig rig(RuntimeMode::measuring(config), config, nullptr, true);
        ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().pause())).has_value());
        const RoleInputPermissionState result =
            RoleInputPermissionState::satellite(test_support::satellitePermissions(c.selfTestAge));
        rig.permissions->checkResults.push_back(result);
        ASSERT_TRUE(rig.harness->run(test_support::completing(rig.runtime().resume())).has_value());
        EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::measuring(config));
        ASSERT_EQ(rig.permissions->checks.size(), 1u);
        EXPECT_EQ(rig.permissions->checks[0].role, RuntimeRole::satellite);
        EXPECT_EQ(Access::permissionState(rig.runtime()), result);
        EXPECT_EQ(rig.harness->published.back().inputPermissions, result);
        EXPECT_EQ(rig.cameras->size(), c.resumes ? 1u : 0u);
        EXPECT_EQ(Access::camera(rig.runtime()) != nullptr, c.resumes);
    }
}

TEST(RovoriRuntimeResume, WaitsForTheCameraStopOfAJournalFailureBeforeReloading) {
    auto camera = std::make_shared<test_support::StopGatedCamera>();
    auto journal = std::make_shared<InMemoryJournal>(twoEntries());
    const ActiveConfig config = measuringConfig();
    LifecycleRig rig(RuntimeMode::measuring(config), config, [journal] { return journal; }, false,
                     [camera] { return camera; });
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.start())).has_value());
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return camera->isRunning(); }));
    ASSERT_EQ(journal->readsStarted(), 1);

    Access::handleJournalFailure(runtime, "no se pudo escribir el journal: x");
    ASSERT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::journalFailure));
    auto resumed = std::make_shared<bool>(false);
    auto resume = [](RovoriRuntimeCore& r, std::shared_ptr<bool> done) -> asio::awaitable<void> {
        co_await r.resume();
        *done = true;
    };
    asio::co_spawn(MainExecutorAsioAdapter(*rig.harness->scheduler), resume(runtime, resumed), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return camera->stopEntered(); }));
    for (int i = 0; i < 20; ++i) {
        rig.harness->scheduler->runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(journal->readsStarted(), 1) << "no reload while the camera is still stopping";
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::journalFailure));

    camera->open();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return *resumed; }));
    EXPECT_EQ(journal->readsStarted(), 2);
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::measuring(config));
    EXPECT_FALSE(Access::lastError(runtime).has_value()) << "a successful reload clears the journal failure";
}

TEST(RovoriRuntimeResume, AConfigurationStoredWhileWaitingForTheCameraStopIsTheOneMeasured) {
    auto camera = std::make_shared<test_support::StopGatedCamera>();
    const ActiveConfig control = inControl(measuringConfig());
    LifecycleRig rig(RuntimeMode::measuring(control), control, nullptr, false, [camera] { return camera; });
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.harness->run(test_support::completing(runtime.start())).has_value());
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return camera->isRunning(); }));

    Access::handleJournalFailure(runtime, "no se pudo escribir el journal: x");
    auto resumed = std::make_shared<bool>(false);
    auto resume = [](RovoriRuntimeCore& r, std::shared_ptr<bool> done) -> asio::awaitable<void> {
        co_await r.resume();
        *done = true;
    };
    asio::co_spawn(MainExecutorAsioAdapter(*rig.harness->scheduler), resume(runtime, resumed), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return camera->stopEntered(); }));
    const auto returned = rig.harness->run(runtime.returnToSimulation(1000));
    ASSERT_TRUE(returned.has_value());
    ASSERT_TRUE(returned->has_value());
    ASSERT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::journalFailure));

    camera->open();
    ASSERT_TRUE(test_support::runDueUntil(*rig.harness->scheduler, [&] { return *resumed; }));
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::measuring(measuringConfig()));
    EXPECT_EQ(Access::activeConfig(runtime), measuringConfig());
}

TEST(RovoriRuntimeResumeBoundary, TheSatelliteKeepsItsRemoteState) {
    LifecycleRig rig(RuntimeMode::measuring(measuringConfig(RuntimeRole::satellite)),
                     measuringConfig(RuntimeRole::satellite));
    RovoriRuntimeCore& runtime = rig.runtime();
    Access::evidenceClock(runtime).observeRemote("remote", 1, 200, 900, 5);
    Access::rovoriOwner(runtime) = Owner::satellite;
    Access::establishFreshResumeBoundary(runtime, 1000);
    EXPECT_TRUE(Access::evidenceClock(runtime).startLowerBound("remote").has_value());
    EXPECT_EQ(Access::rovoriOwner(runtime), Owner::satellite);
}

TEST(RovoriRuntimeResume, FullGrantNeedsEveryCapabilityAndAFreshSelfTest) {
    using test_support::satellitePermissions;
    HostInputPermissionState hostOneMissing = test_support::grantedHostPermissions();
    hostOneMissing.captureSuppression = InputCapabilityStatus::error(InputPermissionIssue::captureProbeNotObserved);
    HostInputPermissionState hostWithIssue = test_support::grantedHostPermissions();
    hostWithIssue.postEvent.issue = InputPermissionIssue::ambiguousDenial;
    SatelliteInputPermissionState helperMissing = satellitePermissions(10);
    helperMissing.helperRegistration = InputCapabilityStatus::pending(InputPermissionIssue::requiresLoginItemApproval);
    struct Case {
        const char* name;
        RoleInputPermissionState state;
        RuntimeRole role;
        bool granted;
    };
    const std::vector<Case> cases{
        {"host granted", RoleInputPermissionState::host(test_support::grantedHostPermissions()), RuntimeRole::host,
         true},
        {"host granted with an issue", RoleInputPermissionState::host(hostWithIssue), RuntimeRole::host, true},
        {"host capture missing", RoleInputPermissionState::host(hostOneMissing), RuntimeRole::host, false},
        {"satellite fresh", RoleInputPermissionState::satellite(satellitePermissions(299999)), RuntimeRole::satellite,
         true},
        {"satellite self-test 300000 ms old", RoleInputPermissionState::satellite(satellitePermissions(300000)),
         RuntimeRole::satellite, false},
        {"satellite self-test age unknown", RoleInputPermissionState::satellite(satellitePermissions(std::nullopt)),
         RuntimeRole::satellite, false},
        {"satellite helper missing", RoleInputPermissionState::satellite(helperMissing), RuntimeRole::satellite,
         false},
        {"host result for a satellite", RoleInputPermissionState::host(test_support::grantedHostPermissions()),
         RuntimeRole::satellite, false},
        {"satellite result for a host", RoleInputPermissionState::satellite(satellitePermissions(10)),
         RuntimeRole::host, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::fullyGranted(c.state, c.role), c.granted);
    }
}

TEST(RovoriRuntimeInputSettlementConcurrency, CompletesAtOnceWhenNothingCloses) {
    LifecycleRig rig(RuntimeMode::paused(PauseContext::user));
    EXPECT_EQ(rig.harness->run(Access::waitForInputSettlement(rig.runtime(), 1000)), DeadlineOutcome::completed);
    EXPECT_EQ(Access::settlementWaiterCount(rig.runtime()), 0u);
}

TEST(RovoriRuntimeInputSettlementConcurrency, ATimedOutWaiterIsResumedByTheNextSettlement) {
    LifecycleRig rig(RuntimeMode::paused(PauseContext::user));
    RovoriRuntimeCore& runtime = rig.runtime();
    ManualRuntimeScheduler& scheduler = *rig.harness->scheduler;
    Access::inputClosing(runtime) = true;

    auto first = std::make_shared<std::optional<DeadlineOutcome>>();
    auto wait = [](RovoriRuntimeCore& r, double timeoutMs,
                   std::shared_ptr<std::optional<DeadlineOutcome>> out) -> asio::awaitable<void> {
        out->emplace(co_await Access::waitForInputSettlement(r, timeoutMs));
    };
    asio::co_spawn(MainExecutorAsioAdapter(scheduler), wait(runtime, 500, first), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return Access::settlementWaiterCount(runtime) == 1; }));
    EXPECT_FALSE(first->has_value());
    scheduler.advance(499);
    EXPECT_FALSE(first->has_value());
    scheduler.advance(1);
    ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return first->has_value(); }));
    EXPECT_EQ(**first, DeadlineOutcome::timedOut);
    EXPECT_EQ(Access::settlementWaiterCount(runtime), 1u) << "the timed-out waiter stays for the next settlement";

    // A direct waiter and a second bounded one join it; one settlement resumes all three.
    auto second = std::make_shared<std::optional<DeadlineOutcome>>();
    asio::co_spawn(MainExecutorAsioAdapter(scheduler), wait(runtime, 60000, second), asio::detached);
    auto direct = std::make_shared<bool>(false);
    auto waitDirect = [](RovoriRuntimeCore& r, std::shared_ptr<bool> done) -> asio::awaitable<void> {
        co_await Access::waitUntilInputSettled(r);
        *done = true;
    };
    asio::co_spawn(MainExecutorAsioAdapter(scheduler), waitDirect(runtime, direct), asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return Access::settlementWaiterCount(runtime) == 3; }));

    Access::settleInput(runtime);
    ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return second->has_value() && *direct; }));
    EXPECT_EQ(**second, DeadlineOutcome::completed);
    EXPECT_EQ(Access::settlementWaiterCount(runtime), 0u);
}

}  // namespace
}  // namespace veltrin
