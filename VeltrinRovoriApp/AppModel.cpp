#include "VeltrinRovoriApp/AppModel.hpp"

#include <algorithm>

#include "VeltrinRovoriApp/HomeStatusTexts.hpp"
#include "VeltrinRovoriApp/PositionalDisplayName.hpp"

namespace veltrin {

namespace {

std::string_view anchorText(CalibrationTargetAnchor anchor) {
    switch (anchor) {
        case CalibrationTargetAnchor::upperLeft: return "la esquina superior izquierda";
        case CalibrationTargetAnchor::upperRight: return "la esquina superior derecha";
        case CalibrationTargetAnchor::centre: return "el centro";
        case CalibrationTargetAnchor::lowerLeft: return "la esquina inferior izquierda";
        case CalibrationTargetAnchor::lowerRight: return "la esquina inferior derecha";
        case CalibrationTargetAnchor::keyboard: return "el teclado";
    }
    return {};
}

}  // namespace

std::shared_ptr<AppModel> AppModel::make(Collaborators collaborators) {
    return std::shared_ptr<AppModel>(new AppModel(std::move(collaborators)));
}

AppModel::AppModel(Collaborators c)
    : pairingDocumentHandler_(std::move(c.pairingDocumentHandler)),
      pairingRoleApplier_(std::move(c.pairingRoleApplier)),
      pairingInvitationActions_(std::move(c.pairingInvitationActions)),
      onboardingRuntime_(std::move(c.onboardingRuntime)),
      homeRuntime_(std::move(c.homeRuntime)),
      soundPreferences_(c.soundPreferences ? std::move(c.soundPreferences)
                                           : std::make_shared<UserDefaultsSoundPreferences>()),
      decisionSoundPlayer_(c.decisionSoundPlayer ? std::move(c.decisionSoundPlayer)
                                                 : std::make_shared<SilentDecisionSoundPlayer>()),
      accessibilityAnnouncer_(c.accessibilityAnnouncer ? std::move(c.accessibilityAnnouncer)
                                                       : std::make_shared<SystemAccessibilityAnnouncer>()),
      mainExecutor_(c.mainExecutor),
      startAgain_(std::move(c.startAgain)),
      quitApplication_(std::move(c.quitApplication)),
      helperSupervision_(std::move(c.helperSupervision)),
      reachableAddresses_(std::move(c.reachableAddresses)),
      pairingRole_(c.pairingRole) {
    popFeedbackEnabled_ = soundPreferences_->popFeedbackEnabled();
}

AppModel::~AppModel() {
    // No opening stays suspended once the model that would resume it is gone.
    if (pendingDocumentOpen_) pendingDocumentOpen_->resolve(DocumentOpenResolution{AppError::cancellation()});
    if (helperRecheckTimer_) helperRecheckTimer_->cancel();
}

std::size_t AppModel::addObserver(Observer observer) {
    const std::size_t id = nextObserverID_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void AppModel::removeObserver(std::size_t id) {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void AppModel::willChange(AppModelProperty property) {
    for (const auto& [id, observer] : observers_) observer(property);
}

void AppModel::setHomeRoute(HomeRoute route) { publish(AppModelProperty::homeRoute, homeRoute_, route); }
void AppModel::setDiagnosticsRequestID(std::uint64_t id) {
    publish(AppModelProperty::diagnosticsRequestID, diagnosticsRequestID_, id);
}
void AppModel::setHomeActionError(std::optional<std::string> text) {
    publish(AppModelProperty::homeActionError, homeActionError_, std::move(text));
}
void AppModel::setCalibrationLayoutState(CalibrationLayoutLoadState state) {
    publish(AppModelProperty::calibrationLayoutState, calibrationLayoutState_, std::move(state));
}

void AppModel::setPendingRecalibrationLayout(std::optional<CalibrationLayout> layout) {
    publish(AppModelProperty::pendingRecalibrationLayout, pendingRecalibrationLayout_, std::move(layout));
}
void AppModel::setStartupProblem(std::optional<StartupProblem> problem) {
    publish(AppModelProperty::startupProblem, startupProblem_, std::move(problem));
    // The page's focus lands on its first button, which says nothing of why the page is there.
    if (!startupProblem_) return;
    if (startupProblem_->forgetFailure) {
        announce(*startupProblem_->forgetFailure);
    } else if (startupProblem_->kind == StartupProblem::Case::missingPart) {
        announce(startupProblem_->message());
    }
}
void AppModel::retryStartup() {
    if (!startupProblem_ || !startupProblem_->offersRetry() || !startAgain_) return;
    setStartupProblem(std::nullopt);
    startAgain_(std::nullopt);
}
void AppModel::forgetAfterStartupProblem() {
    if (!startupProblem_ || !startupProblem_->offersForgetting() || !startAgain_) return;
    const std::optional<StartupProblem> forgetting = startupProblem_;
    setStartupProblem(std::nullopt);
    startAgain_(forgetting);
}
void AppModel::quitAfterStartupProblem() {
    if (startupProblem_ && quitApplication_) quitApplication_();
}
void AppModel::setForgetConfirmationPresented(bool presented) {
    publish(AppModelProperty::isForgetConfirmationPresented, isForgetConfirmationPresented_, presented);
}

void AppModel::announce(const std::string& text) {
    publish(AppModelProperty::homeAnnouncement, homeAnnouncement_, text);
    speak(text);
}

void AppModel::speak(const std::string& text) {
    ++spokenCount_;
    accessibilityAnnouncer_->announce(text);
}

void AppModel::withdrawStatusIfStepLeft(bool wasOnboarding, OnboardingScreen shownBefore, std::uint64_t spokenBefore) {
    const bool stepLeft = draft_.has_value() != wasOnboarding || (draft_ && screen_ != shownBefore);
    if (stepLeft && spokenCount_ == spokenBefore) accessibilityAnnouncer_->withdraw();
}

void AppModel::showOnboardingScreen(OnboardingScreen screen) {
    const OnboardingScreen shownBefore = screen_;
    publish(AppModelProperty::screen, screen_, screen);
    withdrawStatusIfStepLeft(draft_.has_value(), shownBefore, spokenCount_);
}

void AppModel::abandonOnboardingIntent() {
    ++intentGeneration_;  // unsigned: wraps
    activeIntentGeneration_.reset();
    publish(AppModelProperty::isBusy, isBusy_, false);
}

void AppModel::abandonHomeIntent() {
    ++homeIntentGeneration_;  // unsigned: wraps
    activeHomeIntentGeneration_.reset();
    publish(AppModelProperty::isBusy, isBusy_, false);
}

void AppModel::apply(const RuntimeSnapshot& s, const RuntimeMode& mode) {
    const bool wasOnboarding = draft_.has_value();
    const OnboardingScreen shownBefore = screen_;
    const std::uint64_t spokenBefore = spokenCount_;
    applySnapshot(s, mode);
    withdrawStatusIfStepLeft(wasOnboarding, shownBefore, spokenBefore);
}

void AppModel::applySnapshot(const RuntimeSnapshot& s, const RuntimeMode& mode) {
    observeHomeTransition(s);
    observeCalibrationTarget(s);
    publish(AppModelProperty::panicShortcutPreference, panicShortcutPreference_, s.panicShortcut);
    publish(AppModelProperty::snapshot, snapshot_, s);
    observeManualConnection(s);
    // The mode decides, not the snapshot's lifecycle or draft.
    if (const OnboardingDraft* d = mode.onboardingDraft()) {
        const OnboardingDraft draft = *d;
        // Set-up begins anew: nothing said in an earlier one still holds.
        if (!draft_ && presentedError_) setPresentedError(std::nullopt, false);
        observeCameraSnapshot(draft);
        applyAuthoritativeDraft(draft, mode.kind() == RuntimeMode::Case::calibrating);
        return;
    }
    if (activeIntentGeneration_) abandonOnboardingIntent();
    // The wizard is gone, and with it what it awaited and said.
    stopAwaitingHelper();
    if (presentedError_) setPresentedError(std::nullopt, false);
    manualConnection_.reset();
    if (manualConnectionStatus_) publish(AppModelProperty::manualConnectionStatus, manualConnectionStatus_, std::nullopt);
    publish(AppModelProperty::draft, draft_, std::nullopt);
    resetCameraPresentationState();
}

void AppModel::observeHomeTransition(const RuntimeSnapshot& s) {
    const std::optional<RuntimeSnapshot>& p = snapshot_;
    if (s.lifecycle != RuntimeLifecycle::measuring) {
        publish(AppModelProperty::pendingRecalibrationLayout, pendingRecalibrationLayout_, std::nullopt);
    }
    const InputAuthorityPresentation a = makeInputAuthorityPresentation(s);
    InputAuthorityAnnouncementKey k{a.owner, a.phase, a.safetyCause};

    const auto isActiveRecalibration = [](const RuntimeSnapshot& snapshot) {
        return snapshot.lifecycle == RuntimeLifecycle::calibrating && !snapshot.onboardingDraft;
    };
    if (isActiveRecalibration(s) && !(p && isActiveRecalibration(*p))) {
        publish(AppModelProperty::homeRoute, homeRoute_, HomeRoute::overview);
    }

    const bool onboardingOrStopping =
        s.lifecycle == RuntimeLifecycle::onboarding || s.lifecycle == RuntimeLifecycle::stopping;
    if (hasObservedHomeSnapshot_ && !onboardingOrStopping && lastObservedInputAnnouncement_ != k) {
        announce(a.accessibilitySummary());
    }
    if (hasObservedHomeSnapshot_ && s.role == RuntimeRole::host && s.lifecycle == RuntimeLifecycle::measuring &&
        s.input.mode == InputMode::rovori && s.measurementSessionOpen && s.lastDecisionID &&
        lastObservedDecisionID_ != s.lastDecisionID) {
        announce(std::string("Nueva predicción confirmada: ") +
                 (s.rovoriOwner == Owner::satellite ? "el otro equipo" : "este equipo") + ".");
        if (popFeedbackEnabled_) decisionSoundPlayer_->playDecisionSound();
    }
    // A refused document speaks its own message; the runtime's record of that refusal is not
    // said first, nor left on the status line.
    const bool newError = s.lastError && (!p || !p->lastError || *p->lastError != *s.lastError);
    const bool configuration = s.lastError && s.lastError->kind() == RuntimeError::Case::configurationFailed;
    if (newError && configuration && invitationImportsInFlight_ > 0) documentImportFailure_ = s.lastError;
    if (newError && !isDocumentImportFailure(s.lastError)) {
        announce(runtimeErrorMessage(*s.lastError));
    }
    if (onboardingOrStopping) {
        if (activeHomeIntentGeneration_) abandonHomeIntent();
        publish(AppModelProperty::homeRoute, homeRoute_, HomeRoute::overview);
        publish(AppModelProperty::isForgetConfirmationPresented, isForgetConfirmationPresented_, false);
    }
    lastObservedDecisionID_ = s.lastDecisionID;
    lastObservedInputAnnouncement_ = std::move(k);
    hasObservedHomeSnapshot_ = true;
}

void AppModel::observeCalibrationTarget(const RuntimeSnapshot& s) {
    const auto& progress = s.calibrationProgress;
    if (!progress || !progress->target) {
        lastCalibrationAnnouncementKey_.reset();
        return;
    }
    const CalibrationTarget& target = *progress->target;
    const bool keyboard = !target.isScreen();
    CalibrationTargetAnnouncementKey k{target.id, keyboard && progress->awaitingConfirmation};
    if (lastCalibrationAnnouncementKey_ == k) return;
    lastCalibrationAnnouncementKey_ = std::move(k);
    if (keyboard) {
        speak(progress->awaitingConfirmation
                  ? "Pantallas calibradas. El teclado está pendiente. Activa Calibrar teclado cuando estés preparado; "
                    "aún no se recogen muestras."
                  : "Calibración del teclado iniciada. Mantén una postura natural mientras Veltrin se estabiliza y "
                    "recoge las muestras.");
        return;
    }
    // A screen named by its place is that place ("la pantalla izquierda").
    std::string screen = "esta pantalla";
    if (target.displayName) {
        screen = PositionalDisplayName::is(*target.displayName) ? "la " + *target.displayName : *target.displayName;
    }
    const std::string place = std::string(anchorText(target.anchor)) + " en " + screen;
    std::string text = "Punto " + std::to_string(progress->targetIndex) + " de " +
                       std::to_string(progress->targetCount) + ": mira " + place + ".";
    if (progress->awaitingConfirmation) text += " Pulsa Retorno cuando lo estés mirando; aún no se recogen muestras.";
    speak(text);
}

void AppModel::observeCameraSnapshot(const OnboardingDraft& d) {
    if (!cameraAwaitingFreshFrameID_) return;
    if (d.cameraID == cameraAwaitingFreshFrameID_) {
        if (snapshot_ && !snapshot_->camera.operational) {
            cameraAwaitingFreshFrameObservedReset_ = true;
            return;
        }
        if (cameraAwaitingFreshFrameObservedReset_) {
            cameraAwaitingFreshFrameID_.reset();
            cameraAwaitingFreshFrameObservedReset_ = false;
        }
        return;
    }
    const bool keepWaiting = draft_ ? draft_->cameraID == d.cameraID : !d.cameraID.has_value();
    if (keepWaiting) return;
    cameraAwaitingFreshFrameID_.reset();
    cameraAwaitingFreshFrameObservedReset_ = false;
}

void AppModel::resetCameraPresentationState() {
    publish(AppModelProperty::cameraChoicesState, cameraChoicesState_, CameraChoicesLoadState::idle());
    publish(AppModelProperty::calibrationLayoutState, calibrationLayoutState_, CalibrationLayoutLoadState::idle());
    cameraAwaitingFreshFrameID_.reset();
    cameraAwaitingFreshFrameObservedReset_ = false;
}

void AppModel::applyAuthoritativeDraft(const OnboardingDraft& d, bool calibrating) {
    const std::optional<OnboardingDraft> prev = draft_;
    const bool changed = !prev || *prev != d;
    if (prev && *prev != d && activeIntentGeneration_) abandonOnboardingIntent();

    const ValidationAcknowledgement ack{d.draftID, d.cameraID, d.calibration};
    if (validationAcknowledgement_ && *validationAcknowledgement_ != ack) validationAcknowledgement_.reset();

    publish(AppModelProperty::draft, draft_, d);
    pairingRole_ = d.role;

    const OnboardingScreen f = firstIncompleteScreen(d);
    const bool acknowledged = f == OnboardingScreen::validation && validationAcknowledgement_ == ack;
    if (calibrating) {
        publish(AppModelProperty::screen, screen_, OnboardingScreen::calibration);
    } else if (changed) {
        publish(AppModelProperty::screen, screen_, acknowledged ? OnboardingScreen::ready : f);
    } else if (rawValue(screen_) <= rawValue(f)) {
        // Never moved forward.
    } else if (screen_ == OnboardingScreen::ready && acknowledged) {
        // An acknowledged validation stays ready.
    } else {
        publish(AppModelProperty::screen, screen_, f);
    }
}

bool AppModel::pairingIsReady(const OnboardingDraft& d) {
    if (!d.selectedPeerID || !d.pairing) return false;
    return std::visit(
        [&](const auto& pairing) {
            using P = std::decay_t<decltype(pairing)>;
            if constexpr (std::is_same_v<P, DraftPairing::ReuseActive>) {
                return pairing.peerID == *d.selectedPeerID;
            } else if constexpr (std::is_same_v<P, DraftPairing::Candidate>) {
                return pairing.peerID == *d.selectedPeerID && pairing.authenticatedAtMs.has_value();
            } else {
                return false;
            }
        },
        d.pairing->value);
}

OnboardingScreen AppModel::firstIncompleteScreen(const OnboardingDraft& d) const {
    if (!d.role) return OnboardingScreen::welcomeRole;
    if (!pairingIsReady(d)) return OnboardingScreen::connection;
    if (!d.cameraID) return OnboardingScreen::camera;
    if (!snapshot_ || !snapshot_->camera.operational) return OnboardingScreen::camera;
    if (cameraAwaitingFreshFrameID_ && cameraAwaitingFreshFrameID_ == d.cameraID) return OnboardingScreen::camera;
    if (!d.calibration) return OnboardingScreen::calibration;
    if (d.calibrationNeedsRestart) return OnboardingScreen::calibration;
    return OnboardingScreen::validation;
}

void AppModel::calibrationDisplayTopologyChangedWhileEditing() {
    publish(AppModelProperty::calibrationLayoutState, calibrationLayoutState_,
            CalibrationLayoutLoadState::failed(
                "Cambió la disposición de pantallas. Pulsa Detectar de nuevo antes de calibrar."));
    publish(AppModelProperty::pendingRecalibrationLayout, pendingRecalibrationLayout_, std::nullopt);
    if (draft_ && (draft_->calibration || draft_->calibrationNeedsRestart)) {
        showOnboardingScreen(OnboardingScreen::calibration);
    }
}

void AppModel::setPopFeedbackEnabled(bool enabled) {
    publish(AppModelProperty::popFeedbackEnabled, popFeedbackEnabled_, enabled);
    soundPreferences_->setPopFeedbackEnabled(enabled);
}

// Predicates.

bool AppModel::hostPermissionsGranted() const {
    if (!snapshot_) return false;
    const auto* host = snapshot_->inputPermissions.hostState();
    return host && host->postEvent.isGranted() && host->captureSuppression.isGranted();
}

bool AppModel::satelliteReadinessAcquirable() const {
    return snapshot_ && snapshot_->input.satelliteReadiness.isFresh && snapshot_->input.satelliteReadiness.canAcquire;
}

bool AppModel::canActivateInputControl() const {
    return screen_ == OnboardingScreen::ready && snapshot_ && snapshot_->controlPreparation.featureEnabled &&
           !snapshot_->controlPreparation.inFlight && !isBusy_;
}

bool AppModel::inputControlPreparationInFlight() const { return snapshot_ && snapshot_->controlPreparation.inFlight; }

HelperSupervision AppModel::helperSupervision() const {
    return helperSupervision_ ? helperSupervision_->helperSupervision() : HelperSupervision::userManager;
}
bool AppModel::helperStartedByHand() const { return helperSupervision() == HelperSupervision::startedByHand; }
std::filesystem::path AppModel::helperProgram() const {
    return helperSupervision_ ? helperSupervision_->helperProgram() : std::filesystem::path();
}
std::vector<std::string> AppModel::reachableAddresses() const {
    return reachableAddresses_ ? reachableAddresses_() : std::vector<std::string>{};
}
bool AppModel::canPause() const { return lifecycleIs(RuntimeLifecycle::measuring) && !isBusy_; }
bool AppModel::canResume() const { return lifecycleIs(RuntimeLifecycle::paused) && !isBusy_; }
bool AppModel::canRecalibrate() const {
    return lifecycleIs(RuntimeLifecycle::measuring) && !isBusy_ && !pendingRecalibrationLayout_;
}

std::optional<CalibrationSession::Progress> AppModel::activeCalibrationProgress() const {
    if (!lifecycleIs(RuntimeLifecycle::calibrating) || draft_) return std::nullopt;
    return snapshot_->calibrationProgress;
}

bool AppModel::canCancelActiveCalibration() const {
    return lifecycleIs(RuntimeLifecycle::calibrating) && !draft_ && !isBusy_;
}
bool AppModel::canReconfigure() const {
    return !isBusy_ && (lifecycleIs(RuntimeLifecycle::measuring) || lifecycleIs(RuntimeLifecycle::paused));
}
bool AppModel::canOpenHomeTools() const {
    return lifecycleIs(RuntimeLifecycle::measuring) || lifecycleIs(RuntimeLifecycle::paused) ||
           (lifecycleIs(RuntimeLifecycle::calibrating) && !draft_);
}
bool AppModel::canForgetThisComputer() const { return notStopping() && !isBusy_; }
bool AppModel::showsHostPanicAction() const { return snapshot_ && snapshot_->role == RuntimeRole::host; }
bool AppModel::canTriggerInputPanic() const {
    return showsHostPanicAction() &&
           (snapshot_->inputControlConfigured || snapshot_->input.mode == InputMode::control) && notStopping();
}
bool AppModel::showsManualInputOwnerActions() const {
    return showsHostPanicAction() &&
           (snapshot_->inputControlConfigured || snapshot_->input.mode == InputMode::control);
}
bool AppModel::showsAutomaticInputControlOption() const {
    return showsHostPanicAction() && snapshot_->inputControlConfigured && snapshot_->input.mode == InputMode::control;
}
bool AppModel::automaticInputControlEnabled() const {
    return snapshot_ && snapshot_->automaticInputControlState != AutomaticInputControlState::off;
}
bool AppModel::canEnableAutomaticInputControl() const {
    return lifecycleIs(RuntimeLifecycle::measuring) &&
           snapshot_->automaticInputControlState == AutomaticInputControlState::off &&
           snapshot_->input.transferState.kind() == InputTransferState::Case::stableHost && !inputIsPausedForPanic() &&
           !snapshot_->input.cleanupUncertain && hostPermissionsGranted() && satelliteReadinessAcquirable();
}
bool AppModel::canChangeAutomaticInputControl() const {
    return showsAutomaticInputControlOption() && notStopping() && !isBusy_ &&
           (automaticInputControlEnabled() || canEnableAutomaticInputControl());
}
bool AppModel::inputIsPausedForPanic() const {
    if (!snapshot_) return false;
    const auto* paused = std::get_if<InputTransferState::PausedHost>(&snapshot_->input.transferState.value);
    return paused && paused->reason == SafetyReason::panic;
}
bool AppModel::canControlThisComputer() const {
    return showsManualInputOwnerActions() && notStopping() && !isBusy_ && !inputIsPausedForPanic();
}
bool AppModel::canControlOtherComputer() const {
    return canControlThisComputer() && snapshot_->input.transferState.kind() == InputTransferState::Case::stableHost &&
           hostPermissionsGranted() && satelliteReadinessAcquirable();
}
bool AppModel::canRearmInputAfterPanic() const {
    return showsHostPanicAction() && inputIsPausedForPanic() && !isBusy_ && notStopping() &&
           hostPermissionsGranted() && satelliteReadinessAcquirable();
}
std::optional<RuntimeError> AppModel::onboardingRuntimeError() const {
    if (!snapshot_) return std::nullopt;
    const auto& error = snapshot_->lastError;
    if (presentedError_ && supersededConfigurationFailure_ && supersededConfigurationFailure_ == error) {
        return std::nullopt;
    }
    // A refused document says why beside its button; the runtime's record of that refusal is
    // not repeated above it as a failure of the whole configuration.
    if (isDocumentImportFailure(error)) return std::nullopt;
    return error;
}

bool AppModel::isDocumentImportFailure(const std::optional<RuntimeError>& error) const {
    if (!error || error->kind() != RuntimeError::Case::configurationFailed) return false;
    return invitationImportsInFlight_ > 0 || error == documentImportFailure_;
}

// Presentations.

std::optional<InputAuthorityPresentation> AppModel::inputAuthorityPresentation() const {
    if (!snapshot_) return std::nullopt;
    return makeInputAuthorityPresentation(*snapshot_);
}
std::optional<RoleHomePresentation> AppModel::roleHomePresentation() const {
    return veltrin::roleHomePresentation(snapshot_);
}
std::string AppModel::menuStatusText() const { return veltrin::menuStatusText(snapshot_); }
std::string AppModel::automaticInputControlStatusText() const {
    return veltrin::automaticInputControlStatusText(snapshot_);
}
std::string AppModel::panicShortcutDescription() const { return describePanicShortcut(panicShortcutPreference_); }

}  // namespace veltrin
