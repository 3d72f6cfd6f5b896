#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"

namespace veltrin {

namespace {

// The dependencies' continuous clock as the hot path reads it.
class RovoriRuntimeContinuousClock final : public ContinuousTimeSource {
public:
    explicit RovoriRuntimeContinuousClock(std::function<ContinuousInstant()> clock) : clock_(std::move(clock)) {}
    ContinuousInstant now() const override { return clock_(); }

private:
    std::function<ContinuousInstant()> clock_;
};

constexpr std::int64_t rovoriRuntimeProbePollLimit = 100;
constexpr std::chrono::milliseconds rovoriRuntimeProbePollInterval{10};

}  // namespace

std::shared_ptr<RovoriRuntimeCore> RovoriRuntimeCore::make(MainExecutor& mainExecutor, RuntimeMode mode, PeerID localPeerID,
                                                   std::optional<ActiveConfig> activeConfig,
                                                   std::shared_ptr<RuntimeConfigurationManaging> configurationManager,
                                                   RuntimeDependencies dependencies,
                                                   std::optional<RuntimeError> startupError) {
    // Steps 1 to 11 run in the constructor; the rest need the runtime's weak self.
    auto runtime = std::make_shared<RovoriRuntimeCore>(ConstructionToken{}, mainExecutor, std::move(mode),
                                                   std::move(localPeerID), std::move(activeConfig),
                                                   std::move(configurationManager), std::move(dependencies),
                                                   std::move(startupError));
    runtime->leaseThreadPriority = std::make_shared<LeaseThreadPriority>(runtime->deps.threadPriority, runtime->deps.log);
    runtime->mainThreadPriority = std::make_shared<LeaseThreadPriority>(
        runtime->deps.threadPriority, runtime->deps.log, LeaseThreadPriority::OffThread{},
        ThreadPriorityKind::interactive, LeaseThreadPriority::Work::lease);
    if (runtime->deps.controlActivationEnabled) runtime->wireHostInputPath();
    runtime->inputRuntimeState = runtime->inactiveInputRuntimeState();
    runtime->inputAuthorityJournal = InputAuthorityJournalTracker(runtime->inputRuntimeState);
    runtime->startConsumer();
    runtime->publishSnapshot();
    return runtime;
}

std::shared_ptr<RovoriRuntime> RovoriRuntime::make(MainExecutor& mainExecutor, RuntimeMode mode, PeerID localPeerID,
                                                   std::optional<ActiveConfig> activeConfig,
                                                   std::shared_ptr<RuntimeConfigurationManaging> configurationManager,
                                                   RuntimeDependencies dependencies,
                                                   std::optional<RuntimeError> startupError) {
    return RovoriRuntimeCore::make(mainExecutor, std::move(mode), std::move(localPeerID), std::move(activeConfig),
                                   std::move(configurationManager), std::move(dependencies), std::move(startupError));
}

RovoriRuntimeCore::RovoriRuntimeCore(ConstructionToken, MainExecutor& mainExecutor, RuntimeMode mode, PeerID localPeerIDArgument,
                             std::optional<ActiveConfig> activeConfigArgument,
                             std::shared_ptr<RuntimeConfigurationManaging> configurationManagerArgument,
                             RuntimeDependencies dependencies, std::optional<RuntimeError> startupError)
    : mainExecutor_(mainExecutor),
      funnel(std::make_shared<RuntimeEventFunnel>(EventFunnelBuffering::unbounded())),
      localPeerID(localPeerIDArgument),
      storedAuthorityFence(StoredAuthorityFence::make()),
      mode_(RuntimeMode::stopping()) {
    deps = std::move(dependencies);
    if (deps.makeCursorCoordinator) cursorCoordinator = deps.makeCursorCoordinator();
    localPeerID = std::move(localPeerIDArgument);
    configurationManager = std::move(configurationManagerArgument);
    mode_ = std::move(mode);
    if (deps.cameraAuthorization) cameraAuthorizationState = deps.cameraAuthorization->currentState();
    localNetworkStatus = LocalNetworkStatus::initial(deps.localNetworkProtectionApplies &&
                                                     deps.localNetworkProtectionApplies());
    adoptStartingMode(activeConfigArgument);
    inputPermissionState = RoleInputPermissionState::pending(role);
    if (deps.continuousClock) inputPermissionStateObservedAt = deps.continuousClock();
    controlPreparationState = InputControlPreparationState::disabled();
    controlPreparationState.featureEnabled = deps.controlActivationEnabled;
    lastError = std::move(startupError);
    // A placeholder; `make` publishes the first real snapshot before anyone can read it.
    snapshot_ = RuntimeSnapshot{};
}

RovoriRuntimeCore::~RovoriRuntimeCore() {
    // Ends the stream of a consumer that can no longer act, so its waiting coroutine is freed.
    // Producers still holding the funnel see their events dropped.
    funnel->finish();
}

void RovoriRuntimeCore::adoptStartingMode(const std::optional<ActiveConfig>& activeConfigArgument) {
    if (const OnboardingDraft* draft = mode_.onboardingDraft()) {
        role = draft->role.value_or(RuntimeRole::host);
        port = draft->port;
        peerHost = draft->manualHost;
        activeConfig = activeConfigArgument;
        classifier.reset();
        if (draft->calibration && !draft->calibrationNeedsRestart) {
            validationClassifier.emplace(*draft->calibration);
        } else {
            validationClassifier.reset();
        }
        cameraIDBox->set(draft->cameraID);
        draftCalibrationDisplayTopologyInvalidated = draft->calibrationNeedsRestart;
        activeCalibrationDisplayTopologyInvalidated = draft->activeRollbackCalibrationNeedsRestart &&
                                                      activeConfigArgument && activeConfigArgument->calibration;
        return;
    }
    const ActiveConfig* config = nullptr;
    if (const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode_.value)) config = &measuring->config;
    if (const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value)) {
        if (const auto* active = std::get_if<CalibrationContext::Active>(&calibrating->context.value)) {
            config = &active->config;
        }
    }
    if (config) {
        role = config->role;
        port = config->port;
        peerHost = config->peerHost;
        activeConfig = *config;
        if (config->calibration) {
            classifier.emplace(*config->calibration);
        } else {
            classifier.reset();
        }
        validationClassifier.reset();
        cameraIDBox->set(config->cameraID);
    } else {
        role = RuntimeRole::host;
        port = veltrinDefaultPort;
        peerHost.reset();
        activeConfig.reset();
        classifier.reset();
        validationClassifier.reset();
        cameraIDBox->set(std::nullopt);
    }
    activeCalibrationDisplayTopologyInvalidated = false;
    draftCalibrationDisplayTopologyInvalidated = false;
}

void RovoriRuntimeCore::wireHostInputPath() {
    const PanicShortcutPreference preference =
        activeConfig ? activeConfig->panicShortcut : PanicShortcutPreference::defaultValue();
    auto router = std::make_shared<HostInputRouter>(1, routerPanicShortcut(preference));
    hostInputRouter = router;

    RuntimeInputHotPath::Dependencies hotPathDependencies;
    hotPathDependencies.router = router;
    hotPathDependencies.injectorClient = deps.injectorClient;
    hotPathDependencies.eventTapBackend = deps.eventTapBackend;
    hotPathDependencies.eventHIDStateReader = deps.eventHIDStateReader;
    hotPathDependencies.continuousClock = std::make_shared<RovoriRuntimeContinuousClock>(deps.continuousClock);
    hotPathDependencies.probePosterFactory = deps.makeCaptureProbePoster;
    hotPathDependencies.threadPriority = leaseThreadPriority;
    inputHotPath = RuntimeInputHotPath::make(std::move(hotPathDependencies));
    inputHotPath->setProbePolling(rovoriRuntimeProbePollLimit, rovoriRuntimeProbePollInterval);

    if (deps.hostCaptureProbeBridge) {
        hostCaptureProbeBridgeToken = deps.hostCaptureProbeBridge->install(
            HostCaptureSuppressionProbeBridge::hotPathHandler(std::weak_ptr<RuntimeInputHotPath>(inputHotPath)));
    }

    // Each report only hops to the main executor; the handlers never run under the hot path's
    // or the router's mutex. A report raised while the composition is torn down may come after
    // the executor is gone: the lifeline drops it.
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    std::shared_ptr<MainExecutorLifeline> executor = mainExecutor_.lifeline();
    inputHotPath->setHandlers(
        [weakSelf, executor](const RuntimeInputHotPathFailure& failure) {
            executor->async([weakSelf, failure] {
                if (auto self = weakSelf.lock()) self->handleInputHotPathFailure(failure);
            });
        },
        [weakSelf, executor](const SessionID& sessionID, const LeaseFenceIdentity& fence,
                             std::uint64_t holdResourceGeneration, const std::string& token) {
            executor->async([weakSelf, sessionID, fence, holdResourceGeneration, token] {
                auto self = weakSelf.lock();
                if (!self || !self->inputHotPath) return;
                if (!self->inputHotPath->reliablePathIsOpen(sessionID, token)) return;
                self->handleHostRenewalDrained(sessionID, fence, holdResourceGeneration);
            });
        },
        [weakSelf, executor](const SessionID& sessionID, const HostRouterSafetyProjection& projection) {
            executor->async([weakSelf, sessionID, projection] {
                if (auto self = weakSelf.lock()) self->handleHostRouterProjection(sessionID, projection);
            });
        });
    inputHotPath->setMotionStatusHandler([weakSelf, executor](const MotionLaneStatus& status,
                                                              ContinuousInstant receivedAt) {
        executor->async([weakSelf, status, receivedAt] {
            if (auto self = weakSelf.lock()) self->handleMotionLaneStatus(status, receivedAt);
        });
    });
}

void RovoriRuntimeCore::startConsumer() {
    TaskCancellation task;
    consumerTask = task;
    asio::co_spawn(MainExecutorAsioAdapter(mainExecutor_), consumeEvents(weak_from_this(), funnel, task),
                   asio::detached);
}

asio::awaitable<void> RovoriRuntimeCore::consumeEvents(std::weak_ptr<RovoriRuntimeCore> weakRuntime,
                                                   std::shared_ptr<RuntimeEventFunnel> funnel, TaskCancellation task) {
    while (true) {
        std::optional<RuntimeEvent> event = co_await funnel->next();
        if (!event || task.isCancelled()) co_return;
        std::shared_ptr<RovoriRuntimeCore> runtime = weakRuntime.lock();
        if (!runtime) co_return;
        if (!runtime->apply(*event)) continue;
        // The restart holds the runtime weakly, so its owner can still let it go meanwhile.
        RovoriRuntimeCore* const restarting = runtime.get();
        runtime.reset();
        co_await restarting->startNetworkForCurrentMode();
    }
}

void RovoriRuntimeCore::postToMain(std::function<void(RovoriRuntimeCore&)> work) {
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    mainExecutor_.async([weakSelf, work = std::move(work)] {
        if (auto self = weakSelf.lock()) work(*self);
    });
}

void RovoriRuntimeCore::spawnOnMain(std::function<asio::awaitable<void>(std::shared_ptr<RovoriRuntimeCore>)> work) {
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    mainExecutor_.async([weakSelf, work = std::move(work), executor = &mainExecutor_]() mutable {
        auto self = weakSelf.lock();
        if (!self) return;
        asio::co_spawn(MainExecutorAsioAdapter(*executor), work(std::move(self)), asio::detached);
    });
}

}  // namespace veltrin
