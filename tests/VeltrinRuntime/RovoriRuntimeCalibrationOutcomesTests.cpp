// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeltrinRuntime/Support/RovoriRuntimeGazeSupport.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeShutdownRig.hpp"

namespace veltrin {

struct RovoriRuntimeCalibrationOutcomesTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeCalibrationOutcomesTag> {
    using R = RovoriRuntimeCore;
    static std::uint64_t& generation(R& r) { return r.calibrationGeneration; }
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static bool& activeFlag(R& r) { return r.activeCalibrationDisplayTopologyInvalidated; }
    static bool& draftFlag(R& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static std::optional<GazeClassifier>& classifier(R& r) { return r.classifier; }
    static void setCameraID(R& r, std::optional<std::string> id) { r.cameraIDBox->set(std::move(id)); }
    static std::string failureText(std::string_view prefix, const ConfigurationError& error) {
        return R::configurationFailureText(prefix, error);
    }
    static asio::awaitable<void> handle(R& r, CalibrationSession::Outcome outcome, CalibrationContext context,
                                        std::uint64_t generation) {
        return r.handleCalibrationOutcome(std::move(outcome), std::move(context), generation);
    }
};

namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeCalibrationOutcomesTag>;
using Outcome = CalibrationSession::Outcome;
using test_support::completing;
using test_support::FakeRuntimeConfigurationManager;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::StartedOperation;
using Operation = FakeRuntimeConfigurationManager::Operation;

constexpr std::uint64_t runGeneration = 7;
const std::string failedText = "No se pudo ajustar la calibración con esas muestras. Inténtalo de nuevo.";
const std::string topologyText =
    "Cambió la disposición de pantallas durante la calibración. Confirma el mapa y vuelve a intentarlo.";
const RuntimeError notice = RuntimeError::calibrationFailed(
    "Cambió la disposición de pantallas. La clasificación se ha detenido; confirma el mapa y recalibra. El control "
    "manual sigue disponible.");
const RuntimeError pending = RuntimeError::calibrationFailed(
    "La calibración sigue pendiente. La mirada continúa desactivada; el control manual sigue disponible.");

GazeCalibration fitted() {
    return GazeCalibration{ZoneBox{-25, 25, -5, 15}, ZoneBox{-20, 20, -40, -15},
                           {ZoneBox{-25, 0, -5, 15}, ZoneBox{0, 25, -5, 15}}, std::nullopt};
}

ActiveConfig config() {
    ActiveConfig made = test_support::gazeTestConfig(RuntimeRole::host);
    made.committedDraftID = configuration_test::draftA();
    return made;
}

ActiveConfig with(ActiveConfig made, std::optional<GazeCalibration> calibration) {
    made.calibration = std::move(calibration);
    return made;
}

OnboardingDraft draft() {
    OnboardingDraft made = OnboardingDraft::fresh();
    made.draftID = configuration_test::draftA();
    made.role = RuntimeRole::host;
    made.cameraID = "camera-1";
    return made;
}

OnboardingDraft calibrated(OnboardingDraft made) {
    made.calibration = fitted();
    made.calibrationNeedsRestart = false;
    return made;
}

// A runtime calibrating `context` as run `runGeneration`, with `active` in force and stored,
// and the context's draft stored.
struct OutcomeRig {
    explicit OutcomeRig(const CalibrationContext& context, std::optional<ActiveConfig> active = config(),
                        bool cameraPresent = true)
        : context(context) {
        RovoriRuntimeHarnessOptions options;
        options.mode = RuntimeMode::calibrating(context);
        options.activeConfig = active;
        options.adjust = [cameraPresent](RuntimeDependencies& deps) {
            deps.cameraExists = [cameraPresent](const std::optional<std::string>&) { return cameraPresent; };
        };
        harness = std::make_unique<RovoriRuntimeHarness>(std::move(options));
        if (const auto* d = std::get_if<CalibrationContext::Draft>(&context.value)) store().setDraft(d->draft);
        Access::generation(r()) = runGeneration;
        Access::setCameraID(r(), "camera-1");
    }
    RovoriRuntimeCore& r() { return harness->state(); }
    FakeRuntimeConfigurationManager& store() { return *harness->configuration; }
    bool handle(Outcome outcome) {
        return harness->run(completing(Access::handle(r(), std::move(outcome), context, runGeneration))).has_value();
    }
    StartedOperation<bool> start(Outcome outcome) {
        return StartedOperation<bool>(*harness->scheduler,
                                      completing(Access::handle(r(), std::move(outcome), context, runGeneration)));
    }

    CalibrationContext context;
    std::unique_ptr<RovoriRuntimeHarness> harness;
};

TEST(RovoriRuntimeCalibrationOutcomes, EachOutcomeEndsInItsModeAndReport) {
    const ConfigurationError storeError(RuntimeConfigurationError::activeConfigurationChanged);
    const CalibrationContext draftRun = CalibrationContext::draft(draft());
    const CalibrationContext activeRun = CalibrationContext::active(config());
    struct Case {
        const char* name;
        CalibrationContext context;
        Outcome outcome;
        std::optional<ActiveConfig> stored;  // the configuration in force and stored
        std::function<void(FakeRuntimeConfigurationManager&)> faults;
        RuntimeMode mode;
        std::optional<RuntimeError> report;
    };
    const auto none = [](FakeRuntimeConfigurationManager&) {};
    const auto failing = [storeError](Operation operation) {
        return [storeError, operation](FakeRuntimeConfigurationManager& s) { s.failNext(operation, storeError); };
    };
    const std::vector<Case> cases{
        {"success, draft", draftRun, Outcome::success(fitted()), config(), none,
         RuntimeMode::onboarding(calibrated(draft())), RuntimeError::calibrationFailed("earlier")},
        {"success, draft, store fails", draftRun, Outcome::success(fitted()), config(),
         failing(Operation::saveUpdatedDraft), RuntimeMode::onboarding(draft()),
         RuntimeError::configurationFailed(Access::failureText("no se pudo guardar la calibración: ", storeError))},
        {"failed, draft", draftRun, Outcome::failed(), config(), none, RuntimeMode::onboarding(draft()),
         RuntimeError::calibrationFailed(failedText)},
        {"timed out on the screens, draft", draftRun, Outcome::timedOut(CalibrationSession::Phase::screens), config(),
         none, RuntimeMode::onboarding(draft()),
         RuntimeError::calibrationFailed(
             "La fase de pantallas agotó 15 segundos sin reunir tiempo y muestras válidas. Puedes reintentar.")},
        {"timed out on the keyboard, draft", draftRun, Outcome::timedOut(CalibrationSession::Phase::keyboard),
         config(), none, RuntimeMode::onboarding(draft()),
         RuntimeError::calibrationFailed(
             "La fase de teclado agotó 15 segundos sin reunir tiempo y muestras válidas. Puedes reintentar.")},
        {"cancelled, draft", draftRun, Outcome::cancelled(), config(), none, RuntimeMode::onboarding(draft()),
         std::nullopt},
        {"success, active", activeRun, Outcome::success(fitted()), config(), none,
         RuntimeMode::measuring(with(config(), fitted())), std::nullopt},
        {"success, active, install fails", activeRun, Outcome::success(fitted()), config(),
         failing(Operation::installActiveCalibration), RuntimeMode::measuring(config()),
         RuntimeError::configurationFailed(Access::failureText("no se pudo guardar la recalibración: ", storeError))},
        {"failed, active", activeRun, Outcome::failed(), config(), none, RuntimeMode::measuring(config()),
         RuntimeError::calibrationFailed(failedText)},
        {"display change, active", activeRun, Outcome::displayTopologyChanged(), config(), none,
         RuntimeMode::measuring(config()), RuntimeError::calibrationFailed(topologyText)},
        {"cancelled, active", activeRun, Outcome::cancelled(), config(), none, RuntimeMode::measuring(config()),
         std::nullopt},
        {"cancelled, active, nothing calibrated", CalibrationContext::active(with(config(), std::nullopt)),
         Outcome::cancelled(), with(config(), std::nullopt), none,
         RuntimeMode::measuring(with(config(), std::nullopt)), pending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutcomeRig rig(c.context, c.stored);
        Access::lastError(rig.r()) = RuntimeError::calibrationFailed("earlier");
        c.faults(rig.store());
        ASSERT_TRUE(rig.handle(c.outcome));
        EXPECT_EQ(rig.r().mode(), c.mode);
        EXPECT_EQ(Access::lastError(rig.r()), c.report);
        EXPECT_EQ(rig.harness->published.back().lastError, c.report);
        if (const auto* measuring = std::get_if<RuntimeMode::Measuring>(&c.mode.value)) {
            EXPECT_EQ(rig.store().active(), measuring->config);
        }
    }
}

TEST(RovoriRuntimeCalibrationOutcomes, ALateOutcomeChangesNothing) {
    OutcomeRig rig(CalibrationContext::draft(draft()));
    const std::size_t published = rig.harness->published.size();
    ASSERT_TRUE(rig.harness->run(
        completing(Access::handle(rig.r(), Outcome::failed(), rig.context, runGeneration - 1))));
    ASSERT_TRUE(rig.harness->run(completing(
        Access::handle(rig.r(), Outcome::failed(), CalibrationContext::active(config()), runGeneration))));
    EXPECT_EQ(rig.r().mode(), RuntimeMode::calibrating(rig.context));
    EXPECT_EQ(rig.harness->published.size(), published);
}

TEST(RovoriRuntimeCalibrationOutcomes, AFailedInstallOntoAPinnedPeerIsMadeOnceMore) {
    ActiveConfig unpinned = config();
    unpinned.expectedPeerID.reset();
    const ActiveConfig pinned = config();
    {
        OutcomeRig rig(CalibrationContext::active(unpinned), unpinned);
        rig.store().setActive(pinned);  // an authentication pinned the peer meanwhile
        ASSERT_TRUE(rig.handle(Outcome::success(fitted())));
        EXPECT_EQ(rig.store().callCount(Operation::installActiveCalibration), 2u);
        EXPECT_EQ(rig.r().mode(), RuntimeMode::measuring(with(pinned, fitted())));
        EXPECT_EQ(rig.store().active(), with(pinned, fitted()));
    }
    {
        const ConfigurationError second(RuntimeConfigurationError::invalidDraft);
        OutcomeRig rig(CalibrationContext::active(unpinned), unpinned);
        rig.store().setActive(pinned);
        rig.store().failNext(Operation::installActiveCalibration,
                             ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged));
        rig.store().failNext(Operation::installActiveCalibration, second);
        ASSERT_TRUE(rig.handle(Outcome::success(fitted())));
        EXPECT_EQ(rig.r().mode(), RuntimeMode::measuring(pinned)) << "the reloaded configuration is restored";
        EXPECT_EQ(Access::lastError(rig.r()),
                  RuntimeError::configurationFailed(Access::failureText("no se pudo guardar la recalibración: ", second)));
    }
}

TEST(RovoriRuntimeCalibrationOutcomes, RestoringWithTheCameraGoneEndsInAStoredReconfiguration) {
    {
        OutcomeRig rig(CalibrationContext::active(config()), config(), false);
        ASSERT_TRUE(rig.handle(Outcome::failed()));
        ASSERT_NE(rig.r().mode().onboardingDraft(), nullptr);
        const OnboardingDraft shown = *rig.r().mode().onboardingDraft();
        EXPECT_EQ(shown.role, config().role);
        EXPECT_EQ(rig.store().draft(), shown) << "the onboarding's draft is the one the store holds";
        EXPECT_EQ(Access::activeConfig(rig.r()), config());
        EXPECT_FALSE(Access::classifier(rig.r()).has_value());
        EXPECT_EQ(Access::lastError(rig.r()), RuntimeError::calibrationFailed(failedText));
        EXPECT_EQ(rig.store().callCount(Operation::beginOnboardingDraft), 1u);
        // The person lands on the camera step because the camera is gone: choosing another works.
        auto edited = rig.harness->run(rig.r().selectCamera("camera-2", shown));
        ASSERT_TRUE(edited.has_value());
        EXPECT_TRUE(edited->has_value());
        EXPECT_EQ(rig.store().draft()->cameraID, "camera-2");
    }
    {
        // The store refuses: onboarding all the same, on a draft it does not hold, and why.
        const ConfigurationError storeError(RuntimeConfigurationError::activeConfigurationChanged);
        OutcomeRig rig(CalibrationContext::active(config()), config(), false);
        rig.store().failNext(Operation::beginOnboardingDraft, storeError);
        ASSERT_TRUE(rig.handle(Outcome::cancelled()));
        ASSERT_NE(rig.r().mode().onboardingDraft(), nullptr);
        EXPECT_EQ(rig.r().mode().onboardingDraft()->role, config().role);
        EXPECT_EQ(rig.store().draft(), std::nullopt);
        EXPECT_EQ(Access::lastError(rig.r()),
                  RuntimeError::configurationFailed(Access::failureText("no se pudo guardar la reconfiguración: ", storeError)));
    }
}

TEST(RovoriRuntimeCalibrationOutcomes, ACalibratedDraftStoredAfterItsRunWasCancelledIsTakenIn) {
    const OnboardingDraft d = draft();
    OutcomeRig rig(CalibrationContext::draft(d));
    rig.store().hold(Operation::saveUpdatedDraft);
    StartedOperation<bool> storing = rig.start(Outcome::success(fitted()));
    ASSERT_TRUE(rig.store().waitUntilHeld(Operation::saveUpdatedDraft));
    ASSERT_TRUE(rig.harness->run(completing(rig.r().cancelCalibration())));
    ASSERT_EQ(rig.r().mode(), RuntimeMode::onboarding(d));
    rig.store().release(Operation::saveUpdatedDraft);
    ASSERT_TRUE(storing.ends());

    EXPECT_EQ(rig.r().mode(), RuntimeMode::onboarding(calibrated(d)));
    EXPECT_EQ(rig.store().draft(), calibrated(d));
    auto edited = rig.harness->run(rig.r().selectCamera("camera-2", calibrated(d)));
    ASSERT_TRUE(edited.has_value());
    EXPECT_TRUE(edited->has_value()) << "a later edit finds the draft the store holds";

    // Stopping meanwhile: nothing is applied.
    OutcomeRig stopped(CalibrationContext::draft(d));
    stopped.store().hold(Operation::saveUpdatedDraft);
    StartedOperation<bool> held = stopped.start(Outcome::success(fitted()));
    ASSERT_TRUE(stopped.store().waitUntilHeld(Operation::saveUpdatedDraft));
    StartedOperation<bool> stopping(*stopped.harness->scheduler, completing(stopped.r().stop(2000)));
    stopped.store().release(Operation::saveUpdatedDraft);
    ASSERT_TRUE(held.ends());
    ASSERT_TRUE(stopping.ends());
    EXPECT_EQ(stopped.r().mode().kind(), RuntimeMode::Case::stopping);
}

TEST(RovoriRuntimeCalibrationOutcomes, ADisplayChangeDuringTheStoreCallIsUndoneDurably) {
    {
        const OnboardingDraft d = draft();
        OutcomeRig rig(CalibrationContext::draft(d));
        rig.store().hold(Operation::saveUpdatedDraft);
        StartedOperation<bool> storing = rig.start(Outcome::success(fitted()));
        ASSERT_TRUE(rig.store().waitUntilHeld(Operation::saveUpdatedDraft));
        static_cast<void>(rig.r().reserveCalibrationDisplayTopologyChange());
        rig.store().release(Operation::saveUpdatedDraft);
        ASSERT_TRUE(storing.ends());

        OnboardingDraft invalidated = calibrated(d);
        invalidated.calibrationNeedsRestart = true;
        invalidated.activeRollbackCalibrationNeedsRestart = true;
        EXPECT_EQ(rig.store().draft(), invalidated);
        EXPECT_EQ(rig.r().mode(), RuntimeMode::onboarding(invalidated));
        EXPECT_EQ(Access::lastError(rig.r()), notice);
        EXPECT_TRUE(Access::draftFlag(rig.r()));
        EXPECT_EQ(rig.store().active(), with(config(), std::nullopt));
        EXPECT_EQ(Access::activeConfig(rig.r()), with(config(), std::nullopt));
    }
    {
        OutcomeRig rig(CalibrationContext::active(config()));
        rig.store().hold(Operation::installActiveCalibration);
        StartedOperation<bool> storing = rig.start(Outcome::success(fitted()));
        ASSERT_TRUE(rig.store().waitUntilHeld(Operation::installActiveCalibration));
        static_cast<void>(rig.r().reserveCalibrationDisplayTopologyChange());
        Access::activeFlag(rig.r()) = true;
        rig.store().release(Operation::installActiveCalibration);
        ASSERT_TRUE(storing.ends());

        EXPECT_EQ(rig.store().active(), with(config(), std::nullopt)) << "the installed calibration is removed again";
        EXPECT_EQ(Access::activeConfig(rig.r()), with(config(), std::nullopt));
        EXPECT_EQ(rig.r().mode(), RuntimeMode::calibrating(rig.context)) << "the other outcome sets the mode";
        EXPECT_EQ(Access::lastError(rig.r()), notice);
    }
}

}  // namespace
}  // namespace veltrin
