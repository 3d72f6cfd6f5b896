#include "VeltrinRovoriApp/AppModel.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Support/AppModelTestAccess.hpp"
#include "Support/OnboardingIntentRig.hpp"
#include "Support/SnapshotBuilding.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {

namespace {

using test_support::controlSnapshot;
using test_support::readiness;
namespace ct = configuration_test;
using Access = AppModelTestAccess;

// Keeps what the window's status line would show besides everything spoken.
struct RecordingAnnouncer final : AccessibilityAnnouncing {
    std::vector<std::string> spoken;
    std::string line;
    void announce(std::string_view text) override {
        spoken.emplace_back(text);
        line = text;
    }
    void withdraw() override { line.clear(); }
};
struct CountingSoundPlayer final : DecisionSoundPlaying {
    int played = 0;
    void playDecisionSound() override { ++played; }
};
struct StoredSoundPreferences final : SoundPreferenceStoring {
    bool stored = false;
    int reads = 0;
    bool popFeedbackEnabled() const override {
        ++const_cast<StoredSoundPreferences*>(this)->reads;
        return stored;
    }
    void setPopFeedbackEnabled(bool enabled) override { stored = enabled; }
};

struct ModelRig {
    std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
    std::shared_ptr<CountingSoundPlayer> sound = std::make_shared<CountingSoundPlayer>();
    std::shared_ptr<StoredSoundPreferences> preferences = std::make_shared<StoredSoundPreferences>();
    std::shared_ptr<AppModel> model;

    explicit ModelRig(bool popEnabled = false) {
        preferences->stored = popEnabled;
        AppModel::Collaborators collaborators;
        collaborators.soundPreferences = preferences;
        collaborators.decisionSoundPlayer = sound;
        collaborators.accessibilityAnnouncer = announcer;
        model = AppModel::make(std::move(collaborators));
    }
    void apply(const RuntimeSnapshot& s) { model->apply(s, modeOf(s)); }
    static RuntimeMode modeOf(const RuntimeSnapshot& s) {
        switch (s.lifecycle) {
            case RuntimeLifecycle::onboarding: return RuntimeMode::onboarding(s.onboardingDraft.value_or(OnboardingDraft::fresh()));
            case RuntimeLifecycle::measuring: return RuntimeMode::measuring(ActiveConfig{});
            case RuntimeLifecycle::calibrating:
                return s.onboardingDraft ? RuntimeMode::calibrating(CalibrationContext::draft(*s.onboardingDraft))
                                         : RuntimeMode::calibrating(CalibrationContext::active(ActiveConfig{}));
            case RuntimeLifecycle::paused: return RuntimeMode::paused(PauseContext::user);
            case RuntimeLifecycle::stopping: return RuntimeMode::stopping();
        }
        return RuntimeMode::stopping();
    }
};

// A host measuring in rovori mode with an open session: predictions are spoken.
RuntimeSnapshot predictingHost(std::optional<std::string> decision) {
    RuntimeSnapshot s = controlSnapshot();
    s.input.mode = InputMode::rovori;
    s.inputControlConfigured = false;
    s.measurementSessionOpen = true;
    s.lastDecisionID = std::move(decision);
    return s;
}

CalibrationLayout layout() {
    return *CalibrationLayout::make({CalibrationDisplay{"display-1", "Pantalla", {0, 0, 1920, 1080}, true}}, {960, 1120});
}

const std::string hostAtRest =
    "Teclado y ratón: Este equipo. Configuración pendiente. El teclado y el ratón permanecen en este equipo hasta "
    "completar las comprobaciones.";

TEST(AppModelAnnouncements, FirstSnapshotSpeaksOnlyAnError) {
    ModelRig rig;
    RuntimeSnapshot first = predictingHost("d1");
    first.lastError = RuntimeError::cameraUnavailable();
    rig.apply(first);
    EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>{"La cámara configurada no está disponible."});
    EXPECT_EQ(rig.model->homeAnnouncement(), "La cámara configurada no está disponible.");

    ModelRig quiet;
    quiet.apply(predictingHost("d1"));
    EXPECT_TRUE(quiet.announcer->spoken.empty());
    EXPECT_EQ(quiet.model->homeAnnouncement(), std::nullopt);
}

TEST(AppModelAnnouncements, SecondSnapshotSpeaksWhatChanged) {
    struct Case {
        const char* name;
        RuntimeSnapshot first;
        RuntimeSnapshot second;
        bool popEnabled;
        std::vector<std::string> expected;
        int pops;
    };
    RuntimeSnapshot causeOnly = predictingHost("d1");
    causeOnly.input.safetyReason = SafetyReason::locked;
    RuntimeSnapshot toSatellite = predictingHost("d2");
    toSatellite.rovoriOwner = Owner::satellite;
    RuntimeSnapshot controlMode = predictingHost("d2");
    controlMode.input.mode = InputMode::control;
    controlMode.inputControlConfigured = true;
    RuntimeSnapshot controlModeBefore = controlMode;
    controlModeBefore.lastDecisionID = "d1";
    RuntimeSnapshot satellite = predictingHost("d2");
    satellite.role = RuntimeRole::satellite;
    satellite.inputPermissions = RoleInputPermissionState::pending(RuntimeRole::satellite);
    RuntimeSnapshot satelliteBefore = satellite;
    satelliteBefore.lastDecisionID = "d1";
    RuntimeSnapshot closed = predictingHost("d2");
    closed.measurementSessionOpen = false;
    RuntimeSnapshot onboarding = predictingHost("d1");
    onboarding.lifecycle = RuntimeLifecycle::onboarding;
    onboarding.input.safetyReason = SafetyReason::panic;
    RuntimeSnapshot errorBoth = predictingHost("d1");
    errorBoth.lastError = RuntimeError::listenerFailed("x");
    RuntimeSnapshot errorChanged = errorBoth;
    errorChanged.lastError = RuntimeError::listenerFailed("y");

    const std::vector<Case> cases{
        {"steady state", predictingHost("d1"), predictingHost("d1"), true, {}, 0},
        {"safety cause alone", predictingHost("d1"), causeOnly, false,
         {hostAtRest + " Causa: Uno de los equipos está bloqueado."}, 0},
        {"new decision, pop off", predictingHost("d1"), predictingHost("d2"), false,
         {"Nueva predicción confirmada: este equipo."}, 0},
        {"new decision to the other, pop on", predictingHost("d1"), toSatellite, true,
         {"Nueva predicción confirmada: el otro equipo."}, 1},
        {"first decision after none", predictingHost(std::nullopt), predictingHost("d1"), true,
         {"Nueva predicción confirmada: este equipo."}, 1},
        {"control mode", controlModeBefore, controlMode, true, {}, 0},
        {"satellite", satelliteBefore, satellite, true, {}, 0},
        {"session closed", predictingHost("d1"), closed, true, {}, 0},
        {"onboarding speaks no authority", predictingHost("d1"), onboarding, true, {}, 0},
        {"same error twice", errorBoth, errorBoth, true, {}, 0},
        {"changed error", errorBoth, errorChanged, true, {"No se pudo mantener el enlace de red: y"}, 0},
        {"all three in order", predictingHost("d1"),
         [&] {
             RuntimeSnapshot s = causeOnly;
             s.lastDecisionID = "d2";
             s.lastError = RuntimeError::noMarkableDecision();
             return s;
         }(),
         false,
         {hostAtRest + " Causa: Uno de los equipos está bloqueado.", "Nueva predicción confirmada: este equipo.",
          "No hay un cambio reciente que se pueda marcar."},
         0},
    };
    for (const Case& c : cases) {
        ModelRig rig(c.popEnabled);
        rig.apply(c.first);
        rig.announcer->spoken.clear();
        rig.apply(c.second);
        EXPECT_EQ(rig.announcer->spoken, c.expected) << c.name;
        EXPECT_EQ(rig.sound->played, c.pops) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(rig.model->homeAnnouncement(), c.expected.back()) << c.name;
        }
    }
}

TEST(AppModelAnnouncements, ErrorThatComesBackIsAnnouncedAgain) {
    ModelRig rig;
    RuntimeSnapshot failing = predictingHost("d1");
    failing.lastError = RuntimeError::cameraUnavailable();
    rig.apply(failing);
    rig.apply(failing);
    rig.apply(predictingHost("d1"));
    rig.apply(failing);
    EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>(2, "La cámara configurada no está disponible."));
}

TEST(AppModelAnnouncements, CalibrationTargetsSpokenOnceWithoutTouchingTheAnnouncement) {
    ModelRig rig;
    RuntimeSnapshot s = controlSnapshot();
    s.lifecycle = RuntimeLifecycle::calibrating;
    CalibrationSession::Progress progress;
    progress.target = CalibrationTarget{"screen:1:upperLeft", CalibrationScreenZone{"1"},
                                        CalibrationTargetAnchor::upperLeft, std::nullopt, std::nullopt, 0, 0, 0};
    progress.targetIndex = 2;
    progress.targetCount = 11;
    progress.awaitingConfirmation = true;
    s.calibrationProgress = progress;
    rig.apply(s);
    s.calibrationProgress->awaitingConfirmation = false;  // a screen target is not spoken again
    rig.apply(s);
    s.calibrationProgress->target->id = "screen:1:centre";
    s.calibrationProgress->target->anchor = CalibrationTargetAnchor::centre;
    s.calibrationProgress->target->displayName = "DELL U2720Q";
    rig.apply(s);
    CalibrationTarget keyboard{"keyboard", CalibrationKeyboardZone{}, CalibrationTargetAnchor::keyboard,
                               std::nullopt, std::nullopt, 0, 0, 0};
    s.calibrationProgress->target = keyboard;
    s.calibrationProgress->awaitingConfirmation = true;
    rig.apply(s);
    rig.apply(s);
    s.calibrationProgress->awaitingConfirmation = false;
    rig.apply(s);
    s.calibrationProgress.reset();
    rig.apply(s);
    s.calibrationProgress = progress;
    rig.apply(s);  // forgotten after a snapshot without a target
    EXPECT_EQ(rig.announcer->spoken,
              (std::vector<std::string>{
                  "Punto 2 de 11: mira la esquina superior izquierda en esta pantalla. Pulsa Retorno cuando lo estés "
                  "mirando; aún no se recogen muestras.",
                  "Punto 2 de 11: mira el centro en DELL U2720Q.",
                  "Pantallas calibradas. El teclado está pendiente. Activa Calibrar teclado cuando estés preparado; "
                  "aún no se recogen muestras.",
                  "Calibración del teclado iniciada. Mantén una postura natural mientras Veltrin se estabiliza y "
                  "recoge las muestras.",
                  "Punto 2 de 11: mira la esquina superior izquierda en esta pantalla. Pulsa Retorno cuando lo estés "
                  "mirando; aún no se recogen muestras."}));
    EXPECT_EQ(rig.model->homeAnnouncement(), std::nullopt);
}

// A screen the system names by its place is said as that place; a monitor's model is said as is.
TEST(AppModelAnnouncements, AScreenNamedByItsPlaceIsSaidAsThePlace) {
    const struct {
        std::string name;
        std::string said;
    } cases[] = {
        {"pantalla principal", "Punto 1 de 6: mira el centro en la pantalla principal."},
        {"pantalla izquierda", "Punto 1 de 6: mira el centro en la pantalla izquierda."},
        {"pantalla 5", "Punto 1 de 6: mira el centro en la pantalla 5."},
        {"DELL U2720Q", "Punto 1 de 6: mira el centro en DELL U2720Q."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        RuntimeSnapshot s = controlSnapshot();
        s.lifecycle = RuntimeLifecycle::calibrating;
        CalibrationSession::Progress progress;
        progress.target = CalibrationTarget{"screen:1:centre", CalibrationScreenZone{"1"},
                                            CalibrationTargetAnchor::centre, c.name, std::nullopt, 0, 0, 0};
        progress.targetIndex = 1;
        progress.targetCount = 6;
        s.calibrationProgress = progress;
        rig.apply(s);
        EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>{c.said});
    }
}

// A host's wizard draft whose pairing and camera are done, calibrated or not.
OnboardingDraft pairedDraft(bool calibrated) {
    OnboardingDraft d = test_support::completeDraft(RuntimeRole::host);
    if (!calibrated) d.calibration.reset();
    return d;
}

RuntimeSnapshot wizardSnapshot(const OnboardingDraft& d, std::optional<CalibrationTarget> target) {
    RuntimeSnapshot s = controlSnapshot();
    s.lifecycle = target ? RuntimeLifecycle::calibrating : RuntimeLifecycle::onboarding;
    s.onboardingDraft = d;
    s.camera.operational = true;
    if (target) {
        CalibrationSession::Progress progress;
        progress.target = std::move(target);
        progress.targetIndex = 1;
        progress.targetCount = 6;
        s.calibrationProgress = progress;
    }
    return s;
}

TEST(AppModelAnnouncements, AStepsStatusLineGoesWithItsStep) {
    const CalibrationTarget keyboard{"keyboard", CalibrationKeyboardZone{}, CalibrationTargetAnchor::keyboard,
                                     std::nullopt, std::nullopt, 0, 0, 0};
    const std::string keyboardStarted =
        "Calibración del teclado iniciada. Mantén una postura natural mientras Veltrin se estabiliza y recoge las "
        "muestras.";
    ModelRig rig;
    rig.apply(wizardSnapshot(pairedDraft(false), std::nullopt));
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::calibration);

    // Said on the step it belongs to, in the snapshot that opens the step: it stays.
    rig.apply(wizardSnapshot(pairedDraft(false), keyboard));
    EXPECT_EQ(rig.announcer->line, keyboardStarted);
    rig.apply(wizardSnapshot(pairedDraft(false), keyboard));
    EXPECT_EQ(rig.announcer->line, keyboardStarted);

    // The calibration ends and the wizard moves on: the line no longer holds.
    rig.apply(wizardSnapshot(pairedDraft(true), std::nullopt));
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::validation);
    EXPECT_EQ(rig.announcer->line, "");

    // Something said in the very snapshot that changes the step is the new step's own.
    RuntimeSnapshot failing = wizardSnapshot(pairedDraft(false), std::nullopt);
    failing.lastError = RuntimeError::cameraUnavailable();
    rig.apply(failing);
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::calibration);
    EXPECT_EQ(rig.announcer->line, "La cámara configurada no está disponible.");

    // Going back by hand takes it off too; home then says its own.
    rig.apply(wizardSnapshot(pairedDraft(false), keyboard));
    rig.model->goBack();
    ASSERT_EQ(rig.model->screen(), OnboardingScreen::camera);
    EXPECT_EQ(rig.announcer->line, "");
    rig.apply(wizardSnapshot(pairedDraft(false), std::nullopt));
    rig.apply(wizardSnapshot(pairedDraft(false), keyboard));
    EXPECT_EQ(rig.announcer->line, keyboardStarted);
    rig.apply(predictingHost(std::nullopt));
    EXPECT_EQ(rig.announcer->line, hostAtRest);
}

TEST(AppModelHome, OnboardingOrStoppingSnapshotEndsTheHomeIntent) {
    for (const RuntimeLifecycle lifecycle : {RuntimeLifecycle::onboarding, RuntimeLifecycle::stopping}) {
        ModelRig rig;
        rig.apply(controlSnapshot());
        Access::startHomeIntent(*rig.model, std::numeric_limits<std::uint64_t>::max());
        rig.model->setHomeRoute(HomeRoute::settings);
        rig.model->setForgetConfirmationPresented(true);
        RuntimeSnapshot s = controlSnapshot();
        s.lifecycle = lifecycle;
        rig.apply(s);
        EXPECT_FALSE(rig.model->isBusy());
        EXPECT_FALSE(Access::homeIntentRunning(*rig.model));
        EXPECT_EQ(Access::homeIntentGeneration(*rig.model), 0U);  // wrapped
        EXPECT_EQ(rig.model->homeRoute(), HomeRoute::overview);
        EXPECT_FALSE(rig.model->isForgetConfirmationPresented());
    }
}

TEST(AppModelHome, RecalibrationResetsTheRouteOnceAndClosesTheEditor) {
    ModelRig rig;
    rig.apply(controlSnapshot());
    rig.model->setPendingRecalibrationLayout(layout());
    rig.model->setHomeRoute(HomeRoute::diagnostics);
    rig.apply(controlSnapshot());
    EXPECT_TRUE(rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_EQ(rig.model->homeRoute(), HomeRoute::diagnostics);

    RuntimeSnapshot recalibrating = controlSnapshot();
    recalibrating.lifecycle = RuntimeLifecycle::calibrating;
    rig.apply(recalibrating);
    EXPECT_FALSE(rig.model->pendingRecalibrationLayout().has_value());
    EXPECT_EQ(rig.model->homeRoute(), HomeRoute::overview);
    rig.model->setHomeRoute(HomeRoute::settings);
    rig.apply(recalibrating);
    EXPECT_EQ(rig.model->homeRoute(), HomeRoute::settings);
}

TEST(AppModelObservation, EveryAssignmentNotifiesBeforeItTakesEffectAlsoWhenEqual) {
    ModelRig rig;
    std::vector<AppModelProperty> seen;
    std::vector<bool> routeWasOverview;
    const auto id = rig.model->addObserver([&](AppModelProperty property) {
        seen.push_back(property);
        if (property == AppModelProperty::homeRoute) routeWasOverview.push_back(rig.model->homeRoute() == HomeRoute::overview);
    });
    rig.model->setHomeRoute(HomeRoute::overview);
    rig.model->setHomeRoute(HomeRoute::settings);
    EXPECT_EQ(seen, std::vector<AppModelProperty>(2, AppModelProperty::homeRoute));
    EXPECT_EQ(routeWasOverview, (std::vector<bool>{true, true}));

    seen.clear();
    rig.apply(controlSnapshot());
    EXPECT_EQ(seen, (std::vector<AppModelProperty>{AppModelProperty::panicShortcutPreference,
                                                    AppModelProperty::snapshot, AppModelProperty::draft,
                                                    AppModelProperty::cameraChoicesState,
                                                    AppModelProperty::calibrationLayoutState}));
    rig.model->removeObserver(id);
    seen.clear();
    rig.model->setHomeRoute(HomeRoute::overview);
    EXPECT_TRUE(seen.empty());
}

TEST(AppModelObservation, PopPreferenceReadOnceAndWrittenThrough) {
    ModelRig rig(true);
    EXPECT_TRUE(rig.model->popFeedbackEnabled());
    rig.model->setPopFeedbackEnabled(false);
    EXPECT_FALSE(rig.preferences->stored);
    EXPECT_FALSE(rig.model->popFeedbackEnabled());
    EXPECT_EQ(rig.preferences->reads, 1);
}

TEST(AppModelPredicates, PanicPauseWithGrantedPermissionsAllowsRearm) {
    ModelRig rig;
    EXPECT_FALSE(rig.model->canRearmInputAfterPanic());
    EXPECT_FALSE(rig.model->canForgetThisComputer());
    EXPECT_EQ(rig.model->menuStatusText(), "Iniciando");

    RuntimeSnapshot s = controlSnapshot();
    s.input.transferState = InputTransferState::pausedHost(SafetyReason::panic);
    s.input.safetyReason = SafetyReason::panic;
    s.inputPermissions = RoleInputPermissionState::host(test_support::grantedHostPermissions());
    s.input.satelliteReadiness = readiness(true, 63, 1000, true);
    rig.apply(s);
    EXPECT_TRUE(rig.model->inputIsPausedForPanic());
    EXPECT_TRUE(rig.model->canRearmInputAfterPanic());
    EXPECT_FALSE(rig.model->canControlThisComputer());
    EXPECT_FALSE(rig.model->canControlOtherComputer());
    EXPECT_TRUE(rig.model->canTriggerInputPanic());
    EXPECT_FALSE(rig.model->canChangeAutomaticInputControl());

    Access::setBusy(*rig.model, true);
    EXPECT_FALSE(rig.model->canRearmInputAfterPanic());
    Access::setBusy(*rig.model, false);

    s.input.satelliteReadiness.canAcquire = false;
    rig.apply(s);
    EXPECT_FALSE(rig.model->canRearmInputAfterPanic());

    // Back at the host after a panic in rovori mode: the state stays paused for the panic.
    s.input.mode = InputMode::rovori;
    s.input.satelliteReadiness.canAcquire = true;
    rig.apply(s);
    EXPECT_TRUE(rig.model->canRearmInputAfterPanic());
}

TEST(AppModelPredicates, HostControlAndAutomaticControl) {
    ModelRig rig;
    RuntimeSnapshot s = controlSnapshot();
    s.inputPermissions = RoleInputPermissionState::host(test_support::grantedHostPermissions());
    s.input.satelliteReadiness = readiness(true, 63, 1000, true);
    rig.apply(s);
    EXPECT_TRUE(rig.model->canControlThisComputer());
    EXPECT_TRUE(rig.model->canControlOtherComputer());
    EXPECT_TRUE(rig.model->canChangeAutomaticInputControl());
    EXPECT_TRUE(rig.model->canPause());
    EXPECT_TRUE(rig.model->canRecalibrate());
    EXPECT_TRUE(rig.model->canReconfigure());
    EXPECT_FALSE(rig.model->canResume());

    s.inputPermissions = RoleInputPermissionState::host(
        {InputCapabilityStatus::granted(), InputCapabilityStatus::error(InputPermissionIssue::captureProbeFailed)});
    rig.apply(s);
    EXPECT_TRUE(rig.model->canControlThisComputer());
    EXPECT_FALSE(rig.model->canControlOtherComputer());
    EXPECT_FALSE(rig.model->canChangeAutomaticInputControl());
    s.automaticInputControlState = AutomaticInputControlState::paused;
    rig.apply(s);
    EXPECT_TRUE(rig.model->canChangeAutomaticInputControl());  // turning it off is always possible

    RuntimeSnapshot satellite = controlSnapshot(RuntimeRole::satellite);
    rig.apply(satellite);
    EXPECT_FALSE(rig.model->showsHostPanicAction());
    EXPECT_FALSE(rig.model->canControlThisComputer());

    RuntimeSnapshot recalibrating = controlSnapshot();
    recalibrating.lifecycle = RuntimeLifecycle::calibrating;
    CalibrationSession::Progress progress;
    progress.targetCount = 3;
    recalibrating.calibrationProgress = progress;
    rig.apply(recalibrating);
    EXPECT_EQ(rig.model->activeCalibrationProgress(), progress);
    EXPECT_TRUE(rig.model->canCancelActiveCalibration());
    EXPECT_TRUE(rig.model->canOpenHomeTools());
    EXPECT_FALSE(rig.model->canReconfigure());
}

}  // namespace
}  // namespace veltrin
