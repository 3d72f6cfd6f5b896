// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeGazeSupport.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/ScriptedCalibrationSession.hpp"

namespace veltrin {

struct RovoriRuntimeCalibrationTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeCalibrationTag> {
    using R = RovoriRuntimeCore;
    static RuntimeMode& mode(R& r) { return r.mode_; }
    static bool& forgetting(R& r) { return r.forgetting; }
    static bool& mutationInFlight(R& r) { return r.configurationMutationInFlight; }
    static bool& journalClosureTimedOut(R& r) { return r.journalClosureTimedOut; }
    static std::shared_ptr<CalibrationSessionRunning>& session(R& r) { return r.calibrationSession; }
    static std::optional<CalibrationSession::Progress>& progress(R& r) { return r.calibrationProgress; }
    static std::uint64_t& generation(R& r) { return r.calibrationGeneration; }
    static std::shared_ptr<PoseCameraSource>& camera(R& r) { return r.camera; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static std::uint64_t& journalLoadGeneration(R& r) { return r.journalLoadGeneration; }
    static bool& measurementActivationPending(R& r) { return r.measurementActivationPending; }
    static bool& measurementSessionOpen(R& r) { return r.measurementSessionOpen; }
    static std::shared_ptr<JournalWriting>& journal(R& r) { return r.journal; }
    static std::shared_ptr<ReportDialing>& dialer(R& r) { return r.dialer; }
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static bool& activeTopologyInvalidated(R& r) { return r.activeCalibrationDisplayTopologyInvalidated; }
    static bool& draftTopologyInvalidated(R& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static void fence(R& r) { r.fenceCalibrationSession(); }
    static std::optional<CalibrationContext> current(const R& r, const CalibrationContext& context,
                                                     std::uint64_t generation) {
        return r.currentCalibrationContext(context, generation);
    }
    static asio::awaitable<void> handle(R& r, CalibrationSession::Outcome outcome, CalibrationContext context,
                                        std::uint64_t generation) {
        return r.handleCalibrationOutcome(std::move(outcome), std::move(context), generation);
    }
};

namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeCalibrationTag>;
using Outcome = CalibrationSession::Outcome;
using test_support::completing;
using test_support::RecordingJournalWriter;
using test_support::RecordingReportDialer;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::ScriptedCalibrationSession;
using test_support::ScriptedCalibrationSessions;

const std::string failedText = "No se pudo ajustar la calibración con esas muestras. Inténtalo de nuevo.";
const std::vector<std::string> detachedThenCancelled{"clearOnFinished", "clearOnProgress", "cancel"};

ActiveConfig activeConfig(RuntimeRole role = RuntimeRole::host) {
    ActiveConfig config = test_support::gazeTestConfig(role);
    config.committedDraftID = configuration_test::draftA();
    return config;
}

OnboardingDraft draft(RuntimeRole role = RuntimeRole::host) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.draftID = configuration_test::draftA();
    draft.role = role;
    draft.cameraID = "camera-1";
    draft.manualHost = "host-b.local";
    return draft;
}

CalibrationPlan plan() {
    CalibrationLayout layout =
        *CalibrationLayout::make({CalibrationDisplay{"1", "Pantalla", CalibrationRect{0, 0, 1920, 1080}, true}},
                                 CalibrationPoint{960, 1090}, std::nullopt);
    return CalibrationPlan(std::move(layout), true);
}

// A runtime on the harness whose calibration runs are scripted; it has a running camera
// unless told otherwise (and then none can start: the dependencies make no camera).
class CalibrationRig {
public:
    explicit CalibrationRig(RuntimeMode mode, std::optional<ActiveConfig> active = std::nullopt,
                            bool cameraRunning = true) {
        RovoriRuntimeHarnessOptions options;
        options.mode = std::move(mode);
        options.activeConfig = std::move(active);
        options.adjust = [this](RuntimeDependencies& deps) { deps.makeCalibrationSession = sessions.factory(); };
        harness = std::make_unique<RovoriRuntimeHarness>(std::move(options));
        if (cameraRunning) Access::camera(runtime()) = camera;
    }

    RovoriRuntimeCore& runtime() { return harness->state(); }
    bool begin(const CalibrationContext& context, std::optional<CalibrationPlan> runPlan = std::nullopt) {
        return harness->run(completing(runtime().beginCalibration(context, std::move(runPlan)))).has_value();
    }
    bool cancel() { return harness->run(completing(runtime().cancelCalibration())).has_value(); }
    std::size_t published() const { return harness->published.size(); }
    const RuntimeSnapshot& lastSnapshot() const { return harness->published.back(); }

    ScriptedCalibrationSessions sessions;
    std::shared_ptr<ManualPoseCameraSource> camera = std::make_shared<ManualPoseCameraSource>();
    std::unique_ptr<RovoriRuntimeHarness> harness;
};

TEST(RovoriRuntimeCalibrationRuns, BeginEntersCalibrationAndStartsOneSessionOnTheRuntimesScheduler) {
    for (const RuntimeRole role : {RuntimeRole::host, RuntimeRole::satellite}) {
        SCOPED_TRACE(role == RuntimeRole::host ? "host" : "satellite");
        const OnboardingDraft d = draft(role);
        CalibrationRig rig(RuntimeMode::onboarding(d));
        RovoriRuntimeCore& runtime = rig.runtime();
        auto journal = std::make_shared<RecordingJournalWriter>();
        auto dialer = std::make_shared<RecordingReportDialer>();
        Access::journal(runtime) = journal;
        Access::dialer(runtime) = dialer;
        Access::measurementSessionOpen(runtime) = true;
        Access::measurementActivationPending(runtime) = true;
        Access::lastError(runtime) = RuntimeError::calibrationFailed(failedText);
        Access::generation(runtime) = 41;
        const std::uint64_t loads = Access::journalLoadGeneration(runtime);

        ASSERT_TRUE(rig.begin(CalibrationContext::draft(d), plan()));

        EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::draft(d)));
        EXPECT_EQ(Access::generation(runtime), 42u);
        EXPECT_EQ(Access::journalLoadGeneration(runtime), loads + 1);
        EXPECT_FALSE(Access::measurementActivationPending(runtime));
        EXPECT_FALSE(Access::lastError(runtime).has_value());
        ASSERT_EQ(rig.sessions.made.size(), 1u);
        const auto session = rig.sessions.last();
        EXPECT_EQ(Access::session(runtime), session);
        EXPECT_EQ(session->calls, (std::vector<std::string>{"setOnProgress", "setOnFinished", "start"}));
        EXPECT_EQ(session->plan, std::optional<CalibrationPlan>(plan())) << "the plan is passed on unchanged";
        EXPECT_EQ(rig.sessions.cameras[0], rig.camera);
        EXPECT_EQ(rig.sessions.schedulers[0], rig.harness->scheduler) << "the run's timer is the runtime's";
        EXPECT_EQ(rig.sessions.clocks[0](), rig.harness->scheduler->now());
        EXPECT_EQ(rig.lastSnapshot().lifecycle, RuntimeLifecycle::calibrating);
        EXPECT_FALSE(rig.lastSnapshot().lastError.has_value());
        if (role == RuntimeRole::host) {
            EXPECT_FALSE(Access::measurementSessionOpen(runtime)) << "the open measurement session is closed";
            EXPECT_TRUE(dialer->sent().empty());
        } else {
            EXPECT_EQ(dialer->sent().size(), 1u) << "one report goes out at once";
        }
    }
}

TEST(RovoriRuntimeCalibrationRuns, RefusedStartsChangeNothingAndPublishNothing) {
    const OnboardingDraft d = draft();
    OnboardingDraft otherCamera = d;
    otherCamera.cameraID = "camera-2";
    OnboardingDraft otherID = d;
    otherID.draftID = *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000b");
    OnboardingDraft otherPairing = d;
    otherPairing.selectedPeerID = configuration_test::peerB();
    ActiveConfig otherShortcut = activeConfig();
    otherShortcut.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    struct Case {
        const char* name;
        RuntimeMode mode;
        CalibrationContext context;
        std::function<void(RovoriRuntimeCore&)> setUp;
    };
    const auto nothing = [](RovoriRuntimeCore&) {};
    const Case cases[] = {
        {"draft differs in the camera", RuntimeMode::onboarding(d), CalibrationContext::draft(otherCamera), nothing},
        {"draft differs in its identifier", RuntimeMode::onboarding(d), CalibrationContext::draft(otherID), nothing},
        {"draft differs in the selected peer", RuntimeMode::onboarding(d), CalibrationContext::draft(otherPairing),
         nothing},
        {"configuration differs", RuntimeMode::measuring(activeConfig()), CalibrationContext::active(otherShortcut),
         nothing},
        {"active context while onboarding", RuntimeMode::onboarding(d), CalibrationContext::active(activeConfig()),
         nothing},
        {"draft context while measuring", RuntimeMode::measuring(activeConfig()), CalibrationContext::draft(d),
         nothing},
        {"paused", RuntimeMode::paused(PauseContext::user), CalibrationContext::active(activeConfig()), nothing},
        {"stopping", RuntimeMode::stopping(), CalibrationContext::draft(d), nothing},
        {"a session present", RuntimeMode::onboarding(d), CalibrationContext::draft(d),
         [](RovoriRuntimeCore& r) { Access::session(r) = std::make_shared<ScriptedCalibrationSession>(); }},
        {"a mutation in flight", RuntimeMode::onboarding(d), CalibrationContext::draft(d),
         [](RovoriRuntimeCore& r) { Access::mutationInFlight(r) = true; }},
        {"forgetting", RuntimeMode::onboarding(d), CalibrationContext::draft(d),
         [](RovoriRuntimeCore& r) { Access::forgetting(r) = true; }},
        {"journal closure timed out", RuntimeMode::measuring(activeConfig()),
         CalibrationContext::active(activeConfig()), [](RovoriRuntimeCore& r) { Access::journalClosureTimedOut(r) = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig(c.mode, activeConfig());
        RovoriRuntimeCore& runtime = rig.runtime();
        c.setUp(runtime);
        Access::lastError(runtime) = RuntimeError::calibrationFailed(failedText);
        Access::measurementActivationPending(runtime) = true;
        const auto sessionBefore = Access::session(runtime);
        const std::uint64_t loads = Access::journalLoadGeneration(runtime);
        const std::size_t published = rig.published();

        ASSERT_TRUE(rig.begin(c.context));

        EXPECT_EQ(Access::mode(runtime), c.mode);
        EXPECT_EQ(Access::generation(runtime), 0u);
        EXPECT_EQ(Access::journalLoadGeneration(runtime), loads);
        EXPECT_TRUE(Access::measurementActivationPending(runtime));
        EXPECT_EQ(Access::lastError(runtime), RuntimeError::calibrationFailed(failedText));
        EXPECT_EQ(Access::session(runtime), sessionBefore);
        EXPECT_TRUE(rig.sessions.made.empty());
        EXPECT_EQ(rig.published(), published);
    }
}

TEST(RovoriRuntimeCalibrationRuns, TheSessionsOwnOutcomeIsHandledOnceOnANewTask) {
    const OnboardingDraft d = draft();
    CalibrationRig rig(RuntimeMode::onboarding(d));
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    const auto session = rig.sessions.last();
    session->emitProgress(CalibrationSession::Progress{});
    ASSERT_TRUE(Access::progress(runtime).has_value());

    session->finish(Outcome::failed());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::draft(d)))
        << "the handler never runs inside the session's own call";
    rig.harness->scheduler->runDue();

    EXPECT_EQ(Access::mode(runtime), RuntimeMode::onboarding(d));
    EXPECT_EQ(Access::lastError(runtime), RuntimeError::calibrationFailed(failedText));
    EXPECT_EQ(Access::session(runtime), nullptr);
    EXPECT_FALSE(Access::progress(runtime).has_value());
    EXPECT_EQ(rig.lastSnapshot().lifecycle, RuntimeLifecycle::onboarding);
    EXPECT_EQ(rig.lastSnapshot().lastError, RuntimeError::calibrationFailed(failedText));
    EXPECT_FALSE(rig.lastSnapshot().calibrationProgress.has_value());

    // A second report of the same run finds it ended.
    const std::size_t published = rig.published();
    session->finish(Outcome::timedOut(CalibrationSession::Phase::keyboard));
    rig.harness->scheduler->runDue();
    EXPECT_EQ(Access::lastError(runtime), RuntimeError::calibrationFailed(failedText));
    EXPECT_EQ(rig.published(), published);
}

TEST(RovoriRuntimeCalibrationRuns, CancelHandsOneCancelledOutcomeWithTheCurrentGeneration) {
    const OnboardingDraft d = draft();
    CalibrationRig rig(RuntimeMode::onboarding(d));
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    const auto session = rig.sessions.last();
    const std::uint64_t generation = Access::generation(runtime);
    Access::lastError(runtime) = RuntimeError::calibrationFailed(failedText);  // an earlier report
    const std::size_t published = rig.published();

    ASSERT_TRUE(rig.cancel());
    rig.harness->scheduler->runDue();  // the session's own `cancelled` would be handled here

    EXPECT_EQ(std::vector<std::string>(session->calls.end() - 3, session->calls.end()), detachedThenCancelled);
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::onboarding(d));
    EXPECT_FALSE(Access::lastError(runtime).has_value()) << "a cancellation clears an earlier report";
    EXPECT_EQ(Access::generation(runtime), generation);
    EXPECT_EQ(Access::session(runtime), nullptr);
    EXPECT_EQ(rig.published(), published + 1) << "exactly one outcome was handled";

    // Outside calibration a cancel does nothing; so does a confirmation.
    ASSERT_TRUE(rig.cancel());
    EXPECT_EQ(rig.published(), published + 1);
    EXPECT_FALSE(runtime.confirmCalibrationTarget("s:1"));
}

TEST(RovoriRuntimeCalibrationRuns, AFencedRunEndsSilentlyAndItsLateReportsChangeNothing) {
    const ActiveConfig config = activeConfig();
    CalibrationRig rig(RuntimeMode::measuring(config), config);
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.harness->run(runtime.beginActiveCalibration(std::nullopt)).value().has_value());
    const auto session = rig.sessions.last();
    const auto lateProgress = session->progressHandler();
    const auto lateOutcome = session->finishedHandler();
    session->emitProgress(CalibrationSession::Progress{});
    const std::uint64_t generation = Access::generation(runtime);
    const std::size_t published = rig.published();

    Access::fence(runtime);
    rig.harness->scheduler->runDue();

    EXPECT_EQ(std::vector<std::string>(session->calls.end() - 3, session->calls.end()), detachedThenCancelled);
    EXPECT_EQ(Access::generation(runtime), generation + 1);
    EXPECT_EQ(Access::session(runtime), nullptr);
    EXPECT_FALSE(Access::progress(runtime).has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::active(config)))
        << "a fence alone does not change the mode";
    EXPECT_EQ(rig.published(), published);

    // Reports already on their way when the run was fenced.
    lateProgress(CalibrationSession::Progress{});
    lateOutcome(Outcome::success(*config.calibration));
    rig.harness->scheduler->runDue();
    EXPECT_FALSE(Access::progress(runtime).has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::active(config)));
    EXPECT_EQ(rig.published(), published);
}

TEST(RovoriRuntimeCalibrationRuns, ProgressIsPublishedWhileTheRunIsCurrentThroughPairingRefreshes) {
    const OnboardingDraft d = draft();
    CalibrationRig rig(RuntimeMode::onboarding(d));
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    const auto first = rig.sessions.last();
    CalibrationSession::Progress progress;
    progress.validSamples = 3;
    progress.confirmationID = "s:1";

    first->emitProgress(progress);
    EXPECT_EQ(Access::progress(runtime), progress);
    EXPECT_EQ(rig.lastSnapshot().calibrationProgress, progress);

    // The draft in force gains a pairing and a selected peer (a link refresh): still the run's.
    OnboardingDraft refreshed = d;
    refreshed.selectedPeerID = configuration_test::peerB();
    refreshed.pairing = DraftPairing::reuseActive(configuration_test::peerB(), configuration_test::credentialA());
    Access::mode(runtime) = RuntimeMode::calibrating(CalibrationContext::draft(refreshed));
    progress.validSamples = 4;
    first->emitProgress(progress);
    EXPECT_EQ(rig.lastSnapshot().calibrationProgress, progress);

    // Any other field makes it stale.
    OnboardingDraft otherCamera = refreshed;
    otherCamera.cameraID = "camera-2";
    Access::mode(runtime) = RuntimeMode::calibrating(CalibrationContext::draft(otherCamera));
    const std::size_t published = rig.published();
    progress.validSamples = 5;
    first->emitProgress(progress);
    EXPECT_EQ(rig.published(), published);
    EXPECT_EQ(Access::progress(runtime)->validSamples, 4);

    // A run that ended and was followed by another: the first run's reports are stale.
    Access::mode(runtime) = RuntimeMode::calibrating(CalibrationContext::draft(d));
    const auto lateProgress = first->progressHandler();
    ASSERT_TRUE(rig.cancel());
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    ASSERT_EQ(rig.sessions.made.size(), 2u);
    lateProgress(progress);
    EXPECT_FALSE(Access::progress(runtime).has_value());
}

TEST(RovoriRuntimeCalibrationRuns, DraftCurrencyIgnoresOnlyThePairingAndTheSelectedPeer) {
    const OnboardingDraft d = draft();
    struct Change {
        const char* name;
        std::function<void(OnboardingDraft&)> apply;
        bool current;
    };
    const Change changes[] = {
        {"none", [](OnboardingDraft&) {}, true},
        {"pairing",
         [](OnboardingDraft& e) { e.pairing = DraftPairing::reuseActive(configuration_test::peerB(), configuration_test::credentialA()); },
         true},
        {"selected peer", [](OnboardingDraft& e) { e.selectedPeerID = configuration_test::peerB(); }, true},
        {"draft identifier",
         [](OnboardingDraft& e) { e.draftID = *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000b"); },
         false},
        {"role", [](OnboardingDraft& e) { e.role = RuntimeRole::satellite; }, false},
        {"camera", [](OnboardingDraft& e) { e.cameraID = "camera-2"; }, false},
        {"manual host", [](OnboardingDraft& e) { e.manualHost.reset(); }, false},
        {"port", [](OnboardingDraft& e) { e.port = 50200; }, false},
        {"calibration", [](OnboardingDraft& e) { e.calibration = configuration_test::calibrationA(); }, false},
        {"calibration needs restart", [](OnboardingDraft& e) { e.calibrationNeedsRestart = true; }, false},
        {"permission onboarding version", [](OnboardingDraft& e) { e.inputPermissionOnboardingVersion = 1; }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        OnboardingDraft inForce = d;
        change.apply(inForce);
        CalibrationRig rig(RuntimeMode::calibrating(CalibrationContext::draft(inForce)));
        RovoriRuntimeCore& runtime = rig.runtime();
        Access::generation(runtime) = 7;
        const std::optional<CalibrationContext> found = Access::current(runtime, CalibrationContext::draft(d), 7);
        if (change.current) {
            EXPECT_EQ(found, CalibrationContext::draft(inForce)) << "with the values in force";
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
        EXPECT_EQ(Access::current(runtime, CalibrationContext::draft(d), 6), std::nullopt);
        EXPECT_EQ(Access::current(runtime, CalibrationContext::active(activeConfig()), 7), std::nullopt);
    }

    // An active run is current only with its configuration equal in every field.
    ActiveConfig otherShortcut = activeConfig();
    otherShortcut.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    CalibrationRig rig(RuntimeMode::calibrating(CalibrationContext::active(activeConfig())), activeConfig());
    EXPECT_EQ(Access::current(rig.runtime(), CalibrationContext::active(activeConfig()), 0),
              CalibrationContext::active(activeConfig()));
    EXPECT_EQ(Access::current(rig.runtime(), CalibrationContext::active(otherShortcut), 0), std::nullopt);
    EXPECT_EQ(Access::current(rig.runtime(), CalibrationContext::draft(d), 0), std::nullopt);
}

TEST(RovoriRuntimeCalibrationRuns, TheRunCounterWrapsAndStillTellsRunsApart) {
    const OnboardingDraft d = draft();
    CalibrationRig rig(RuntimeMode::onboarding(d));
    RovoriRuntimeCore& runtime = rig.runtime();
    Access::generation(runtime) = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    EXPECT_EQ(Access::generation(runtime), 0u);
    const CalibrationContext context = CalibrationContext::draft(d);

    // An outcome of the run before the wrap is stale; the run after it is found.
    ASSERT_TRUE(rig.harness
                    ->run(completing(Access::handle(runtime, Outcome::failed(), context,
                                                    std::numeric_limits<std::uint64_t>::max())))
                    .has_value());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(context));
    rig.sessions.last()->finish(Outcome::failed());
    rig.harness->scheduler->runDue();
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::onboarding(d));
}

TEST(RovoriRuntimeCalibrationRuns, ACameraThatCannotStartLeavesTheRunCalibratingWithoutASession) {
    const OnboardingDraft d = draft();
    CalibrationRig rig(RuntimeMode::onboarding(d), std::nullopt, false);
    RovoriRuntimeCore& runtime = rig.runtime();
    const std::size_t published = rig.published();

    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));

    EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::draft(d)));
    EXPECT_EQ(Access::session(runtime), nullptr);
    EXPECT_TRUE(rig.sessions.made.empty());
    EXPECT_GT(rig.published(), published);
    EXPECT_EQ(rig.lastSnapshot().lifecycle, RuntimeLifecycle::calibrating);
    EXPECT_FALSE(runtime.confirmCalibrationTarget("s:1"));

    // A fence alone leaves it there; a second start is refused; a cancel ends it.
    Access::fence(runtime);
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::draft(d)));
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    EXPECT_TRUE(rig.sessions.made.empty());
    ASSERT_TRUE(rig.cancel());
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::onboarding(d));
    EXPECT_EQ(rig.lastSnapshot().lifecycle, RuntimeLifecycle::onboarding);
}

TEST(RovoriRuntimeCalibrationRuns, BeginActiveCalibrationReportsItsRefusalsToTheCallerOnly) {
    const ActiveConfig config = activeConfig();
    const std::string notMeasuring = "la recalibración solo puede comenzar mientras Veltrin está midiendo";
    const std::string notStarted = "no se pudo iniciar la recalibración";
    ActiveConfig otherShortcut = config;
    otherShortcut.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
    struct Case {
        const char* name;
        RuntimeMode mode;
        std::function<void(RovoriRuntimeCore&)> setUp;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"onboarding", RuntimeMode::onboarding(draft()), [](RovoriRuntimeCore&) {}, notMeasuring},
        {"configuration in force differs", RuntimeMode::measuring(config),
         [&](RovoriRuntimeCore& r) { Access::activeConfig(r) = otherShortcut; }, notMeasuring},
        {"no configuration in force", RuntimeMode::measuring(config),
         [](RovoriRuntimeCore& r) { Access::activeConfig(r).reset(); }, notMeasuring},
        {"journal closure timed out", RuntimeMode::measuring(config),
         [](RovoriRuntimeCore& r) { Access::journalClosureTimedOut(r) = true; }, notStarted},
        {"measuring", RuntimeMode::measuring(config), [](RovoriRuntimeCore&) {}, std::nullopt},
        {"measuring without a camera", RuntimeMode::measuring(config),
         [](RovoriRuntimeCore& r) { Access::camera(r).reset(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig(c.mode, config);
        RovoriRuntimeCore& runtime = rig.runtime();
        c.setUp(runtime);
        const std::size_t published = rig.published();
        const auto result = rig.harness->run(runtime.beginActiveCalibration(std::nullopt));
        ASSERT_TRUE(result.has_value());
        if (c.error) {
            EXPECT_EQ(*result, std::unexpected(RuntimeError::configurationFailed(*c.error)));
            EXPECT_EQ(Access::mode(runtime), c.mode);
            EXPECT_FALSE(Access::lastError(runtime).has_value()) << "the caller's only";
            EXPECT_EQ(rig.published(), published);
        } else {
            EXPECT_TRUE(result->has_value());
            EXPECT_EQ(Access::mode(runtime), RuntimeMode::calibrating(CalibrationContext::active(config)));
        }
    }
}

TEST(RovoriRuntimeCalibrationRuns, ConfirmationsReachTheRunningSessionOnly) {
    const OnboardingDraft d = draft();
    CalibrationRig rig(RuntimeMode::onboarding(d));
    RovoriRuntimeCore& runtime = rig.runtime();
    EXPECT_FALSE(runtime.confirmCalibrationTarget("s:1")) << "outside calibration";
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d), plan()));
    const auto session = rig.sessions.last();
    session->awaitedConfirmation = "s:1";
    const std::size_t published = rig.published();

    EXPECT_FALSE(runtime.confirmCalibrationTarget("s:2"));
    EXPECT_EQ(rig.published(), published);
    EXPECT_TRUE(runtime.confirmCalibrationTarget("s:1"));
    EXPECT_EQ(rig.published(), published + 1) << "the session's progress, not the runtime, publishes";
    EXPECT_EQ((std::vector<std::string>(session->calls.end() - 2, session->calls.end())),
              (std::vector<std::string>{"confirm s:2", "confirm s:1"}));
}

TEST(RovoriRuntimeCalibrationRuns, DisplayChangeOutcomeOfADraftRunMarksTheCalibrationsItTouches) {
    OnboardingDraft d = draft();
    d.calibration = configuration_test::calibrationA();
    CalibrationRig rig(RuntimeMode::onboarding(d), activeConfig());
    RovoriRuntimeCore& runtime = rig.runtime();
    ASSERT_TRUE(rig.begin(CalibrationContext::draft(d)));
    rig.sessions.last()->finish(Outcome::displayTopologyChanged());
    rig.harness->scheduler->runDue();
    EXPECT_TRUE(Access::draftTopologyInvalidated(runtime));
    EXPECT_TRUE(Access::activeTopologyInvalidated(runtime)) << "the configuration kept for rollback";
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::onboarding(d));
    EXPECT_EQ(Access::lastError(runtime),
              RuntimeError::calibrationFailed("Cambió la disposición de pantallas durante la calibración. Confirma el "
                                              "mapa y vuelve a intentarlo."));
}

// The production session behind the seam, fenced: its own cancellation reaches nobody and
// it lets the camera go.
TEST(RovoriRuntimeCalibrationFence, EndsTheRunningSessionSilentlyAndRetiresItsGeneration) {
    RovoriRuntimeHarness harness;
    RovoriRuntimeCore& runtime = harness.state();
    auto camera = std::make_shared<ManualPoseCameraSource>();
    auto session = makeLiveCalibrationSession(camera, [s = harness.scheduler.get()] { return s->now(); },
                                              harness.scheduler, std::nullopt);
    int reports = 0;
    session->setOnProgress([&](const CalibrationSession::Progress&) { ++reports; });
    session->setOnFinished([&](const CalibrationSession::Outcome&) { ++reports; });
    session->start();
    reports = 0;
    ASSERT_TRUE(camera->activeOverride());
    Access::session(runtime) = session;
    Access::progress(runtime) = CalibrationSession::Progress{};
    Access::generation(runtime) = 7;
    const std::size_t published = harness.published.size();

    Access::fence(runtime);
    harness.scheduler->advance(20000);

    EXPECT_EQ(Access::generation(runtime), 8u);
    EXPECT_EQ(Access::session(runtime), nullptr);
    EXPECT_FALSE(Access::progress(runtime).has_value());
    EXPECT_EQ(reports, 0) << "the fenced run's cancellation and progress reach nobody";
    EXPECT_FALSE(camera->activeOverride()) << "the session was cancelled and released the camera";
    EXPECT_EQ(camera->observerCount(), 0u);
    EXPECT_EQ(harness.published.size(), published) << "the caller publishes";
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::paused(PauseContext::user)) << "the caller changes the mode";

    // Without a session only the generation moves; at the largest value it wraps.
    Access::generation(runtime) = std::numeric_limits<std::uint64_t>::max();
    Access::fence(runtime);
    EXPECT_EQ(Access::generation(runtime), 0u);
}

}  // namespace
}  // namespace veltrin
