#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <limits>

namespace veltrin {

namespace {

RuntimeLifecycle rovoriRuntimeLifecycleOf(const RuntimeMode& mode) {
    switch (mode.kind()) {
        case RuntimeMode::Case::onboarding: return RuntimeLifecycle::onboarding;
        case RuntimeMode::Case::measuring: return RuntimeLifecycle::measuring;
        case RuntimeMode::Case::calibrating: return RuntimeLifecycle::calibrating;
        case RuntimeMode::Case::paused: return RuntimeLifecycle::paused;
        case RuntimeMode::Case::stopping: return RuntimeLifecycle::stopping;
    }
    return RuntimeLifecycle::stopping;
}

}  // namespace

bool RovoriRuntimeCore::inputControlConfigured() const {
    return deps.controlActivationEnabled && activeConfig && activeConfig->inputMode == InputMode::control;
}

InputRuntimeState RovoriRuntimeCore::inactiveInputRuntimeState() const {
    if (!inputControlConfigured()) return InputRuntimeState::initial();
    const bool helperUncertain =
        role == RuntimeRole::satellite && deps.injectorClient && deps.injectorClient->snapshot().cleanupUncertain;
    const bool cleanupUncertain = helperUncertain || inputCleanupUncertainLatched;
    SafetyReason reason = SafetyReason::network;
    if (inputPanicLatched && role == RuntimeRole::host) {
        reason = SafetyReason::panic;
    } else if (cleanupUncertain) {
        reason = SafetyReason::helper;
    }
    return InputRuntimeState(InputMode::control, LeaseOwner::host, LeaseOwner::host,
                             InputTransferState::pausedHost(reason), InputRoutingMode::hostPassThrough,
                             InputReadinessProjection::unavailable(), InputReadinessProjection::unavailable(), reason,
                             cleanupUncertain);
}

RuntimeSnapshot RovoriRuntimeCore::makeSnapshot() {
    const bool host = role == RuntimeRole::host;
    RuntimeSnapshot next;
    next.lifecycle = rovoriRuntimeLifecycleOf(mode_);
    next.role = role;
    next.ready = !journalClosureTimedOut && !journalHalted && !measurementActivationPending &&
                 mode_.kind() == RuntimeMode::Case::measuring && classifier.has_value();
    next.linkUp = linkUp;

    CameraLifecycle cameraLifecycle = CameraLifecycle::starting;
    std::optional<CameraStartError> cameraFailure;
    if (cameraAuthorizationState == CameraAuthorizationState::denied ||
        cameraAuthorizationState == CameraAuthorizationState::restricted) {
        cameraLifecycle = CameraLifecycle::failed;
    } else if (!camera) {
        cameraLifecycle = CameraLifecycle::idle;
    } else if (localCameraOK) {
        cameraLifecycle = CameraLifecycle::operational;
    } else if (cameraFailedAtMs > -std::numeric_limits<double>::infinity()) {
        cameraLifecycle = CameraLifecycle::failed;
        cameraFailure = cameraStartError;
    }
    next.camera = CameraStatus{cameraLifecycle, cameraAuthorizationState,
                               cameraAuthorizationState == CameraAuthorizationState::authorized && localCameraOK,
                               std::move(cameraFailure)};
    next.cameraPreview = cameraPreviewHandle;
    next.network = localNetworkStatus;
    if (selectedPeerEndpoint && selectedPeerEndpointDisplayName) {
        next.selectedDnsSdRoute = SelectedDnsSdRoute{*selectedPeerEndpoint, *selectedPeerEndpointDisplayName};
    }
    if (const OnboardingDraft* draft = mode_.onboardingDraft()) next.onboardingDraft = *draft;
    next.calibrationProgress = calibrationProgress;
    next.measurementSessionOpen = measurementSessionOpen;
    if (host) {
        next.gateReport = journalReport.gateReport();
        next.rovoriOwner = rovoriOwner;
        next.automaticInputControlState = automaticInputControlState;
    }
    next.input = inputRuntimeState;
    next.screenLock = selfLockCause;
    next.inputControlConfigured = inputControlConfigured();
    next.failedReturnToSimulation = failedInputDowngrade;
    next.inputPermissions = inputPermissionState;
    next.controlPreparation = controlPreparationState;
    next.panicShortcut = activeConfig ? activeConfig->panicShortcut : PanicShortcutPreference::defaultValue();
    next.lastDecisionID = lastSwitchDecisionID;
    next.lastDecisionAtMs = lastSwitchDecisionAtMs;
    next.lastDecisionMarkable = host && measurementSessionOpen && lastSwitchDecisionID && !lastDecisionMarked;
    next.diagnostics = LocalDiagnostics{lastYawDeg,
                                        lastPitchDeg,
                                        localFPS,
                                        scorer.myScreensFraction(),
                                        scorer.notMyScreensFraction(),
                                        scorer.neutralFraction(),
                                        scorer.confidence()};
    next.lastError = lastError;
    return next;
}

// Publishes every rebuilt snapshot, without comparing with the previous one.
void RovoriRuntimeCore::publishSnapshot() {
    snapshot_ = makeSnapshot();
    if (onSnapshot_) onSnapshot_(snapshot_);
}

}  // namespace veltrin
