#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ArbiterCore/Owner.hpp"
#include "RovoriMetrics/GateCalculator.hpp"
#include "VeltrinRuntime/AutomaticInputControlState.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/CameraStatus.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"
#include "VeltrinRuntime/LocalDiagnostics.hpp"
#include "VeltrinRuntime/ManualInputControlError.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"
#include "VeltrinRuntime/Permissions/RoleInputPermissionState.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeLifecycle.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"
#include "VeltrinRuntime/ScreenLockCause.hpp"
#include "VeltrinRuntime/SelectedDnsSdRoute.hpp"

namespace veltrin {

// Everything the user interface shows about the runtime, rebuilt as a whole after every
// change. Equal field by field; the preview handle by identity (the same object, or both
// none).
struct RuntimeSnapshot {
    RuntimeLifecycle lifecycle = RuntimeLifecycle::onboarding;
    RuntimeRole role = RuntimeRole::host;
    bool ready = false;
    bool linkUp = false;
    CameraStatus camera = CameraStatus::idle();
    std::shared_ptr<CameraPreviewHandle> cameraPreview;
    LocalNetworkStatus network = LocalNetworkStatus::initial();
    std::optional<SelectedDnsSdRoute> selectedDnsSdRoute;
    std::optional<OnboardingDraft> onboardingDraft;
    std::optional<CalibrationSession::Progress> calibrationProgress;
    bool measurementSessionOpen = false;
    std::optional<GateReport> gateReport;
    std::optional<Owner> rovoriOwner;
    InputRuntimeState input = InputRuntimeState::initial();
    // What says this computer's screen is locked, while it is: why control stays here meanwhile.
    ScreenLockState screenLock;
    AutomaticInputControlState automaticInputControlState = AutomaticInputControlState::off;
    bool inputControlConfigured = false;
    // A return to simulation that failed: input control stays off until it is retried or
    // another control configuration is adopted.
    std::optional<ManualInputControlError> failedReturnToSimulation;
    RoleInputPermissionState inputPermissions = RoleInputPermissionState::pending(RuntimeRole::host);
    InputControlPreparationState controlPreparation = InputControlPreparationState::disabled();
    PanicShortcutPreference panicShortcut = PanicShortcutPreference::defaultValue();
    std::optional<std::string> lastDecisionID;
    std::optional<double> lastDecisionAtMs;
    bool lastDecisionMarkable = false;
    LocalDiagnostics diagnostics = LocalDiagnostics::empty();
    std::optional<RuntimeError> lastError;

    // std::shared_ptr compares by address: the handle's identity.
    bool operator==(const RuntimeSnapshot&) const = default;
};

}  // namespace veltrin
