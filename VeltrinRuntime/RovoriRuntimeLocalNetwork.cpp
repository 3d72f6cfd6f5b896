#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <atomic>
#include <future>

#include <asio/use_awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/BrowserUpdateObservation.hpp"
#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"

namespace veltrin {

namespace {

// Blocks the observer worker's queue until the observer's stop completion has been called.
template <typename Observer>
void stopObserverAndWait(const std::shared_ptr<Observer>& observer) {
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    observer->stop([stopped] { stopped->set_value(); });
    done.wait();
}

bool isListenerOrConfigurationFailure(const std::optional<RuntimeError>& error) {
    return error && (error->kind() == RuntimeError::Case::listenerFailed ||
                     error->kind() == RuntimeError::Case::configurationFailed);
}

}  // namespace

// Starts the service browser and the path monitor, each on its own worker, under a fresh
// observation generation (never 0). Existing workers are reused with their old make step until
// a drain clears them. Holds the runtime weakly, as the network start that awaits it does.
asio::awaitable<void> RovoriRuntimeCore::startLocalNetworkObserversIfNeeded() {
    const std::weak_ptr<RovoriRuntimeCore> alive = weak_from_this();
    if (acceptedNetworkObservationGeneration != 0) co_return;
    LocalNetworkStatusReducer::reduce(localNetworkStatus, LocalNetworkObservation::accessRequested());
    publishSnapshot();

    const std::uint64_t generation = nextNetworkObservationGeneration;
    nextNetworkObservationGeneration =
        generation == std::numeric_limits<std::uint64_t>::max() ? 1 : generation + 1;
    acceptedNetworkObservationGeneration = generation;

    if (!browserWorker) {
        const auto makeBrowser = deps.makeBrowser;
        const std::shared_ptr<RuntimeEventFunnel> events = funnel;
        const PeerID local = localPeerID;
        browserWorker = std::make_shared<BrowserWorker>(
            "veltrin.browser.worker",
            [=](std::uint64_t) -> std::optional<std::shared_ptr<DiscoveryBrowsing>> {
                std::shared_ptr<DiscoveryBrowsing> browser = makeBrowser ? makeBrowser() : nullptr;
                if (!browser) return std::nullopt;
                auto lastPeers = std::make_shared<Locked<std::vector<DiscoveredPeer>>>(std::vector<DiscoveredPeer>{});
                browser->setOnUpdate([events, lastPeers, local, generation](const DnsSdBrowserUpdate& update) {
                    events->emit(RuntimeEvent::localNetwork(browserUpdateObservation(update, local, *lastPeers),
                                                            generation));
                });
                browser->start();
                return browser;
            },
            [](std::shared_ptr<DiscoveryBrowsing> browser) { stopObserverAndWait(browser); });
    }
    if (!pathMonitorWorker) {
        const auto makePathMonitor = deps.makePathMonitor;
        const std::shared_ptr<RuntimeEventFunnel> events = funnel;
        pathMonitorWorker = std::make_shared<PathMonitorWorker>(
            "veltrin.path.worker",
            [=](std::uint64_t) -> std::optional<std::shared_ptr<LocalPathMonitoring>> {
                std::shared_ptr<LocalPathMonitoring> monitor = makePathMonitor ? makePathMonitor() : nullptr;
                if (!monitor) return std::nullopt;
                monitor->setOnStateChange([events, generation](LocalPathState state) {
                    if (state == LocalPathState::satisfied) {
                        events->emit(RuntimeEvent::localNetwork(LocalNetworkObservation::pathSatisfied(), generation));
                    } else if (state == LocalPathState::unsatisfied) {
                        events->emit(
                            RuntimeEvent::localNetwork(LocalNetworkObservation::pathUnavailable(), generation));
                    }
                });
                monitor->start();
                return monitor;
            },
            [](std::shared_ptr<LocalPathMonitoring> monitor) { stopObserverAndWait(monitor); });
    }

    // Both start at once; the runtime's state is touched again only once both have.
    const std::shared_ptr<BrowserWorker> browsing = browserWorker;
    const std::shared_ptr<PathMonitorWorker> monitoring = pathMonitorWorker;
    auto bothStarted = std::make_shared<OneShotValue<bool>>();
    auto remaining = std::make_shared<std::atomic<int>>(3);
    const auto startedOne = [bothStarted, remaining] {
        if (remaining->fetch_sub(1) == 1) bothStarted->resolve(true);
    };
    browsing->start(startedOne);
    monitoring->start(startedOne);
    startedOne();
    co_await bothStarted->value(asio::use_awaitable);

    if (alive.expired() || acceptedNetworkObservationGeneration != generation || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    // Read off the main executor: the reading waits for a teardown queued meanwhile.
    std::shared_ptr<LocalPathMonitoring> monitor;
    if (monitoring) {
        monitor = co_await runDetached([&monitoring] { return monitoring->currentResource().value_or(nullptr); });
    }
    if (alive.expired() || acceptedNetworkObservationGeneration != generation || mode_.kind() == RuntimeMode::Case::stopping ||
        pathMonitorWorker != monitoring) {
        co_return;
    }
    pathMonitor = std::move(monitor);
}

// The user's request to continue on the wizard's connection step: the first time it starts
// the network; afterwards it restarts it only when the last attempt failed.
asio::awaitable<void> RovoriRuntimeCore::continueLocalNetworkSetup() {
    auto self = shared_from_this();
    const auto onboardingStarted = [this] { return started && mode_.kind() == RuntimeMode::Case::onboarding; };
    if (!onboardingStarted()) co_return;
    if (localNetworkStatus.accessRequested) {
        if (!localNetworkSetupNeedsRestart()) co_return;
        co_await drainNetwork(2000);
        if (!onboardingStarted()) co_return;
    }
    LocalNetworkStatusReducer::reduce(localNetworkStatus, LocalNetworkObservation::accessRequested());
    if (isListenerOrConfigurationFailure(lastError)) lastError.reset();
    publishSnapshot();
    co_await startNetworkForCurrentMode();
}

bool RovoriRuntimeCore::localNetworkSetupNeedsRestart() const {
    return isListenerOrConfigurationFailure(lastError) ||
           localNetworkStatus.privacy == NetworkPrivacyStatus::policyDenied ||
           localNetworkStatus.connectivity == NetworkConnectivityStatus::noRoute ||
           localNetworkStatus.lastConnectionFailure.has_value() ||
           localNetworkStatus.discovery.kind() == NetworkDiscoveryStatus::Case::failed;
}

// Whether onboarding may bring its network back by itself: only once the pairing with the
// selected peer has been authenticated (or the draft keeps the active pairing exactly).
bool RovoriRuntimeCore::shouldResumeAuthenticatedOnboardingNetwork() const {
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!onboarding) return false;
    const OnboardingDraft& draft = onboarding->draft;
    if (!draft.role || !draft.pairing) return false;
    const DraftPairing& pairing = *draft.pairing;
    if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&pairing.value)) {
        return candidate->authenticatedAtMs.has_value() && draft.selectedPeerID &&
               *draft.selectedPeerID == candidate->peerID;
    }
    if (const auto* reuse = std::get_if<DraftPairing::ReuseActive>(&pairing.value)) {
        return activeConfig && activeConfig->role == *draft.role && draft.selectedPeerID &&
               *draft.selectedPeerID == reuse->peerID && activeConfig->expectedPeerID &&
               *activeConfig->expectedPeerID == reuse->peerID && activeConfig->credentialID &&
               *activeConfig->credentialID == reuse->credentialID;
    }
    return false;
}

}  // namespace veltrin
