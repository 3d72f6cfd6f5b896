// The onboarding intents of AppModel and their frame, the wizard's navigation, and the
// pairing actions (role application with a parked document, document opening, paste,
// copy and save of an invitation).
// GCC takes the coroutine frames' own operator delete for a mismatch with their new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstddef>

#include <asio/use_awaitable.hpp>

#include <exception>
#include <utility>

#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/UnicodeText.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"
#include "VeltrinRovoriApp/InputControlPresentationError.hpp"
#include "VeltrinRovoriApp/InputControlRecovery.hpp"
#include "VeltrinRovoriApp/NetworkConnectionFailureText.hpp"
#include "VeltrinRovoriApp/PairingDocumentFailureText.hpp"
#include "VeltrinRovoriApp/PairingDocumentPresentationError.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"
#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "Toolkit/SpawnOnMainExecutor.hpp"

namespace veltrin {
namespace {

constexpr std::string_view wizardUnavailableText = "No se pudo preparar el asistente de configuración.";
constexpr std::string_view draftMissingText = "La configuración cambió. Vuelve a abrir el asistente.";
constexpr std::string_view intentFailedText = "La operación no pudo terminar. Revisa este paso y vuelve a intentarlo.";
constexpr std::string_view peerChoiceRefusedText = "Solo el equipo personal puede elegir a qué equipo conectarse.";
constexpr std::string_view invalidAddressText = "Escribe un nombre o dirección válidos y un puerto entre 1 y 65535.";
constexpr std::string_view manualAddressRefusedText = "La dirección manual solo se usa desde el equipo personal.";
constexpr std::string_view noCameraChosenText = "Elige una cámara.";
constexpr std::string_view cameraSearchUnavailableText =
    "No se pudo preparar la búsqueda de cámaras. Vuelve a abrir el asistente.";
constexpr std::string_view cameraSearchFailedText = "No se pudieron buscar las cámaras. Vuelve a intentarlo.";
constexpr std::string_view layoutUnavailableText =
    "No se pudo detectar la disposición de pantallas. Vuelve a abrir el asistente.";
constexpr std::string_view layoutFailedText =
    "No se pudo detectar la disposición de pantallas. Detecta el mapa de nuevo.";
constexpr std::string_view layoutChangedText = "La disposición de pantallas cambió. Detecta el mapa de nuevo.";
constexpr std::string_view earlierStepsIncompleteText = "Completa los pasos anteriores antes de continuar.";

constexpr std::string_view roleApplicationBusyText = "Ya se está aplicando una selección de rol.";
constexpr std::string_view pairingUnavailableText = "No se pudo preparar el emparejamiento.";
constexpr std::string_view documentImportFailedText =
    "La invitación no pudo importarse. Comprueba que siga vigente y vuelve a intentarlo.";
// A failed document's text: what the person can do about that kind of failure.
std::string documentFailureText(const AppError& failure) {
    if (const auto text = PairingDocumentFailureText::of(failure)) return std::string(*text);
    return userFacingErrorDescription(failure, documentImportFailedText);
}

constexpr std::string_view pasteRefusedText = "Solo el equipo personal puede pegar una invitación.";
constexpr std::string_view pasteSucceededText = "Invitación importada.";
constexpr std::string_view pasteFailedText =
    "No se pudo importar la invitación. Comprueba que siga vigente y vuelve a intentarlo.";
constexpr std::string_view copyRefusedText = "Solo el equipo del trabajo puede copiar una invitación.";
constexpr std::string_view copySucceededText = "Invitación copiada; se borrará del portapapeles en 60 segundos.";
constexpr std::string_view copyFailedText = "No se pudo copiar la invitación al portapapeles. Vuelve a intentarlo.";
constexpr std::string_view saveRefusedText = "Solo el equipo del trabajo puede guardar una invitación.";
constexpr std::string_view saveSucceededText = "Invitación guardada.";
constexpr std::string_view saveFailedText = "No se pudo guardar la invitación. Vuelve a intentarlo.";

// 1 to 65535 written in ASCII digits, with at most one leading "+"; nothing else (no space,
// no sign but that one, no other script's digits).
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;  // also ends a long run of digits early
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isCancelledShare(const AppError& error) {
    const auto* share = error.as<PairingShareError>();
    return share != nullptr && *share == PairingShareError::cancelled;
}

}  // namespace

// The frame.

std::shared_ptr<OnboardingRuntimeActing> AppModel::requireOnboardingRuntime() {
    if (!onboardingRuntime_ || mainExecutor_ == nullptr) {
        presentText(wizardUnavailableText);
        return nullptr;
    }
    return onboardingRuntime_;
}

std::optional<OnboardingDraft> AppModel::requireDraft() {
    if (!draft_) presentText(draftMissingText);
    return draft_;
}

void AppModel::presentText(std::string_view text) { setPresentedError(std::string(text), false); }

void AppModel::setPresentedError(std::optional<std::string> text, bool supersedesConfigurationFailure) {
    const bool supersedes = text && supersedesConfigurationFailure && snapshot_ && snapshot_->lastError &&
                            snapshot_->lastError->kind() == RuntimeError::Case::configurationFailed;
    publish(AppModelProperty::presentedError, presentedError_, std::move(text));
    if (supersedes) {
        supersededConfigurationFailure_ = snapshot_->lastError;
    } else {
        supersededConfigurationFailure_.reset();
    }
}

void AppModel::beginIntent(const IntentTask& task) {
    if (isBusy_ || mainExecutor_ == nullptr) return;
    stopAwaitingHelper();
    const std::uint64_t generation = intentGeneration_ + 1;  // unsigned: wraps
    intentGeneration_ = generation;
    activeIntentGeneration_ = generation;
    publish(AppModelProperty::isBusy, isBusy_, true);
    setPresentedError(std::nullopt, false);
    // Another change of the draft: what the manual form said no longer holds.
    manualConnection_.reset();
    publish(AppModelProperty::manualConnectionStatus, manualConnectionStatus_, std::nullopt);
    spawnOnMainExecutor(*mainExecutor_, task(generation));
}

void AppModel::runDraftIntent(DraftOperation operation) {
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    beginIntent([&](std::uint64_t g) {
        return runDraftTask(weak_from_this(), runtime, g, *expected, std::move(operation));
    });
}

bool AppModel::completionIsCurrent(std::uint64_t generation, const OnboardingDraft& expected) const {
    return activeIntentGeneration_ == generation && draft_ && *draft_ == expected;
}

void AppModel::finishDraftIntent(std::uint64_t generation, const OnboardingDraft& expected, DraftResult result) {
    if (!completionIsCurrent(generation, expected)) return;
    activeIntentGeneration_.reset();
    publish(AppModelProperty::isBusy, isBusy_, false);
    if (!result) {
        // The address was not taken: its inline failure says so, nothing is connecting.
        manualConnection_.reset();
        publish(AppModelProperty::manualConnectionStatus, manualConnectionStatus_, std::nullopt);
        setPresentedError(userFacingErrorDescription(result.error(), intentFailedText), false);
        return;
    }
    setPresentedError(std::nullopt, false);
    applyAuthoritativeDraft(*result, false);
}

void AppModel::finishVoidIntent(std::uint64_t generation, const OnboardingDraft& expected,
                                std::optional<AppError> error, bool supersedesConfigurationFailure) {
    if (!completionIsCurrent(generation, expected)) return;
    activeIntentGeneration_.reset();
    publish(AppModelProperty::isBusy, isBusy_, false);
    if (error) {
        setPresentedError(userFacingErrorDescription(*error, intentFailedText), supersedesConfigurationFailure);
        return;
    }
    setPresentedError(std::nullopt, false);
}

// The tasks. Each holds the runtime until its operation has ended and the model only weakly.

asio::awaitable<void> AppModel::runDraftTask(std::weak_ptr<AppModel> weakModel,
                                             std::shared_ptr<OnboardingRuntimeActing> runtime,
                                             std::uint64_t generation, OnboardingDraft expected,
                                             DraftOperation operation) {
    if (weakModel.expired()) co_return;
    auto result = co_await operation(*runtime, expected);
    if (const auto model = weakModel.lock()) model->finishDraftIntent(generation, expected, std::move(result));
}

asio::awaitable<void> AppModel::runContinueConnectionTask(std::weak_ptr<AppModel> weakModel,
                                                          std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                          std::uint64_t generation, OnboardingDraft expected) {
    if (weakModel.expired()) co_return;
    co_await runtime->continueLocalNetworkSetup();
    DraftResult result = expected;
    if (expected.role == RuntimeRole::host && !expected.pairing) {
        if (weakModel.expired()) co_return;
        result = co_await runtime->ensureHostInvitation(expected);
    }
    if (const auto model = weakModel.lock()) model->finishDraftIntent(generation, expected, std::move(result));
}

asio::awaitable<void> AppModel::runSelectCameraTask(std::weak_ptr<AppModel> weakModel,
                                                    std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                    std::uint64_t generation, OnboardingDraft expected,
                                                    std::string id) {
    if (weakModel.expired()) co_return;
    auto result = co_await runtime->selectCamera(id, expected);
    const auto model = weakModel.lock();
    if (!model) co_return;
    // The wait for a fresh frame of this camera ends when the camera did not become the draft's.
    const bool notChosen = result ? result->cameraID != id : model->completionIsCurrent(generation, expected);
    if (notChosen && model->cameraAwaitingFreshFrameID_ == id) {
        model->cameraAwaitingFreshFrameID_.reset();
        model->cameraAwaitingFreshFrameObservedReset_ = false;
    }
    model->finishDraftIntent(generation, expected, std::move(result));
}

asio::awaitable<void> AppModel::runPrepareCameraTask(std::weak_ptr<AppModel> weakModel,
                                                     std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                     std::uint64_t generation, OnboardingDraft expected) {
    if (weakModel.expired()) co_return;
    auto result = co_await runtime->prepareCamera(expected);
    const auto model = weakModel.lock();
    if (!model || !model->completionIsCurrent(generation, expected)) co_return;
    if (!result) {
        auto text = userFacingErrorDescription(result.error(), cameraSearchFailedText);
        model->publish(AppModelProperty::cameraChoicesState, model->cameraChoicesState_,
                       CameraChoicesLoadState::failed(std::move(text)));
        model->finishVoidIntent(generation, expected, std::move(result.error()), false);
        co_return;
    }
    model->publish(AppModelProperty::cameraChoicesState, model->cameraChoicesState_,
                   CameraChoicesLoadState{CameraChoicesLoadState::Loaded{std::move(*result)}});
    model->finishVoidIntent(generation, expected, std::nullopt, false);
}

asio::awaitable<void> AppModel::runPrepareLayoutTask(std::weak_ptr<AppModel> weakModel,
                                                     std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                     std::uint64_t generation, OnboardingDraft expected) {
    if (weakModel.expired()) co_return;
    auto result = co_await runtime->prepareCalibrationLayout(expected);
    const auto model = weakModel.lock();
    if (!model || !model->completionIsCurrent(generation, expected)) co_return;
    if (!result) {
        auto text = userFacingErrorDescription(result.error(), layoutFailedText);
        model->publish(AppModelProperty::calibrationLayoutState, model->calibrationLayoutState_,
                       CalibrationLayoutLoadState::failed(std::move(text)));
        model->finishVoidIntent(generation, expected, std::move(result.error()), false);
        co_return;
    }
    model->publish(AppModelProperty::calibrationLayoutState, model->calibrationLayoutState_,
                   CalibrationLayoutLoadState{CalibrationLayoutLoadState::Loaded{std::move(*result)}});
    model->finishVoidIntent(generation, expected, std::nullopt, false);
}

asio::awaitable<void> AppModel::runBeginCalibrationTask(std::weak_ptr<AppModel> weakModel,
                                                        std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                        std::uint64_t generation, OnboardingDraft expected,
                                                        CalibrationLayout layout,
                                                        bool requiresExplicitTargetConfirmation) {
    if (weakModel.expired()) co_return;
    auto result = co_await runtime->beginCalibration(
        CalibrationPlan(std::move(layout), requiresExplicitTargetConfirmation), expected);
    const auto model = weakModel.lock();
    if (!model) co_return;
    if (!result) {
        // A layout the check refused is shown as failed even when the intent is no longer current.
        if (result.error().is<CalibrationLayoutDetectionError>()) {
            model->publish(
                AppModelProperty::calibrationLayoutState, model->calibrationLayoutState_,
                CalibrationLayoutLoadState::failed(userFacingErrorDescription(result.error(), layoutChangedText)));
        }
        model->finishVoidIntent(generation, expected, std::move(result.error()), false);
        co_return;
    }
    model->finishVoidIntent(generation, expected, std::nullopt, false);
}

asio::awaitable<void> AppModel::runVoidTask(
    std::weak_ptr<AppModel> weakModel, std::shared_ptr<OnboardingRuntimeActing> runtime, std::uint64_t generation,
    OnboardingDraft expected,
    std::function<asio::awaitable<OnboardingRuntimeActing::Result>(OnboardingRuntimeActing&, OnboardingDraft)>
        operation) {
    if (weakModel.expired()) co_return;
    auto result = co_await operation(*runtime, expected);
    const auto model = weakModel.lock();
    if (!model) co_return;
    std::optional<AppError> error;
    if (!result) error = std::move(result.error());
    model->finishVoidIntent(generation, expected, std::move(error), false);
}

// A helper that did not answer may be started at any moment, on this computer or the other:
// the check runs again on its own, quietly, until it gets past that or the person moves on.
void AppModel::awaitHelper(const OnboardingDraft& expected) {
    if (mainExecutor_ == nullptr) return;
    if (helperRecheckTimer_) helperRecheckTimer_->cancel();
    willChange(AppModelProperty::presentedError);
    awaitedHelperIssue_ = InputPermissionIssue::helperUnavailable;
    helperRecheckTimer_ = mainExecutor_->scheduleAfter(helperRecheckDelay, [weak = weak_from_this(), expected] {
        if (const auto model = weak.lock()) model->recheckHelper(expected);
    });
}

void AppModel::stopAwaitingHelper() {
    if (helperRecheckTimer_) helperRecheckTimer_->cancel();
    helperRecheckTimer_.reset();
    if (!awaitedHelperIssue_) return;
    willChange(AppModelProperty::presentedError);
    awaitedHelperIssue_.reset();
}

void AppModel::recheckHelper(const OnboardingDraft& expected) {
    helperRecheckTimer_.reset();
    if (!awaitedHelperIssue_) return;
    if (!draft_ || *draft_ != expected || screen_ != OnboardingScreen::ready || !onboardingRuntime_) {
        // The wizard moved on: what the check waited for is no longer this step's to say.
        stopAwaitingHelper();
        setPresentedError(std::nullopt, false);
        return;
    }
    // Another check or intent is under way: look again later.
    if (!canActivateInputControl()) {
        awaitHelper(expected);
        return;
    }
    spawnOnMainExecutor(*mainExecutor_, runHelperRecheckTask(weak_from_this(), onboardingRuntime_, expected));
}

asio::awaitable<void> AppModel::runHelperRecheckTask(std::weak_ptr<AppModel> weakModel,
                                                     std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                     OnboardingDraft expected) {
    if (weakModel.expired()) co_return;
    const PreparingControlOutcome outcome = co_await runtime->prepareInputControl(expected);
    const auto model = weakModel.lock();
    if (!model || !model->awaitedHelperIssue_ || !model->draft_ || *model->draft_ != expected) co_return;
    std::optional<AppError> error;
    if (const auto* remained = std::get_if<PreparingControlOutcome::RemainedRovori>(&outcome.value)) {
        if (remained->issue == InputPermissionIssue::helperUnavailable ||
            remained->issue == InputPermissionIssue::operationInProgress) {
            model->awaitHelper(expected);
            co_return;
        }
        error = AppError(
            InputControlPresentationError::remainedRovori(remained->issue, expected.role, model->helperSupervision()));
    } else if (std::holds_alternative<PreparingControlOutcome::FeatureDisabled>(outcome.value)) {
        error = AppError(InputControlPresentationError::featureDisabled());
    }
    model->stopAwaitingHelper();
    if (error) {
        model->setPresentedError(userFacingErrorDescription(*error, intentFailedText), true);
        const auto* remained = std::get_if<PreparingControlOutcome::RemainedRovori>(&outcome.value);
        const auto issue = remained ? std::optional(remained->issue) : std::nullopt;
        model->announceInputControlFailure(issue, expected.role);
    } else {
        model->setPresentedError(std::nullopt, false);
    }
}

void AppModel::announceInputControlFailure(std::optional<InputPermissionIssue> issue, std::optional<RuntimeRole> role) {
    if (!presentedError_) return;
    std::string text = *presentedError_;
    const auto steps = InputControlRecovery::instructions(issue, role, helperSupervision(), helperProgram());
    for (const std::string& step : steps) text += " " + step;
    announce(text);
}

asio::awaitable<void> AppModel::runActivateInputControlTask(std::weak_ptr<AppModel> weakModel,
                                                            std::shared_ptr<OnboardingRuntimeActing> runtime,
                                                            std::uint64_t generation, OnboardingDraft expected) {
    if (weakModel.expired()) co_return;
    const PreparingControlOutcome outcome = co_await runtime->prepareInputControl(expected);
    const auto model = weakModel.lock();
    if (!model) co_return;
    if (const auto* remained = std::get_if<PreparingControlOutcome::RemainedRovori>(&outcome.value)) {
        // Only this failure replaces the configuration failure the snapshot shows.
        const bool current = model->completionIsCurrent(generation, expected);
        model->finishVoidIntent(generation, expected,
                                AppError(InputControlPresentationError::remainedRovori(
                                    remained->issue, expected.role, model->helperSupervision())),
                                true);
        if (current && remained->issue == InputPermissionIssue::helperUnavailable) model->awaitHelper(expected);
        // The last step shows its failure below the button, where no alert is raised: said here,
        // with what to do about it, which stands below the rows.
        if (current) model->announceInputControlFailure(remained->issue, expected.role);
    } else if (std::holds_alternative<PreparingControlOutcome::FeatureDisabled>(outcome.value)) {
        const bool current = model->completionIsCurrent(generation, expected);
        model->finishVoidIntent(generation, expected, AppError(InputControlPresentationError::featureDisabled()),
                                false);
        if (current) model->announceInputControlFailure(std::nullopt, expected.role);
    } else {
        model->finishVoidIntent(generation, expected, std::nullopt, false);
    }
}

asio::awaitable<HomeRuntimeActing::Result> AppModel::confirmAtHome(std::shared_ptr<HomeRuntimeActing> runtime,
                                                                   std::string id) {
    const bool accepted = co_await runtime->confirmCalibrationTarget(std::move(id));
    if (!accepted) {
        co_return std::unexpected(AppError(RuntimeConfigurationError::activeConfigurationChanged));
    }
    co_return HomeRuntimeActing::Result{};
}

// The intents.

void AppModel::selectRole(RuntimeRole role) {
    if (pairingDocumentHandler_ && pairingDocumentHandler_->pendingSourceURL()) {
        setPairingRole(role);
        return;
    }
    runDraftIntent([role](OnboardingRuntimeActing& r, OnboardingDraft expected) {
        return r.setRole(role, std::move(expected));
    });
}

void AppModel::changePeer() {
    runDraftIntent(
        [](OnboardingRuntimeActing& r, OnboardingDraft expected) { return r.changePeer(std::move(expected)); });
}

void AppModel::continueConnection() {
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    beginIntent([&](std::uint64_t g) { return runContinueConnectionTask(weak_from_this(), runtime, g, *expected); });
}

void AppModel::selectDiscoveredPeer(DiscoveredPeer peer) {
    if (!draft_ || draft_->role != RuntimeRole::satellite) {
        presentText(peerChoiceRefusedText);
        return;
    }
    runDraftIntent([peer = std::move(peer)](OnboardingRuntimeActing& r, OnboardingDraft expected) {
        return r.selectDiscoveredEndpoint(peer.endpoint, peer.displayName, std::move(expected));
    });
}

void AppModel::useManualAddress(std::string host, std::string portText) {
    const std::string trimmedHost(trimmedWhitespaceAndNewlines(host));
    const auto port = parsePort(portText);
    if (trimmedHost.empty() || !port) {
        presentText(invalidAddressText);
        return;
    }
    if (!draft_ || draft_->role != RuntimeRole::satellite) {
        presentText(manualAddressRefusedText);
        return;
    }
    const std::uint64_t before = intentGeneration_;
    runDraftIntent([trimmedHost, port = *port](OnboardingRuntimeActing& r, OnboardingDraft expected) {
        return r.useManualAddress(trimmedHost, port, std::move(expected));
    });
    if (intentGeneration_ == before) return;  // not started
    const std::string address = trimmedHost + ":" + std::to_string(*port);
    manualConnection_ = ManualConnectionWatch{
        address, false, snapshot_ && snapshot_->network.connectivity == NetworkConnectivityStatus::reachable,
        snapshot_ ? snapshot_->network.lastConnectionFailure : std::nullopt};
    setManualConnectionStatus("Conectando con " + address + "…");
}

void AppModel::setManualConnectionStatus(std::optional<std::string> text) {
    publish(AppModelProperty::manualConnectionStatus, manualConnectionStatus_, text);
    if (text) announce(*text);
}

void AppModel::observeManualConnection(const RuntimeSnapshot& s) {
    if (!manualConnection_) return;
    const LocalNetworkStatus& network = s.network;
    if (network.connectivity == NetworkConnectivityStatus::connecting) {
        manualConnection_->attemptSeen = true;
        return;
    }
    std::optional<std::string> result;
    if (network.connectivity == NetworkConnectivityStatus::reachable &&
        (manualConnection_->attemptSeen || !manualConnection_->wasReachable)) {
        result = "Conectado con " + manualConnection_->address + ".";
    } else if (network.lastConnectionFailure &&
               (manualConnection_->attemptSeen || network.lastConnectionFailure != manualConnection_->earlierFailure)) {
        result = "No se pudo conectar con " + manualConnection_->address + ". " +
                 std::string(networkConnectionFailureText(*network.lastConnectionFailure));
    }
    if (!result) return;
    manualConnection_.reset();
    setManualConnectionStatus(std::move(result));
}

void AppModel::selectCamera(std::string id) {
    if (id.empty()) {
        presentText(noCameraChosenText);
        return;
    }
    if (isBusy_) return;
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    if (expected->cameraID != id) {
        // The camera step stays incomplete until this camera delivers a frame of its own.
        cameraAwaitingFreshFrameID_ = id;
        cameraAwaitingFreshFrameObservedReset_ = false;
    }
    beginIntent([&](std::uint64_t g) { return runSelectCameraTask(weak_from_this(), runtime, g, *expected, id); });
}

void AppModel::prepareCameraStep() {
    if (isBusy_) return;
    const auto runtime = requireOnboardingRuntime();
    const auto expected = runtime ? requireDraft() : std::nullopt;
    if (!expected) {
        publish(AppModelProperty::cameraChoicesState, cameraChoicesState_,
                CameraChoicesLoadState::failed(std::string(cameraSearchUnavailableText)));
        return;
    }
    publish(AppModelProperty::cameraChoicesState, cameraChoicesState_, CameraChoicesLoadState::loading());
    beginIntent([&](std::uint64_t g) { return runPrepareCameraTask(weak_from_this(), runtime, g, *expected); });
}

void AppModel::prepareCalibrationLayout(bool forceRefresh) {
    if (forceRefresh) {
        publish(AppModelProperty::calibrationLayoutState, calibrationLayoutState_, CalibrationLayoutLoadState::idle());
    }
    if (std::holds_alternative<CalibrationLayoutLoadState::Loaded>(calibrationLayoutState_.value)) return;
    if (isBusy_) return;
    const auto runtime = requireOnboardingRuntime();
    const auto expected = runtime ? requireDraft() : std::nullopt;
    if (!expected) {
        publish(AppModelProperty::calibrationLayoutState, calibrationLayoutState_,
                CalibrationLayoutLoadState::failed(std::string(layoutUnavailableText)));
        return;
    }
    publish(AppModelProperty::calibrationLayoutState, calibrationLayoutState_, CalibrationLayoutLoadState::loading());
    beginIntent([&](std::uint64_t g) { return runPrepareLayoutTask(weak_from_this(), runtime, g, *expected); });
}

void AppModel::beginCalibration(CalibrationLayout layout, bool requiresExplicitTargetConfirmation) {
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    beginIntent([&](std::uint64_t g) {
        return runBeginCalibrationTask(weak_from_this(), runtime, g, *expected, std::move(layout),
                                       requiresExplicitTargetConfirmation);
    });
}

void AppModel::confirmCalibrationTarget(std::string id) {
    if (isBusy_) return;
    if (draft_) {
        if (const auto runtime = requireOnboardingRuntime()) {
            const OnboardingDraft expected = *draft_;
            beginIntent([&](std::uint64_t g) {
                return runVoidTask(weak_from_this(), runtime, g, expected,
                                   [id](OnboardingRuntimeActing& r, OnboardingDraft e) {
                                       return r.confirmCalibrationTarget(id, std::move(e));
                                   });
            });
            return;
        }
    }
    // The recalibration of the configuration in force.
    runThrowingHomeIntent(std::nullopt, [&id](const std::shared_ptr<HomeRuntimeActing>& r) {
        return confirmAtHome(r, std::move(id));
    });
}

void AppModel::cancelCalibration() {
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    beginIntent([&](std::uint64_t g) {
        return runVoidTask(weak_from_this(), runtime, g, *expected, [](OnboardingRuntimeActing& r, OnboardingDraft e) {
            return r.cancelCalibration(std::move(e));
        });
    });
}

void AppModel::cancelOnboarding() {
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    beginIntent([&](std::uint64_t g) {
        return runVoidTask(weak_from_this(), runtime, g, *expected, [](OnboardingRuntimeActing& r, OnboardingDraft e) {
            return r.cancelOnboarding(std::move(e));
        });
    });
}

void AppModel::activateInputControl() {
    if (!canActivateInputControl()) return;
    const auto runtime = requireOnboardingRuntime();
    if (!runtime) return;
    const auto expected = requireDraft();
    if (!expected) return;
    beginIntent(
        [&](std::uint64_t g) { return runActivateInputControlTask(weak_from_this(), runtime, g, *expected); });
}

// Navigation.

void AppModel::goForward() {
    if (isBusy_ || !draft_) return;
    const OnboardingScreen limit = firstIncompleteScreen(*draft_);
    if (rawValue(screen_) >= rawValue(limit)) return;
    if (const auto next = onboardingScreenFromRawValue(rawValue(screen_) + 1)) {
        showOnboardingScreen(*next);
        setPresentedError(std::nullopt, false);
    }
}

void AppModel::goBack() {
    if (isBusy_) return;
    if (screen_ != OnboardingScreen::welcomeRole) {
        if (const auto previous = onboardingScreenFromRawValue(rawValue(screen_) - 1)) {
            showOnboardingScreen(*previous);
        }
    }
    setPresentedError(std::nullopt, false);
}

void AppModel::acknowledgeValidation() {
    if (!draft_ || firstIncompleteScreen(*draft_) != OnboardingScreen::validation) {
        presentText(earlierStepsIncompleteText);
        return;
    }
    validationAcknowledgement_ = ValidationAcknowledgement{draft_->draftID, draft_->cameraID, draft_->calibration};
    showOnboardingScreen(OnboardingScreen::ready);
    setPresentedError(std::nullopt, false);
}

// The pairing actions.

void AppModel::setPairingRole(std::optional<RuntimeRole> role) {
    if (roleApplicationInFlight_ || isBusy_) {
        publish(AppModelProperty::pairingDocumentError, pairingDocumentError_, std::string(roleApplicationBusyText));
        return;
    }
    if (!role) {
        pairingRole_.reset();  // a parked opening keeps waiting
        return;
    }
    if (mainExecutor_ == nullptr) {
        publish(AppModelProperty::pairingDocumentError, pairingDocumentError_, std::string(pairingUnavailableText));
        return;
    }
    roleApplicationInFlight_ = true;
    publish(AppModelProperty::isBusy, isBusy_, true);
    const std::uint64_t generation = roleApplicationGeneration_ + 1;  // unsigned: wraps
    roleApplicationGeneration_ = generation;
    spawnOnMainExecutor(*mainExecutor_, runRoleApplicationTask(weak_from_this(), pairingRoleApplier_, pairingDocumentHandler_,
                                                       generation, *role));
}

asio::awaitable<void> AppModel::runRoleApplicationTask(std::weak_ptr<AppModel> weakModel,
                                                       std::shared_ptr<PairingRoleApplying> applier,
                                                       std::shared_ptr<PairingDocumentHandler> handler,
                                                       std::uint64_t generation, RuntimeRole role) {
    if (weakModel.expired()) co_return;
    std::optional<AppError> failure;
    if (applier) {
        auto applied = co_await applier->applyPairingRole(role);
        if (!applied) failure = std::move(applied.error());
    }
    if (!failure) {
        {
            const auto model = weakModel.lock();
            if (!model || model->roleApplicationGeneration_ != generation) co_return;
            model->pairingRole_ = role;
        }
        if (handler && handler->pendingSourceURL()) {
            if (const auto model = weakModel.lock()) ++model->invitationImportsInFlight_;
            auto resolved = co_await handler->resolvePending(role);
            const auto model = weakModel.lock();
            if (model) --model->invitationImportsInFlight_;
            if (!resolved) {
                failure = std::move(resolved.error());
            } else if (model && std::holds_alternative<PairingDocumentHandlingResult::Imported>(resolved->value)) {
                model->confirmInvitationImported();
            }
        }
    }
    const auto model = weakModel.lock();
    if (!model || model->roleApplicationGeneration_ != generation) co_return;
    const auto pending = std::exchange(model->pendingDocumentOpen_, nullptr);
    if (failure) {
        if (pending) pending->resolve(DocumentOpenResolution{*failure});
        model->publish(AppModelProperty::pairingDocumentError, model->pairingDocumentError_,
                       documentFailureText(*failure));
    } else {
        if (pending) pending->resolve(DocumentOpenResolution{});
        model->publish(AppModelProperty::pairingDocumentError, model->pairingDocumentError_, std::nullopt);
    }
    model->roleApplicationInFlight_ = false;
    model->publish(AppModelProperty::isBusy, model->isBusy_, false);
}

asio::awaitable<AppModel::DocumentOpenResult> AppModel::openPairingDocument(PairingDocumentURL url) {
    return openPairingDocumentTask(weak_from_this(), std::move(url));
}

asio::awaitable<AppModel::DocumentOpenResult> AppModel::openPairingDocumentTask(std::weak_ptr<AppModel> weakModel,
                                                                                PairingDocumentURL url) {
    std::shared_ptr<PairingDocumentHandler> handler;
    std::optional<RuntimeRole> localRole;
    {
        const auto model = weakModel.lock();
        if (!model) co_return std::unexpected(AppError::cancellation());
        if (!model->pairingDocumentHandler_) {
            model->publish(AppModelProperty::pairingDocumentError, model->pairingDocumentError_,
                           std::string(pairingUnavailableText));
            co_return std::unexpected(AppError(PairingDocumentPresentationError::handlerUnavailable));
        }
        if (model->pendingDocumentOpen_) {
            co_return std::unexpected(AppError(PairingDocumentPresentationError::documentAlreadyPending));
        }
        handler = model->pairingDocumentHandler_;
        localRole = model->pairingRole_;
        ++model->invitationImportsInFlight_;
    }
    const auto received = co_await handler->receive(std::move(url), localRole);
    if (const auto model = weakModel.lock()) --model->invitationImportsInFlight_;
    std::optional<AppError> failure;
    if (!received) {
        failure = received.error();
    } else if (std::holds_alternative<PairingDocumentHandlingResult::Imported>(received->value)) {
        if (const auto model = weakModel.lock()) {
            model->publish(AppModelProperty::pairingDocumentError, model->pairingDocumentError_, std::nullopt);
            model->confirmInvitationImported();
        }
        co_return DocumentOpenResult{};
    } else {
        // Parked until the role is chosen: wait for the role application to resume this opening.
        auto waiting = std::make_shared<OneShotValue<DocumentOpenResolution>>();
        {
            const auto model = weakModel.lock();
            if (!model) co_return std::unexpected(AppError::cancellation());
            // Another opening parked its document while this one was being received.
            if (model->pendingDocumentOpen_) {
                co_return std::unexpected(AppError(PairingDocumentPresentationError::documentAlreadyPending));
            }
            model->pendingDocumentOpen_ = waiting;
        }
        auto resumed = co_await waiting->value(asio::use_awaitable);
        if (!resumed.failure) co_return DocumentOpenResult{};
        failure = std::move(resumed.failure);
    }
    if (const auto model = weakModel.lock()) {
        model->publish(AppModelProperty::pairingDocumentError, model->pairingDocumentError_,
                       documentFailureText(*failure));
    }
    co_return std::unexpected(std::move(*failure));
}

void AppModel::confirmInvitationImported() {
    documentImportFailure_.reset();
    const std::string text(PairingDocumentFailureText::importedAndRemoved);
    publish(AppModelProperty::pairingActionConfirmation, pairingActionConfirmation_, text);
    // Also what the status line says now, in place of anything an earlier attempt left there.
    announce(text);
}

bool AppModel::pairingActionAllowed(RuntimeRole requiredRole, std::string_view refusal) {
    std::optional<std::string_view> text;
    if (pairingRole_ != requiredRole) {
        text = refusal;
    } else if (!pairingInvitationActions_ || mainExecutor_ == nullptr) {
        text = pairingUnavailableText;
    }
    if (!text) return true;
    publish(AppModelProperty::pairingActionError, pairingActionError_, std::string(*text));
    publish(AppModelProperty::pairingActionConfirmation, pairingActionConfirmation_, std::nullopt);
    return false;
}

void AppModel::runPairingAction(std::string_view success, std::string_view failure, PairingOperation operation) {
    if (isBusy_) return;
    const std::uint64_t generation = pairingActionGeneration_ + 1;  // unsigned: wraps
    pairingActionGeneration_ = generation;
    publish(AppModelProperty::isBusy, isBusy_, true);
    publish(AppModelProperty::pairingActionError, pairingActionError_, std::nullopt);
    publish(AppModelProperty::pairingActionConfirmation, pairingActionConfirmation_, std::nullopt);
    spawnOnMainExecutor(*mainExecutor_, runPairingActionTask(weak_from_this(), pairingInvitationActions_, generation,
                                                     std::string(success), std::string(failure), std::move(operation)));
}

asio::awaitable<void> AppModel::runPairingActionTask(std::weak_ptr<AppModel> weakModel,
                                                     std::shared_ptr<PairingInvitationActing> actions,
                                                     std::uint64_t generation, std::string success,
                                                     std::string failure, PairingOperation operation) {
    if (weakModel.expired()) co_return;
    const auto result = co_await operation(*actions);
    const auto model = weakModel.lock();
    if (!model || model->pairingActionGeneration_ != generation) co_return;
    if (result) {
        model->publish(AppModelProperty::pairingActionError, model->pairingActionError_, std::nullopt);
        model->publish(AppModelProperty::pairingActionConfirmation, model->pairingActionConfirmation_,
                       std::move(success));
    } else {
        // The save dialog closed by the person: no text at all.
        std::optional<std::string> text;
        if (!isCancelledShare(result.error())) text = userFacingErrorDescription(result.error(), failure);
        model->publish(AppModelProperty::pairingActionError, model->pairingActionError_, std::move(text));
        model->publish(AppModelProperty::pairingActionConfirmation, model->pairingActionConfirmation_, std::nullopt);
    }
    model->publish(AppModelProperty::isBusy, model->isBusy_, false);
}

void AppModel::pastePairingInvitation(std::string text) {
    if (!pairingActionAllowed(RuntimeRole::satellite, pasteRefusedText)) return;
    runPairingAction(pasteSucceededText, pasteFailedText, [text = std::move(text)](PairingInvitationActing& a) {
        return a.importManualPairingInvitation(text);
    });
}

void AppModel::copyPairingInvitation() {
    if (!pairingActionAllowed(RuntimeRole::host, copyRefusedText)) return;
    runPairingAction(copySucceededText, copyFailedText,
                     [](PairingInvitationActing& a) { return a.copyPendingInvitation(); });
}

void AppModel::sharePairingInvitation() {
    if (!pairingActionAllowed(RuntimeRole::host, saveRefusedText)) return;
    runPairingAction(saveSucceededText, saveFailedText,
                     [](PairingInvitationActing& a) { return a.sharePendingInvitation(); });
}

}  // namespace veltrin
