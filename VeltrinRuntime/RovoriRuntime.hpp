#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "LeaseModel/LeaseOwner.hpp"
#include "Toolkit/Awaitable.hpp"
#include "Toolkit/Bytes.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/ManualInputControlError.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

class MainExecutor;
class RuntimeMode;
class PeerID;
struct ActiveConfig;
class RuntimeConfigurationManaging;
struct RuntimeDependencies;
class RuntimeError;
struct RuntimeSnapshot;
struct OnboardingDraft;
struct ServiceEndpoint;
struct CameraAuthorizationDecision;
struct PanicShortcutPreference;
class CalibrationContext;
struct CalibrationPlan;
class CalibrationLayout;
struct PreparingControlOutcome;

// The one runtime object of the application, as its callers see it: every operation, the
// mode and the published snapshot. Its state and its work live in `RovoriRuntimeCore`
// (VeltrinRuntime/RovoriRuntimeCore.hpp), which only the runtime's sources and tests include.
// Confined to the main executor; owned by a std::shared_ptr; destroying it stops nothing.
// Construction starts no resource, timer or network activity; `start()` does.
class RovoriRuntime {
public:
    using SnapshotHandler = std::function<void(const RuntimeSnapshot&)>;

    // On the main executor. `mainExecutor` runs every operation and task of the runtime and
    // must outlive it and its work. The runtime is not started when this returns; its first
    // snapshot is in `snapshot()`.
    static std::shared_ptr<RovoriRuntime> make(MainExecutor& mainExecutor, RuntimeMode mode, PeerID localPeerID,
                                               std::optional<ActiveConfig> activeConfig,
                                               std::shared_ptr<RuntimeConfigurationManaging> configurationManager,
                                               RuntimeDependencies dependencies,
                                               std::optional<RuntimeError> startupError);

    RovoriRuntime(const RovoriRuntime&) = delete;
    RovoriRuntime& operator=(const RovoriRuntime&) = delete;
    virtual ~RovoriRuntime();

    virtual const RuntimeMode& mode() const = 0;
    virtual const RuntimeSnapshot& snapshot() const = 0;
    // Called on the main executor with every published snapshot, inside the publication.
    virtual void setOnSnapshot(SnapshotHandler handler) = 0;

    // Lifecycle.
    virtual Awaitable<void> start() = 0;
    virtual Awaitable<void> pause() = 0;
    virtual Awaitable<void> resume() = 0;
    virtual Awaitable<void> stop(double timeoutMs) = 0;
    virtual Awaitable<void> forgetThisComputer(double timeoutMs) = 0;

    // Onboarding. Both are refused silently (while stopping, forgetting or during another
    // configuration change); failures reach the user through the snapshot's error only.
    // Enters onboarding with the stored draft (or, when the store fails, the current draft
    // without its pairing); the configuration in force stays the one to return to.
    virtual Awaitable<void> beginOnboarding() = 0;
    // Leaves onboarding: back to the configuration in force, or to a clean draft without one.
    virtual Awaitable<void> cancelOnboarding() = 0;

    // Onboarding draft edits. Each takes the draft the user acted on and returns the draft as
    // stored. A draft that is no longer the one being edited (or a runtime that may not edit
    // now) fails with `RuntimeConfigurationError::draftChanged`, an unacceptable value with
    // `invalidDraft`; the store's own error passes through unchanged.
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> setRole(RuntimeRole newRole,
                                                                                  OnboardingDraft expected) = 0;
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> changePeer(OnboardingDraft expected) = 0;
    // A satellite's choice of a service found on the local network; the endpoint is held in
    // memory only, the draft keeps its display name.
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> selectDiscoveredEndpoint(
        ServiceEndpoint endpoint, std::string displayName, OnboardingDraft expected) = 0;
    // A satellite's typed host (stored trimmed, handed to the dialer as it is) and port.
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> useManualAddress(
        std::string host, std::uint16_t newPort, OnboardingDraft expected) = 0;
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> selectCamera(std::string cameraID,
                                                                                       OnboardingDraft expected) = 0;

    // Pairing invitations during onboarding. The host's draft gains a pending invitation (a
    // draft with any pairing comes back as it is); the satellite imports an invitation
    // document or its pasted "VT2-" text into the draft in force. Imports are refused with
    // `PairingCoordinatorError::roleMismatch` and, gone stale, fail with
    // `authorityUnavailable`. The invitation's bytes and text are secrets: they are never
    // logged, published or put into an error.
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> ensureHostInvitation(
        OnboardingDraft expected) = 0;
    virtual Awaitable<std::expected<void, ConfigurationError>> importPairingInvitation(Bytes document) = 0;
    virtual Awaitable<std::expected<void, ConfigurationError>> importManualPairingInvitation(std::string text) = 0;

    // Camera.
    virtual Awaitable<CameraAuthorizationDecision> requestCameraAccessAndStart() = 0;

    // Measurement.
    virtual Awaitable<std::expected<void, RuntimeError>> markLastDecisionFalse() = 0;

    // Local network.
    virtual Awaitable<void> continueLocalNetworkSetup() = 0;

    // Input control.
    virtual Awaitable<std::expected<void, ManualInputControlError>> updatePanicShortcut(
        PanicShortcutPreference preference) = 0;
    virtual Awaitable<std::expected<void, ManualInputControlError>> setAutomaticInputControlEnabled(bool enabled) = 0;
    virtual Awaitable<std::expected<void, ManualInputControlError>> requestInputOwner(LeaseOwner owner) = 0;
    virtual Awaitable<void> triggerInputPanic() = 0;
    virtual Awaitable<std::expected<void, ManualInputControlError>> rearmInputAfterPanic() = 0;
    virtual Awaitable<std::expected<void, ManualInputControlError>> returnToSimulation(double timeoutMs) = 0;

    // Calibration runs. A refused start changes nothing and publishes nothing; callers look
    // at `mode()` afterwards.
    virtual Awaitable<void> beginCalibration(CalibrationContext context, std::optional<CalibrationPlan> plan) = 0;
    // A recalibration of the configuration in force; its refusals go to the caller only.
    virtual Awaitable<std::expected<void, RuntimeError>> beginActiveCalibration(
        std::optional<CalibrationPlan> plan) = 0;
    virtual bool confirmCalibrationTarget(std::string_view id) = 0;
    virtual Awaitable<void> cancelCalibration() = 0;

    // Display changes. The caller takes a reservation the moment it notices a change, before
    // any suspension, then sends exactly one report carrying it; a report acts only while its
    // reservation is the newest. The general report serves measuring, paused and calibrating,
    // and onboarding when both calibrations no longer fit; the draft report onboarding when
    // only the draft's calibration no longer fits; the rollback report onboarding when only
    // the calibration of the configuration kept for rollback no longer fits. Every effect
    // shows in the next snapshot.
    virtual std::uint64_t reserveCalibrationDisplayTopologyChange() = 0;
    virtual Awaitable<void> calibrationDisplayTopologyDidChange(std::uint64_t reservation) = 0;
    virtual Awaitable<void> draftCalibrationDisplayTopologyDidChange(std::uint64_t reservation) = 0;
    virtual Awaitable<void> activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t reservation) = 0;
    // The layout the active configuration's calibration was made for; none without one.
    virtual std::optional<CalibrationLayout> activeCalibrationLayoutForTopologyValidation() const = 0;

    // Control preparation and permissions.
    virtual Awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) = 0;
    virtual Awaitable<void> checkInputPermissions(bool requestAccess) = 0;
    virtual Awaitable<std::expected<OnboardingDraft, ConfigurationError>> acknowledgeInputPermissionOnboarding(
        OnboardingDraft expectedDraft) = 0;

protected:
    RovoriRuntime() = default;
};

}  // namespace veltrin
