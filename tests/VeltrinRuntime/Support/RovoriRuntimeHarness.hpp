#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/Input/CursorBackend.hpp"
#include "VeltrinRuntime/Input/CursorCoordinator.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Permissions/CameraAuthorizationService.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"
#include "VeltrinRuntime/Permissions/ManualCameraAuthorizationProvider.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/FakeRuntimeConfigurationManager.hpp"
#include "VeltrinRuntime/Support/MainExecutorDriving.hpp"

namespace veltrin {

struct RovoriRuntimeHarnessTag;

// What the harness itself reads and drives inside the runtime. Another test that needs more
// declares its own `RovoriRuntimeTestAccess<ItsOwnTag>` specialisation.
template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag> {
    static std::shared_ptr<RuntimeEventFunnel> funnel(RovoriRuntimeCore& runtime) { return runtime.funnel; }
    static bool apply(RovoriRuntimeCore& runtime, const RuntimeEvent& event) { return runtime.apply(event); }
    static void publishSnapshot(RovoriRuntimeCore& runtime) { runtime.publishSnapshot(); }
    static InputRuntimeState inactiveInputRuntimeState(const RovoriRuntimeCore& runtime) {
        return runtime.inactiveInputRuntimeState();
    }
    static RovoriRuntimeCore& self(RovoriRuntimeCore& runtime) { return runtime; }
};

}  // namespace veltrin

namespace veltrin::test_support {

// A cursor that accepts every request and sits still.
class StillCursorBackend final : public CursorBackend {
public:
    std::optional<CursorPoint> currentPosition() override { return std::nullopt; }
    std::optional<CursorDisplayGeometry> displayGeometry() override { return std::nullopt; }
    bool move(const CursorPoint&) override { return true; }
    bool setHiddenUntilMouseMoves(bool) override { return true; }
};

// How the harness builds its runtime.
struct RovoriRuntimeHarnessOptions {
    RuntimeMode mode = RuntimeMode::paused(PauseContext::user);
    std::optional<ActiveConfig> activeConfig;
    bool controlActivationEnabled = false;
    std::optional<RuntimeError> startupError;
    bool localNetworkProtectionApplies = false;
    CameraAuthorizationState cameraAuthorization = CameraAuthorizationState::authorized;
    // Filled in before the runtime is made, for dependencies a test wants to set itself.
    std::function<void(RuntimeDependencies&)> adjust;
};

// A runtime made from in-memory dependencies on a manual main executor, whose time also
// drives the runtime's clocks (milliseconds; the continuous clock in nanoseconds of it).
// Every published snapshot is collected.
class RovoriRuntimeHarness {
public:
    using Access = RovoriRuntimeTestAccess<RovoriRuntimeHarnessTag>;

    explicit RovoriRuntimeHarness(RovoriRuntimeHarnessOptions options = {}) {
        dependencies.clock = [s = scheduler.get()] { return s->now(); };
        dependencies.continuousClock = [s = scheduler.get()] {
            return ContinuousInstant{static_cast<std::uint64_t>(s->now() * 1'000'000.0)};
        };
        dependencies.scheduler = scheduler;
        dependencies.cameraAuthorization = std::make_shared<CameraAuthorizationService>(cameraProvider);
        cameraProvider->setState(options.cameraAuthorization);
        dependencies.cameraExists = [](const std::optional<std::string>&) { return true; };
        const bool protection = options.localNetworkProtectionApplies;
        dependencies.localNetworkProtectionApplies = [protection] { return protection; };
        dependencies.msSinceLastKeyEvent = [] { return 1'000'000.0; };
        dependencies.isSecureInputEnabled = [] { return false; };
        dependencies.hostCaptureProbeBridge = probeBridge;
        dependencies.controlActivationEnabled = options.controlActivationEnabled;
        dependencies.makeCursorCoordinator = [] {
            return std::make_shared<CursorCoordinator>(std::make_shared<StillCursorBackend>());
        };
        if (options.adjust) options.adjust(dependencies);
        if (options.activeConfig) configuration->setActive(options.activeConfig);
        runtime = RovoriRuntimeCore::make(*scheduler, options.mode, configuration_test::peerA(), options.activeConfig,
                                      configuration, dependencies, options.startupError);
        runtime->setOnSnapshot([this](const RuntimeSnapshot& snapshot) {
            published.push_back(snapshot);
            publishedOnMainExecutor.push_back(scheduler->isCurrent());
        });
    }

    ~RovoriRuntimeHarness() {
        runtime.reset();
        scheduler->runDue();
    }

    RovoriRuntimeHarness(const RovoriRuntimeHarness&) = delete;
    RovoriRuntimeHarness& operator=(const RovoriRuntimeHarness&) = delete;

    // Emits the event through the runtime's funnel, as a producer would, and lets the
    // consumer take it.
    void post(RuntimeEvent event) {
        Access::funnel(*runtime)->emit(std::move(event));
        scheduler->runDue();
    }

    // Runs `operation` (a runtime operation) as a task on the main executor until it ends;
    // none when it did not within a generous bound.
    template <typename T>
    std::optional<T> run(asio::awaitable<T> operation) {
        auto result = std::make_shared<std::optional<T>>();
        auto task = [](asio::awaitable<T> inner, std::shared_ptr<std::optional<T>> out) -> asio::awaitable<void> {
            out->emplace(co_await std::move(inner));
        };
        asio::co_spawn(MainExecutorAsioAdapter(*scheduler), task(std::move(operation), result), asio::detached);
        if (!runDueUntil(*scheduler, [&] { return result->has_value(); })) return std::nullopt;
        return std::move(*result);
    }

    RovoriRuntimeCore& state() { return Access::self(*runtime); }

    std::shared_ptr<ManualRuntimeScheduler> scheduler = std::make_shared<ManualRuntimeScheduler>(1000);
    std::shared_ptr<ManualCameraAuthorizationProvider> cameraProvider =
        std::make_shared<ManualCameraAuthorizationProvider>();
    std::shared_ptr<HostCaptureSuppressionProbeBridge> probeBridge =
        std::make_shared<HostCaptureSuppressionProbeBridge>();
    std::shared_ptr<FakeRuntimeConfigurationManager> configuration =
        std::make_shared<FakeRuntimeConfigurationManager>(configuration_test::peerA());
    RuntimeDependencies dependencies;
    std::shared_ptr<RovoriRuntimeCore> runtime;
    std::vector<RuntimeSnapshot> published;
    std::vector<bool> publishedOnMainExecutor;
};

}  // namespace veltrin::test_support
