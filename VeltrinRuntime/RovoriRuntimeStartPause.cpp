// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <memory>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/AsyncDeadline.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeLocalEvidenceTarget = "local";
constexpr std::string_view rovoriRuntimeRemoteEvidenceTarget = "remote";

constexpr std::string_view rovoriRuntimeMissingCalibrationNotice =
    "Falta confirmar el mapa de pantallas y recalibrar. La mirada continúa desactivada; el control manual sigue "
    "disponible.";

constexpr double rovoriRuntimeSatelliteNotReadyTimeoutMs = 100;

bool rovoriRuntimeIsStopping(const RuntimeMode& mode) { return mode.kind() == RuntimeMode::Case::stopping; }

void rovoriRuntimePauseAutomaticControl(AutomaticInputControlState& state) {
    if (state == AutomaticInputControlState::arming || state == AutomaticInputControlState::active) {
        state = AutomaticInputControlState::paused;
    }
}

// Whether a journal load begun in `atLoad` still serves the mode now. Storing a change of the
// active configuration while measuring (back to simulation, a new panic shortcut) re-points the
// measuring mode at the stored configuration without starting over: the load carries on.
bool rovoriRuntimeLoadStillServes(const RuntimeMode& atLoad, const RuntimeMode& now,
                                  const std::optional<ActiveConfig>& active) {
    if (now == atLoad) return true;
    const auto* loading = std::get_if<RuntimeMode::Measuring>(&atLoad.value);
    const auto* measuring = std::get_if<RuntimeMode::Measuring>(&now.value);
    return loading && measuring && active && measuring->config == *active;
}

}  // namespace

void RovoriRuntimeCore::observeInputPermissionState(RoleInputPermissionState state) {
    inputPermissionState = std::move(state);
    inputPermissionStateObservedAt = deps.continuousClock();
}

bool RovoriRuntimeCore::inputPermissionsFullyGranted(const RoleInputPermissionState& state, RuntimeRole role) {
    if (role == RuntimeRole::host) {
        const HostInputPermissionState* host = state.hostState();
        return host && host->postEvent.isGranted() && host->captureSuppression.isGranted();
    }
    const SatelliteInputPermissionState* satellite = state.satelliteState();
    return satellite && satellite->helperRegistration.isGranted() && satellite->helperPostEvent.isGranted() &&
           satellite->hasFreshSelfTest();
}

asio::awaitable<void> RovoriRuntimeCore::start() {
    if (started || rovoriRuntimeIsStopping(mode_)) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    started = true;
    if (deps.screenLock) {
        std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
        deps.screenLock->start([weakSelf](ScreenLockState lock) {
            std::shared_ptr<RovoriRuntimeCore> self = weakSelf.lock();
            if (!self) return;
            self->selfLocked = lock.has_value();
            self->selfLockCause = lock;
            self->refreshCurrentHostVolatileInputEvidence(std::nullopt);
            self->publishSnapshot();
        });
    }

    if (mode_.kind() != RuntimeMode::Case::measuring) {
        if (shouldResumeAuthenticatedOnboardingNetwork()) {
            LocalNetworkStatusReducer::reduce(localNetworkStatus, LocalNetworkObservation::accessRequested());
            co_await startNetworkForCurrentMode();
        }
        publishSnapshot();
        co_return;
    }

    if (!co_await enterMeasuringResets()) {
        publishSnapshot();
        co_return;
    }
    if (inputControlIsEnabled() && deps.inputPermissions) {
        co_await checkInputPermissionsForMeasuring();
        if (mode_.kind() != RuntimeMode::Case::measuring) {
            publishSnapshot();
            co_return;
        }
    }
    // The permission result gates neither the camera nor the network.
    LocalNetworkStatusReducer::reduce(localNetworkStatus, LocalNetworkObservation::accessRequested());
    co_await requestCameraAccessAndStart();
    if (rovoriRuntimeIsStopping(mode_)) co_return;
    co_await startNetworkForCurrentMode();
    if (rovoriRuntimeIsStopping(mode_)) co_return;
    publishSnapshot();
}

asio::awaitable<void> RovoriRuntimeCore::checkInputPermissionsForMeasuring() {
    if (!inputControlIsEnabled() || !deps.inputPermissions) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const RuntimeRole checkedRole = role;
    const std::uint64_t owned = ++inputPermissionCheckGeneration;
    observeInputPermissionState(RoleInputPermissionState::checking(checkedRole));
    publishSnapshot();
    RoleInputPermissionState result = co_await deps.inputPermissions->check(checkedRole, false);
    // Stored whatever the mode has become: it is this computer's latest observation, unless
    // the permissions were invalidated (or checked anew) meanwhile.
    if (inputPermissionCheckGeneration == owned) observeInputPermissionState(std::move(result));
}

asio::awaitable<bool> RovoriRuntimeCore::enterMeasuringResets() {
    if (journalClosureTimedOut) {
        journalHalted = true;
        co_return false;
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const std::uint64_t token = ++journalLoadGeneration;
    const RuntimeMode modeAtLoad = mode_;
    std::shared_ptr<JournalWriting> writer = deps.makeJournal ? deps.makeJournal() : nullptr;
    measurementActivationPending = true;
    journalHalted = true;
    measurementSessionOpen = false;
    lastSwitchDecisionID.reset();
    lastSwitchDecisionAtMs.reset();
    lastDecisionMarked = false;

    // The file is read off the main executor into its gate report, holding no entry, once the
    // writer it replaces has written what it still had queued; a runtime without a writer has
    // none.
    const std::shared_ptr<JournalWriting> previous = journal;
    const auto readJournal = [&writer, &previous]() -> std::expected<GateReportAccumulator, JournalError> {
        if (previous) previous->waitForAppends();
        if (!writer) return GateReportAccumulator{};
        return writer->readGateReport();
    };
    std::expected<GateReportAccumulator, JournalError> read = co_await runDetached(readJournal);

    if (journalLoadGeneration != token || !rovoriRuntimeLoadStillServes(modeAtLoad, mode_, activeConfig) ||
        rovoriRuntimeIsStopping(mode_)) {
        if (journalLoadGeneration == token) measurementActivationPending = false;
        co_return false;
    }
    journal = std::move(writer);
    if (!read) {
        journalReport.clear();
        measurementActivationPending = false;
        handleJournalFailure("no se pudo leer el journal: " + description(read.error()));
        publishSnapshot();
        co_return false;
    }
    journalReport.replace(std::move(*read));
    measurementActivationPending = false;
    journalHalted = false;

    const bool journalErrorShowing = lastError && lastError->kind() == RuntimeError::Case::journalFailed;
    if (activeCalibrationDisplayTopologyInvalidated) {
        if (!journalErrorShowing) lastError = displayChangeNotice();
    } else if (!activeConfig || !activeConfig->calibration) {
        if (!lastError) lastError = RuntimeError::calibrationFailed(std::string(rovoriRuntimeMissingCalibrationNotice));
    } else {
        lastError.reset();
    }

    resetGazeState();
    resetCameraLiveness();
    evidenceClock.reset(rovoriRuntimeLocalEvidenceTarget);
    evidenceClock.reset(rovoriRuntimeRemoteEvidenceTarget);
    co_return true;
}

asio::awaitable<void> RovoriRuntimeCore::pause() {
    if (journalClosureTimedOut || mode_.kind() != RuntimeMode::Case::measuring) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    rovoriRuntimePauseAutomaticControl(automaticInputControlState);
    suspendInputControlPlane(SafetyReason::userRequest);
    ++journalLoadGeneration;  // a load in flight is stale now
    measurementActivationPending = false;
    fenceCalibrationSession();
    if (role == RuntimeRole::host) updateMeasurementSession(false, deps.clock());
    resetGazeState();
    evidenceClock.reset(rovoriRuntimeLocalEvidenceTarget);
    evidenceClock.reset(rovoriRuntimeRemoteEvidenceTarget);
    cancelRemoteHealthExpiry();
    mode_ = RuntimeMode::paused(PauseContext::user);
    if (role == RuntimeRole::satellite) co_await publishSatelliteNotReady(rovoriRuntimeSatelliteNotReadyTimeoutMs);
    co_await stopCamera();
    publishSnapshot();
}

void RovoriRuntimeCore::suspendInputControlPlane(SafetyReason reason) {
    rovoriRuntimePauseAutomaticControl(automaticInputControlState);
    if (!inputSessionLinkGeneration || inputClosing) return;
    const std::uint64_t linkGeneration = *inputSessionLinkGeneration;
    // An evidence operation in flight is dropped when it completes.
    advanceSatelliteEvidenceSequence();
    const std::uint64_t generation = inputGeneration;
    inputSuspended = true;
    applyInputControlOutputs(inputControlPlane.suspend(reason, deps.continuousClock()), linkGeneration, generation);
    if (inputGeneration == generation && inputSessionLinkGeneration == linkGeneration) {
        scheduleInputTickIfNeeded(linkGeneration, generation);
    }
}

asio::awaitable<void> RovoriRuntimeCore::resume() {
    if (journalClosureTimedOut || mode_.kind() != RuntimeMode::Case::paused || !activeConfig) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();

    // Taken out before the wait: a second resume meanwhile finds nothing to wait for (the
    // signal has room for one waiter).
    std::shared_ptr<OneShotValue<bool>> cameraStopped =
        journalFailureCameraStopTask ? journalFailureCameraStopDone : nullptr;
    journalFailureCameraStopTask.reset();
    journalFailureCameraStopDone.reset();
    if (cameraStopped) static_cast<void>(co_await cameraStopped->value(asio::use_awaitable));
    // The configuration is taken after the wait: one stored meanwhile (back to simulation) is
    // the one to measure.
    if (mode_.kind() != RuntimeMode::Case::paused || !activeConfig) co_return;
    const ActiveConfig config = *activeConfig;

    if (activeCalibrationDisplayTopologyInvalidated || !config.calibration) {
        classifier.reset();
    } else {
        classifier.emplace(*config.calibration);
    }
    mode_ = RuntimeMode::measuring(config);
    const RuntimeMode resumed = mode_;

    if (!co_await enterMeasuringResets()) {
        publishSnapshot();
        co_return;
    }
    if (inputControlIsEnabled() && deps.inputPermissions) {
        const RuntimeRole checkedRole = role;
        observeInputPermissionState(RoleInputPermissionState::checking(checkedRole));
        publishSnapshot();
        RoleInputPermissionState result = co_await deps.inputPermissions->check(checkedRole, false);
        if (mode_ != resumed) co_return;
        const bool granted = inputPermissionsFullyGranted(result, checkedRole);
        observeInputPermissionState(std::move(result));
        if (!granted) {
            // Measuring, with the camera stopped and the control plane still suspended.
            publishSnapshot();
            co_return;
        }
    }
    resumeInputControlPlane();
    establishFreshResumeBoundary(deps.clock());
    co_await startCamera(std::nullopt);
    if (rovoriRuntimeIsStopping(mode_)) co_return;
    if (mode_ == resumed) {
        activatePendingInputSessionIfEligible();
        if (role == RuntimeRole::satellite) satelliteTick();
    }
    publishSnapshot();
}

void RovoriRuntimeCore::resumeInputControlPlane() {
    if (!inputSessionLinkGeneration || inputClosing) return;
    const std::uint64_t linkGeneration = *inputSessionLinkGeneration;
    const std::uint64_t generation = inputGeneration;
    InputControlPlane::Outputs outputs = inputControlPlane.resume(deps.continuousClock());
    inputSuspended = false;
    applyInputControlOutputs(outputs, linkGeneration, generation);
}

void RovoriRuntimeCore::establishFreshResumeBoundary(double nowMs) {
    if (role == RuntimeRole::satellite) return;
    cancelRemoteHealthExpiry();
    remote = RemoteReportState();
    // Remote evidence older than the resume no longer counts.
    evidenceClock.reset(rovoriRuntimeRemoteEvidenceTarget, nowMs);
    // The arbiter is neither copyable nor assignable: a new one is built in its place.
    std::destroy_at(&arbiter);
    std::construct_at(&arbiter, ArbiterConfig{});
    ArbiterInput input;
    input.nowMs = nowMs;
    input.msSinceLastKeyEvent = std::numeric_limits<double>::infinity();
    input.linkAlive = false;
    input.hostSecureInput = false;
    input.hostLocked = false;
    input.satelliteLocked = false;
    input.hostReady = true;
    input.satelliteReady = false;
    static_cast<void>(arbiter.step(input));
    rovoriOwner = Owner::host;
}

asio::awaitable<DeadlineOutcome> RovoriRuntimeCore::waitForInputSettlement(double timeoutMs) {
    if (!inputClosing) co_return DeadlineOutcome::completed;
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    // Made here, on the main executor: the pool's work reaches the executor only through
    // the adapter's lifeline, so it never touches an executor that is already gone.
    MainExecutorAsioAdapter onMain(mainExecutor_);
    // The race's work runs on the shared pool and waits on the main executor, holding the
    // runtime only while it joins the waiters: a waiter left in the list after a time-out
    // never keeps the runtime alive.
    std::function<asio::awaitable<void>()> work = [weakSelf, onMain]() -> asio::awaitable<void> {
        auto joinOnMain = [](std::weak_ptr<RovoriRuntimeCore> weak) -> asio::awaitable<void> {
            std::shared_ptr<OneShotValue<bool>> settled;
            {
                std::shared_ptr<RovoriRuntimeCore> self = weak.lock();
                if (!self) co_return;
                settled = self->joinInputSettlementWaiters();
            }
            if (settled) static_cast<void>(co_await settled->value(asio::use_awaitable));
        };
        asio::awaitable<void> wait = joinOnMain(weakSelf);
        co_await asio::co_spawn(onMain, std::move(wait), asio::use_awaitable);
    };
    co_return co_await AsyncDeadline::race(*deps.scheduler, timeoutMs, std::move(work));
}

asio::awaitable<void> RovoriRuntimeCore::waitUntilInputSettled() {
    std::shared_ptr<OneShotValue<bool>> settled = joinInputSettlementWaiters();
    if (settled) static_cast<void>(co_await settled->value(asio::use_awaitable));
}

std::shared_ptr<OneShotValue<bool>> RovoriRuntimeCore::joinInputSettlementWaiters() {
    if (!inputClosing) return nullptr;
    auto settled = std::make_shared<OneShotValue<bool>>();
    inputSettlementWaiters.push_back([settled] { settled->resolve(true); });
    return settled;
}

}  // namespace veltrin
