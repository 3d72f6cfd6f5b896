#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LeaseModel/ContinuousInstant.hpp"
#include "PeerLink/DiscoveryBrowsing.hpp"
#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/ReportListening.hpp"
#include "Toolkit/RateLimitedLog.hpp"
#include "VeltrinRuntime/CalibrationSessionRunning.hpp"
#include "VeltrinRuntime/Input/HeldInputStateReading.hpp"
#include "Toolkit/ThreadPriorityRaising.hpp"
#include "VeltrinRuntime/Input/EventTapBackend.hpp"
#include "VeltrinRuntime/Input/CaptureProbePosting.hpp"
#include "VeltrinRuntime/Input/CursorCoordinator.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorizationService.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"
#include "VeltrinRuntime/Permissions/HostPostEventAccessProviding.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"
#include "VeltrinRuntime/Permissions/InputModePersisting.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionServicing.hpp"
#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"
#include "VeltrinRuntime/Permissions/PreparationReadinessPublisher.hpp"
#include "VeltrinRuntime/Permissions/SatellitePreparationEvidenceProviding.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"
#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"
#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin {

// Every clock, factory, platform probe and service the runtime uses, in one record. The
// application's composition root builds the production set once (its `live` wiring lives in
// the application program, which composes the platform parts); tests fill it with fakes.
// The services held are single instances for the process; the factories make a new
// resource for every start of a worker.
struct RuntimeDependencies {
    std::function<double()> clock;
    std::function<ContinuousInstant()> continuousClock;
    std::shared_ptr<RuntimeScheduler> scheduler;
    // Where the input session's diagnostic lines go; none: the program's standard error.
    std::shared_ptr<RateLimitedLog> log;
    std::function<std::shared_ptr<PoseCameraSource>()> makeCamera;
    std::shared_ptr<CameraAuthorizationService> cameraAuthorization;
    std::function<bool(const std::optional<std::string>& cameraID)> cameraExists;
    // Makes each calibration run; absent: `makeLiveCalibrationSession`.
    CalibrationSessionFactory makeCalibrationSession;
    std::function<std::shared_ptr<ReportListening>(const RuntimeLinkConfiguration&, std::function<double()> clock)>
        makeListener;
    std::function<std::shared_ptr<ReportDialing>(const RuntimeLinkConfiguration&)> makeDialer;
    std::function<std::shared_ptr<DiscoveryBrowsing>()> makeBrowser;
    std::function<std::shared_ptr<LocalPathMonitoring>()> makePathMonitor;
    std::function<bool()> localNetworkProtectionApplies;
    std::function<std::shared_ptr<JournalWriting>()> makeJournal;
    std::shared_ptr<ScreenLockMonitor> screenLock;
    std::function<double()> msSinceLastKeyEvent;
    std::function<bool()> isSecureInputEnabled;
    std::shared_ptr<InputPermissionServicing> inputPermissions;
    std::shared_ptr<HelperRegistrationService> helperRegistration;
    std::shared_ptr<InjectorClient> injectorClient;
    std::shared_ptr<HostCaptureSuppressionProbeBridge> hostCaptureProbeBridge;
    std::shared_ptr<InputControlPreparationEvidenceStore> controlPreparationEvidence;
    std::shared_ptr<PreparationReadinessPublisher> preparationReadinessPublisher;
    std::shared_ptr<SatellitePreparationEvidenceProviding> activeSatellitePermissionEvidence;
    bool controlActivationEnabled = false;
    std::shared_ptr<EventTapBackend> eventTapBackend;
    std::shared_ptr<HeldInputStateReading> eventHIDStateReader;
    // Makes the private source of one capture probe; absent: the probe cannot run.
    std::function<std::unique_ptr<CaptureProbePosting>()> makeCaptureProbePoster;
    // Called on the main executor.
    std::function<std::shared_ptr<CursorCoordinator>()> makeCursorCoordinator;
    // Real-time priority for the threads of the lease's clock and the keys; absent: none asked.
    std::shared_ptr<ThreadPriorityRaising> threadPriority;
};

// The permission side of the record, by what exists.
struct RuntimeInputPermissionWiring {
    std::shared_ptr<InputPermissionServicing> inputPermissions;
    std::shared_ptr<PreparationReadinessPublisher> preparationReadinessPublisher;
    std::shared_ptr<SatellitePreparationEvidenceProviding> activeSatellitePermissionEvidence;
    bool controlActivationEnabled = false;
};

// Wires the input permissions: with an injector client and a persister, the satellite
// provider over the registration service and the client, the preparation provider over the
// host provider, the bridge, the satellite provider and the evidence store, a readiness
// publisher, and control activation on. A client without a persister: the live service with
// control activation off (`liveInputPermissionService`). No client: the host provider and
// the stand-by providers, control activation off.
RuntimeInputPermissionWiring wireRuntimeInputPermissions(
    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> injectorClient,
    std::shared_ptr<InputModePersisting> persister,
    std::shared_ptr<HostCaptureSuppressionProbeBridge> bridge,
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence,
    std::function<bool()> canReplaceUnreachableHelper);

// The permission service over the host provider and the live satellite provider, with
// the stand-by host capture and preparation providers, the disabled persister and the given
// control activation.
std::shared_ptr<InputPermissionServicing> liveInputPermissionService(
    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> injectorClient,
    bool controlActivationEnabled, std::function<bool()> canReplaceUnreachableHelper);

}  // namespace veltrin
