// The home intents of AppModel and the frame they run in.

#include <cstddef>

#include <bit>
#include <exception>
#include <utility>

#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"
#include "Toolkit/SpawnOnMainExecutor.hpp"

namespace veltrin {
namespace {

constexpr std::string_view cannotPrepareText = "No se pudo preparar esta acción.";
constexpr std::string_view failedFallbackText = "La acción no pudo completarse. Vuelve a intentarlo.";
constexpr std::string_view automaticControlUnavailableText =
    "El control automático necesita medición activa, entrada estable en el host y todos los requisitos de "
    "control preparados.";
constexpr std::string_view panicUnavailableText = "No se pudo activar el pánico.";
constexpr std::string_view panicAnnouncement = "Pánico activado. La entrada vuelve al host y el control queda pausado.";
constexpr std::string_view rearmUnavailableText =
    "Ambos equipos y su conexión deben estar listos antes de rearmar el control.";
constexpr std::string_view invalidShortcutText = "El atajo de pánico no es válido.";
constexpr std::string_view noMarkableDecisionText = "No hay un cambio reciente que se pueda marcar.";
constexpr double forgetTimeoutMs = 2000.0;

asio::awaitable<HomeRuntimeActing::Result> succeeding(asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return HomeRuntimeActing::Result{};
}

}  // namespace

void AppModel::runThrowingHomeIntent(std::optional<std::string> successAnnouncement, const HomeOperation& operation) {
    if (!homeRuntime_ || mainExecutor_ == nullptr) {
        publish(AppModelProperty::homeActionError, homeActionError_, std::string(cannotPrepareText));
        return;
    }
    if (isBusy_) return;
    const std::uint64_t generation = homeIntentGeneration_ + 1;  // unsigned: wraps
    homeIntentGeneration_ = generation;
    activeHomeIntentGeneration_ = generation;
    publish(AppModelProperty::isBusy, isBusy_, true);
    publish(AppModelProperty::homeActionError, homeActionError_, std::nullopt);
    spawnOnMainExecutor(*mainExecutor_, runHomeIntentTask(weak_from_this(), homeRuntime_, generation,
                                                  std::move(successAnnouncement), operation(homeRuntime_)));
}

void AppModel::runHomeIntent(std::optional<std::string> successAnnouncement,
                             const InfallibleHomeOperation& operation) {
    runThrowingHomeIntent(std::move(successAnnouncement), [&operation](const std::shared_ptr<HomeRuntimeActing>& r) {
        return succeeding(operation(r));
    });
}

asio::awaitable<void> AppModel::runHomeIntentTask(std::weak_ptr<AppModel> weakModel,
                                                  std::shared_ptr<HomeRuntimeActing> runtime,
                                                  std::uint64_t generation,
                                                  std::optional<std::string> successAnnouncement,
                                                  asio::awaitable<HomeRuntimeActing::Result> operation) {
    (void)runtime;  // this frame holds the runtime until its operation has ended
    const auto result = co_await std::move(operation);
    const auto model = weakModel.lock();
    // Abandoned by a snapshot or replaced by the panic: its outcome is no longer the user's.
    if (!model || model->activeHomeIntentGeneration_ != generation) co_return;
    model->activeHomeIntentGeneration_.reset();
    model->publish(AppModelProperty::isBusy, model->isBusy_, false);
    if (result) {
        if (successAnnouncement) model->announce(*successAnnouncement);
        co_return;
    }
    auto text = userFacingErrorDescription(result.error(), failedFallbackText);
    model->publish(AppModelProperty::homeActionError, model->homeActionError_, text);
    model->announce(text);
}

asio::awaitable<void> AppModel::runPanicTask(std::weak_ptr<AppModel> weakModel,
                                             std::shared_ptr<HomeRuntimeActing> runtime) {
    co_await runtime->triggerInputPanic();
    if (const auto model = weakModel.lock()) model->announce(std::string(panicAnnouncement));
}

void AppModel::controlThisComputer() {
    if (!canControlThisComputer()) return;
    runThrowingHomeIntent("El control se está devolviendo a este equipo.",
                          [](const auto& r) { return r->requestInputOwner(LeaseOwner::host); });
}

void AppModel::controlOtherComputer() {
    if (!canControlOtherComputer()) return;
    runThrowingHomeIntent("Veltrin está preparando el otro equipo.",
                          [](const auto& r) { return r->requestInputOwner(LeaseOwner::satellite); });
}

void AppModel::setAutomaticInputControlEnabled(bool enabled) {
    if (!showsAutomaticInputControlOption()) return;
    if (enabled) {
        if (!canEnableAutomaticInputControl() || isBusy_) {
            publish(AppModelProperty::homeActionError, homeActionError_, std::string(automaticControlUnavailableText));
            return;
        }
        runThrowingHomeIntent("Control automático experimental en preparación.",
                              [](const auto& r) { return r->setAutomaticInputControlEnabled(true); });
        return;
    }
    if (!automaticInputControlEnabled() || isBusy_) return;
    runThrowingHomeIntent("Control automático desactivado. La entrada vuelve al equipo del trabajo.",
                          [](const auto& r) { return r->setAutomaticInputControlEnabled(false); });
}

void AppModel::triggerInputPanic() {
    if (!homeRuntime_ || mainExecutor_ == nullptr) {
        publish(AppModelProperty::homeActionError, homeActionError_, std::string(panicUnavailableText));
        return;
    }
    if (!canTriggerInputPanic()) return;
    // The panic never waits: a running home intent is dropped and its outcome never shown.
    if (activeHomeIntentGeneration_) abandonHomeIntent();
    publish(AppModelProperty::homeActionError, homeActionError_, std::nullopt);
    spawnOnMainExecutor(*mainExecutor_, runPanicTask(weak_from_this(), homeRuntime_));
}

void AppModel::rearmInputAfterPanic() {
    if (!canRearmInputAfterPanic()) {
        publish(AppModelProperty::homeActionError, homeActionError_, std::string(rearmUnavailableText));
        return;
    }
    runThrowingHomeIntent("Control rearmado en este equipo.",
                          [](const auto& r) { return r->rearmInputAfterPanic(); });
}

bool AppModel::isValidPanicShortcut(const PanicShortcutPreference& p) const {
    const auto raw = p.modifiers.rawValue;
    return showsHostPanicAction() && p.keyCode < 128 && raw <= 15 && std::popcount(raw) >= 2;
}

void AppModel::savePanicShortcut(PanicShortcutPreference preference) {
    if (!isValidPanicShortcut(preference)) {
        publish(AppModelProperty::homeActionError, homeActionError_, std::string(invalidShortcutText));
        return;
    }
    if (preference == panicShortcutPreference_) return;
    // The published shortcut follows the next snapshot, not this request.
    runThrowingHomeIntent("Atajo de pánico actualizado.",
                          [preference](const auto& r) { return r->updatePanicShortcut(preference); });
}

void AppModel::pauseMeasurement() {
    if (!canPause()) return;
    runHomeIntent(std::nullopt, [](const auto& r) { return r->pause(); });
}

void AppModel::resumeMeasurement() {
    if (!canResume()) return;
    runHomeIntent(std::nullopt, [](const auto& r) { return r->resume(); });
}

asio::awaitable<HomeRuntimeActing::Result> AppModel::openRecalibrationEditor(
    std::weak_ptr<AppModel> weakModel, std::shared_ptr<HomeRuntimeActing> runtime) {
    auto layout = co_await runtime->prepareActiveCalibrationLayout();
    if (!layout) co_return std::unexpected(std::move(layout.error()));
    if (const auto model = weakModel.lock()) model->setPendingRecalibrationLayout(std::move(*layout));
    co_return HomeRuntimeActing::Result{};
}

void AppModel::recalibrate() {
    if (!canRecalibrate()) return;
    runThrowingHomeIntent(std::nullopt, [this](const auto& r) { return openRecalibrationEditor(weak_from_this(), r); });
}

asio::awaitable<HomeRuntimeActing::Result> AppModel::startRecalibration(std::weak_ptr<AppModel> weakModel,
                                                                        std::shared_ptr<HomeRuntimeActing> runtime,
                                                                        CalibrationPlan plan) {
    auto started = co_await runtime->beginActiveCalibration(std::move(plan));
    if (!started) co_return started;  // the editor stays open with the error line
    if (const auto model = weakModel.lock()) model->setPendingRecalibrationLayout(std::nullopt);
    co_return HomeRuntimeActing::Result{};
}

void AppModel::confirmRecalibration(CalibrationLayout layout, bool requiresExplicitTargetConfirmation) {
    if (!pendingRecalibrationLayout_ || isBusy_) return;
    runThrowingHomeIntent(std::nullopt, [&](const auto& r) {
        return startRecalibration(weak_from_this(), r,
                                  CalibrationPlan(std::move(layout), requiresExplicitTargetConfirmation));
    });
}

asio::awaitable<HomeRuntimeActing::Result> AppModel::refreshRecalibrationEditor(
    std::weak_ptr<AppModel> weakModel, std::shared_ptr<HomeRuntimeActing> runtime) {
    if (weakModel.expired()) co_return HomeRuntimeActing::Result{};
    auto layout = co_await runtime->prepareActiveCalibrationLayout();
    if (!layout) co_return std::unexpected(std::move(layout.error()));
    if (const auto model = weakModel.lock()) model->setPendingRecalibrationLayout(std::move(*layout));
    co_return HomeRuntimeActing::Result{};
}

void AppModel::refreshRecalibrationLayout() {
    if (!pendingRecalibrationLayout_ || isBusy_) return;
    runThrowingHomeIntent(std::nullopt,
                          [this](const auto& r) { return refreshRecalibrationEditor(weak_from_this(), r); });
}

void AppModel::cancelActiveCalibration() {
    if (!canCancelActiveCalibration()) return;
    runHomeIntent(std::nullopt, [](const auto& r) { return r->cancelCalibration(); });
}

void AppModel::markLastDecisionFalse() {
    const auto presentation = roleHomePresentation();
    const auto* host = presentation ? presentation->host() : nullptr;
    if (host == nullptr || !host->canMarkLastDecisionFalse || isBusy_) {
        publish(AppModelProperty::homeActionError, homeActionError_, std::string(noMarkableDecisionText));
        return;
    }
    runThrowingHomeIntent("El último cambio se ha marcado como falso.",
                          [](const auto& r) { return r->markLastDecisionFalse(); });
}

void AppModel::beginReconfiguration() {
    if (!canReconfigure()) return;
    runHomeIntent(std::nullopt, [](const auto& r) { return r->beginOnboarding(); });
}

void AppModel::confirmForgetThisComputer() {
    if (!isForgetConfirmationPresented_) return;
    setForgetConfirmationPresented(false);
    runHomeIntent(std::nullopt, [](const auto& r) { return r->forgetThisComputer(forgetTimeoutMs); });
}

}  // namespace veltrin
