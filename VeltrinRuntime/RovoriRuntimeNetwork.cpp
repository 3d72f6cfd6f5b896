#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <variant>

#include <asio/use_awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/AdvertisedServiceName.hpp"
#include "VeltrinRuntime/AsyncDeadline.hpp"

namespace veltrin {

namespace {

// What the link callbacks reach: they run on the link's queues, so they hold no runtime, only
// the funnel, the clock, the evidence store and publisher, and the hot path.
struct LinkCallbackSinks {
    std::shared_ptr<RuntimeEventFunnel> funnel;
    std::function<ContinuousInstant()> continuousClock;
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence;
    // Only the dialer's motion-lane status reaches the publisher.
    std::shared_ptr<PreparationReadinessPublisher> publisher;
    std::weak_ptr<RuntimeInputHotPath> hotPath;
    // Asked for the link's threads that carry the lease's messages and the motion lane.
    std::shared_ptr<LeaseThreadPriority> threadPriority;
};

// The callbacks both link ends share, stamped with the link generation `k` of one start.
template <typename Link>
void installSharedLinkCallbacks(Link& link, const LinkCallbackSinks& sinks, std::uint64_t k) {
    link.setOnLinkStateChange([funnel = sinks.funnel, k](bool up) { funnel->emit(RuntimeEvent::linkState(up, k)); });
    link.setOnSessionContext([funnel = sinks.funnel, k](const LinkSessionContext& context) {
        funnel->emit(RuntimeEvent::sessionContext(context, k));
    });
    // The link's arrival time is not used: the continuous clock is read here, at receipt.
    link.setOnControlMessage([sinks, k](const ControlMessage& message, double) {
        // The link's queue brings each renewal, acknowledgement and commit.
        if (sinks.threadPriority) sinks.threadPriority->askForThisThread("the link's queue");
        const ContinuousInstant receivedAt = sinks.continuousClock();
        if (const auto* readiness = std::get_if<InputReadiness>(&message.value); readiness && sinks.evidence) {
            sinks.evidence->observeReadiness(*readiness, receivedAt);
        }
        sinks.funnel->emit(RuntimeEvent::control(message, receivedAt, k));
    });
    link.setOnReliableInputControl([hotPath = sinks.hotPath](const ReliableInputControl& item, double) {
        if (auto path = hotPath.lock()) path->receiveReliableInput(item);
    });
    link.setOnReliableInputPathClosed([hotPath = sinks.hotPath](const SessionID& sessionID) {
        if (auto path = hotPath.lock()) path->reliablePathClosed(sessionID);
    });
    link.setOnMotionLaneStatus([sinks](const MotionLaneStatus& status, double) {
        const ContinuousInstant receivedAt = sinks.continuousClock();
        if (sinks.evidence) sinks.evidence->observeMotionLane(status, receivedAt);
        if (sinks.publisher) sinks.publisher->observeMotionLane(status, receivedAt);
        if (auto path = sinks.hotPath.lock()) {
            // Read under the hot path's mutex, called after it is released.
            if (auto handler = path->motionStatusHandler()) handler(status, receivedAt);
        }
    });
    link.setOnMotionSnapshot([hotPath = sinks.hotPath](const ReceivedMotionSnapshot& received, double) {
        if (auto path = hotPath.lock()) path->receiveMotionSnapshot(received);
    });
    link.setOnPeerVersionMismatch([funnel = sinks.funnel, k](const std::optional<PeerID>& claimedPeerID) {
        funnel->emit(RuntimeEvent::peerVersionMismatch(claimedPeerID, k));
    });
    if (sinks.threadPriority) {
        link.setMotionLaneThreadHook(
            [priority = sinks.threadPriority] { priority->askForThisThread("the motion lane"); });
    }
}

// Blocks the worker's queue until the resource's stop completion has been called.
template <typename Stop>
void waitForStop(Stop stop) {
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    stop([stopped] { stopped->set_value(); });
    done.wait();
}

// Requests the stop of every given worker at once and completes when all have stopped.
template <typename... Workers>
asio::awaitable<void> stopConcurrently(std::shared_ptr<Workers>... workers) {
    auto allStopped = std::make_shared<OneShotValue<bool>>();
    auto remaining = std::make_shared<std::atomic<int>>(1 + (static_cast<int>(workers != nullptr) + ...));
    const auto stoppedOne = [allStopped, remaining] {
        if (remaining->fetch_sub(1) == 1) allStopped->resolve(true);
    };
    (
        [&] {
            if (workers) workers->stop(stoppedOne);
        }(),
        ...);
    stoppedOne();
    co_await allStopped->value(asio::use_awaitable);
}

// How long a start waits for a link worker of a replaced ticket to stop; as long as a drain.
constexpr double rovoriRuntimeReplacedLinkWorkerStopBoundMs = 2000;

}  // namespace

// Starts what the mode needs: the local-network observers, a link configuration built off the
// main executor under a fresh stored-authority ticket, the role's link end on its own worker,
// and the role's tick. Failures go to `lastError`; every wait is followed by a check that the
// request is still the one in force. The runtime is held weakly: a start in flight ends at its
// next wait once the owner has let the runtime go.
asio::awaitable<void> RovoriRuntimeCore::startNetworkForCurrentMode() {
    const std::weak_ptr<RovoriRuntimeCore> alive = weak_from_this();
    if (mode_.kind() == RuntimeMode::Case::stopping || journalClosureTimedOut) co_return;
    if (mode_.kind() != RuntimeMode::Case::measuring && !localNetworkStatus.accessRequested) co_return;
    co_await startLocalNetworkObserversIfNeeded();
    if (alive.expired() || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    co_await retireLinkWorkersOfReplacedTickets();
    if (alive.expired() || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    if (listener || dialer) co_return;

    const RuntimeRole requestRole = role;
    const RuntimeMode requestMode = mode_;
    const std::optional<ActiveConfig> rollback = activeConfig;
    const StoredAuthorityTicket ticket = storedAuthorityFence->reserve();
    const std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    const PeerID peer = localPeerID;
    RuntimeConfigurationManaging::Result<std::optional<RuntimeLinkConfiguration>> built = co_await runDetached(
        [&] { return manager->makeLinkConfiguration(requestMode, rollback, peer, ticket); });
    if (alive.expired()) {
        ticket.invalidate();
        if (built && *built) (*built)->invalidateAuthority();
        co_return;
    }
    if (!built) {
        // A newer start (or a drain) took the authority meanwhile: the refusal of a stale ticket is no failure.
        const bool superseded = !ticket.isCurrent();
        ticket.invalidate();
        if (!superseded && role == requestRole && mode_ == requestMode && mode_.kind() != RuntimeMode::Case::stopping) {
            lastError = RuntimeError::configurationFailed("no se pudo preparar el enlace: " + describe(built.error()));
            publishSnapshot();
        }
        co_return;
    }
    if (!*built) {
        ticket.invalidate();
        co_return;
    }
    const RuntimeLinkConfiguration link = std::move(**built);
    if (!networkRequestRemainsAuthorized(requestMode, requestRole, ticket)) {
        link.invalidateAuthority();
        co_return;
    }
    currentLinkConfiguration = link;

    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    if (requestRole == RuntimeRole::satellite) {
        co_await startDialer(link, ticket);
        if (alive.expired() || !networkRequestRemainsAuthorized(requestMode, requestRole, ticket)) {
            link.invalidateAuthority();
            co_return;
        }
        if (satelliteTickToken) satelliteTickToken->cancel();
        satelliteTickToken = deps.scheduler->scheduleRepeating(200, [weakSelf] {
            if (auto runtime = weakSelf.lock()) runtime->satelliteTick();
        });
        co_return;
    }

    co_await startListener(link, ticket);
    if (alive.expired() || !networkRequestRemainsAuthorized(requestMode, requestRole, ticket)) {
        link.invalidateAuthority();
        co_return;
    }
    if (listener) {
        if (hostTickToken) hostTickToken->cancel();
        hostTickToken = deps.scheduler->scheduleRepeating(100, [weakSelf] {
            if (auto runtime = weakSelf.lock()) runtime->hostTick();
        });
        co_return;
    }
    // The port could not be opened.
    if (const std::shared_ptr<ListenerWorker> failed = listenerWorker) {
        const bool running = co_await runDetached([&failed] { return failed->isRunning(); });
        if (alive.expired() || !networkRequestRemainsAuthorized(requestMode, requestRole, ticket)) co_return;
        if (!running && listenerWorker == failed) listenerWorker.reset();
    }
    acceptedLinkGeneration = 0;
    if (currentLinkConfiguration) {
        currentLinkConfiguration->invalidateAuthority();
        currentLinkConfiguration.reset();
    }
    lastError = RuntimeError::listenerFailed("no se pudo abrir el puerto " + std::to_string(port));
    publishSnapshot();
}

bool RovoriRuntimeCore::networkRequestRemainsAuthorized(const RuntimeMode& requestMode, RuntimeRole requestRole,
                                                    const StoredAuthorityTicket& ticket) const {
    return mode_.kind() != RuntimeMode::Case::stopping && storedAuthorityFence->generation() == ticket.generation() &&
           role == requestRole && mode_ == requestMode;
}

std::uint64_t RovoriRuntimeCore::takeLinkWorkerNamespace() {
    const std::uint64_t taken = nextLinkWorkerNamespace;
    nextLinkWorkerNamespace =
        taken >= 1 && taken < std::numeric_limits<std::uint64_t>::max() ? taken + 1 : 1;
    return taken << 32;
}

// A link worker serves the configuration it was made from, and that configuration's
// credentials only while the ticket it was made under is current. A start reserves its ticket
// while no link end is installed, so it can replace the ticket of an earlier start that is
// still making its end, and a start overtaken after making its end withdraws its own: either
// way that worker's every handshake would be refused. Such workers are stopped and forgotten
// here, each within the bound of a drain, so that the start in force makes its own.
asio::awaitable<void> RovoriRuntimeCore::retireLinkWorkersOfReplacedTickets() {
    const auto replaced = [](const auto& worker, const std::optional<StoredAuthorityTicket>& ticket) {
        return worker && !(ticket && ticket->isCurrent());
    };
    std::shared_ptr<ListenerWorker> staleListener;
    std::shared_ptr<DialerWorker> staleDialer;
    bool installedEndRetired = false;
    if (replaced(listenerWorker, listenerWorkerTicket)) {
        staleListener = std::exchange(listenerWorker, nullptr);
        if (std::exchange(listener, nullptr)) installedEndRetired = true;
    }
    if (replaced(dialerWorker, dialerWorkerTicket)) {
        staleDialer = std::exchange(dialerWorker, nullptr);
        if (std::exchange(dialer, nullptr)) installedEndRetired = true;
    }
    if (!staleListener && !staleDialer) co_return;
    if (installedEndRetired) {
        // Its link, if up, ends as a lost one does; nothing of its generation is taken after.
        if (linkUp) handleLinkState(false, acceptedLinkGeneration);
        acceptedLinkGeneration = 0;
    }
    std::function<asio::awaitable<void>()> work = [staleListener, staleDialer] {
        return stopConcurrently(staleListener, staleDialer);
    };
    co_await AsyncDeadline::race(*deps.scheduler, rovoriRuntimeReplacedLinkWorkerStopBoundMs, std::move(work));
}

asio::awaitable<void> RovoriRuntimeCore::startListener(RuntimeLinkConfiguration link, StoredAuthorityTicket ticket) {
    const std::weak_ptr<RovoriRuntimeCore> alive = weak_from_this();
    co_await retireLinkWorkersOfReplacedTickets();
    if (alive.expired() || !ticket.isCurrent() || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    if (!listenerWorker) {
        const std::uint64_t workerNamespace = takeLinkWorkerNamespace();
        listenerWorkerNamespace = workerNamespace;
        listenerWorkerTicket = ticket;
        const std::string name = advertisedServiceName();
        const LinkCallbackSinks sinks{funnel, deps.continuousClock, deps.controlPreparationEvidence, nullptr, inputHotPath,
                                      leaseThreadPriority};
        const auto makeListener = deps.makeListener;
        const std::function<double()> clock = deps.clock;
        const std::uint16_t listenPort = port;
        listenerWorker = std::make_shared<ListenerWorker>(
            "veltrin.listener.worker",
            [=](std::uint64_t workerGeneration) -> std::optional<std::shared_ptr<ReportListening>> {
                const std::uint64_t k = workerNamespace + workerGeneration;
                auto makeWired = [&]() -> std::shared_ptr<ReportListening> {
                    std::shared_ptr<ReportListening> made = makeListener ? makeListener(link, clock) : nullptr;
                    if (!made) return nullptr;
                    made->setOnReport([funnel = sinks.funnel, k](const GazeReport& report, double arrivalAtMs) {
                        funnel->emit(RuntimeEvent::report(report, arrivalAtMs, k));
                    });
                    installSharedLinkCallbacks(*made, sinks, k);
                    return made;
                };
                std::shared_ptr<ReportListening> made = makeWired();
                if (!made) return std::nullopt;
                // Blocks this queue until the port is open or refused.
                auto started = made->start(listenPort, name);
                // Without the discovery service the host still listens: the other computer
                // reaches it by its address.
                if (!started && std::holds_alternative<ListenerStartError::Advertising>(started.error().value)) {
                    made = makeWired();
                    if (!made) return std::nullopt;
                    started = made->start(listenPort, std::nullopt);
                }
                if (!started) return std::nullopt;
                return made;
            },
            [](std::shared_ptr<ReportListening> stopping) {
                waitForStop([&](std::function<void()> done) { stopping->stop(std::move(done)); });
            });
    }
    const std::shared_ptr<ListenerWorker> worker = listenerWorker;
    const std::uint64_t workerNamespace = listenerWorkerNamespace;
    co_await worker->start(asio::use_awaitable);
    // Read off the main executor: the reading waits for a teardown queued meanwhile.
    const auto reading = co_await runDetached([&worker] { return worker->installed(); });
    if (alive.expired() || listenerWorker != worker || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    listener = reading.resource.value_or(nullptr);
    acceptedLinkGeneration = listener ? workerNamespace + reading.generation : 0;
}

asio::awaitable<void> RovoriRuntimeCore::startDialer(RuntimeLinkConfiguration link, StoredAuthorityTicket ticket) {
    const std::weak_ptr<RovoriRuntimeCore> alive = weak_from_this();
    co_await retireLinkWorkersOfReplacedTickets();
    if (alive.expired() || !ticket.isCurrent() || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    std::optional<ServiceEndpoint> endpoint;
    if (const auto authoritative = currentAuthoritativeRemotePeerID();
        authoritative && selectedPeerEndpointPeerID == authoritative) {
        endpoint = selectedPeerEndpoint;
    }
    if (!endpoint && !peerHost) {
        publishSnapshot();
        co_return;
    }
    if (!dialerWorker) {
        const std::uint64_t workerNamespace = takeLinkWorkerNamespace();
        dialerWorkerNamespace = workerNamespace;
        dialerWorkerTicket = ticket;
        const LinkCallbackSinks sinks{funnel, deps.continuousClock, deps.controlPreparationEvidence,
                                      deps.preparationReadinessPublisher, inputHotPath, leaseThreadPriority};
        const auto makeDialer = deps.makeDialer;
        const std::optional<std::string> host = peerHost;
        const std::uint16_t dialPort = port;
        dialerWorker = std::make_shared<DialerWorker>(
            "veltrin.dialer.worker",
            [=](std::uint64_t workerGeneration) -> std::optional<std::shared_ptr<ReportDialing>> {
                const std::uint64_t k = workerNamespace + workerGeneration;
                std::shared_ptr<ReportDialing> made = makeDialer ? makeDialer(link) : nullptr;
                if (!made) return std::nullopt;
                installSharedLinkCallbacks(*made, sinks, k);
                made->setOnConnectivityEvent([funnel = sinks.funnel, k](const TransportConnectivityEvent& event) {
                    funnel->emit(RuntimeEvent::connectivity(event, k));
                });
                made->setOnHostSilentAfterHello(
                    [funnel = sinks.funnel, k] { funnel->emit(RuntimeEvent::possiblePeerVersionMismatch(k)); });
                if (endpoint) {
                    made->connect(*endpoint);
                } else {
                    made->connect(*host, dialPort);
                }
                return made;
            },
            [](std::shared_ptr<ReportDialing> stopping) {
                waitForStop([&](std::function<void()> done) { stopping->disconnect(std::move(done)); });
            });
    }
    const std::shared_ptr<DialerWorker> worker = dialerWorker;
    const std::uint64_t workerNamespace = dialerWorkerNamespace;
    co_await worker->start(asio::use_awaitable);
    // Read off the main executor: the reading waits for a teardown queued meanwhile.
    const auto reading = co_await runDetached([&worker] { return worker->installed(); });
    if (alive.expired() || dialerWorker != worker || mode_.kind() == RuntimeMode::Case::stopping) co_return;
    dialer = reading.resource.value_or(nullptr);
    acceptedLinkGeneration = dialer ? workerNamespace + reading.generation : 0;
}

std::optional<PeerID> RovoriRuntimeCore::currentAuthoritativeRemotePeerID() const {
    return std::visit(
        [this](const auto& payload) -> std::optional<PeerID> {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, RuntimeMode::Onboarding>) {
                return payload.draft.selectedPeerID;
            } else if constexpr (std::is_same_v<Payload, RuntimeMode::Measuring>) {
                return payload.config.expectedPeerID;
            } else if constexpr (std::is_same_v<Payload, RuntimeMode::Calibrating>) {
                if (const auto* draft = std::get_if<CalibrationContext::Draft>(&payload.context.value)) {
                    return draft->draft.selectedPeerID;
                }
                return std::get<CalibrationContext::Active>(payload.context.value).config.expectedPeerID;
            } else if constexpr (std::is_same_v<Payload, RuntimeMode::Paused>) {
                return activeConfig ? activeConfig->expectedPeerID : std::nullopt;
            } else {
                return std::nullopt;
            }
        },
        mode_.value);
}

bool RovoriRuntimeCore::currentModeHasNetworkAuthority() const {
    if (mode_.kind() == RuntimeMode::Case::stopping) return false;
    if (const OnboardingDraft* draft = mode_.onboardingDraft()) return draft->pairing.has_value();
    return activeConfig.has_value();
}

// After a lost link the satellite dials once more, 2 s later, with the same dialer (so its
// events stay accepted). A failed attempt reports link-down again, which schedules the next.
void RovoriRuntimeCore::scheduleDialerReconnect() {
    const auto endpointTarget = [this] {
        const auto authoritative = currentAuthoritativeRemotePeerID();
        return authoritative && authoritative == selectedPeerEndpointPeerID && selectedPeerEndpoint;
    };
    if (!endpointTarget() && !peerHost) return;
    const std::uint64_t generation = acceptedLinkGeneration;
    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    // The token is dropped: the redial is never cancelled, only found stale.
    deps.scheduler->scheduleOnce(2000, [weakSelf, generation] {
        auto runtime = weakSelf.lock();
        if (!runtime) return;
        RovoriRuntimeCore& r = *runtime;
        if (r.mode_.kind() == RuntimeMode::Case::stopping || r.role != RuntimeRole::satellite || r.linkUp ||
            r.acceptedLinkGeneration != generation || generation == 0 || !r.currentModeHasNetworkAuthority()) {
            return;
        }
        if (!r.dialer) return;
        const auto authoritative = r.currentAuthoritativeRemotePeerID();
        if (authoritative && authoritative == r.selectedPeerEndpointPeerID && r.selectedPeerEndpoint) {
            r.dialer->connect(*r.selectedPeerEndpoint);
        } else if (r.peerHost) {
            r.dialer->connect(*r.peerHost, r.port);
        }
    });
}

// Before any reconfiguration: every callback is invalidated first, then the four network
// workers stop at once within `timeoutMs`; the workers taken are cleared either way.
asio::awaitable<void> RovoriRuntimeCore::drainNetwork(double timeoutMs) {
    auto self = shared_from_this();
    invalidateNetworkAuthorityAndCallbacks();
    const std::shared_ptr<ListenerWorker> listenerTaken = listenerWorker;
    const std::shared_ptr<DialerWorker> dialerTaken = dialerWorker;
    const std::shared_ptr<BrowserWorker> browserTaken = browserWorker;
    const std::shared_ptr<PathMonitorWorker> pathMonitorTaken = pathMonitorWorker;
    std::function<asio::awaitable<void>()> work = [listenerTaken, dialerTaken, browserTaken, pathMonitorTaken] {
        return stopConcurrently(listenerTaken, dialerTaken, browserTaken, pathMonitorTaken);
    };
    co_await AsyncDeadline::race(*deps.scheduler, timeoutMs, std::move(work));
    if (listenerTaken && listenerWorker == listenerTaken) {
        listenerWorker.reset();
        listener.reset();
    }
    if (dialerTaken && dialerWorker == dialerTaken) {
        dialerWorker.reset();
        dialer.reset();
    }
    if (browserTaken && browserWorker == browserTaken) browserWorker.reset();
    if (pathMonitorTaken && pathMonitorWorker == pathMonitorTaken) {
        pathMonitorWorker.reset();
        pathMonitor.reset();
    }
    publishSnapshot();
}

// Makes every late network callback harmless: the accepted generations become 0, the link
// configuration's stored authority is withdrawn, and input control, readiness and the ticks end.
void RovoriRuntimeCore::invalidateNetworkAuthorityAndCallbacks() {
    endPreparationReadiness(std::nullopt);
    preparationCutoverSequence.reset();
    if (deps.controlPreparationEvidence) deps.controlPreparationEvidence->endSession(std::nullopt);
    closeInputControlPlane(SafetyReason::network, "the link end was replaced or stopped");
    cancelRemoteHealthExpiry();
    if (activeConfigurationRefreshTask) {
        activeConfigurationRefreshTask->cancel();
        activeConfigurationRefreshTask.reset();
    }
    if (currentLinkConfiguration) {
        currentLinkConfiguration->invalidateAuthority();
        currentLinkConfiguration.reset();
    }
    acceptedLinkGeneration = 0;
    acceptedNetworkObservationGeneration = 0;
    linkUp = false;
    remote = RemoteReportState{};
    pingSentAt.clear();
    lastPingAtMs = -std::numeric_limits<double>::infinity();
    if (hostTickToken) {
        hostTickToken->cancel();
        hostTickToken.reset();
    }
    if (satelliteTickToken) {
        satelliteTickToken->cancel();
        satelliteTickToken.reset();
    }
}

}  // namespace veltrin
