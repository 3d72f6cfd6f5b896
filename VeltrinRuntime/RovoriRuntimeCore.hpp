#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "ArbiterCore/Arbiter.hpp"
#include "ArbiterCore/ArbiterDecision.hpp"
#include "ArbiterCore/Owner.hpp"
#include "GazeCore/GazeClass.hpp"
#include "GazeCore/GazeClassifier.hpp"
#include "GazeCore/GazeScorer.hpp"
#include "GazeCore/PoseSample.hpp"
#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/SafetyReason.hpp"
#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlMessage.hpp"
#include "PeerLink/DiscoveredPeer.hpp"
#include "PeerLink/DiscoveryBrowsing.hpp"
#include "PeerLink/GazeReport.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/MotionLaneStatus.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/RemoteReportState.hpp"
#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/ReportListening.hpp"
#include "PeerLink/TransportConnectivity.hpp"
#include "RovoriMetrics/EvidenceClock.hpp"
#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/JournalEntry.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/AutomaticInputControlState.hpp"
#include "VeltrinRuntime/CalibrationContext.hpp"
#include "VeltrinRuntime/CalibrationSession.hpp"
#include "VeltrinRuntime/CalibrationSessionRunning.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/DeadlineOutcome.hpp"
#include "VeltrinRuntime/Input/HostInputRouteIntent.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"
#include "VeltrinRuntime/Input/HostRouterSafetyProjection.hpp"
#include "VeltrinRuntime/Input/InputAuthorityJournalTracker.hpp"
#include "VeltrinRuntime/Input/InputControlPlane.hpp"
#include "VeltrinRuntime/Input/InputControlPlaneOutput.hpp"
#include "VeltrinRuntime/Input/LeaseRenewalTimeline.hpp"
#include "VeltrinRuntime/Input/InputRuntimeState.hpp"
#include "VeltrinRuntime/Input/MotionRouteProof.hpp"
#include "VeltrinRuntime/Input/PanicShortcut.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperCompletion.hpp"
#include "VeltrinRuntime/Input/SatelliteReadinessObservation.hpp"
#include "VeltrinRuntime/JournalWriting.hpp"
#include "VeltrinRuntime/Locked.hpp"
#include "VeltrinRuntime/MeasurementJournalReport.hpp"
#include "VeltrinRuntime/ManualInputControlError.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorization.hpp"
#include "VeltrinRuntime/Permissions/HostInputPermissionState.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationState.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkObservation.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatus.hpp"
#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"
#include "VeltrinRuntime/Permissions/PreparingControlOutcome.hpp"
#include "VeltrinRuntime/Permissions/RoleInputPermissionState.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"
#include "VeltrinRuntime/RovoriRuntime.hpp"
#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"
#include "VeltrinRuntime/RuntimeDependencies.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeEvent.hpp"
#include "VeltrinRuntime/RuntimeEventFunnel.hpp"
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"
#include "VeltrinRuntime/RuntimeInputHotPathFailure.hpp"
#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"
#include "VeltrinRuntime/RuntimeMode.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"
#include "VeltrinRuntime/SerialResourceWorker.hpp"

namespace veltrin {

// Tests reach the runtime's state through their own specialisations of this.
template <typename Tag>
struct RovoriRuntimeTestAccess;

class RovoriRuntimeClosingGroup;

// How a stored onboarding draft edit treats the discovered endpoint the runtime holds in
// memory: keep it, or replace it (each of the three values may be none).
struct OnboardingEndpointUpdate {
    bool preserve = true;
    std::optional<ServiceEndpoint> endpoint;
    std::optional<PeerID> peerID;
    std::optional<std::string> displayName;

    static OnboardingEndpointUpdate preserving() { return {}; }
    static OnboardingEndpointUpdate replacing(std::optional<ServiceEndpoint> endpoint, std::optional<PeerID> peerID,
                                              std::optional<std::string> displayName) {
        return {false, std::move(endpoint), std::move(peerID), std::move(displayName)};
    }
    bool operator==(const OnboardingEndpointUpdate&) const = default;
};

// The one runtime object of the application behind `RovoriRuntime`, for the runtime's own
// sources and its tests: it owns every piece of runtime state and is
// confined to the main executor (every operation runs there; nothing inside takes a lock of
// its own, except the three camera boxes shared with the camera's threads). Made by `make`
// and owned by a std::shared_ptr: every callback and task it hands out holds it weakly and
// does nothing once it is gone; destroying it stops nothing. Construction starts no
// resource, timer or network activity; `start()` does.
//
// The operations are grouped by topic, each topic in its own source file
// (RovoriRuntime<Topic>.cpp).
class RovoriRuntimeCore final : public RovoriRuntime, public std::enable_shared_from_this<RovoriRuntimeCore> {
public:
    // On the main executor. `mainExecutor` runs every operation and task of the runtime and
    // must outlive it and its work. The runtime is not started when this returns; its first
    // snapshot is in `snapshot()`.
    static std::shared_ptr<RovoriRuntimeCore> make(MainExecutor& mainExecutor, RuntimeMode mode, PeerID localPeerID,
                                               std::optional<ActiveConfig> activeConfig,
                                               std::shared_ptr<RuntimeConfigurationManaging> configurationManager,
                                               RuntimeDependencies dependencies,
                                               std::optional<RuntimeError> startupError);

    RovoriRuntimeCore(const RovoriRuntimeCore&) = delete;
    RovoriRuntimeCore& operator=(const RovoriRuntimeCore&) = delete;
    ~RovoriRuntimeCore() override;

    const RuntimeMode& mode() const override { return mode_; }
    const RuntimeSnapshot& snapshot() const override { return snapshot_; }
    // Called on the main executor with every published snapshot, inside the publication.
    void setOnSnapshot(SnapshotHandler handler) override { onSnapshot_ = std::move(handler); }

    // Lifecycle.
    asio::awaitable<void> start() override;
    asio::awaitable<void> pause() override;
    asio::awaitable<void> resume() override;
    asio::awaitable<void> stop(double timeoutMs) override;
    asio::awaitable<void> forgetThisComputer(double timeoutMs) override;

    // Onboarding. Both are refused silently (while stopping, forgetting or during another
    // configuration change); failures reach the user through the snapshot's error only.
    // Enters onboarding with the stored draft (or, when the store fails, the current draft
    // without its pairing); the configuration in force stays the one to return to.
    asio::awaitable<void> beginOnboarding() override;
    // Leaves onboarding: back to the configuration in force, or to a clean draft without one.
    asio::awaitable<void> cancelOnboarding() override;

    // Onboarding draft edits. Each takes the draft the user acted on and returns the draft as
    // stored. A draft that is no longer the one being edited (or a runtime that may not edit
    // now) fails with `RuntimeConfigurationError::draftChanged`, an unacceptable value with
    // `invalidDraft`; the store's own error passes through unchanged.
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> setRole(RuntimeRole newRole,
                                                                                OnboardingDraft expected) override;
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> changePeer(OnboardingDraft expected) override;
    // A satellite's choice of a service found on the local network; the endpoint is held in
    // memory only, the draft keeps its display name.
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> selectDiscoveredEndpoint(
        ServiceEndpoint endpoint, std::string displayName, OnboardingDraft expected) override;
    // A satellite's typed host (stored trimmed, handed to the dialer as it is) and port.
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> useManualAddress(std::string host,
                                                                                         std::uint16_t newPort,
                                                                                         OnboardingDraft expected) override;
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> selectCamera(std::string cameraID,
                                                                                     OnboardingDraft expected) override;

    // Pairing invitations during onboarding. The host's draft gains a pending invitation (a
    // draft with any pairing comes back as it is); the satellite imports an invitation
    // document or its pasted "VT2-" text into the draft in force. Imports are refused with
    // `PairingCoordinatorError::roleMismatch` and, gone stale, fail with
    // `authorityUnavailable`. The invitation's bytes and text are secrets: they are never
    // logged, published or put into an error.
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> ensureHostInvitation(OnboardingDraft expected) override;
    asio::awaitable<std::expected<void, ConfigurationError>> importPairingInvitation(Bytes document) override;
    asio::awaitable<std::expected<void, ConfigurationError>> importManualPairingInvitation(std::string text) override;

    // Camera.
    asio::awaitable<CameraAuthorizationDecision> requestCameraAccessAndStart() override;

    // Measurement.
    asio::awaitable<std::expected<void, RuntimeError>> markLastDecisionFalse() override;

    // Local network.
    asio::awaitable<void> continueLocalNetworkSetup() override;

    // Input control.
    asio::awaitable<std::expected<void, ManualInputControlError>> updatePanicShortcut(
        PanicShortcutPreference preference) override;
    asio::awaitable<std::expected<void, ManualInputControlError>> setAutomaticInputControlEnabled(bool enabled) override;
    asio::awaitable<std::expected<void, ManualInputControlError>> requestInputOwner(LeaseOwner owner) override;
    asio::awaitable<void> triggerInputPanic() override;
    asio::awaitable<std::expected<void, ManualInputControlError>> rearmInputAfterPanic() override;
    asio::awaitable<std::expected<void, ManualInputControlError>> returnToSimulation(double timeoutMs) override;

    // Calibration runs. A refused start changes nothing and publishes nothing; callers look
    // at `mode()` afterwards.
    asio::awaitable<void> beginCalibration(CalibrationContext context, std::optional<CalibrationPlan> plan) override;
    // A recalibration of the configuration in force; its refusals go to the caller only.
    asio::awaitable<std::expected<void, RuntimeError>> beginActiveCalibration(std::optional<CalibrationPlan> plan) override;
    bool confirmCalibrationTarget(std::string_view id) override;
    asio::awaitable<void> cancelCalibration() override;

    // Display changes. The caller takes a reservation the moment it notices a change, before
    // any suspension, then sends exactly one report carrying it; a report acts only while its
    // reservation is the newest. The general report serves measuring, paused and calibrating,
    // and onboarding when both calibrations no longer fit; the draft report onboarding when
    // only the draft's calibration no longer fits; the rollback report onboarding when only
    // the calibration of the configuration kept for rollback no longer fits. Every effect
    // shows in the next snapshot.
    std::uint64_t reserveCalibrationDisplayTopologyChange() override;
    asio::awaitable<void> calibrationDisplayTopologyDidChange(std::uint64_t reservation) override;
    asio::awaitable<void> draftCalibrationDisplayTopologyDidChange(std::uint64_t reservation) override;
    asio::awaitable<void> activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t reservation) override;
    // The layout the active configuration's calibration was made for; none without one.
    std::optional<CalibrationLayout> activeCalibrationLayoutForTopologyValidation() const override;

    // Control preparation and permissions.
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) override;
    asio::awaitable<void> checkInputPermissions(bool requestAccess) override;
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> acknowledgeInputPermissionOnboarding(
        OnboardingDraft expectedDraft) override;

    // The durable active configuration and draft read back after a link came up, or the
    // store's error.
    using RefreshedConfiguration =
        std::expected<std::pair<std::optional<ActiveConfig>, std::optional<OnboardingDraft>>, ConfigurationError>;

private:
    template <typename Tag>
    friend struct RovoriRuntimeTestAccess;

    struct ConstructionToken {};

public:
    RovoriRuntimeCore(ConstructionToken, MainExecutor& mainExecutor, RuntimeMode mode, PeerID localPeerID,
                  std::optional<ActiveConfig> activeConfig,
                  std::shared_ptr<RuntimeConfigurationManaging> configurationManager,
                  RuntimeDependencies dependencies, std::optional<RuntimeError> startupError);

private:
    // An authenticated link session waiting to become the input session.
    struct PendingInputSession {
        LinkSessionContext context;
        std::uint64_t linkGeneration = 0;
        bool operator==(const PendingInputSession&) const = default;
    };
    // The host permission check under way.
    struct ActiveHostPermissionEvidenceOperation {
        std::uint64_t token = 0;
        SessionID sessionID;
        std::uint64_t linkGeneration = 0;
        std::uint64_t inputGeneration = 0;
        bool operator==(const ActiveHostPermissionEvidenceOperation&) const = default;
    };
    // The host's latest local capability evidence for one input session.
    struct HostInputCapabilityEvidence {
        SessionID sessionID;
        bool tapActive = false;
        bool captureVerified = false;
        bool postPermission = false;
        bool secureInputInactive = false;
        bool hostUnlocked = false;
        std::optional<MotionRouteProof> motionProof;
        bool operator==(const HostInputCapabilityEvidence&) const = default;
    };
    // The readiness sequence a satellite reached for a session when it cut over.
    struct PreparationCutover {
        SessionID sessionID;
        std::optional<ReadinessSequence> sequence;
        bool operator==(const PreparationCutover&) const = default;
    };
    struct ReceivedMotionLaneStatus {
        MotionLaneStatus status;
        ContinuousInstant receivedAt;
    };
    // A lease the satellite's plane confirmed after the helper armed it, and when.
    struct AcceptedSatelliteArm {
        LeaseFenceIdentity fence;
        ContinuousInstant at;
    };

    using CameraWorker = SerialResourceWorker<std::shared_ptr<PoseCameraSource>>;
    using ListenerWorker = SerialResourceWorker<std::shared_ptr<ReportListening>>;
    using DialerWorker = SerialResourceWorker<std::shared_ptr<ReportDialing>>;
    using BrowserWorker = SerialResourceWorker<std::shared_ptr<DiscoveryBrowsing>>;
    using PathMonitorWorker = SerialResourceWorker<std::shared_ptr<LocalPathMonitoring>>;

    // ---- Construction, event loop, dispatch (RovoriRuntimeCore.cpp, RovoriRuntimeEvents.cpp) ----
    void adoptStartingMode(const std::optional<ActiveConfig>& activeConfigArgument);
    void wireHostInputPath();
    void startConsumer();
    // Ends with the stream, once the runtime is gone, or once `task` is cancelled.
    static asio::awaitable<void> consumeEvents(std::weak_ptr<RovoriRuntimeCore> weakRuntime,
                                               std::shared_ptr<RuntimeEventFunnel> funnel, TaskCancellation task);
    // The generations events are checked against.
    struct EventGenerations {
        std::uint64_t camera = 0;
        std::uint64_t link = 0;
        std::uint64_t networkObservation = 0;
        std::uint64_t input = 0;
        std::optional<std::uint64_t> inputSessionLink;
    };
    // Whether the event's producer is still current; a stale event is dropped unseen.
    static bool acceptsEvent(const RuntimeEvent& event, const EventGenerations& generations);
    // Whether the consumer must restart the network for the current mode before the next event.
    bool apply(const RuntimeEvent& event);
    static LocalNetworkObservation connectivityObservation(const TransportConnectivityEvent& event);
    void handlePeerVersionMismatch(const std::optional<PeerID>& claimedPeerID, bool possible);
    // Runs `work` on the main executor as a task holding the runtime weakly.
    void spawnOnMain(std::function<asio::awaitable<void>(std::shared_ptr<RovoriRuntimeCore>)> work);
    // Posts `work` to the main executor; nothing happens once the runtime is gone.
    void postToMain(std::function<void(RovoriRuntimeCore&)> work);

    // ---- Snapshot (RovoriRuntimeSnapshot.cpp) ----
    void publishSnapshot();
    RuntimeSnapshot makeSnapshot();
    InputRuntimeState inactiveInputRuntimeState() const;
    bool inputControlConfigured() const;

    // ---- Panic shortcut (RovoriRuntimePanicShortcut.cpp) ----
    static std::optional<PanicShortcut> panicShortcut(const PanicShortcutPreference& preference);
    static PanicShortcut routerPanicShortcut(const PanicShortcutPreference& preference);

    // ---- Camera (RovoriRuntimeCamera.cpp) ----
    asio::awaitable<void> startCamera(std::optional<std::uint64_t> authorizationGeneration);
    asio::awaitable<void> stopCamera();
    void handleCameraLost(double failedAtMs, std::optional<CameraStartError> startError = std::nullopt);
    void applyCameraPreview(const CameraPreviewUpdate& update);
    // Clears the held preview handle, publishes, then invalidates and detaches the old handle.
    void detachCameraPreview();
    // This computer's camera counts as down and its frame rate starts over.
    void resetCameraLiveness();

    // ---- Gaze loop (RovoriRuntimeGazeLoop.cpp) ----
    void handleCameraSample(const std::optional<PoseSample>& sample, double confidence, double capturedAtMs);
    void recordAcceptedFrame(double atMs);
    void resetGazeState();
    void satelliteTick();
    GazeReport makeSatelliteReport(double now, bool forceNotReady);
    asio::awaitable<void> publishSatelliteNotReady(double timeoutMs);
    void handleReport(const GazeReport& report, double arrivalAtMs);
    void scheduleRemoteHealthExpiry(const RemoteHealthState& health);
    void cancelRemoteHealthExpiry();
    // The expiry timer of the health observed at `observedAtMs`, under generation `generation`.
    void remoteHealthExpiryFired(std::uint64_t generation, double observedAtMs);
    void handleLinkState(bool up, std::uint64_t generation);

    // ---- Measurement session (RovoriRuntimeMeasurementSession.cpp) ----
    void updateMeasurementSession(bool ready, double nowMs);
    bool appendJournal(const JournalEntry& entry);
    void handleJournalFailure(const std::string& message);

    // ---- Local network (RovoriRuntimeLocalNetwork.cpp) ----
    asio::awaitable<void> startLocalNetworkObserversIfNeeded();
    bool localNetworkSetupNeedsRestart() const;
    bool shouldResumeAuthenticatedOnboardingNetwork() const;

    // ---- Network (RovoriRuntimeNetwork.cpp) ----
    asio::awaitable<void> startNetworkForCurrentMode();
    bool networkRequestRemainsAuthorized(const RuntimeMode& mode, RuntimeRole role,
                                         const StoredAuthorityTicket& ticket) const;
    asio::awaitable<void> startListener(RuntimeLinkConfiguration link, StoredAuthorityTicket ticket);
    asio::awaitable<void> startDialer(RuntimeLinkConfiguration link, StoredAuthorityTicket ticket);
    asio::awaitable<void> retireLinkWorkersOfReplacedTickets();
    std::optional<PeerID> currentAuthoritativeRemotePeerID() const;
    bool currentModeHasNetworkAuthority() const;
    void scheduleDialerReconnect();
    asio::awaitable<void> drainNetwork(double timeoutMs);
    void invalidateNetworkAuthorityAndCallbacks();
    // Takes the next link worker namespace (the counter runs 1 ... 2^64 - 1, then 1 again),
    // shifted into the high 32 bits of the link generations.
    std::uint64_t takeLinkWorkerNamespace();

    // ---- Configuration refresh (RovoriRuntimeConfigurationRefresh.cpp) ----
    void refreshActiveConfiguration(std::uint64_t afterAuthenticatedGeneration);
    void adoptRefreshedConfiguration(const RefreshedConfiguration& loaded,
                                     const std::optional<OnboardingDraft>& baseline, std::uint64_t generation);
    std::optional<OnboardingDraft> mergeHandshakePairingRefresh(const OnboardingDraft& durable,
                                                                const OnboardingDraft& baseline,
                                                                const OnboardingDraft& current) const;
    bool adoptDiscoveredEndpointIfAuthorized(const LocalNetworkObservation& observation);
    OnboardingDraft currentDraft() const;
    void applyDraftConfiguration(const OnboardingDraft& draft);
    void applyActiveConfiguration(const ActiveConfig& config);

    // ---- Calibration runs (RovoriRuntimeCalibrationRuns.cpp) ----
    // Ends the run in progress silently and retires its generation; publishes nothing and
    // leaves the mode to the caller.
    void fenceCalibrationSession();
    // The context in force while the run (context, generation) is still the current one; a
    // draft run stays current through changes of the draft's pairing and selected peer alone.
    std::optional<CalibrationContext> currentCalibrationContext(const CalibrationContext& expected,
                                                                std::uint64_t generation) const;
    bool calibrationStartAllowed(const CalibrationContext& context) const;
    // Detaches both reports of the run, then cancels it: its own `cancelled` reaches nobody.
    static void cancelDetached(CalibrationSessionRunning& session);
    static asio::awaitable<void> deliverCalibrationOutcome(std::shared_ptr<RovoriRuntimeCore> runtime,
                                                           CalibrationSession::Outcome outcome,
                                                           CalibrationContext context, std::uint64_t generation);

    // ---- Calibration outcomes (RovoriRuntimeCalibrationOutcomes.cpp) ----
    asio::awaitable<void> handleCalibrationOutcome(CalibrationSession::Outcome outcome, CalibrationContext context,
                                                   std::uint64_t generation);
    static std::optional<RuntimeError> calibrationOutcomeReport(const CalibrationSession::Outcome& outcome);
    void returnFromDraftCalibration(const OnboardingDraft& draft, std::optional<RuntimeError> report);
    // Gaze state reset, on a satellite one report at once, and the snapshot published.
    void closeCalibrationOutcome();
    // The run's generation is the current one and the mode is calibrating its very context.
    bool calibrationRunIsCurrent(const CalibrationContext& context, std::uint64_t generation) const;
    // `topology` is the display-topology generation noted when the outcome was taken.
    asio::awaitable<void> storeDraftCalibration(GazeCalibration calibration, OnboardingDraft draft,
                                                CalibrationContext context, std::uint64_t generation,
                                                std::uint64_t topology);
    asio::awaitable<void> finishOvertakenDraftCalibration(OnboardingDraft stored);
    asio::awaitable<void> storeRecalibration(GazeCalibration calibration, ActiveConfig origin,
                                             CalibrationContext context, std::uint64_t generation,
                                             std::uint64_t topology);
    asio::awaitable<void> applyRecalibration(ActiveConfig stored);
    asio::awaitable<void> finishOvertakenRecalibration(ActiveConfig stored);
    asio::awaitable<void> abandonRecalibration(ActiveConfig origin, std::optional<RuntimeError> report,
                                               CalibrationContext context, std::uint64_t generation);
    // Puts `previous` back in force (or, its camera gone, onboarding with a reconfiguration
    // draft); true when it did and set the report, false when the run ended during one of its
    // waits or measuring was not resumed.
    asio::awaitable<bool> restorePreviousCalibration(ActiveConfig previous, std::optional<RuntimeError> error,
                                                     std::uint64_t generation, CalibrationContext context);

    // ---- Setup flows used by the core (RovoriRuntimeSetupFlows.cpp) ----
    std::expected<void, RuntimeConfigurationError> requireCurrentOnboardingDraft(
        const OnboardingDraft& expected) const;
    // Stores `updated` in place of `expected` as one draft transaction
    // (RovoriRuntimeOnboardingDrafts.cpp), then applies `endpointUpdate` to the in-memory
    // endpoint choice and the stored draft to the runtime.
    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> persistOnboardingDraft(
        OnboardingDraft updated, OnboardingDraft expected, OnboardingEndpointUpdate endpointUpdate);
    asio::awaitable<ActiveConfig> invalidateActiveCalibrationDurably(ActiveConfig replacing);
    // Same role, endpoint, camera, credential and committed draft; an expected peer that only
    // `second` has keeps the lineage, one that only `first` has breaks it.
    static bool sameActiveConfigurationLineage(const ActiveConfig& first, const ActiveConfig& second);
    // Equal calibrations (both absent counts) and the same lineage, `from` first.
    static bool canRebaseCalibrationInvalidation(const ActiveConfig& from, const ActiveConfig& onto);
    bool differsOnlyByAuthenticatedPin(const ActiveConfig& original, const ActiveConfig& durable) const;
    // The draft stored with its restart flags set (`calibrationNeedsRestart` when it has a
    // calibration, `activeRollbackCalibrationNeedsRestart` when asked): one write, and on a
    // refusal one write onto the reloaded draft while the invalidation still applies to it.
    // None when the invalidation did not become durable; store errors are dropped.
    asio::awaitable<std::optional<OnboardingDraft>> invalidateDraftCalibrationDurably(OnboardingDraft replacing,
                                                                                      bool invalidateActiveRollback);
    // Takes a durably invalidated active configuration in, by mode; the caller publishes.
    void adoptInvalidatedActiveCalibration(const ActiveConfig& config);
    // The current draft's restart flags, stored through the draft-edit transaction; a failed
    // write is retried once at once, and then only the in-memory flags keep the record.
    asio::awaitable<void> persistCurrentDraftCalibrationInvalidationIfNeeded(bool invalidateActiveRollback);
    asio::awaitable<void> persistCurrentActiveRollbackCalibrationInvalidationIfNeeded();
    asio::awaitable<void> retryPersistCalibrationTopologyInvalidation(DraftID draftID, bool invalidateDraft,
                                                                      bool invalidateActiveRollback);

    // ---- Display changes (RovoriRuntimeDisplayTopology.cpp) ----
    static RuntimeError displayChangeNotice();
    // Writes the active invalidation of `config` durably, then adopts the result while
    // `reservation` is still the newest and the active flag still set.
    asio::awaitable<void> finishActiveCalibrationInvalidation(ActiveConfig config, std::uint64_t reservation);

    // ---- Input session (RovoriRuntimeInputSession.cpp) ----
    void handleInputSessionContext(const LinkSessionContext& context, std::uint64_t linkGeneration);
    void handleInputControl(const ControlMessage& message, ContinuousInstant receivedAt,
                            std::uint64_t linkGeneration);
    bool inputSessionIsStructurallyEligible(const LinkSessionContext& context, std::uint64_t linkGeneration) const;
    bool inputSessionIsEligible(const LinkSessionContext& context, std::uint64_t linkGeneration) const;
    bool inputControlIsEnabled() const;
    // Why input control is refused: the failed return's own error while a control
    // configuration is in force, else controlUnavailable.
    ManualInputControlError inputControlUnavailableError() const;
    // Ends the disabling left by a failed return to simulation.
    void clearFailedInputDowngrade();
    void stagePendingInputSession(const LinkSessionContext& context, std::uint64_t linkGeneration);
    void activatePendingInputSessionIfEligible();
    void startInputSession(const LinkSessionContext& context, std::uint64_t linkGeneration);
    void scheduleInputTickIfNeeded(std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    void inputTick(std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    void scheduleHostRenewalWake(std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    void cancelHostRenewalWake();
    // `check` names what failed: the kind of the call site that ends the session.
    void closeInputControlPlane(SafetyReason reason, std::string_view check);
    // Input comes home while the session stays open, for lateness that the session outlives.
    void returnInputHomeForLateness(SafetyReason reason, std::string_view why);
    void handleRefusedControlMessage();
    // The session and the peer a log line names.
    std::string inputSessionLogText() const;
    RateLimitedLog& inputLog() const;
    // The end of a stop or a forget: the five workers' stops join `group` and all run within
    // `timeoutMs`; closing `entries` confirmed written join the in-memory journal; the four
    // resources are dropped. Returns the failure to report when the needed entries were not
    // confirmed.
    asio::awaitable<std::optional<std::string>> closeSessionAndWorkers(RovoriRuntimeClosingGroup& group,
                                                                       std::vector<JournalEntry> entries,
                                                                       bool needsJournal, double timeoutMs);
    void resetInputControlToHost(bool publish, bool preservePendingSession);
    // Moves the satellite evidence sequence on (wrapping to 1) and abandons a consultation.
    void advanceSatelliteEvidenceSequence();

    // ---- Control-plane outputs (RovoriRuntimeControlOutput.cpp) ----
    void applyInputControlOutputs(const InputControlPlane::Outputs& outputs,
                                  std::optional<std::uint64_t> linkGeneration, std::uint64_t inputGeneration);
    void sendInputControl(const ControlMessage& message, std::uint64_t linkGeneration,
                          std::uint64_t inputGeneration);
    // The route completion's task on the main executor.
    void handleHostRouteCompletion(const HostInputRouteIntent& intent, bool succeeded,
                                   std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    // Notes a lease the satellite's plane confirmed after the helper's arm for it.
    void noteAcceptedSatelliteArm(const ControlMessage& message);
    // Marks a lease message sent or received on the renewal's timeline, and logs a renewal
    // that took half its commit window or more.
    void traceLeaseMessage(const ControlMessage& message, bool sent, std::optional<ContinuousInstant> receivedAt);
    void traceLeaseStep(std::string_view step);
    // Hands the host's evidence to the plane, marking a router that let the lease's permit run out.
    void observeHostEvidence(const HostInputControlEvidence& evidence, ContinuousInstant now);
    void logSlowLeaseRenewal(std::string_view cause, bool always);

    // ---- Permission evidence (RovoriRuntimePermissionEvidence.cpp) ----
    void refreshCurrentHostVolatileInputEvidence(std::optional<HostInputPermissionState> refreshedPermissions);
    void consultActiveHostPermissionEvidence(std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    void consultActiveSatellitePermissionEvidence(std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    std::optional<SatelliteReadinessObservation> makeSatelliteReadinessObservation(const LinkSessionContext& context,
                                                                                   ContinuousInstant at);
    void beginPreparationReadinessIfNeeded(const LinkSessionContext& context, std::uint64_t linkGeneration);
    void preparationReadinessTick();
    std::optional<ReadinessSequence> endPreparationReadiness(std::optional<SessionID> expectedSessionID);
    static asio::awaitable<void> awaitHostPermissionEvidence(std::weak_ptr<RovoriRuntimeCore> weakSelf,
                                                             std::shared_ptr<InputPermissionServicing> permissions,
                                                             ActiveHostPermissionEvidenceOperation operation);
    static asio::awaitable<void> awaitSatellitePermissionEvidence(
        std::weak_ptr<RovoriRuntimeCore> weakSelf, std::shared_ptr<SatellitePreparationEvidenceProviding> provider,
        std::uint64_t token, SessionID sessionID, std::uint64_t linkGeneration, std::uint64_t inputGeneration);
    bool satelliteEvidenceOperationIsCurrent(std::uint64_t token, const SessionID& sessionID,
                                             std::uint64_t linkGeneration, std::uint64_t inputGeneration) const;
    bool satelliteEvidenceMetALease() const;
    bool storeSatellitePermissionEvidence(const SatelliteInputPermissionState& state, std::uint64_t linkGeneration,
                                          std::uint64_t inputGeneration);
    bool preparationReadinessStillApplies(const SessionID& sessionID, std::uint64_t linkGeneration) const;

    // ---- Pending satellite session (RovoriRuntimePendingSatelliteSession.cpp) ----
    // A satellite session waits for its helper to be known; it is retried while it waits.
    void schedulePendingSatelliteSessionRetry();
    void pendingSatelliteSessionTick();
    void cancelPendingSatelliteSessionRetry();
    static asio::awaitable<void> awaitPendingSatelliteEvidence(
        std::weak_ptr<RovoriRuntimeCore> weakSelf, std::shared_ptr<SatellitePreparationEvidenceProviding> provider,
        std::uint64_t token);
    static asio::awaitable<void> awaitPreparationPublication(std::weak_ptr<RovoriRuntimeCore> weakSelf,
                                                             std::shared_ptr<PreparationReadinessPublisher> publisher,
                                                             SessionID sessionID, std::uint64_t linkGeneration,
                                                             bool unlocked);

    // ---- Hot-path reports (RovoriRuntimeHotPathReports.cpp) ----
    void handleInputHotPathFailure(const RuntimeInputHotPathFailure& failure);
    void handleHostRenewalDrained(const SessionID& sessionID, const LeaseFenceIdentity& fence,
                                  std::uint64_t holdResourceGeneration);
    void handleHostRouterProjection(const SessionID& sessionID, const HostRouterSafetyProjection& projection);
    // The hot path hands on what the person holds only while the plane waits for them to let
    // go, so a request for an owner first gives the plane the router as it is now.
    void observeCurrentHostRouter();
    void handleMotionLaneStatus(const MotionLaneStatus& status, ContinuousInstant receivedAt);
    void handleHotPathPanic(const std::optional<SessionID>& sessionID, const PanicTrigger& trigger);
    // A panic whose session has ended or was never bound: latched, and applied to the open
    // host session if there is one.
    void latchPanicOfEndedSession();
    bool isCurrentInputSession(const SessionID& sessionID) const;
    // The router's projection (the router takes its own mutex); without a hot path, that of a
    // fresh router at resource generation 1.
    HostRouterSafetyProjection currentRouterProjection() const;
    // Applies the outputs with the input session's generations as they were before the call.
    void applyCurrentInputSessionOutputs(const InputControlPlane::Outputs& outputs);

    // ---- Automatic control and panic (RovoriRuntimeAutomaticControl.cpp) ----
    void handleAutomaticInputDecision(const ArbiterDecision& decision, bool measurementReady);
    void requestAutomaticInputOwner(LeaseOwner owner);
    void pauseAutomaticInputForSafety(SafetyReason reason, std::string_view why);
    // The pause's own line, and the pause itself (input sent home) without one.
    void logAutomaticInputPause(SafetyReason reason, std::string_view why);
    void stopAutomaticInputForSafety(SafetyReason reason);
    // Whether a return of input for `reason` came of lateness alone (a busy or stalled machine),
    // after which armed automatic control asks again by itself instead of pausing.
    bool inputReturnIsLateness(SafetyReason reason) const;
    bool automaticInputArmingRequirementsAreHealthy(const LinkSessionContext& context, ContinuousInstant at) const;
    std::expected<void, ManualInputControlError> performInputOwnerRequest(LeaseOwner owner);
    bool applyPanicLatch(const LinkSessionContext& context, std::uint64_t linkGeneration,
                         const std::shared_ptr<RuntimeInputHotPath>& hotPath);
    // At a host session's start: re-applies a latched panic, and latches one for a router an
    // earlier session left guarded, which nothing else would ever settle.
    void applyPanicLatchToNewHostSession(const LinkSessionContext& context, std::uint64_t linkGeneration,
                                         std::uint64_t generation);
    // Input control enabled, the plane neither closing nor suspended, and an input session on
    // the accepted link generation.
    bool inputSessionIsUsable() const;
    // Whether the host reports secure input on; a runtime without the probe counts it off.
    bool secureInputActive() const;

    // ---- Host decision tick (RovoriRuntimeDecisionTick.cpp) ----
    void hostTick();
    // What one tick reads, each probe called once: the arbiter's input and whether the
    // measurement is ready as far as it can be told before the arbiter's step.
    struct HostTickReadings {
        ArbiterInput input;
        bool readyBeforeArbiter = false;
    };
    HostTickReadings readHostTick(double now) const;
    // The link is up, but the satellite's last word is older than the arbiter trusts: a report a
    // busy machine delayed, whatever it said, not a fresh refusal.
    bool satelliteHealthIsOnlyLate(double now) const;

    // ---- Start, pause and resume (RovoriRuntimeStartPause.cpp) ----
    asio::awaitable<bool> enterMeasuringResets();
    // Measuring in control mode, checks this computer's input permissions before the camera
    // and the network start, as every entry into measuring does: the capture probe cannot run
    // beside a running session's tap, so what it finds now is what the session's evidence
    // starts from. Stored unless the permissions were invalidated or checked anew meanwhile.
    asio::awaitable<void> checkInputPermissionsForMeasuring();
    void suspendInputControlPlane(SafetyReason reason);
    void resumeInputControlPlane();
    void establishFreshResumeBoundary(double nowMs);
    asio::awaitable<DeadlineOutcome> waitForInputSettlement(double timeoutMs);
    asio::awaitable<void> waitUntilInputSettled();
    // None when no input return is closing; otherwise a signal that the next settlement
    // resolves, already in `inputSettlementWaiters`.
    std::shared_ptr<OneShotValue<bool>> joinInputSettlementWaiters();
    // Whether a permission result lets `role` resume control: every capability granted and,
    // on a satellite, a self-test younger than five minutes. The other role's shape never does.
    static bool inputPermissionsFullyGranted(const RoleInputPermissionState& state, RuntimeRole role);
    // Takes `state` as this computer's latest permission observation, stamped now.
    void observeInputPermissionState(RoleInputPermissionState state);

    // ---- Stop (RovoriRuntimeStop.cpp) ----
    void beginInputPermissionInvalidation(RuntimeRole role);

    // ---- Configuration transactions (RovoriRuntimeConfigurationTransaction.cpp) ----
    // Quiets everything that depends on the configuration, without suspending: automatic
    // control off, the input control plane closed, a calibration run fenced, a journal load
    // and a measurement activation abandoned, the remote-health expiry cancelled; last the
    // configuration transition generation moves on. Returns the new generation.
    std::uint64_t quiesceForConfigurationChange();
    // Still the transaction of `generation`, and not stopping.
    bool configurationTransitionIsCurrent(std::uint64_t generation) const;
    // `prefix` followed by the error's description.
    static std::string configurationFailureText(std::string_view prefix, const ConfigurationError& error);
    void recordConfigurationFailure(std::string_view prefix, const ConfigurationError& error);
    // Clears `lastError` only when it reports a configuration failure.
    void clearConfigurationFailure();
    // Runs one store requirement on the detached pool. The pool's work holds nothing of the
    // runtime: it borrows this copy of the store's interface and `call`, whose captures are
    // copies of the inputs. The value or error comes back unchanged.
    template <typename Call>
    static asio::awaitable<std::invoke_result_t<const Call&, RuntimeConfigurationManaging&>> callConfigurationStore(
        std::shared_ptr<RuntimeConfigurationManaging> store, const Call& call) {
        const auto work = [&store, &call] { return call(*store); };
        co_return co_await runDetached(work);
    }

    // ---- Onboarding lifecycle (RovoriRuntimeOnboarding.cpp) ----
    // Whether entering onboarding with `draft` keeps the link of the configuration in force.
    bool onboardingKeepsActiveLink(const OnboardingDraft& draft) const;
    // The draft marked (and stored) for a display change that invalidated the active
    // calibration; none when the transaction `generation` went stale meanwhile.
    asio::awaitable<std::optional<OnboardingDraft>> markDraftForDisplayTopology(OnboardingDraft draft,
                                                                               std::uint64_t generation);
    // The last steps of an onboarding entered with `draft`.
    void enterOnboardingDraft(const OnboardingDraft& draft);

    // ---- Onboarding draft edits (RovoriRuntimeOnboardingDrafts.cpp) ----
    using EphemeralEndpointUpdate = OnboardingEndpointUpdate;
    // Takes the in-memory endpoint choice an edit stored; `preserve` leaves it.
    void applyEphemeralEndpointUpdate(const EphemeralEndpointUpdate& update);

    // ---- Pairing invitations in onboarding (RovoriRuntimeOnboardingInvitations.cpp) ----
    // The source of one import: an invitation document's bytes, or the pasted text. Both are
    // secrets and live only in the transaction's copies.
    struct PairingInvitationInput {
        struct Document {
            Bytes bytes;
        };
        struct Manual {
            std::string text;
        };
        std::variant<Document, Manual> value;
    };
    asio::awaitable<std::expected<void, ConfigurationError>> importPairingInvitationInput(
        PairingInvitationInput input);

    // ================= Stored state (main executor only) =================
    MainExecutor& mainExecutor_;

    // Services and identity.
    RuntimeDependencies deps;
    std::shared_ptr<RuntimeEventFunnel> funnel;
    PeerID localPeerID;
    std::shared_ptr<RuntimeConfigurationManaging> configurationManager;
    std::shared_ptr<StoredAuthorityFence> storedAuthorityFence;
    std::optional<RuntimeLinkConfiguration> currentLinkConfiguration;

    // Mode and configuration in force.
    RuntimeMode mode_;
    RuntimeRole role = RuntimeRole::host;
    std::uint16_t port = veltrinDefaultPort;
    std::optional<std::string> peerHost;
    std::optional<ServiceEndpoint> selectedPeerEndpoint;
    std::optional<std::string> selectedPeerEndpointDisplayName;
    std::optional<PeerID> selectedPeerEndpointPeerID;
    std::optional<ActiveConfig> activeConfig;

    // Gaze measurement.
    GazeScorer scorer{5};
    std::optional<GazeClassifier> classifier;
    std::optional<GazeClassifier> validationClassifier;
    double lastSampleAtMs = 0;
    std::uint64_t sampleSeq = 0;
    bool localCameraOK = false;
    std::optional<GazeClass> lastClass;
    double lastClassChangeAtMs = 0;
    double cameraFailedAtMs = -std::numeric_limits<double>::infinity();
    // Why the current camera's start failed; none when it started.
    std::optional<CameraStartError> cameraStartError;
    EvidenceClock evidenceClock;
    bool selfLocked = false;
    // What says this computer is locked, while it is.
    ScreenLockState selfLockCause;
    std::optional<double> lastYawDeg;
    std::optional<double> lastPitchDeg;
    double lastConfidence = 0;
    std::vector<double> acceptedFrameTimestampsMs;
    double localFPS = 0;

    // Camera.
    CameraAuthorizationState cameraAuthorizationState = CameraAuthorizationState::notDetermined;
    std::uint64_t cameraAuthorizationGeneration = 0;
    std::shared_ptr<CameraPreviewHandle> cameraPreviewHandle;
    std::uint64_t cameraPreviewGeneration = 0;

    // Arbitration and the remote computer.
    Arbiter arbiter{ArbiterConfig{}};
    RemoteReportState remote;
    double remoteHealthTTLms = 750;
    bool linkUp = false;
    std::optional<std::string> lastSwitchDecisionID;
    std::optional<double> lastSwitchDecisionAtMs;
    bool lastDecisionMarked = false;
    std::uint64_t nextPingID = 0;
    std::unordered_map<std::uint64_t, double> pingSentAt;
    double lastPingAtMs = -std::numeric_limits<double>::infinity();
    bool measurementSessionOpen = false;
    double lastMeasurementHeartbeatAtMs = -std::numeric_limits<double>::infinity();
    bool journalHalted = false;
    bool journalClosureTimedOut = false;
    bool measurementActivationPending = false;
    std::uint64_t journalLoadGeneration = 0;
    std::optional<RuntimeError> lastError;
    std::optional<Owner> rovoriOwner;
    std::uint64_t healthSeqOut = 0;

    // Local network, journal, resources and timers.
    LocalNetworkStatus localNetworkStatus = LocalNetworkStatus::initial();
    std::shared_ptr<JournalWriting> journal;
    // The journal's gate report, taking each entry as it is written; no entry is kept.
    MeasurementJournalReport journalReport;
    std::shared_ptr<CameraWorker> cameraWorker;
    std::shared_ptr<ListenerWorker> listenerWorker;
    std::shared_ptr<DialerWorker> dialerWorker;
    std::shared_ptr<BrowserWorker> browserWorker;
    std::shared_ptr<PathMonitorWorker> pathMonitorWorker;
    std::shared_ptr<PoseCameraSource> camera;
    std::shared_ptr<ReportListening> listener;
    std::shared_ptr<ReportDialing> dialer;
    std::shared_ptr<LocalPathMonitoring> pathMonitor;
    std::uint64_t acceptedCameraGeneration = 0;
    std::uint64_t acceptedLinkGeneration = 0;
    std::uint64_t acceptedNetworkObservationGeneration = 0;
    std::uint64_t nextNetworkObservationGeneration = 1;
    std::uint64_t nextLinkWorkerNamespace = 1;
    std::uint64_t listenerWorkerNamespace = 0;
    std::uint64_t dialerWorkerNamespace = 0;
    // The tickets the link workers' configurations were made under, set with each worker.
    std::optional<StoredAuthorityTicket> listenerWorkerTicket;
    std::optional<StoredAuthorityTicket> dialerWorkerTicket;
    std::shared_ptr<Locked<std::optional<std::string>>> cameraIDBox =
        std::make_shared<Locked<std::optional<std::string>>>(std::nullopt);
    std::shared_ptr<Locked<std::optional<CameraPreviewUpdate>>> latestCameraPreviewUpdate =
        std::make_shared<Locked<std::optional<CameraPreviewUpdate>>>(std::nullopt);
    std::shared_ptr<Locked<std::optional<double>>> latestCameraFailureAtMs =
        std::make_shared<Locked<std::optional<double>>>(std::nullopt);
    // Set before the failure time, so a reader that sees the time sees the error too.
    std::shared_ptr<Locked<std::optional<CameraStartError>>> latestCameraStartError =
        std::make_shared<Locked<std::optional<CameraStartError>>>(std::nullopt);
    std::uint64_t nextCameraWorkerNamespace = 1;
    std::uint64_t cameraWorkerNamespace = 0;
    // Counts the starts and stops asked of the camera worker, so that undoing a stale start
    // never stops a newer start's camera.
    std::uint64_t cameraWorkerRequestSequence = 0;
    std::unique_ptr<RuntimeTimerToken> hostTickToken;
    std::unique_ptr<RuntimeTimerToken> satelliteTickToken;
    std::unique_ptr<RuntimeTimerToken> remoteHealthExpiryToken;
    std::uint64_t remoteHealthExpiryGeneration = 0;

    // Input control.
    InputControlPlane inputControlPlane{std::nullopt};
    std::shared_ptr<CursorCoordinator> cursorCoordinator;
    std::shared_ptr<RuntimeInputHotPath> inputHotPath;
    // Asks real-time priority for the keys' threads and the lease's messages.
    std::shared_ptr<LeaseThreadPriority> leaseThreadPriority;
    // Asks an interactive priority for this runtime's main thread, the lease's clock: it also
    // paints, lays out and runs every event of the window, work with no bound, so it never runs at
    // real-time priority.
    std::shared_ptr<LeaseThreadPriority> mainThreadPriority;
    // The hot path's router, made with it; none without a hot path. Its projection and its
    // panic shortcut are read and replaced under its own mutex.
    std::shared_ptr<HostInputRouter> hostInputRouter;
    std::optional<std::uint64_t> hostCaptureProbeBridgeToken;
    std::optional<HostInputCapabilityEvidence> hostInputCapabilityEvidence;
    std::optional<SessionID> lastSatelliteHelperInstanceID;
    InputRuntimeState inputRuntimeState = InputRuntimeState::initial();
    AutomaticInputControlState automaticInputControlState = AutomaticInputControlState::off;
    // The host's event tap was last lost to a fault (an event it could not read, a start that did
    // not come up, …), not to a stall of this process or of its X server (its dead-man gave up on
    // it, or the guard cut its connection), which is lateness. A loss the plane sees before its
    // report reaches this thread counts as a stall until the report says otherwise.
    bool hostTapLostToFault = false;
    bool inputCleanupUncertainLatched = false;
    bool inputPanicLatched = false;
    RoleInputPermissionState inputPermissionState = RoleInputPermissionState::pending(RuntimeRole::host);
    std::optional<ContinuousInstant> inputPermissionStateObservedAt;
    std::uint64_t inputPermissionCheckGeneration = 0;
    std::uint64_t activeSatelliteEvidenceOperationSequence = 0;
    std::optional<std::uint64_t> activeSatelliteEvidenceOperation;
    // The injector client's lease commands when the consultation under way began.
    std::uint64_t activeSatelliteEvidenceLeaseCommands = 0;
    // A cached read met a lease: the helper's evidence is read anew before it counts again.
    bool satelliteEvidenceAwaitsRefresh = false;
    std::uint64_t activeHostPermissionEvidenceOperationSequence = 0;
    std::optional<ActiveHostPermissionEvidenceOperation> activeHostPermissionEvidenceOperation;
    InputControlPreparationState controlPreparationState = InputControlPreparationState::disabled();
    InputAuthorityJournalTracker inputAuthorityJournal;
    bool inputAuthorityJournalWriteInProgress = false;
    bool inputAuthorityJournalDeferringForStop = false;
    std::vector<JournalEntry> deferredInputAuthorityJournalEntries;
    bool inputAuthorityJournalAccepting = true;
    std::unique_ptr<RuntimeTimerToken> inputTickToken;
    // A one-shot wake of the host's plane at the instant its next renewal is due.
    std::unique_ptr<RuntimeTimerToken> hostRenewalWakeToken;
    std::optional<ContinuousInstant> hostRenewalWakeAt;
    // The due instant the last wake served.
    std::optional<ContinuousInstant> hostRenewalWakeServedAt;
    std::unique_ptr<RuntimeTimerToken> preparationReadinessTickToken;
    std::unique_ptr<RuntimeTimerToken> pendingSatelliteSessionTickToken;
    std::uint64_t pendingSatelliteEvidenceSequence = 0;
    std::optional<std::uint64_t> pendingSatelliteEvidenceOperation;
    std::optional<ContinuousInstant> lastPendingSatelliteRefreshAt;
    std::optional<SessionID> preparationReadinessSessionID;
    std::optional<std::uint64_t> preparationReadinessLinkGeneration;
    std::optional<PreparationCutover> preparationCutoverSequence;
    std::optional<ReceivedMotionLaneStatus> lastMotionLaneStatus;
    // The latest arm the satellite's plane accepted, while the helper holds a fence.
    std::optional<AcceptedSatelliteArm> latestAcceptedSatelliteArm;
    // The lease renewal under way, step by step (main thread).
    LeaseRenewalTimeline leaseRenewalTimeline;
    // The satellite: the host asked for the lease back (a revoke, an abort or a panic) since the
    // last renewal arrived, so giving it back is no lapse.
    bool leaseAskedBack = false;
    bool inputClosing = false;
    bool inputDowngradeInFlight = false;
    // The error of a return to simulation that failed after it closed input, and the
    // configuration it started from; while set, input control stays disabled.
    std::optional<ManualInputControlError> failedInputDowngrade;
    std::optional<ActiveConfig> failedInputDowngradeFrom;
    bool inputSuspended = false;
    std::uint64_t inputGeneration = 0;
    std::optional<std::uint64_t> inputSessionLinkGeneration;
    std::optional<LinkSessionContext> inputSessionContext;
    std::unordered_set<SessionID> retiredInputSessionIDs;
    std::optional<PendingInputSession> pendingInputSession;
    // Each resumed once, without a value.
    std::vector<std::function<void()>> inputSettlementWaiters;

    // Lifecycle, tasks and calibration.
    bool started = false;
    std::uint64_t configurationTransitionGeneration = 0;
    bool configurationMutationInFlight = false;
    bool forgetting = false;
    std::optional<TaskCancellation> consumerTask;
    std::optional<TaskCancellation> activeConfigurationRefreshTask;
    std::optional<TaskCancellation> journalFailureCameraStopTask;
    // Resolved once the journal failure's camera stop task has ended (whether it acted or not).
    std::shared_ptr<OneShotValue<bool>> journalFailureCameraStopDone;
    std::uint64_t journalFailureStopGeneration = 0;
    std::shared_ptr<CalibrationSessionRunning> calibrationSession;
    std::optional<CalibrationSession::Progress> calibrationProgress;
    std::uint64_t calibrationGeneration = 0;
    bool activeCalibrationDisplayTopologyInvalidated = false;
    bool draftCalibrationDisplayTopologyInvalidated = false;
    std::uint64_t calibrationDisplayTopologyGeneration = 0;
    SnapshotHandler onSnapshot_;
    RuntimeSnapshot snapshot_;
};

}  // namespace veltrin
