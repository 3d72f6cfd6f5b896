#pragma once

// What the network, local-network and configuration-refresh tests read and drive inside the
// runtime, and a harness whose runtime has the fake network of FakeRuntimeNetwork.hpp.

#include <limits>
#include <memory>
#include <unordered_map>

#include "VeltrinRuntime/Support/FakeRuntimeNetwork.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeNetworkTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeNetworkTag> {
    static RovoriRuntime& r(RovoriRuntime& runtime) { return runtime; }

    // The operations, as awaitables with a value the harness can collect.
    static asio::awaitable<bool> startNetwork(RovoriRuntime& runtime) {
        co_await runtime.startNetworkForCurrentMode();
        co_return true;
    }
    static asio::awaitable<bool> startObservers(RovoriRuntime& runtime) {
        co_await runtime.startLocalNetworkObserversIfNeeded();
        co_return true;
    }
    static asio::awaitable<bool> drain(RovoriRuntime& runtime, double timeoutMs) {
        co_await runtime.drainNetwork(timeoutMs);
        co_return true;
    }
    static asio::awaitable<bool> continueSetup(RovoriRuntime& runtime) {
        co_await runtime.continueLocalNetworkSetup();
        co_return true;
    }
    static void scheduleDialerReconnect(RovoriRuntime& runtime) { runtime.scheduleDialerReconnect(); }
    static void invalidate(RovoriRuntime& runtime) { runtime.invalidateNetworkAuthorityAndCallbacks(); }
    static std::uint64_t takeLinkWorkerNamespace(RovoriRuntime& runtime) { return runtime.takeLinkWorkerNamespace(); }
    static bool adopt(RovoriRuntime& runtime, const LocalNetworkObservation& observation) {
        return runtime.adoptDiscoveredEndpointIfAuthorized(observation);
    }
    static std::optional<OnboardingDraft> merge(RovoriRuntime& runtime, const OnboardingDraft& durable,
                                                const OnboardingDraft& baseline, const OnboardingDraft& current) {
        return runtime.mergeHandshakePairingRefresh(durable, baseline, current);
    }
    static void refresh(RovoriRuntime& runtime, std::uint64_t generation) {
        runtime.refreshActiveConfiguration(generation);
    }
    static bool hasRefreshTask(RovoriRuntime& runtime) { return runtime.activeConfigurationRefreshTask.has_value(); }
    static OnboardingDraft currentDraft(RovoriRuntime& runtime) { return runtime.currentDraft(); }
    static void applyDraft(RovoriRuntime& runtime, const OnboardingDraft& draft) {
        runtime.applyDraftConfiguration(draft);
    }
    static void applyActive(RovoriRuntime& runtime, const ActiveConfig& config) {
        runtime.applyActiveConfiguration(config);
    }
    static bool needsRestart(RovoriRuntime& runtime) { return runtime.localNetworkSetupNeedsRestart(); }
    static bool shouldResume(RovoriRuntime& runtime) { return runtime.shouldResumeAuthenticatedOnboardingNetwork(); }
    static bool hasAuthority(RovoriRuntime& runtime) { return runtime.currentModeHasNetworkAuthority(); }
    static std::optional<PeerID> authoritativePeer(RovoriRuntime& runtime) {
        return runtime.currentAuthoritativeRemotePeerID();
    }

    // State.
    static RuntimeMode& mode(RovoriRuntime& runtime) { return runtime.mode_; }
    static RuntimeRole& role(RovoriRuntime& runtime) { return runtime.role; }
    static std::uint16_t& port(RovoriRuntime& runtime) { return runtime.port; }
    static std::optional<std::string>& peerHost(RovoriRuntime& runtime) { return runtime.peerHost; }
    static std::optional<ServiceEndpoint>& endpoint(RovoriRuntime& runtime) { return runtime.selectedPeerEndpoint; }
    static std::optional<std::string>& endpointName(RovoriRuntime& runtime) {
        return runtime.selectedPeerEndpointDisplayName;
    }
    static std::optional<PeerID>& endpointPeer(RovoriRuntime& runtime) { return runtime.selectedPeerEndpointPeerID; }
    static std::optional<ActiveConfig>& activeConfig(RovoriRuntime& runtime) { return runtime.activeConfig; }
    static bool& linkUp(RovoriRuntime& runtime) { return runtime.linkUp; }
    static const RemoteReportState& remote(RovoriRuntime& runtime) { return runtime.remote; }
    static const std::unordered_map<std::uint64_t, double>& pingsSent(RovoriRuntime& runtime) {
        return runtime.pingSentAt;
    }
    static bool& started(RovoriRuntime& runtime) { return runtime.started; }
    static bool& panicLatched(RovoriRuntime& runtime) { return runtime.inputPanicLatched; }
    static std::optional<RuntimeError>& lastError(RovoriRuntime& runtime) { return runtime.lastError; }
    static LocalNetworkStatus& status(RovoriRuntime& runtime) { return runtime.localNetworkStatus; }
    static std::uint64_t& acceptedLink(RovoriRuntime& runtime) { return runtime.acceptedLinkGeneration; }
    static std::uint64_t& acceptedObservation(RovoriRuntime& runtime) {
        return runtime.acceptedNetworkObservationGeneration;
    }
    static std::uint64_t& nextObservation(RovoriRuntime& runtime) { return runtime.nextNetworkObservationGeneration; }
    static std::uint64_t& nextNamespace(RovoriRuntime& runtime) { return runtime.nextLinkWorkerNamespace; }
    static std::uint64_t fenceGeneration(RovoriRuntime& runtime) { return runtime.storedAuthorityFence->generation(); }
    static bool hasLinkConfiguration(RovoriRuntime& runtime) { return runtime.currentLinkConfiguration.has_value(); }
    static bool hasListener(RovoriRuntime& runtime) { return runtime.listener != nullptr; }
    static bool hasDialer(RovoriRuntime& runtime) { return runtime.dialer != nullptr; }
    static bool hasPathMonitor(RovoriRuntime& runtime) { return runtime.pathMonitor != nullptr; }
    static bool hasListenerWorker(RovoriRuntime& runtime) { return runtime.listenerWorker != nullptr; }
    // Queues a stop on the listener's worker, as a drain or a stop does, without waiting for it.
    static void requestListenerStop(RovoriRuntime& runtime) { runtime.listenerWorker->stop([] {}); }
    static bool hasDialerWorker(RovoriRuntime& runtime) { return runtime.dialerWorker != nullptr; }
    static bool hasBrowserWorker(RovoriRuntime& runtime) { return runtime.browserWorker != nullptr; }
    static bool hasPathMonitorWorker(RovoriRuntime& runtime) { return runtime.pathMonitorWorker != nullptr; }
    static bool hasHostTick(RovoriRuntime& runtime) { return runtime.hostTickToken != nullptr; }
    static bool hasSatelliteTick(RovoriRuntime& runtime) { return runtime.satelliteTickToken != nullptr; }
    static bool hasClassifier(RovoriRuntime& runtime) { return runtime.classifier.has_value(); }
    static bool hasValidationClassifier(RovoriRuntime& runtime) { return runtime.validationClassifier.has_value(); }
    static std::optional<std::string> cameraID(RovoriRuntime& runtime) { return runtime.cameraIDBox->get(); }
    static bool& activeTopologyInvalidated(RovoriRuntime& runtime) {
        return runtime.activeCalibrationDisplayTopologyInvalidated;
    }
    static bool& draftTopologyInvalidated(RovoriRuntime& runtime) {
        return runtime.draftCalibrationDisplayTopologyInvalidated;
    }
    static InputRuntimeState inputState(RovoriRuntime& runtime) { return runtime.inputRuntimeState; }
    static std::shared_ptr<HostInputRouter> router(RovoriRuntime& runtime) { return runtime.hostInputRouter; }
    // Replaces the funnel the next-made resources emit into; gives the one replaced, which the
    // test puts back before the runtime goes (its consumer waits on it).
    static std::shared_ptr<RuntimeEventFunnel> swapFunnel(RovoriRuntime& runtime,
                                                          std::shared_ptr<RuntimeEventFunnel> funnel) {
        std::swap(runtime.funnel, funnel);
        return funnel;
    }
};

}  // namespace veltrin

namespace veltrin::test_support {

using NetworkAccess = RovoriRuntimeTestAccess<RovoriRuntimeNetworkTag>;

// A runtime harness whose link ends, browser and path monitor are the fakes of `network`.
struct NetworkHarness {
    explicit NetworkHarness(RovoriRuntimeHarnessOptions options)
        : network(std::make_shared<FakeRuntimeNetwork>()), harness(withNetwork(std::move(options), network)) {}

    RovoriRuntime& runtime() { return *harness.runtime; }
    bool startNetwork() { return harness.run(NetworkAccess::startNetwork(runtime())).value_or(false); }
    bool drain(double timeoutMs) { return harness.run(NetworkAccess::drain(runtime(), timeoutMs)).value_or(false); }

    std::shared_ptr<FakeRuntimeNetwork> network;
    RovoriRuntimeHarness harness;

private:
    static RovoriRuntimeHarnessOptions withNetwork(RovoriRuntimeHarnessOptions options,
                                                   std::shared_ptr<FakeRuntimeNetwork> network) {
        auto adjust = options.adjust;
        options.adjust = [adjust, network](RuntimeDependencies& deps) {
            network->install(deps);
            if (adjust) adjust(deps);
        };
        return options;
    }
};

}  // namespace veltrin::test_support
