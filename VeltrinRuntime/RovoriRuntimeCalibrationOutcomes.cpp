// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <string_view>
#include <utility>

// What the end of a calibration run means for the configuration. A fitted calibration is
// stored, into the draft or into the configuration in force; every other end stores nothing
// from the run, goes back to the mode the run came from and reports through `lastError`.
// Every continuation after a store call tests the run again before it applies anything: a
// second outcome of the same run, a stop or another operation may have ended it meanwhile.
// A store call the displays changed during is undone durably in any case.

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeDraftCalibrationFailurePrefix = "no se pudo guardar la calibración: ";
constexpr std::string_view rovoriRuntimeRecalibrationFailurePrefix = "no se pudo guardar la recalibración: ";
constexpr std::string_view rovoriRuntimeCameraGoneDraftFailurePrefix = "no se pudo guardar la reconfiguración: ";

bool rovoriRuntimeJournalFailureShown(const std::optional<RuntimeError>& error) {
    return error && error->kind() == RuntimeError::Case::journalFailed;
}

// Equal apart from the pairing and the selected peer, which may change while a draft runs.
bool rovoriRuntimeSameDraftApartFromPairing(OnboardingDraft first, OnboardingDraft second) {
    first.pairing.reset();
    first.selectedPeerID.reset();
    second.pairing.reset();
    second.selectedPeerID.reset();
    return first == second;
}

}  // namespace

asio::awaitable<void> RovoriRuntimeCore::handleCalibrationOutcome(CalibrationSession::Outcome outcome,
                                                              CalibrationContext context,
                                                              std::uint64_t generation) {
    // Taking the outcome, without suspension. A run that was fenced, superseded or already
    // ended is not found, and its outcome changes nothing.
    const std::optional<CalibrationContext> taken = currentCalibrationContext(context, generation);
    if (!taken) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const std::uint64_t topology = calibrationDisplayTopologyGeneration;
    const bool displaysChanged = std::holds_alternative<CalibrationSession::Outcome::DisplayTopologyChanged>(outcome.value);
    const auto* draft = std::get_if<CalibrationContext::Draft>(&taken->value);
    if (displaysChanged) {
        if (!draft) {
            activeCalibrationDisplayTopologyInvalidated = true;
        } else {
            if (draft->draft.calibration) draftCalibrationDisplayTopologyInvalidated = true;
            if (activeConfig && activeConfig->calibration) activeCalibrationDisplayTopologyInvalidated = true;
        }
    }
    calibrationSession.reset();
    calibrationProgress.reset();
    std::optional<RuntimeError> report = calibrationOutcomeReport(outcome);
    const auto* success = std::get_if<CalibrationSession::Outcome::Success>(&outcome.value);

    if (draft) {
        if (!success) {
            returnFromDraftCalibration(draft->draft, std::move(report));
            co_return;
        }
        asio::awaitable<void> storing =
            storeDraftCalibration(success->calibration, draft->draft, std::move(context), generation, topology);
        co_await std::move(storing);
        co_return;
    }
    const ActiveConfig& origin = std::get<CalibrationContext::Active>(taken->value).config;
    if (success) {
        asio::awaitable<void> storing =
            storeRecalibration(success->calibration, origin, std::move(context), generation, topology);
        co_await std::move(storing);
        co_return;
    }
    asio::awaitable<void> abandoning =
        abandonRecalibration(origin, std::move(report), std::move(context), generation);
    co_await std::move(abandoning);
}

std::optional<RuntimeError> RovoriRuntimeCore::calibrationOutcomeReport(const CalibrationSession::Outcome& outcome) {
    using Outcome = CalibrationSession::Outcome;
    if (const auto* timedOut = std::get_if<Outcome::TimedOut>(&outcome.value)) {
        const std::string phase = timedOut->phase == CalibrationSession::Phase::screens ? "pantallas" : "teclado";
        return RuntimeError::calibrationFailed("La fase de " + phase +
                                               " agotó 15 segundos sin reunir tiempo y muestras válidas. Puedes "
                                               "reintentar.");
    }
    if (std::holds_alternative<Outcome::Failed>(outcome.value)) {
        return RuntimeError::calibrationFailed(
            "No se pudo ajustar la calibración con esas muestras. Inténtalo de nuevo.");
    }
    if (std::holds_alternative<Outcome::DisplayTopologyChanged>(outcome.value)) {
        return RuntimeError::calibrationFailed(
            "Cambió la disposición de pantallas durante la calibración. Confirma el mapa y vuelve a intentarlo.");
    }
    return std::nullopt;  // a success reports nothing; a cancellation clears an earlier report
}

void RovoriRuntimeCore::returnFromDraftCalibration(const OnboardingDraft& draft, std::optional<RuntimeError> report) {
    // Nothing is stored and the draft's values are not applied again.
    classifier.reset();
    mode_ = RuntimeMode::onboarding(draft);
    lastError = std::move(report);
    closeCalibrationOutcome();
}

void RovoriRuntimeCore::closeCalibrationOutcome() {
    resetGazeState();
    if (role == RuntimeRole::satellite) satelliteTick();
    publishSnapshot();
}

bool RovoriRuntimeCore::calibrationRunIsCurrent(const CalibrationContext& context, std::uint64_t generation) const {
    const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value);
    return calibrationGeneration == generation && calibrating && calibrating->context == context;
}

asio::awaitable<void> RovoriRuntimeCore::storeDraftCalibration(GazeCalibration calibration, OnboardingDraft draft,
                                                           CalibrationContext context, std::uint64_t generation,
                                                           std::uint64_t topology) {
    OnboardingDraft updated = draft;
    updated.calibration = std::move(calibration);
    updated.calibrationNeedsRestart = false;
    classifier.reset();
    const auto save = [updated, draft](RuntimeConfigurationManaging& store) {
        return store.saveUpdatedDraft(updated, draft);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> saved = co_await callConfigurationStore(configurationManager, save);

    if (!saved) {
        const std::optional<CalibrationContext> current = currentCalibrationContext(context, generation);
        const auto* inForce = current ? std::get_if<CalibrationContext::Draft>(&current->value) : nullptr;
        if (!inForce) co_return;
        const OnboardingDraft shown = inForce->draft;
        applyDraftConfiguration(shown);
        mode_ = RuntimeMode::onboarding(shown);
        lastError = RuntimeError::configurationFailed(
            configurationFailureText(rovoriRuntimeDraftCalibrationFailurePrefix, saved.error()));
        closeCalibrationOutcome();
        co_return;
    }

    OnboardingDraft stored = std::move(*saved);
    if (calibrationDisplayTopologyGeneration != topology) {
        asio::awaitable<void> undoing = finishOvertakenDraftCalibration(std::move(stored));
        co_await std::move(undoing);
        co_return;
    }
    if (!currentCalibrationContext(context, generation)) {
        // The run ended while the store call ran (a cancellation put the draft without the new
        // calibration back). The store holds the calibrated draft, which a restart would show:
        // taken in while the same draft is shown unchanged and no other edit runs, so that
        // later edits do not fail on a draft the store no longer holds.
        const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
        if (!onboarding || onboarding->draft.draftID != stored.draftID || configurationMutationInFlight ||
            !rovoriRuntimeSameDraftApartFromPairing(onboarding->draft, draft)) {
            co_return;
        }
    }
    draftCalibrationDisplayTopologyInvalidated = false;
    applyDraftConfiguration(stored);
    mode_ = RuntimeMode::onboarding(stored);
    closeCalibrationOutcome();
}

asio::awaitable<void> RovoriRuntimeCore::finishOvertakenDraftCalibration(OnboardingDraft stored) {
    std::optional<ActiveConfig> rollback;
    if (activeConfig && activeConfig->calibration) {
        rollback = activeConfig;
        activeCalibrationDisplayTopologyInvalidated = true;
    }
    asio::awaitable<std::optional<OnboardingDraft>> invalidatingDraft =
        invalidateDraftCalibrationDurably(stored, rollback.has_value());
    const std::optional<OnboardingDraft> invalidated = co_await std::move(invalidatingDraft);
    draftCalibrationDisplayTopologyInvalidated = true;
    if (rollback) {
        asio::awaitable<ActiveConfig> invalidatingActive = invalidateActiveCalibrationDurably(*rollback);
        const ActiveConfig durable = co_await std::move(invalidatingActive);
        if (activeCalibrationDisplayTopologyInvalidated && activeConfig &&
            sameActiveConfigurationLineage(*rollback, *activeConfig)) {
            adoptInvalidatedActiveCalibration(durable);
        }
    }
    if (mode_.kind() == RuntimeMode::Case::stopping || !invalidated) co_return;
    const OnboardingDraft* shown = mode_.onboardingDraft();
    const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value);
    const auto* calibratingDraft =
        calibrating ? std::get_if<CalibrationContext::Draft>(&calibrating->context.value) : nullptr;
    if (calibratingDraft) shown = &calibratingDraft->draft;
    if (!shown || shown->draftID != stored.draftID) co_return;
    // A newer run of the same draft ends here: it measured against displays that changed.
    if (calibratingDraft) fenceCalibrationSession();
    applyDraftConfiguration(*invalidated);
    mode_ = RuntimeMode::onboarding(*invalidated);
    lastError = displayChangeNotice();
    publishSnapshot();
}

asio::awaitable<void> RovoriRuntimeCore::storeRecalibration(GazeCalibration calibration, ActiveConfig origin,
                                                        CalibrationContext context, std::uint64_t generation,
                                                        std::uint64_t topology) {
    const std::optional<std::string> cameraID = cameraIDBox->get();
    const ActiveConfig replaced = activeConfig ? *activeConfig : origin;
    std::optional<ActiveConfig> reloaded;
    const auto install = [cameraID, calibration, replaced](RuntimeConfigurationManaging& store) {
        return store.installActiveCalibration(cameraID, calibration, replaced);
    };
    RuntimeConfigurationManaging::Result<ActiveConfig> installed =
        co_await callConfigurationStore(configurationManager, install);
    const auto overtaken = [this, topology] { return calibrationDisplayTopologyGeneration != topology; };

    if (installed) {
        if (overtaken()) {
            asio::awaitable<void> undoing = finishOvertakenRecalibration(std::move(*installed));
            co_await std::move(undoing);
            co_return;
        }
        if (!calibrationRunIsCurrent(context, generation)) co_return;
        asio::awaitable<void> applying = applyRecalibration(std::move(*installed));
        co_await std::move(applying);
        co_return;
    }

    ConfigurationError failure = installed.error();
    if (!calibrationRunIsCurrent(context, generation) || overtaken()) co_return;
    const auto load = [](RuntimeConfigurationManaging& store) { return store.loadActiveConfiguration(); };
    RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> loaded =
        co_await callConfigurationStore(configurationManager, load);
    if (loaded && *loaded) reloaded = **loaded;
    if (!calibrationRunIsCurrent(context, generation) || overtaken()) co_return;

    if (reloaded && differsOnlyByAuthenticatedPin(origin, *reloaded)) {
        // The peer was pinned by an authentication since the run started: install once more
        // onto the pinned record.
        const auto installAgain = [cameraID, calibration, pinned = *reloaded](RuntimeConfigurationManaging& store) {
            return store.installActiveCalibration(cameraID, calibration, pinned);
        };
        RuntimeConfigurationManaging::Result<ActiveConfig> again =
            co_await callConfigurationStore(configurationManager, installAgain);
        if (!calibrationRunIsCurrent(context, generation) || overtaken()) co_return;
        if (again) {
            asio::awaitable<void> applying = applyRecalibration(std::move(*again));
            co_await std::move(applying);
            co_return;
        }
        failure = again.error();
    }

    const ActiveConfig previous = reloaded ? *reloaded : activeConfig ? *activeConfig : origin;
    RuntimeError report = RuntimeError::configurationFailed(
        configurationFailureText(rovoriRuntimeRecalibrationFailurePrefix, failure));
    asio::awaitable<bool> restoring =
        restorePreviousCalibration(previous, std::move(report), generation, std::move(context));
    if (co_await std::move(restoring)) closeCalibrationOutcome();
}

asio::awaitable<void> RovoriRuntimeCore::applyRecalibration(ActiveConfig stored) {
    activeCalibrationDisplayTopologyInvalidated = false;
    applyActiveConfiguration(stored);
    mode_ = RuntimeMode::measuring(stored);
    asio::awaitable<bool> entering = enterMeasuringResets();
    if (co_await std::move(entering)) {
        closeCalibrationOutcome();
    } else {
        publishSnapshot();
    }
}

asio::awaitable<void> RovoriRuntimeCore::finishOvertakenRecalibration(ActiveConfig stored) {
    asio::awaitable<ActiveConfig> invalidating = invalidateActiveCalibrationDurably(stored);
    const ActiveConfig durable = co_await std::move(invalidating);
    if (!activeCalibrationDisplayTopologyInvalidated || mode_.kind() == RuntimeMode::Case::stopping ||
        !activeConfig || !sameActiveConfigurationLineage(stored, *activeConfig)) {
        co_return;
    }
    adoptInvalidatedActiveCalibration(durable);
    if (!rovoriRuntimeJournalFailureShown(lastError)) lastError = displayChangeNotice();
    publishSnapshot();  // the mode is the `displayTopologyChanged` outcome's to set
}

asio::awaitable<void> RovoriRuntimeCore::abandonRecalibration(ActiveConfig origin, std::optional<RuntimeError> report,
                                                          CalibrationContext context, std::uint64_t generation) {
    const auto load = [](RuntimeConfigurationManaging& store) { return store.loadActiveConfiguration(); };
    RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> loaded =
        co_await callConfigurationStore(configurationManager, load);
    if (!calibrationRunIsCurrent(context, generation)) co_return;
    const ActiveConfig previous = loaded && *loaded ? **loaded : activeConfig ? *activeConfig : origin;
    asio::awaitable<bool> restoring =
        restorePreviousCalibration(previous, std::move(report), generation, std::move(context));
    if (co_await std::move(restoring)) closeCalibrationOutcome();
}

asio::awaitable<bool> RovoriRuntimeCore::restorePreviousCalibration(ActiveConfig previous,
                                                                std::optional<RuntimeError> error,
                                                                std::uint64_t generation, CalibrationContext context) {
    const bool sameCamera = cameraIDBox->get() == previous.cameraID;
    const bool cameraPresent = deps.cameraExists && deps.cameraExists(previous.cameraID);
    if (cameraPresent) {
        if (!sameCamera && started) {
            cameraIDBox->set(previous.cameraID);
            co_await stopCamera();
            if (!calibrationRunIsCurrent(context, generation)) co_return false;
            co_await startCamera(std::nullopt);
            if (!calibrationRunIsCurrent(context, generation)) co_return false;
        }
        applyActiveConfiguration(previous);
        mode_ = RuntimeMode::measuring(previous);
        asio::awaitable<bool> entering = enterMeasuringResets();
        if (!co_await std::move(entering)) {
            publishSnapshot();
            co_return false;
        }
        if (error) {
            lastError = std::move(error);
        } else if (activeCalibrationDisplayTopologyInvalidated) {
            lastError = displayChangeNotice();
        } else if (!previous.calibration) {
            lastError = RuntimeError::calibrationFailed(
                "La calibración sigue pendiente. La mirada continúa desactivada; el control manual sigue disponible.");
        } else {
            lastError.reset();
        }
        co_return true;
    }
    // The camera is gone: back to onboarding with a reconfiguration draft the store holds, so
    // that choosing another camera can be saved over it.
    cameraIDBox->set(previous.cameraID);
    if (started) {
        co_await stopCamera();
        if (!calibrationRunIsCurrent(context, generation)) co_return false;
    }
    activeConfig = previous;
    classifier.reset();
    const auto beginDraft = [](RuntimeConfigurationManaging& store) { return store.beginOnboardingDraft(); };
    RuntimeConfigurationManaging::Result<OnboardingDraft> begun =
        co_await callConfigurationStore(configurationManager, beginDraft);
    if (!calibrationRunIsCurrent(context, generation)) co_return false;
    if (begun) {
        enterOnboardingDraft(*begun);
        lastError = std::move(error);
    } else {
        // Without the store the draft is not held and its edits are refused until a cancel.
        mode_ = RuntimeMode::onboarding(currentDraft());
        recordConfigurationFailure(rovoriRuntimeCameraGoneDraftFailurePrefix, begun.error());
    }
    co_return true;
}

}  // namespace veltrin
