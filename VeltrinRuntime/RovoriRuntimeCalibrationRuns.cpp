// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <utility>

// A calibration run is identified by (generation, context). Only a start and a fence advance
// `calibrationGeneration`; a report or outcome of any other generation is stale. The run's
// reports hold the runtime weakly, and its outcome reaches the handler through a new task on
// the main executor, never inside the session's own call.

namespace veltrin {

bool RovoriRuntimeCore::calibrationStartAllowed(const CalibrationContext& context) const {
    if (journalClosureTimedOut || calibrationSession || forgetting || configurationMutationInFlight) return false;
    if (const auto* draft = std::get_if<CalibrationContext::Draft>(&context.value)) {
        const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
        return onboarding && onboarding->draft == draft->draft;
    }
    const auto& active = std::get<CalibrationContext::Active>(context.value);
    const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode_.value);
    return measuring && measuring->config == active.config;
}

asio::awaitable<void> RovoriRuntimeCore::beginCalibration(CalibrationContext context,
                                                      std::optional<CalibrationPlan> plan) {
    // A stopping mode matches neither context.
    if (!calibrationStartAllowed(context)) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();

    // Enter calibration without suspension.
    closeInputControlPlane(SafetyReason::userRequest, "calibration begins");
    ++journalLoadGeneration;  // wraps; a journal load in flight is stale now
    measurementActivationPending = false;
    if (role == RuntimeRole::host) updateMeasurementSession(false, deps.clock());
    cancelRemoteHealthExpiry();
    const std::uint64_t generation = ++calibrationGeneration;  // wraps
    lastError.reset();
    mode_ = RuntimeMode::calibrating(context);
    resetGazeState();
    if (role == RuntimeRole::satellite) satelliteTick();

    if (!camera) co_await startCamera(std::nullopt);
    // Fenced, replaced or without a camera meanwhile: calibrating without a session, which
    // only a cancel, a transaction, a stop or a pause ends.
    if (calibrationGeneration != generation || mode_ != RuntimeMode::calibrating(context) || !camera) {
        publishSnapshot();
        co_return;
    }

    const CalibrationSessionFactory& factory =
        deps.makeCalibrationSession ? deps.makeCalibrationSession : CalibrationSessionFactory(makeLiveCalibrationSession);
    std::shared_ptr<CalibrationSessionRunning> session = factory(camera, deps.clock, deps.scheduler, std::move(plan));
    calibrationProgress.reset();
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    session->setOnProgress([weakSelf, context, generation](const CalibrationSession::Progress& progress) {
        auto self = weakSelf.lock();
        // The same currency as the outcome's: a draft run whose pairing or selected peer was
        // refreshed meanwhile keeps reporting (its next confirmation identifier included).
        if (!self || !self->currentCalibrationContext(context, generation)) return;
        self->calibrationProgress = progress;
        self->publishSnapshot();
    });
    session->setOnFinished([weakSelf, context, generation](const CalibrationSession::Outcome& outcome) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->spawnOnMain([outcome, context, generation](std::shared_ptr<RovoriRuntimeCore> runtime) {
            return deliverCalibrationOutcome(std::move(runtime), outcome, context, generation);
        });
    });
    calibrationSession = session;
    session->start();
    publishSnapshot();
}

asio::awaitable<void> RovoriRuntimeCore::deliverCalibrationOutcome(std::shared_ptr<RovoriRuntimeCore> runtime,
                                                               CalibrationSession::Outcome outcome,
                                                               CalibrationContext context, std::uint64_t generation) {
    co_await runtime->handleCalibrationOutcome(std::move(outcome), std::move(context), generation);
}

asio::awaitable<std::expected<void, RuntimeError>> RovoriRuntimeCore::beginActiveCalibration(
    std::optional<CalibrationPlan> plan) {
    const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode_.value);
    if (!measuring || !activeConfig || *activeConfig != measuring->config) {
        co_return std::unexpected(
            RuntimeError::configurationFailed("la recalibración solo puede comenzar mientras Veltrin está midiendo"));
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const CalibrationContext context = CalibrationContext::active(measuring->config);
    co_await beginCalibration(context, std::move(plan));
    // Also without a camera: the run is calibrating, without a session.
    if (mode_ == RuntimeMode::calibrating(context)) co_return std::expected<void, RuntimeError>{};
    co_return std::unexpected(RuntimeError::configurationFailed("no se pudo iniciar la recalibración"));
}

bool RovoriRuntimeCore::confirmCalibrationTarget(std::string_view id) {
    if (mode_.kind() != RuntimeMode::Case::calibrating || !calibrationSession) return false;
    // An accepted confirmation reports progress at once, which publishes.
    return calibrationSession->confirmCurrentTarget(id);
}

asio::awaitable<void> RovoriRuntimeCore::cancelCalibration() {
    const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value);
    if (!calibrating) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    CalibrationContext context = calibrating->context;
    const std::uint64_t generation = calibrationGeneration;  // not advanced
    // The handle stays for the handler, which releases it.
    if (calibrationSession) cancelDetached(*calibrationSession);
    co_await handleCalibrationOutcome(CalibrationSession::Outcome::cancelled(), std::move(context), generation);
}

void RovoriRuntimeCore::fenceCalibrationSession() {
    ++calibrationGeneration;  // wraps: every report and outcome of an earlier run is stale now
    calibrationProgress.reset();
    if (!calibrationSession) return;
    // Kept until cancelled: a session is released only once it can report nothing more.
    std::shared_ptr<CalibrationSessionRunning> session = std::move(calibrationSession);
    calibrationSession.reset();
    cancelDetached(*session);
}

void RovoriRuntimeCore::cancelDetached(CalibrationSessionRunning& session) {
    // The session reports `cancelled` synchronously inside `cancel()`: detached first, it
    // reaches nobody.
    session.setOnFinished(nullptr);
    session.setOnProgress(nullptr);
    session.cancel();
}

std::optional<CalibrationContext> RovoriRuntimeCore::currentCalibrationContext(const CalibrationContext& expected,
                                                                           std::uint64_t generation) const {
    if (generation != calibrationGeneration) return std::nullopt;
    const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value);
    if (!calibrating) return std::nullopt;
    const CalibrationContext& current = calibrating->context;
    if (const auto* expectedActive = std::get_if<CalibrationContext::Active>(&expected.value)) {
        const auto* active = std::get_if<CalibrationContext::Active>(&current.value);
        if (!active || active->config != expectedActive->config) return std::nullopt;
        return current;
    }
    const auto& expectedDraft = std::get<CalibrationContext::Draft>(expected.value).draft;
    const auto* draft = std::get_if<CalibrationContext::Draft>(&current.value);
    if (!draft || draft->draft.draftID != expectedDraft.draftID) return std::nullopt;
    OnboardingDraft comparable = draft->draft;
    comparable.pairing = expectedDraft.pairing;
    comparable.selectedPeerID = expectedDraft.selectedPeerID;
    if (comparable != expectedDraft) return std::nullopt;
    return current;  // the pairing and selected peer in force
}

}  // namespace veltrin
