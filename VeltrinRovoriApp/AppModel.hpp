#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "GazeCore/CalibrationLayout.hpp"
#include "PeerLink/DiscoveredPeer.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"
#include "VeltrinRovoriApp/HomeRuntimeActing.hpp"
#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRovoriApp/OnboardingRuntimeActing.hpp"
#include "VeltrinRovoriApp/OnboardingScreen.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"
#include "VeltrinRovoriApp/PairingDocumentURL.hpp"
#include "VeltrinRovoriApp/PairingInvitationActing.hpp"
#include "VeltrinRovoriApp/PairingRoleApplying.hpp"
#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "VeltrinRovoriApp/StartupProblem.hpp"
#include "VeltrinRuntime/Input/HelperSupervisionReading.hpp"
#include "VeltrinRuntime/RuntimeMode.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

class MainExecutor;
class MainExecutorTimer;

// The published properties, in declaration order; an observer is told which one is about
// to be assigned.
enum class AppModelProperty : std::uint8_t {
    snapshot,
    draft,
    screen,
    isBusy,
    presentedError,
    cameraChoicesState,
    calibrationLayoutState,
    pairingDocumentError,
    pairingActionError,
    pairingActionConfirmation,
    homeRoute,
    diagnosticsRequestID,
    homeActionError,
    homeAnnouncement,
    pendingRecalibrationLayout,
    isForgetConfirmationPresented,
    popFeedbackEnabled,
    panicShortcutPreference,
    startupProblem,
    manualConnectionStatus,
};

// The one model of the windowed application: turns each runtime snapshot into what the
// views and the menu show. Shared-owned, used only on the main executor. Every assignment
// of a published property notifies the observers first, also when the value is unchanged;
// an observer reads the model after the notification and never calls back into it during one.
class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    struct Collaborators {
        std::shared_ptr<PairingRoleApplying> pairingRoleApplier;
        std::shared_ptr<PairingDocumentHandler> pairingDocumentHandler;
        std::shared_ptr<PairingInvitationActing> pairingInvitationActions;
        std::optional<RuntimeRole> pairingRole;
        std::shared_ptr<OnboardingRuntimeActing> onboardingRuntime;
        std::shared_ptr<HomeRuntimeActing> homeRuntime;
        // Absent: the user's settings file, no announcement, no sound.
        std::shared_ptr<SoundPreferenceStoring> soundPreferences;
        std::shared_ptr<DecisionSoundPlaying> decisionSoundPlayer;
        std::shared_ptr<AccessibilityAnnouncing> accessibilityAnnouncer;
        // Where the intents' tasks run; it outlives the model. Without it no intent can start.
        MainExecutor* mainExecutor = nullptr;
        // Starts the application's start-up again, after forgetting this computer's pairing
        // when given the problem whose way out that is (a damaged file). Absent: nothing to
        // start again.
        std::function<void(std::optional<StartupProblem> forgetting)> startAgain;
        // Ends the application through its one orderly quit. Absent: nothing to quit.
        std::function<void()> quitApplication;
        // What keeps this computer's helper running. Absent: a user service manager.
        std::shared_ptr<const HelperSupervisionReading> helperSupervision;
        // This computer's addresses the other computer can type, read when asked. Absent: none.
        std::function<std::vector<std::string>()> reachableAddresses;
    };

    using Observer = std::function<void(AppModelProperty)>;

    static std::shared_ptr<AppModel> make(Collaborators collaborators);

    // A parked document opening still waiting is resumed with the cancellation.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Observers are told in the order they were added; the returned number removes one.
    std::size_t addObserver(Observer observer);
    void removeObserver(std::size_t id);

    // Applies one published snapshot with the runtime's mode at that moment: announcements,
    // the authoritative draft and the wizard's screen, or the reset outside onboarding.
    void apply(const RuntimeSnapshot& snapshot, const RuntimeMode& mode);
    // The display arrangement no longer fits the calibration being edited.
    void calibrationDisplayTopologyChangedWhileEditing();
    void setPopFeedbackEnabled(bool enabled);

    // Published properties.
    const std::optional<RuntimeSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<OnboardingDraft>& draft() const { return draft_; }
    OnboardingScreen screen() const { return screen_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<std::string>& presentedError() const { return presentedError_; }
    const CameraChoicesLoadState& cameraChoicesState() const { return cameraChoicesState_; }
    const CalibrationLayoutLoadState& calibrationLayoutState() const { return calibrationLayoutState_; }
    const std::optional<std::string>& pairingDocumentError() const { return pairingDocumentError_; }
    const std::optional<std::string>& pairingActionError() const { return pairingActionError_; }
    const std::optional<std::string>& pairingActionConfirmation() const { return pairingActionConfirmation_; }
    // Where the connection to the address typed in the manual form stands: connecting, then
    // its result; each is also said. None before the form is used and once set-up moves on.
    const std::optional<std::string>& manualConnectionStatus() const { return manualConnectionStatus_; }
    HomeRoute homeRoute() const { return homeRoute_; }
    std::uint64_t diagnosticsRequestID() const { return diagnosticsRequestID_; }
    const std::optional<std::string>& homeActionError() const { return homeActionError_; }
    const std::optional<std::string>& homeAnnouncement() const { return homeAnnouncement_; }
    const std::optional<CalibrationLayout>& pendingRecalibrationLayout() const { return pendingRecalibrationLayout_; }
    bool isForgetConfirmationPresented() const { return isForgetConfirmationPresented_; }
    bool popFeedbackEnabled() const { return popFeedbackEnabled_; }
    const PanicShortcutPreference& panicShortcutPreference() const { return panicShortcutPreference_; }
    // What keeps this computer from starting; while set the window shows only it.
    const std::optional<StartupProblem>& startupProblem() const { return startupProblem_; }

    // Where the intents run; a view starting a task of its own (an awaited intent) uses it too.
    MainExecutor* mainExecutor() const { return mainExecutor_; }

    // Written by the windowed application when start-up stops at a problem, and cleared when
    // it starts again. A problem that comes back after a failed forget says that failure, and a
    // missing part says itself: nothing else on the page is spoken unasked. The first two
    // intents start again, the second forgetting the pairing first; the third quits.
    void setStartupProblem(std::optional<StartupProblem> problem);
    void retryStartup();
    void forgetAfterStartupProblem();
    void quitAfterStartupProblem();

    // Written by the menu, the settings and the views.
    void setHomeRoute(HomeRoute route);
    void setDiagnosticsRequestID(std::uint64_t id);
    void setHomeActionError(std::optional<std::string> text);
    void setPendingRecalibrationLayout(std::optional<CalibrationLayout> layout);
    // Written by the composition root when the displays change during a calibration.
    void setCalibrationLayoutState(CalibrationLayoutLoadState state);
    void setForgetConfirmationPresented(bool presented);

    // Home intents: each checks its own guard, then starts one task on the main executor;
    // the outcome shows only in the published state. At most one runs at a time (under
    // `isBusy`), except the panic, which never waits.
    void controlThisComputer();
    void controlOtherComputer();
    void setAutomaticInputControlEnabled(bool enabled);
    void triggerInputPanic();
    void rearmInputAfterPanic();
    void savePanicShortcut(PanicShortcutPreference preference);
    void pauseMeasurement();
    void resumeMeasurement();
    void recalibrate();
    void confirmRecalibration(CalibrationLayout layout, bool requiresExplicitTargetConfirmation);
    void refreshRecalibrationLayout();
    void cancelActiveCalibration();
    void markLastDecisionFalse();
    void beginReconfiguration();
    void confirmForgetThisComputer();

    // Onboarding intents of the wizard's steps: each runs its own checks (a refused one
    // writes its text to `presentedError`), then starts one task on the main executor
    // against the draft shown now; nothing starts while `isBusy`. Outcomes show only in the
    // published state.
    void selectRole(RuntimeRole role);
    void changePeer();
    void continueConnection();
    void selectDiscoveredPeer(DiscoveredPeer peer);
    // `host` is trimmed; `portText` must be 1 to 65535 in ASCII digits, one leading "+" allowed.
    void useManualAddress(std::string host, std::string portText);
    void selectCamera(std::string id);
    void prepareCameraStep();
    void prepareCalibrationLayout(bool forceRefresh);
    void beginCalibration(CalibrationLayout layout, bool requiresExplicitTargetConfirmation);
    // Onboarding calibration with a draft; else the recalibration of the configuration in force.
    void confirmCalibrationTarget(std::string id);
    void cancelCalibration();
    void cancelOnboarding();
    void activateInputControl();

    // Wizard navigation: never past the first incomplete screen.
    void goBack();
    void goForward();
    void acknowledgeValidation();

    // Pairing actions. `setPairingRole` applies a role and resolves a document parked until
    // the role was known; without a role it only forgets the role.
    void setPairingRole(std::optional<RuntimeRole> role);
    // A ".vtinvite" document delivered to the application: succeeds once it is imported,
    // which may wait for the role to be chosen; every failure also shows in
    // `pairingDocumentError`, except a second document while one waits.
    asio::awaitable<std::expected<void, AppError>> openPairingDocument(PairingDocumentURL url);
    void pastePairingInvitation(std::string text);
    void copyPairingInvitation();
    // Saves the pending invitation as a document through the share service.
    void sharePairingInvitation();

    // Derived predicates, read from the published state each time.
    bool canActivateInputControl() const;
    bool inputControlPreparationInFlight() const;
    bool helperStartedByHand() const;
    HelperSupervision helperSupervision() const;
    // The helper's program a person starts by hand; empty when unknown.
    std::filesystem::path helperProgram() const;
    // The other computer's or this computer's helper did not answer the last wizard check,
    // which is run again on its own every `helperRecheckDelay` until it gets past that; the
    // issue while so, also during a check run that way.
    std::optional<InputPermissionIssue> awaitedHelperIssue() const { return awaitedHelperIssue_; }
    static constexpr std::chrono::seconds helperRecheckDelay{3};
    std::vector<std::string> reachableAddresses() const;
    bool canPause() const;
    bool canResume() const;
    bool canRecalibrate() const;
    std::optional<CalibrationSession::Progress> activeCalibrationProgress() const;
    bool canCancelActiveCalibration() const;
    bool canReconfigure() const;
    bool canOpenHomeTools() const;
    bool canForgetThisComputer() const;
    bool showsHostPanicAction() const;
    bool canTriggerInputPanic() const;
    bool showsManualInputOwnerActions() const;
    bool showsAutomaticInputControlOption() const;
    bool automaticInputControlEnabled() const;
    bool canChangeAutomaticInputControl() const;
    bool inputIsPausedForPanic() const;
    bool canControlThisComputer() const;
    bool canControlOtherComputer() const;
    bool canRearmInputAfterPanic() const;
    std::optional<RuntimeError> onboardingRuntimeError() const;

    // Presentations of the published snapshot.
    std::optional<InputAuthorityPresentation> inputAuthorityPresentation() const;
    std::optional<RoleHomePresentation> roleHomePresentation() const;
    std::string menuStatusText() const;
    std::string automaticInputControlStatusText() const;
    std::string panicShortcutDescription() const;

private:
    friend struct AppModelTestAccess;

    struct InputAuthorityAnnouncementKey {
        InputOwnerPresentation owner;
        InputControlPhasePresentation phase;
        std::optional<std::string> safetyCause;
        bool operator==(const InputAuthorityAnnouncementKey&) const = default;
    };
    struct CalibrationTargetAnnouncementKey {
        std::string targetID;
        bool keyboardAwaitingConfirmation = false;
        bool operator==(const CalibrationTargetAnnouncementKey&) const = default;
    };
    // The draft state the user confirmed on the validation step.
    struct ValidationAcknowledgement {
        DraftID draftID;
        std::optional<std::string> cameraID;
        std::optional<GazeCalibration> calibration;
        bool operator==(const ValidationAcknowledgement&) const = default;
    };

    explicit AppModel(Collaborators collaborators);

    template <typename T, typename V>
    void publish(AppModelProperty property, T& field, V&& value) {
        willChange(property);
        field = std::forward<V>(value);
    }
    void willChange(AppModelProperty property);

    // The frame of the home intents. `operation` is called once the intent starts and gives
    // the (not yet started) runtime operation; the task awaits it.
    using HomeOperation = std::function<asio::awaitable<HomeRuntimeActing::Result>(
        const std::shared_ptr<HomeRuntimeActing>&)>;
    using InfallibleHomeOperation = std::function<asio::awaitable<void>(const std::shared_ptr<HomeRuntimeActing>&)>;
    void runThrowingHomeIntent(std::optional<std::string> successAnnouncement, const HomeOperation& operation);
    void runHomeIntent(std::optional<std::string> successAnnouncement, const InfallibleHomeOperation& operation);
    static asio::awaitable<void> runHomeIntentTask(std::weak_ptr<AppModel> weakModel,
                                                   std::shared_ptr<HomeRuntimeActing> runtime,
                                                   std::uint64_t generation,
                                                   std::optional<std::string> successAnnouncement,
                                                   asio::awaitable<HomeRuntimeActing::Result> operation);
    static asio::awaitable<void> runPanicTask(std::weak_ptr<AppModel> weakModel,
                                              std::shared_ptr<HomeRuntimeActing> runtime);
    static asio::awaitable<HomeRuntimeActing::Result> openRecalibrationEditor(
        std::weak_ptr<AppModel> weakModel, std::shared_ptr<HomeRuntimeActing> runtime);
    static asio::awaitable<HomeRuntimeActing::Result> startRecalibration(std::weak_ptr<AppModel> weakModel,
                                                                         std::shared_ptr<HomeRuntimeActing> runtime,
                                                                         CalibrationPlan plan);
    static asio::awaitable<HomeRuntimeActing::Result> refreshRecalibrationEditor(
        std::weak_ptr<AppModel> weakModel, std::shared_ptr<HomeRuntimeActing> runtime);
    bool isValidPanicShortcut(const PanicShortcutPreference& preference) const;

    // The frame of the onboarding intents. A task is given its generation; it holds the
    // model weakly and completes through `finishDraftIntent` / `finishVoidIntent`, which act
    // only while that generation runs against an unchanged published draft.
    using DraftResult = OnboardingRuntimeActing::DraftResult;
    using DocumentOpenResult = std::expected<void, AppError>;
    // How the role application resumed a parked opening: no failure is success. (A plain
    // struct: std::expected<void, AppError> cannot be held where copyability is asked of it.)
    struct DocumentOpenResolution {
        std::optional<AppError> failure;
    };
    using IntentTask = std::function<asio::awaitable<void>(std::uint64_t generation)>;
    using DraftOperation = std::function<asio::awaitable<DraftResult>(OnboardingRuntimeActing&, OnboardingDraft)>;
    using PairingOperation = std::function<asio::awaitable<PairingInvitationActing::Result>(PairingInvitationActing&)>;
    void beginIntent(const IntentTask& task);
    void runDraftIntent(DraftOperation operation);
    bool completionIsCurrent(std::uint64_t generation, const OnboardingDraft& expected) const;
    void finishDraftIntent(std::uint64_t generation, const OnboardingDraft& expected, DraftResult result);
    void finishVoidIntent(std::uint64_t generation, const OnboardingDraft& expected, std::optional<AppError> error,
                          bool supersedesConfigurationFailure);
    void setPresentedError(std::optional<std::string> text, bool supersedesConfigurationFailure);
    void presentText(std::string_view text);
    std::optional<OnboardingDraft> requireDraft();
    std::shared_ptr<OnboardingRuntimeActing> requireOnboardingRuntime();
    void confirmCalibrationTargetAtHome(std::string id);
    static asio::awaitable<void> runDraftTask(std::weak_ptr<AppModel> weakModel,
                                              std::shared_ptr<OnboardingRuntimeActing> runtime,
                                              std::uint64_t generation, OnboardingDraft expected,
                                              DraftOperation operation);
    static asio::awaitable<void> runContinueConnectionTask(std::weak_ptr<AppModel> weakModel,
                                                           std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                           std::uint64_t generation, OnboardingDraft expected);
    static asio::awaitable<void> runSelectCameraTask(std::weak_ptr<AppModel> weakModel,
                                                     std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                     std::uint64_t generation, OnboardingDraft expected,
                                                     std::string id);
    static asio::awaitable<void> runPrepareCameraTask(std::weak_ptr<AppModel> weakModel,
                                                      std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                      std::uint64_t generation, OnboardingDraft expected);
    static asio::awaitable<void> runPrepareLayoutTask(std::weak_ptr<AppModel> weakModel,
                                                      std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                      std::uint64_t generation, OnboardingDraft expected);
    static asio::awaitable<void> runBeginCalibrationTask(std::weak_ptr<AppModel> weakModel,
                                                         std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                         std::uint64_t generation, OnboardingDraft expected,
                                                         CalibrationLayout layout,
                                                         bool requiresExplicitTargetConfirmation);
    static asio::awaitable<void> runVoidTask(std::weak_ptr<AppModel> weakModel,
                                             std::shared_ptr<OnboardingRuntimeActing> runtime,
                                             std::uint64_t generation, OnboardingDraft expected,
                                             std::function<asio::awaitable<OnboardingRuntimeActing::Result>(
                                                 OnboardingRuntimeActing&, OnboardingDraft)> operation);
    void awaitHelper(const OnboardingDraft& expected);
    void stopAwaitingHelper();
    // Says the last step's failure, shown below its button where no alert is raised, followed
    // by what to do about `issue` (shown below the rows, often out of view).
    void announceInputControlFailure(std::optional<InputPermissionIssue> issue, std::optional<RuntimeRole> role);
    void recheckHelper(const OnboardingDraft& expected);
    static asio::awaitable<void> runHelperRecheckTask(std::weak_ptr<AppModel> weakModel,
                                                      std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                      OnboardingDraft expected);
    static asio::awaitable<void> runActivateInputControlTask(std::weak_ptr<AppModel> weakModel,
                                                             std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                             std::uint64_t generation, OnboardingDraft expected);
    static asio::awaitable<HomeRuntimeActing::Result> confirmAtHome(std::shared_ptr<HomeRuntimeActing> runtime,
                                                                    std::string id);

    // The pairing actions' frames.
    void runPairingAction(std::string_view success, std::string_view failure, PairingOperation operation);
    static asio::awaitable<void> runPairingActionTask(std::weak_ptr<AppModel> weakModel,
                                                      std::shared_ptr<PairingInvitationActing> actions,
                                                      std::uint64_t generation, std::string success,
                                                      std::string failure, PairingOperation operation);
    bool pairingActionAllowed(RuntimeRole requiredRole, std::string_view refusal);
    static asio::awaitable<void> runRoleApplicationTask(std::weak_ptr<AppModel> weakModel,
                                                        std::shared_ptr<PairingRoleApplying> applier,
                                                        std::shared_ptr<PairingDocumentHandler> handler,
                                                        std::uint64_t generation, RuntimeRole role);
    static asio::awaitable<DocumentOpenResult> openPairingDocumentTask(std::weak_ptr<AppModel> weakModel,
                                                                       PairingDocumentURL url);

    void applySnapshot(const RuntimeSnapshot& s, const RuntimeMode& mode);
    void observeHomeTransition(const RuntimeSnapshot& s);
    // A configuration failure the runtime records while a document is imported, or the one it
    // recorded for the last document that was not imported.
    bool isDocumentImportFailure(const std::optional<RuntimeError>& error) const;
    void observeCalibrationTarget(const RuntimeSnapshot& s);
    void observeCameraSnapshot(const OnboardingDraft& d);
    void applyAuthoritativeDraft(const OnboardingDraft& d, bool calibrating);
    void resetCameraPresentationState();
    void abandonOnboardingIntent();
    void abandonHomeIntent();
    void announce(const std::string& text);
    // Shows and says that an invitation document was imported (and its file removed).
    void confirmInvitationImported();
    // Shows and says how the manual address's connection stands.
    void setManualConnectionStatus(std::optional<std::string> text);
    // Ends the watch of the manual address's connection once a snapshot tells how it went.
    void observeManualConnection(const RuntimeSnapshot& s);
    void speak(const std::string& text);
    // A step's status line goes with the step: withdrawn once the wizard shows another step
    // (or none), unless something was said since `spokenBefore`, which belongs to the new one.
    void withdrawStatusIfStepLeft(bool wasOnboarding, OnboardingScreen shownBefore, std::uint64_t spokenBefore);
    // Shows `screen` in the wizard, the last step's status line going with it.
    void showOnboardingScreen(OnboardingScreen screen);
    static bool pairingIsReady(const OnboardingDraft& d);
    OnboardingScreen firstIncompleteScreen(const OnboardingDraft& d) const;

    bool lifecycleIs(RuntimeLifecycle lifecycle) const { return snapshot_ && snapshot_->lifecycle == lifecycle; }
    bool notStopping() const { return snapshot_ && snapshot_->lifecycle != RuntimeLifecycle::stopping; }
    bool hostPermissionsGranted() const;
    bool satelliteReadinessAcquirable() const;
    bool canEnableAutomaticInputControl() const;

    // Published.
    std::optional<RuntimeSnapshot> snapshot_;
    std::optional<OnboardingDraft> draft_;
    OnboardingScreen screen_ = OnboardingScreen::welcomeRole;
    bool isBusy_ = false;
    std::optional<std::string> presentedError_;
    CameraChoicesLoadState cameraChoicesState_ = CameraChoicesLoadState::idle();
    CalibrationLayoutLoadState calibrationLayoutState_ = CalibrationLayoutLoadState::idle();
    std::optional<std::string> pairingDocumentError_;
    std::optional<std::string> pairingActionError_;
    std::optional<std::string> pairingActionConfirmation_;
    std::optional<std::string> manualConnectionStatus_;
    HomeRoute homeRoute_ = HomeRoute::overview;
    std::uint64_t diagnosticsRequestID_ = 0;
    std::optional<std::string> homeActionError_;
    std::optional<std::string> homeAnnouncement_;
    std::optional<CalibrationLayout> pendingRecalibrationLayout_;
    bool isForgetConfirmationPresented_ = false;
    bool popFeedbackEnabled_ = false;
    PanicShortcutPreference panicShortcutPreference_ = PanicShortcutPreference::defaultValue();
    std::optional<StartupProblem> startupProblem_;

    // Private state.
    std::shared_ptr<PairingDocumentHandler> pairingDocumentHandler_;
    std::shared_ptr<PairingRoleApplying> pairingRoleApplier_;
    std::shared_ptr<PairingInvitationActing> pairingInvitationActions_;
    std::shared_ptr<OnboardingRuntimeActing> onboardingRuntime_;
    std::shared_ptr<HomeRuntimeActing> homeRuntime_;
    std::shared_ptr<SoundPreferenceStoring> soundPreferences_;
    std::shared_ptr<DecisionSoundPlaying> decisionSoundPlayer_;
    std::shared_ptr<AccessibilityAnnouncing> accessibilityAnnouncer_;
    MainExecutor* mainExecutor_ = nullptr;
    std::function<void(std::optional<StartupProblem>)> startAgain_;
    std::function<void()> quitApplication_;
    std::shared_ptr<const HelperSupervisionReading> helperSupervision_;
    std::optional<InputPermissionIssue> awaitedHelperIssue_;
    std::shared_ptr<MainExecutorTimer> helperRecheckTimer_;
    std::function<std::vector<std::string>()> reachableAddresses_;
    bool roleApplicationInFlight_ = false;
    std::uint64_t roleApplicationGeneration_ = 0;
    std::uint64_t pairingActionGeneration_ = 0;
    std::uint64_t intentGeneration_ = 0;
    std::optional<std::uint64_t> activeIntentGeneration_;
    std::optional<RuntimeError> supersededConfigurationFailure_;
    std::uint64_t homeIntentGeneration_ = 0;
    std::optional<std::uint64_t> activeHomeIntentGeneration_;
    std::optional<std::string> lastObservedDecisionID_;
    std::optional<InputAuthorityAnnouncementKey> lastObservedInputAnnouncement_;
    std::optional<CalibrationTargetAnnouncementKey> lastCalibrationAnnouncementKey_;
    bool hasObservedHomeSnapshot_ = false;
    std::uint64_t spokenCount_ = 0;
    std::optional<ValidationAcknowledgement> validationAcknowledgement_;
    std::optional<std::string> cameraAwaitingFreshFrameID_;
    bool cameraAwaitingFreshFrameObservedReset_ = false;
    std::optional<RuntimeRole> pairingRole_;
    // The opening of a document parked until the role is known; resumed exactly once.
    std::shared_ptr<OneShotValue<DocumentOpenResolution>> pendingDocumentOpen_;
    // The connection to a manually typed address, awaited until the network says how it ended:
    // the address as typed, whether an attempt was seen, and what the network showed before it.
    struct ManualConnectionWatch {
        std::string address;
        bool attemptSeen = false;
        bool wasReachable = false;
        std::optional<NetworkConnectionFailure> earlierFailure;
    };
    std::optional<ManualConnectionWatch> manualConnection_;
    // Invitation documents being imported now: the configuration failure the runtime records
    // for a refused one is that document's to say, beside its button.
    int invitationImportsInFlight_ = 0;
    // The configuration failure the runtime recorded during the last import that did not
    // succeed: only that failure is the refused document's; any other is shown and said.
    std::optional<RuntimeError> documentImportFailure_;

    std::vector<std::pair<std::size_t, Observer>> observers_;
    std::size_t nextObserverID_ = 0;
};

}  // namespace veltrin
