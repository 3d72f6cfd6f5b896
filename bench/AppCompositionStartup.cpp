// Building the composition root until the model's first `apply`, which runs on the main thread
// before the first window: the program's bootstrap over files in a temporary folder and the
// keys on a private gnome-keyring (over D-Bus), the in-memory runtime services of the tests,
// no desktop. Goal: the whole construction ("makeMs", the manual time) under 250 ms, for an
// empty configuration (first start: identity and draft written) and a populated one (a
// committed configuration whose key is read from the keyring). Counters split it into the
// bootstrap's preparation ("prepareMs", measured on a twin folder), the model's first
// `apply` of the runtime's first snapshot ("firstApplyMs", on a fresh model) and the rest
// ("restMs", an estimate: what the other two leave of "makeMs"; keyring noise may make it
// negative over few iterations).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"
#include "SecretServiceBenchmarkGate.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"
#include "VeltrinRovoriApp/AppComposition.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Input/CursorCoordinator.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorizationService.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace {

using namespace veltrin;
using testing_secrets::secretServiceReady;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point began) {
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

class NoPanels final : public CalibrationTargetPanelFactory {
public:
    std::unique_ptr<CalibrationTargetPanel> makePanel(const CalibrationTargetMarker&, double) override {
        return nullptr;
    }
};

class NoScreenChanges final : public ScreenParametersNotifier {
public:
    std::shared_ptr<void> observe(std::function<void()>) override { return std::make_shared<int>(0); }
};

class OneDisplay final : public CalibrationLayoutProviding {
public:
    std::expected<CalibrationLayout, CalibrationLayoutReadError> currentLayout(
        const std::optional<CalibrationLayout>&) override {
        return *CalibrationLayout::make({CalibrationDisplay{"display-1", "Pantalla", {0, 0, 1920, 1080}, true}},
                                        {960, 1120});
    }
};

class NoCameras final : public CameraCaptureSystem {
public:
    std::vector<CameraDevice> devices() const override { return {}; }
    std::optional<CameraDevice> defaultDevice() const override { return std::nullopt; }
    std::optional<CameraDevice> device(std::string_view) const override { return std::nullopt; }
    bool isConnected(std::string_view) const override { return false; }
    std::shared_ptr<CameraCaptureSession> makeSession() override { return nullptr; }
    std::unique_ptr<CameraObservation> observeDevices(std::function<void(const CameraDeviceEvent&)>) override {
        return nullptr;
    }
};

struct Preferences final : SoundPreferenceStoring {
    bool popFeedbackEnabled() const override { return false; }
    void setPopFeedbackEnabled(bool) override {}
};

class StillCursor final : public CursorBackend {
public:
    std::optional<CursorPoint> currentPosition() override { return std::nullopt; }
    std::optional<CursorDisplayGeometry> displayGeometry() override { return std::nullopt; }
    bool move(const CursorPoint&) override { return true; }
    bool setHiddenUntilMouseMoves(bool) override { return true; }
};

RuntimeDependencies inMemoryDependencies(const std::shared_ptr<ManualRuntimeScheduler>& main) {
    RuntimeDependencies deps;
    deps.clock = [s = main.get()] { return s->now(); };
    deps.continuousClock = [s = main.get()] {
        return ContinuousInstant{static_cast<std::uint64_t>(s->now() * 1'000'000.0)};
    };
    deps.scheduler = main;
    auto camera = std::make_shared<ManualCameraAuthorizationProvider>();
    camera->setState(CameraAuthorizationState::authorized);
    deps.cameraAuthorization = std::make_shared<CameraAuthorizationService>(camera);
    deps.cameraExists = [](const std::optional<std::string>&) { return true; };
    deps.localNetworkProtectionApplies = [] { return false; };
    deps.msSinceLastKeyEvent = [] { return 1'000'000.0; };
    deps.isSecureInputEnabled = [] { return false; };
    deps.hostCaptureProbeBridge = std::make_shared<HostCaptureSuppressionProbeBridge>();
    deps.makeCursorCoordinator = [] { return std::make_shared<CursorCoordinator>(std::make_shared<StillCursor>()); };
    return deps;
}

// One configuration folder, empty or with a committed configuration whose key is on the keyring.
struct StoredConfiguration {
    configuration_test::TemporaryFolder folder;

    StoredConfiguration(bool populated, const std::shared_ptr<LiveSecretService>& secrets) {
        if (!populated) return;
        std::ofstream(folder.path() / "installation.json")
            << "{\"peerID\": \"" << configuration_test::peerA().value() << "\"}";
        ActiveConfig config;
        config.role = RuntimeRole::host;
        config.expectedPeerID = configuration_test::peerB();
        config.credentialID = configuration_test::credentialA();
        config.inputMode = InputMode::control;
        static_cast<void>(FileConfigRepository(folder.path()).writeActive(config));
        static_cast<void>(SecretServiceCredentialRepository(secrets, VELTRIN_APP_BUNDLE_IDENTIFIER)
                              .save(Bytes(32, 9), configuration_test::credentialA()));
    }
};

void composeUntilFirstApply(benchmark::State& state, bool populated) {
    if (!secretServiceReady(state)) return;
    auto secrets = std::make_shared<LiveSecretService>();
    double prepareMs = 0, makeMs = 0, firstApplyMs = 0;
    for (auto _ : state) {
        // The bootstrap's preparation alone, on a twin folder.
        {
            StoredConfiguration twin(populated, secrets);
            auto bootstrap = makeLiveRuntimeBootstrap(secrets, twin.folder.path());
            const auto began = Clock::now();
            const bool prepared = bootstrap && (*bootstrap)->prepare(false).has_value();
            prepareMs += msSince(began);
            if (!prepared) state.SkipWithError("preparing the stores failed");
        }

        StoredConfiguration stored(populated, secrets);
        auto main = std::make_shared<ManualRuntimeScheduler>(1000);
        const auto began = Clock::now();
        auto bootstrap = makeLiveRuntimeBootstrap(secrets, stored.folder.path());
        AppCompositionPieces pieces;
        pieces.mainExecutor = main.get();
        if (bootstrap) {
            pieces.bootstrap = std::shared_ptr<RuntimeBootstrap>(std::move(*bootstrap));
        } else {
            pieces.bootstrap = std::unexpected(bootstrap.error());
        }
        pieces.makeDependencies = [main](std::shared_ptr<InputModePersisting>, std::function<bool()>) {
            return inMemoryDependencies(main);
        };
        pieces.cameras = std::make_shared<NoCameras>();
        pieces.calibrationTargetPanels = std::make_shared<NoPanels>();
        pieces.screenParameters = std::make_shared<NoScreenChanges>();
        pieces.calibrationLayoutProvider = std::make_shared<OneDisplay>();
        pieces.pasteboard = std::make_shared<InMemorySecretPasteboard>();
        pieces.soundPreferences = std::make_shared<Preferences>();
        auto composition = AppComposition::make(std::move(pieces), false);
        const double made = msSince(began);
        makeMs += made;
        state.SetIterationTime(made / 1000.0);
        const bool expected = composition->runtime()->mode().kind() ==
                              (populated ? RuntimeMode::Case::measuring : RuntimeMode::Case::onboarding);
        if (!expected) state.SkipWithError("the composition did not start in the expected mode");

        AppModel::Collaborators bare;
        bare.soundPreferences = std::make_shared<Preferences>();
        auto model = AppModel::make(std::move(bare));
        const auto applying = Clock::now();
        model->apply(composition->runtime()->snapshot(), composition->runtime()->mode());
        firstApplyMs += msSince(applying);

        composition.reset();
        main->runDue();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["makeMs"] = makeMs / n;
    state.counters["prepareMs"] = prepareMs / n;
    state.counters["firstApplyMs"] = firstApplyMs / n;
    state.counters["restMs"] = (makeMs - prepareMs - firstApplyMs) / n;
}

void BM_ComposeEmptyConfiguration(benchmark::State& state) { composeUntilFirstApply(state, false); }
void BM_ComposePopulatedConfiguration(benchmark::State& state) { composeUntilFirstApply(state, true); }

BENCHMARK(BM_ComposeEmptyConfiguration)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposePopulatedConfiguration)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
