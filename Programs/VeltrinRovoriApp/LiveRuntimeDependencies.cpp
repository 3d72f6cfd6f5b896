#include "Programs/VeltrinRovoriApp/LiveRuntimeDependencies.hpp"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"
#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/InjectorSocketEnvelope.hpp"
#include "InputInjectionIPC/LocalSeqPacketLink.hpp"
#include "InputInjectionIPC/InjectorIPCClient.hpp"
#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "PeerLink/HostLinkListener.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/SatelliteLinkDialer.hpp"
#include "Platform/Camera/LiveCameraAuthorizationProvider.hpp"
#include "Platform/Netlink/LiveLocalPathMonitor.hpp"
#include "Platform/Netlink/OnLinkPrefixes.hpp"
#include "Platform/X11/X11HeldInputReleaser.hpp"
#include "Platform/X11Host/X11PostEventAccessSystem.hpp"
#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "Platform/X11Host/X11EventTapBackend.hpp"
#include "Platform/X11Host/LiveCursorBackend.hpp"
#include "Platform/X11Host/X11CaptureProbePoster.hpp"
#include "Platform/X11Host/X11KeyEventMonitor.hpp"
#include "Platform/X11Host/X11KeyboardGrabProbe.hpp"
#include "Platform/X11Host/X11ScreenSaverMonitor.hpp"
#include "Platform/X11Host/X11SecureInputProbe.hpp"
#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"
#include "Toolkit/HostClock.hpp"
#include "Toolkit/UserRuntimeDirectory.hpp"
#include "VeltrinRuntime/Camera/MainThreadExecutor.hpp"
#include "VeltrinRuntime/CombinedScreenLockMonitor.hpp"
#include "VeltrinRuntime/FileJournalWriter.hpp"
#include "Toolkit/LeaseThreadPriority.hpp"
#include "VeltrinRuntime/QueuedJournalWriter.hpp"
#include "VeltrinRuntime/LiveRuntimeProbes.hpp"
#include "VeltrinRuntime/LiveScheduler.hpp"
#include "VeltrinRuntime/Permissions/LiveHostPostEventAccessProvider.hpp"
#include "VeltrinRuntime/RuntimeClock.hpp"

namespace veltrin {

namespace {

// Whether a helper serves this user's socket and is the program the injector client accepts:
// connects, checks the peer as the client does, and leaves without a word.
bool liveHelperServesThisUser() {
    const auto directory = userRuntimeDirectory();
    if (!directory) return false;
    const SystemInjectorTeamIdentifierProvider teamIdentifierProvider;
    const ExactInjectorCodeSigningRequirementBuilder requirementBuilder;
    const auto policy =
        InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, teamIdentifierProvider, requirementBuilder);
    if (!policy) return false;
    const auto fd = InjectorServiceSocket::connectTo(InjectorServiceSocket::servicePath(*directory));
    if (!fd) return false;
    const auto link = LocalSeqPacketLink::adopt(*fd, InjectorSocketEnvelope::maximumBytes);
    const auto peer = link->peerCredentials();
    const bool serves =
        peer && LocalInjectorPeerRequirementChecker().check(*peer, policy->codeSigningRequirement).has_value();
    link->close();
    return serves;
}

// The helper's program beside this application's own executable.
std::optional<SystemdHelperRegistrationBackend::UserUnit> liveHelperUserUnit() {
    const auto folder = platformServices().defaultUserUnitFolder();
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!folder || error) return std::nullopt;
    return SystemdHelperRegistrationBackend::UserUnit{*folder, executable.parent_path() / "VeltrinInputInjector"};
}

}  // namespace

std::shared_ptr<SystemdHelperRegistrationBackend> makeLiveHelperRegistrationBackend() {
    return platformServices().helperRegistrationBackend(liveHelperUserUnit(), liveHelperServesThisUser);
}

std::shared_ptr<HelperRegistrationService> makeLiveHelperRegistrationService(
    std::shared_ptr<SystemdHelperRegistrationBackend> backend) {
    if (!backend) backend = makeLiveHelperRegistrationBackend();
    return std::make_shared<HelperRegistrationService>(std::move(backend),
                                                       platformServices().helperRegistrationTimeoutScheduler(), 5.0);
}

namespace {

// What a lost helper held goes up through XTest on the application's own display connection.
class X11InjectorHeldInputReleasing final : public InjectorHeldInputReleasing {
public:
    void release(const std::vector<InputControl>& controls) override { releaser_.releaseSoon(controls); }

private:
    X11HeldInputReleaser releaser_;
};

}  // namespace

std::shared_ptr<InjectorClient> makeLiveInjectorClient(
    std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory) {
    const SystemInjectorTeamIdentifierProvider teamIdentifierProvider;
    const ExactInjectorCodeSigningRequirementBuilder requirementBuilder;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, teamIdentifierProvider,
                                                     requirementBuilder);
    if (!policy) return nullptr;  // no team identifier: no client
    if (!connectionFactory) connectionFactory = InjectorSocketClientConnectionFactory::system();
    auto transport = InjectorIPCClient::make(
        std::move(*policy), std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
        std::move(connectionFactory),
        std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>(), InjectorIPCClient::defaultRequestTimeoutSeconds);
    return InjectorClient::make(std::move(transport), std::make_shared<MachContinuousTimeSource>(),
                                std::make_shared<X11InjectorHeldInputReleasing>());
}

RuntimeDependencies liveRuntimeDependencies(
    MainExecutor& mainExecutor, const std::filesystem::path& journalURL,
    std::shared_ptr<const LiveCameraSources> camera,
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> injectorClient,
    std::shared_ptr<InputModePersisting> inputModePersister, std::function<bool()> canReplaceUnreachableHelper,
    std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory) {
    if (!registration) registration = makeLiveHelperRegistrationService();
    if (!injectorClient) injectorClient = makeLiveInjectorClient(std::move(connectionFactory));

    RuntimeDependencies deps;
    deps.helperRegistration = registration;
    deps.injectorClient = injectorClient;
    deps.hostCaptureProbeBridge = std::make_shared<HostCaptureSuppressionProbeBridge>();
    deps.controlPreparationEvidence = std::make_shared<InputControlPreparationEvidenceStore>();

    auto hostPostEvent =
        std::make_shared<LiveHostPostEventAccessProvider>(std::make_shared<X11PostEventAccessSystem>());
    auto wiring = wireRuntimeInputPermissions(std::move(hostPostEvent), std::move(registration),
                                              std::move(injectorClient), std::move(inputModePersister),
                                              deps.hostCaptureProbeBridge, deps.controlPreparationEvidence,
                                              std::move(canReplaceUnreachableHelper));
    deps.inputPermissions = std::move(wiring.inputPermissions);
    deps.preparationReadinessPublisher = std::move(wiring.preparationReadinessPublisher);
    deps.activeSatellitePermissionEvidence = std::move(wiring.activeSatellitePermissionEvidence);
    deps.controlActivationEnabled = wiring.controlActivationEnabled;

    auto scheduler = std::make_shared<LiveScheduler>(mainExecutor);
    deps.scheduler = scheduler;
    deps.cameraAuthorization =
        std::make_shared<CameraAuthorizationService>(std::make_shared<LiveCameraAuthorizationProvider>());
    deps.screenLock = std::make_shared<CombinedScreenLockMonitor>(std::vector<std::shared_ptr<ScreenLockMonitor>>{
        platformServices().screenLockMonitor(mainExecutor, std::make_shared<X11KeyboardGrabProbe>()),
        std::make_shared<X11ScreenSaverMonitor>(mainExecutor)});
    deps.eventTapBackend = std::make_shared<X11EventTapBackend>();
    deps.eventHIDStateReader = std::make_shared<X11HeldInputStateReader>();
    deps.makeCaptureProbePoster = []() -> std::unique_ptr<CaptureProbePosting> {
        return std::make_unique<X11CaptureProbePoster>();
    };

    deps.clock = liveRuntimeClock();
    deps.continuousClock = [source = std::make_shared<MachContinuousTimeSource>()] { return source->now(); };
    // Made here, on the main thread, which it remembers.
    auto mainThread = std::make_shared<SchedulerMainThreadExecutor>(*scheduler);
    std::shared_ptr<ThreadPriorityRaising> threadPriority = platformServices().threadPriority();
    auto analysisPriority =
        std::make_shared<LeaseThreadPriority>(threadPriority, nullptr, LeaseThreadPriority::OffThread{},
                                              ThreadPriorityKind::interactive);
    deps.makeCamera = [camera, mainThread, scheduler, analysisPriority]() -> std::shared_ptr<PoseCameraSource> {
        return camera->make(mainThread, analysisPriority);
    };
    deps.cameraExists = liveCameraExists(camera->cameras());
    deps.makeListener = [](const RuntimeLinkConfiguration& configuration,
                           std::function<double()> clock) -> std::shared_ptr<ReportListening> {
        return HostLinkListener::make(configuration.localPeerID(), configuration.attemptConfigurationProvider(),
                                      std::move(clock), LinkCapabilities::supportedMask,
                                      [] { return platformServices().serviceAdvertiser(); },
                                      HostLinkListener::attemptTimeout, readOnLinkPrefixes);
    };
    deps.makeDialer = [](const RuntimeLinkConfiguration& configuration) -> std::shared_ptr<ReportDialing> {
        return SatelliteLinkDialer::make(configuration.localPeerID(), configuration.attemptConfigurationProvider(),
                                         hostTimeMilliseconds, LinkCapabilities::supportedMask);
    };
    deps.makeBrowser = []() -> std::shared_ptr<DiscoveryBrowsing> { return platformServices().dnsSdBrowser(); };
    deps.makePathMonitor = []() -> std::shared_ptr<LocalPathMonitoring> {
        return std::make_shared<LiveLocalPathMonitor>();
    };
    deps.makeCalibrationSession = makeLiveCalibrationSession;
    deps.localNetworkProtectionApplies = liveLocalNetworkProtectionApplies;
    deps.makeJournal = [journalURL]() -> std::shared_ptr<JournalWriting> {
        return std::make_shared<QueuedJournalWriter>(std::make_shared<FileJournalWriter>(journalURL));
    };
    auto keyEvents = std::make_shared<X11KeyEventMonitor>();
    deps.msSinceLastKeyEvent = [keyEvents] { return keyEvents->msSinceLastKeyEvent(); };
    deps.isSecureInputEnabled = isSecureInputEnabled;
    // No display to reach: no cursor coordinator.
    deps.makeCursorCoordinator = []() -> std::shared_ptr<CursorCoordinator> {
        std::shared_ptr<CursorBackend> backend = LiveCursorBackend::open({});
        if (!backend) return nullptr;
        return std::make_shared<CursorCoordinator>(std::move(backend));
    };
    deps.threadPriority = std::move(threadPriority);
    return deps;
}

}  // namespace veltrin
