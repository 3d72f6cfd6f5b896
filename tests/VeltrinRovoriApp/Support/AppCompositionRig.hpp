#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VeltrinRovoriApp/RecordingCameraSource.hpp"
#include "VeltrinRovoriApp/Support/AppTestSupport.hpp"
#include "VeltrinRovoriApp/Support/FakeActionRuntime.hpp"
#include "VeltrinRovoriApp/AppComposition.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/ManualPoseCameraSource.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorizationService.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/FakeRuntimeNetwork.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"

namespace veltrin::test_support {

// The runtime's display-change reports, recorded: each report as its case and reservation.
// `onReport` runs inside each report (a test moves the displays there).
class RecordingTopologyReports final : public CalibrationDisplayTopologyReporting {
public:
    struct Report {
        std::string kind;
        std::uint64_t reservation;
        bool operator==(const Report&) const = default;
    };

    std::uint64_t generation = 0;
    std::vector<Report> reports;
    std::optional<CalibrationLayout> activeLayout;
    std::function<void()> onReport;

    std::uint64_t reserveCalibrationDisplayTopologyChange() override { return ++generation; }
    asio::awaitable<void> calibrationDisplayTopologyDidChange(std::uint64_t reservation) override {
        record("all", reservation);
        co_return;
    }
    asio::awaitable<void> draftCalibrationDisplayTopologyDidChange(std::uint64_t reservation) override {
        record("draft", reservation);
        co_return;
    }
    asio::awaitable<void> activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t reservation) override {
        record("activeRollback", reservation);
        co_return;
    }
    std::optional<CalibrationLayout> activeCalibrationLayoutForTopologyValidation() const override {
        return activeLayout;
    }

private:
    void record(std::string kind, std::uint64_t reservation) {
        reports.push_back({std::move(kind), reservation});
        if (onReport) onReport();
    }
};

class NoPanels final : public CalibrationTargetPanelFactory {
public:
    std::unique_ptr<CalibrationTargetPanel> makePanel(const CalibrationTargetMarker&, double) override {
        return nullptr;
    }
};

// Screen changes the test fires by hand.
class ManualScreenParameters final : public ScreenParametersNotifier {
public:
    std::function<void()> handler;
    std::shared_ptr<void> observe(std::function<void()> h) override {
        handler = std::move(h);
        return std::make_shared<int>(0);
    }
    void fire() const { handler(); }
};

struct UnsetSoundPreferences final : SoundPreferenceStoring {
    bool popFeedbackEnabled() const override { return false; }
    void setPopFeedbackEnabled(bool) override {}
};

inline CalibrationLayout layoutAt(double x) {
    return *CalibrationLayout::make({CalibrationDisplay{"display-1", "Pantalla", {x, 0, 1920, 1080}, true}},
                                    {x + 960, 1120});
}

inline GazeCalibration calibrationFor(const CalibrationLayout& layout) {
    GazeCalibration calibration = configuration_test::calibrationA();
    calibration.layout = layout;
    return calibration;
}

// A committed configuration with its credential's key.
// (In "rovori" mode start-up reconfigures: only "control" starts measuring.)
inline ActiveConfig committedConfig(InputMode inputMode = InputMode::control,
                                    std::optional<GazeCalibration> calibration = calibrationFor(layoutAt(0))) {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.port = 50123;
    config.peerHost = "peer.local";
    config.cameraID = "camera-1";
    config.calibration = std::move(calibration);
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.inputMode = inputMode;
    return config;
}

// The composition over a real bootstrap in a private folder (secrets in memory), in-memory
// runtime services on a manual main executor, the displays read from `displays` (one display
// at x = 0 unless changed) and the display-change reports recorded.
struct AppCompositionRig {
    AppCompositionRig() {
        bootstrap = std::make_shared<RuntimeBootstrap>(
            folder.path, credentials, nullptr, nullptr,
            []() -> std::expected<std::optional<SecretBytes>, ConfigurationError> { return std::nullopt; },
            []() -> std::expected<void, ConfigurationError> { return {}; });
    }

    // A started runtime is stopped first, as quitting does, so that no task of it is left
    // waiting on the main executor.
    ~AppCompositionRig() {
        if (composition && runtimeStarted()) {
            static_cast<void>(finishOnMain(*main, completing(composition->runtime()->stop(1000))));
        }
        const std::weak_ptr<RovoriRuntime> runtime = composition ? composition->runtime() : nullptr;
        composition.reset();
        EXPECT_TRUE(runDueUntil(*main, [&] { return runtime.expired(); })) << "the runtime outlives its composition";
    }

    AppCompositionRig(const AppCompositionRig&) = delete;
    AppCompositionRig& operator=(const AppCompositionRig&) = delete;

    void writeIdentity(const PeerID& peer) {
        std::ofstream(folder.path / "installation.json") << "{\"peerID\": \"" + peer.value() + "\"}";
    }
    void writeConfig(const ActiveConfig& config) {
        ASSERT_TRUE(FileConfigRepository(folder.path).writeActive(config));
        ASSERT_TRUE(credentials->save(std::vector<std::uint8_t>(32, 7), *config.credentialID));
    }
    void writeDraft(const OnboardingDraft& draft) { ASSERT_TRUE(FileDraftRepository(folder.path).save(draft)); }

    RuntimeDependencies dependencies() {
        RuntimeDependencies deps;
        deps.clock = [s = main.get()] { return s->now(); };
        deps.continuousClock = [s = main.get()] {
            return ContinuousInstant{static_cast<std::uint64_t>(s->now() * 1'000'000.0)};
        };
        deps.scheduler = main;
        deps.cameraAuthorization = std::make_shared<CameraAuthorizationService>(cameraProvider);
        cameraProvider->setState(CameraAuthorizationState::authorized);
        deps.cameraExists = [](const std::optional<std::string>&) { return true; };
        deps.localNetworkProtectionApplies = [] { return false; };
        deps.msSinceLastKeyEvent = [] { return 1'000'000.0; };
        deps.isSecureInputEnabled = [] { return false; };
        deps.hostCaptureProbeBridge = std::make_shared<HostCaptureSuppressionProbeBridge>();
        deps.makeCursorCoordinator = [] {
            return std::make_shared<CursorCoordinator>(std::make_shared<StillCursorBackend>());
        };
        deps.screenLock = screenLock;
        deps.inputPermissions = permissions;
        deps.makeJournal = [] { return std::make_shared<InMemoryJournal>(); };
        deps.makeCamera = []() -> std::shared_ptr<PoseCameraSource> {
            return std::make_shared<ManualPoseCameraSource>();
        };
        network->install(deps);
        // The runtime's resource workers may still call these after the rig is gone.
        deps.makeListener = [network = network, make = deps.makeListener](const RuntimeLinkConfiguration& c,
                                                                          std::function<double()> clock) {
            return make(c, std::move(clock));
        };
        deps.makeDialer = [network = network, make = deps.makeDialer](const RuntimeLinkConfiguration& c) {
            return make(c);
        };
        deps.makeBrowser = [network = network, make = deps.makeBrowser] { return make(); };
        deps.makePathMonitor = [network = network, make = deps.makePathMonitor] { return make(); };
        return deps;
    }

    AppCompositionPieces pieces() {
        AppCompositionPieces made;
        made.mainExecutor = main.get();
        made.bootstrap = bootstrap;
        made.makeDependencies = [this](std::shared_ptr<InputModePersisting> persister,
                                       std::function<bool()> canReplace) {
            givenPersister = std::move(persister);
            canReplaceUnreachableHelper = std::move(canReplace);
            return dependencies();
        };
        made.cameras = std::make_shared<testing::ListedCameras>(std::vector<CameraDevice>{{"camera-1", "Cámara"}});
        made.calibrationTargetPanels = std::make_shared<NoPanels>();
        made.screenParameters = screens;
        made.pasteboard = std::make_shared<InMemorySecretPasteboard>();
        made.soundPreferences = std::make_shared<UnsetSoundPreferences>();
        made.calibrationLayoutProvider = displays;
        made.makeTopologyReports = [this](const std::shared_ptr<RovoriRuntime>&) { return reports; };
        return made;
    }

    AppComposition& build(bool forceOnboarding = false) { return build(pieces(), forceOnboarding); }
    AppComposition& build(AppCompositionPieces made, bool forceOnboarding = false) {
        composition = AppComposition::make(std::move(made), forceOnboarding);
        return *composition;
    }

    RovoriRuntimeCore& runtime() { return static_cast<RovoriRuntimeCore&>(*composition->runtime()); }
    AppModel& model() { return *composition->model(); }
    bool runtimeStarted() const { return screenLock->starts > 0; }
    // What the overlay does, on the main executor, for each screen change.
    void screensChanged() { composition->calibrationOverlay()->onDisplayTopologyChange(); }

    std::shared_ptr<ManualRuntimeScheduler> main = std::make_shared<ManualRuntimeScheduler>(1000);
    TemporaryFolder folder;
    std::shared_ptr<InMemoryCredentialRepository> credentials = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<RuntimeBootstrap> bootstrap;
    std::shared_ptr<ManualCameraAuthorizationProvider> cameraProvider =
        std::make_shared<ManualCameraAuthorizationProvider>();
    std::shared_ptr<RecordingScreenLockMonitor> screenLock = std::make_shared<RecordingScreenLockMonitor>();
    std::shared_ptr<ScriptedInputPermissionService> permissions = std::make_shared<ScriptedInputPermissionService>();
    std::shared_ptr<FakeRuntimeNetwork> network = std::make_shared<FakeRuntimeNetwork>();
    std::shared_ptr<CountingLayoutProvider> displays = std::make_shared<CountingLayoutProvider>(layoutAt(0));
    std::shared_ptr<RecordingTopologyReports> reports = std::make_shared<RecordingTopologyReports>();
    std::shared_ptr<ManualScreenParameters> screens = std::make_shared<ManualScreenParameters>();
    std::shared_ptr<InputModePersisting> givenPersister;
    std::function<bool()> canReplaceUnreachableHelper;
    std::shared_ptr<AppComposition> composition;
};

}  // namespace veltrin::test_support
