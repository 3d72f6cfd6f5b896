// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntime.hpp"

#include <string>
#include <utility>

// Not built yet: storing a fitted calibration (into the draft or the configuration in force)
// and ending a recalibration. Such an outcome is taken (the run's session and progress are
// released) and goes no further; a draft run that ends any other way returns to onboarding.

namespace veltrin {

asio::awaitable<void> RovoriRuntime::handleCalibrationOutcome(CalibrationSession::Outcome outcome,
                                                              CalibrationContext context,
                                                              std::uint64_t generation) {
    // Taking the outcome, without suspension. A run that was fenced, superseded or already
    // ended is not found, and its outcome changes nothing.
    const std::optional<CalibrationContext> taken = currentCalibrationContext(context, generation);
    if (!taken) co_return;
    const std::shared_ptr<RovoriRuntime> keepAlive = shared_from_this();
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

    const bool succeeded = std::holds_alternative<CalibrationSession::Outcome::Success>(outcome.value);
    if (draft && !succeeded) returnFromDraftCalibration(draft->draft, std::move(report));
}

std::optional<RuntimeError> RovoriRuntime::calibrationOutcomeReport(const CalibrationSession::Outcome& outcome) {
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

void RovoriRuntime::returnFromDraftCalibration(const OnboardingDraft& draft, std::optional<RuntimeError> report) {
    // Nothing is stored and the draft's values are not applied again.
    classifier.reset();
    mode_ = RuntimeMode::onboarding(draft);
    lastError = std::move(report);
    resetGazeState();
    if (role == RuntimeRole::satellite) satelliteTick();
    publishSnapshot();
}

}  // namespace veltrin
