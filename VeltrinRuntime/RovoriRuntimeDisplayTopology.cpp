// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <utility>

// Calibrations that no longer fit the displays. A report stops classification on the
// affected calibration at once, shows the display-change notice, and has the invalidation
// written to the stores (RovoriRuntimeSetupFlows.cpp) so that a restart does not bring the
// stale calibration back. Only a report holding the newest reservation acts; it tests its
// reservation at its start, and again, with the active flag, before it adopts a durable result.

namespace veltrin {

RuntimeError RovoriRuntimeCore::displayChangeNotice() {
    return RuntimeError::calibrationFailed(
        "Cambió la disposición de pantallas. La clasificación se ha detenido; confirma el mapa y recalibra. El "
        "control manual sigue disponible.");
}

std::uint64_t RovoriRuntimeCore::reserveCalibrationDisplayTopologyChange() {
    ++calibrationDisplayTopologyGeneration;  // wraps: every earlier reservation is stale now
    return calibrationDisplayTopologyGeneration;
}

std::optional<CalibrationLayout> RovoriRuntimeCore::activeCalibrationLayoutForTopologyValidation() const {
    if (!activeConfig || !activeConfig->calibration) return std::nullopt;
    return activeConfig->calibration->layout;
}

asio::awaitable<void> RovoriRuntimeCore::finishActiveCalibrationInvalidation(ActiveConfig config,
                                                                         std::uint64_t reservation) {
    asio::awaitable<ActiveConfig> invalidating = invalidateActiveCalibrationDurably(std::move(config));
    ActiveConfig durable = co_await std::move(invalidating);
    if (calibrationDisplayTopologyGeneration != reservation || !activeCalibrationDisplayTopologyInvalidated) {
        co_return;  // a newer report, or a new calibration that cleared the flag, took over
    }
    adoptInvalidatedActiveCalibration(durable);
    publishSnapshot();
}

asio::awaitable<void> RovoriRuntimeCore::calibrationDisplayTopologyDidChange(std::uint64_t reservation) {
    if (reservation != calibrationDisplayTopologyGeneration) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();

    if (const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value)) {
        if (onboarding->draft.calibration) {
            draftCalibrationDisplayTopologyInvalidated = true;
            validationClassifier.reset();
        }
        if (activeConfig && activeConfig->calibration) activeCalibrationDisplayTopologyInvalidated = true;
        resetGazeState();
        lastError = displayChangeNotice();
        publishSnapshot();
        asio::awaitable<void> persisting = persistCurrentDraftCalibrationInvalidationIfNeeded(true);
        co_await std::move(persisting);
        if (activeConfig && activeCalibrationDisplayTopologyInvalidated) {
            asio::awaitable<void> finishing = finishActiveCalibrationInvalidation(*activeConfig, reservation);
            co_await std::move(finishing);
        }
        co_return;
    }

    if (mode_.kind() == RuntimeMode::Case::measuring || mode_.kind() == RuntimeMode::Case::paused) {
        activeCalibrationDisplayTopologyInvalidated = true;
        const std::optional<ActiveConfig> invalidated = activeConfig;
        pauseAutomaticInputForSafety(SafetyReason::gaze, "the displays changed");
        classifier.reset();
        resetGazeState();
        if (role == RuntimeRole::host) {
            updateMeasurementSession(false, deps.clock());
        } else {
            satelliteTick();
        }
        const bool journalErrorShowing = lastError && lastError->kind() == RuntimeError::Case::journalFailed;
        if (!journalErrorShowing) lastError = displayChangeNotice();
        publishSnapshot();
        if (invalidated) {
            asio::awaitable<void> finishing = finishActiveCalibrationInvalidation(*invalidated, reservation);
            co_await std::move(finishing);
        }
        co_return;
    }

    if (const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value)) {
        const std::uint64_t generation = calibrationGeneration;
        CalibrationContext context = calibrating->context;
        const bool draftContext = context.kind() == CalibrationContext::Case::draft;
        // Detached first: the session's own `cancelled` reaches nobody.
        if (calibrationSession) cancelDetached(*calibrationSession);
        asio::awaitable<void> handling = handleCalibrationOutcome(CalibrationSession::Outcome::displayTopologyChanged(),
                                                                  std::move(context), generation);
        co_await std::move(handling);
        if (draftContext) {
            asio::awaitable<void> persisting = persistCurrentDraftCalibrationInvalidationIfNeeded(true);
            co_await std::move(persisting);
        }
        if (activeConfig && activeCalibrationDisplayTopologyInvalidated) {
            asio::awaitable<void> finishing = finishActiveCalibrationInvalidation(*activeConfig, reservation);
            co_await std::move(finishing);
        }
    }
    // Stopping: nothing.
}

asio::awaitable<void> RovoriRuntimeCore::draftCalibrationDisplayTopologyDidChange(std::uint64_t reservation) {
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (reservation != calibrationDisplayTopologyGeneration || !onboarding || !onboarding->draft.calibration) {
        co_return;
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    draftCalibrationDisplayTopologyInvalidated = true;
    validationClassifier.reset();
    resetGazeState();
    lastError = displayChangeNotice();
    publishSnapshot();
    asio::awaitable<void> persisting = persistCurrentDraftCalibrationInvalidationIfNeeded(false);
    co_await std::move(persisting);
}

asio::awaitable<void> RovoriRuntimeCore::activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t reservation) {
    if (reservation != calibrationDisplayTopologyGeneration || mode_.kind() != RuntimeMode::Case::onboarding ||
        !activeConfig || !activeConfig->calibration) {
        co_return;
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    activeCalibrationDisplayTopologyInvalidated = true;
    resetGazeState();
    lastError = displayChangeNotice();
    publishSnapshot();
    asio::awaitable<void> persisting = persistCurrentActiveRollbackCalibrationInvalidationIfNeeded();
    co_await std::move(persisting);
    // The write starts even when the flag was cleared meanwhile; only the adoption needs it.
    if (activeConfig) {
        asio::awaitable<void> finishing = finishActiveCalibrationInvalidation(*activeConfig, reservation);
        co_await std::move(finishing);
    }
}

}  // namespace veltrin
