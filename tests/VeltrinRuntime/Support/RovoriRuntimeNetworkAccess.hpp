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
    static RovoriRuntimeCore& r(RovoriRuntimeCore& runtime) { return runtime; }

    // The operations, as awaitables with a value the harness can collect.
    static asio::awaitable<bool> startNetwork(RovoriRuntimeCore& runtime) {
        co_await runtime.startNetworkForCurrentMode();
        co_return true;
    }
    static asio::awaitable<bool> startObservers(RovoriRuntimeCore& runtime) {
        co_await runtime.startLocalNetworkObserversIfNeeded();
        co_return true;
    }
    static asio::awaitable<bool> drain(RovoriRuntimeCore& runtime, double timeoutMs) {
        co_await runtime.drainNetwork(timeoutMs);
        co_return true;
    }
    static asio::awaitable<bool> continueSetup(RovoriRuntimeCore& runtime) {
        co_await runtime.continueLocalNetworkSetup();
        co_return true;
    }
    static void scheduleDialerReconnect(RovoriRuntimeCore& runtime) { runtime.scheduleDialerReconnect(); }
    static void invalidate(RovoriRuntimeCore& runtime) { runtime.invalidateNetworkAuthorityAndCallbacks(); }
    static std::uint64_t takeLinkWorkerNamespace(RovoriRuntimeCore& runtime) { return runtime.takeLinkWorkerNamespace(); }
    static bool adopt(RovoriRuntimeCore& runtime, const LocalNetworkObservation& observation) {
        return runtime.adoptDiscoveredEndpointIfAuthorized(observation);
    }
    static std::optional<OnboardingDraft> merge(RovoriRuntimeCore& runtime, const OnboardingDraft& durable,
                                                const OnboardingDraft& baseline, const OnboardingDraft& current) {
        return runtime.mergeHandshakePairingRefresh(durable, baseline, current);
    }
    static void refresh(RovoriRuntimeCore& runtime, std::uint64_t generation) {
        runtime.refreshActiveConfiguration(generation);
    }
    static bool hasRefreshTask(RovoriRuntimeCore& runtime) { return runtime.activeConfigurationRefreshTask.has_value(); }
    static OnboardingDraft currentDraft(RovoriRuntimeCore& runtime) { return runtime.currentDraft(); }
    static void applyDraft(RovoriRuntimeCore& runtime, const OnboardingDraft& draft) {
        runtime.applyDraftConfiguration(draft);
    }
    static void applyActive(RovoriRuntimeCore& runtime, const ActiveConfig& config) {
        runtime.applyActiveConfiguration(config);
    }
    static bool needsRestart(RovoriRuntimeCore& runtime) { return runtime.localNetworkSetupNeedsRestart(); }
    static bool shouldResume(RovoriRuntimeCore& runtime) { return runtime.shouldResumeAuthenticatedOnboardingNetwork(); }
    static bool hasAuthority(RovoriRuntimeCore& runtime) { return runtime.currentModeHasNetworkAuthority(); }
    static std::optional<PeerID> authoritativePeer(RovoriRuntimeCore& runtime) {
        return runtime.currentAuthoritativeRemotePeerID();
    }

    // State.
    static RuntimeMode& mode(RovoriRuntimeCore& runtime) { return runtime.mode_; }
    static RuntimeRole& role(RovoriRuntimeCore& runtime) { return runtime.role; }
    static std::uint16_t& port(RovoriRuntimeCore& runtime) { return runtime.port; }
    static std::optional<std::string>& peerHost(RovoriRuntimeCore& runtime) { return runtime.peerHost; }
    static std::optional<ServiceEndpoint>& endpoint(RovoriRuntimeCore& runtime) { return runtime.selectedPeerEndpoint; }
    static std::optional<std::string>& endpointName(RovoriRuntimeCore& runtime) {
        return runtime.selectedPeerEndpointDisplayName;
    }
    static std::optional<PeerID>& endpointPeer(RovoriRuntimeCore& runtime) { return runtime.selectedPeerEndpointPeerID; }
    static std::optional<ActiveConfig>& activeConfig(RovoriRuntimeCore& runtime) { return runtime.activeConfig; }
    static bool& linkUp(RovoriRuntimeCore& runtime) { return runtime.linkUp; }
    static const RemoteReportState& remote(RovoriRuntimeCore& runtime) { return runtime.remote; }
    static const std::unordered_map<std::uint64_t, double>& pingsSent(RovoriRuntimeCore& runtime) {
        return runtime.pingSentAt;
    }
    static bool& started(RovoriRuntimeCore& runtime) { return runtime.started; }
    static bool& panicLatched(RovoriRuntimeCore& runtime) { return runtime.inputPanicLatched; }
    static std::optional<RuntimeError>& lastError(RovoriRuntimeCore& runtime) { return runtime.lastError; }
    static LocalNetworkStatus& status(RovoriRuntimeCore& runtime) { return runtime.localNetworkStatus; }
    static std::uint64_t& acceptedLink(RovoriRuntimeCore& runtime) { return runtime.acceptedLinkGeneration; }
    static std::uint64_t& acceptedObservation(RovoriRuntimeCore& runtime) {
        return runtime.acceptedNetworkObservationGeneration;
    }
    static std::uint64_t& nextObservation(RovoriRuntimeCore& runtime) { return runtime.nextNetworkObservationGeneration; }
    static std::uint64_t& nextNamespace(RovoriRuntimeCore& runtime) { return runtime.nextLinkWorkerNamespace; }
    static std::uint64_t fenceGeneration(RovoriRuntimeCore& runtime) { return runtime.storedAuthorityFence->generation(); }
    static bool hasLinkConfiguration(RovoriRuntimeCore& runtime) { return runtime.currentLinkConfiguration.has_value(); }
    static bool hasListener(RovoriRuntimeCore& runtime) { return runtime.listener != nullptr; }
    static bool hasDialer(RovoriRuntimeCore& runtime) { return runtime.dialer != nullptr; }
    static const std::shared_ptr<ReportListening>& listener(RovoriRuntimeCore& runtime) { return runtime.listener; }
    static const std::shared_ptr<ReportDialing>& dialer(RovoriRuntimeCore& runtime) { return runtime.dialer; }
    static bool hasPathMonitor(RovoriRuntimeCore& runtime) { return runtime.pathMonitor != nullptr; }
    static bool hasListenerWorker(RovoriRuntimeCore& runtime) { return runtime.listenerWorker != nullptr; }
    // Queues a stop on the listener's worker, as a drain or a stop does, without waiting for it.
    static void requestListenerStop(RovoriRuntimeCore& runtime) { runtime.listenerWorker->stop([] {}); }
    static bool hasDialerWorker(RovoriRuntimeCore& runtime) { return runtime.dialerWorker != nullptr; }
    static bool hasBrowserWorker(RovoriRuntimeCore& runtime) { return runtime.browserWorker != nullptr; }
    static bool hasPathMonitorWorker(RovoriRuntimeCore& runtime) { return runtime.pathMonitorWorker != nullptr; }
    static bool hasHostTick(RovoriRuntimeCore& runtime) { return runtime.hostTickToken != nullptr; }
    static bool hasSatelliteTick(RovoriRuntimeCore& runtime) { return runtime.satelliteTickToken != nullptr; }
    static bool hasClassifier(RovoriRuntimeCore& runtime) { return runtime.classifier.has_value(); }
    static bool hasValidationClassifier(RovoriRuntimeCore& runtime) { return runtime.validationClassifier.has_value(); }
    static std::optional<std::string> cameraID(RovoriRuntimeCore& runtime) { return runtime.cameraIDBox->get(); }
    static bool& activeTopologyInvalidated(RovoriRuntimeCore& runtime) {
        return runtime.activeCalibrationDisplayTopologyInvalidated;
    }
    static bool& draftTopologyInvalidated(RovoriRuntimeCore& runtime) {
        return runtime.draftCalibrationDisplayTopologyInvalidated;
    }
    static InputRuntimeState inputState(RovoriRuntimeCore& runtime) { return runtime.inputRuntimeState; }
    static std::shared_ptr<HostInputRouter> router(RovoriRuntimeCore& runtime) { return runtime.hostInputRouter; }
    // Replaces the funnel the next-made resources emit into; gives the one replaced, which the
    // test puts back before the runtime goes (its consumer waits on it).
    static std::shared_ptr<RuntimeEventFunnel> swapFunnel(RovoriRuntimeCore& runtime,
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

    RovoriRuntimeCore& runtime() { return *harness.runtime; }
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
