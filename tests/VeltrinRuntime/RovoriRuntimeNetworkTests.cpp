#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "LeaseModel/TestValues.hpp"
#include "Toolkit/Support/RecordingThreadPriority.hpp"
#include "VeltrinRuntime/AdvertisedServiceName.hpp"
#include "VeltrinRuntime/Support/HandshakeTestValues.hpp"
#include "VeltrinRuntime/Support/InputTestBuilders.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"

namespace veltrin {
namespace {

using test_support::FakeDialer;
using test_support::FakeRuntimeConfigurationManager;
using test_support::NetworkAccess;
using test_support::NetworkHarness;
using test_support::RovoriRuntimeHarnessOptions;
using Operation = FakeRuntimeConfigurationManager::Operation;
namespace values = configuration_test;

constexpr std::uint64_t firstListenerGeneration = (std::uint64_t{1} << 32) + 1;

ActiveConfig pairedConfig(RuntimeRole role, std::optional<std::string> peerHost = std::nullopt) {
    ActiveConfig config;
    config.role = role;
    config.expectedPeerID = values::peerB();
    config.credentialID = values::credentialA();
    config.peerHost = std::move(peerHost);
    return config;
}

RovoriRuntimeHarnessOptions measuring(const ActiveConfig& config) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(config);
    options.activeConfig = config;
    return options;
}

// The next event a captured funnel holds.
std::optional<RuntimeEvent> nextEvent(NetworkHarness& h, const std::shared_ptr<RuntimeEventFunnel>& funnel) {
    auto event = h.harness.run(funnel->next());
    if (!event) return std::nullopt;
    return *event;
}

// Starts the network as a task of its own on the harness's executor; `done` counts the starts
// that ended.
void spawnStart(NetworkHarness& h, const std::shared_ptr<int>& done) {
    asio::co_spawn(
        MainExecutorAsioAdapter(*h.harness.scheduler),
        [](RovoriRuntimeCore& runtime, std::shared_ptr<int> out) -> asio::awaitable<void> {
            co_await NetworkAccess::startNetwork(runtime);
            ++*out;
        }(h.runtime(), done),
        asio::detached);
}

TEST(RovoriRuntimeNetwork, OutsideMeasuringNothingStartsUntilLocalNetworkAccessWasRequested) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    draft.pairing = DraftPairing::reuseActive(values::peerB(), values::credentialA());
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(draft);
    NetworkHarness h(options);

    ASSERT_TRUE(h.startNetwork());
    EXPECT_TRUE(h.network->browsers().empty());
    EXPECT_EQ(h.harness.configuration->callCount(Operation::makeLinkConfiguration), 0u);
    EXPECT_EQ(NetworkAccess::acceptedObservation(h.runtime()), 0u);
    EXPECT_EQ(NetworkAccess::fenceGeneration(h.runtime()), 0u);
}

TEST(RovoriRuntimeNetwork, HostStartRunsObserversListenerAndHostTick) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    ASSERT_TRUE(h.startNetwork());

    auto& r = h.runtime();
    ASSERT_EQ(h.network->listeners().size(), 1u);
    const auto [startedPort, startedName] = h.network->listeners()[0]->startedWith();
    EXPECT_EQ(startedPort, std::optional<std::uint16_t>(veltrinDefaultPort));
    EXPECT_EQ(startedName, advertisedServiceName());
    EXPECT_TRUE(NetworkAccess::hasListener(r));
    EXPECT_EQ(NetworkAccess::acceptedLink(r), firstListenerGeneration);
    EXPECT_TRUE(NetworkAccess::hasLinkConfiguration(r));
    EXPECT_TRUE(NetworkAccess::hasHostTick(r));
    EXPECT_FALSE(NetworkAccess::hasSatelliteTick(r));
    EXPECT_EQ(h.network->browsers().size(), 1u);
    EXPECT_TRUE(NetworkAccess::hasPathMonitor(r));
    EXPECT_EQ(NetworkAccess::acceptedObservation(r), 1u);
    EXPECT_TRUE(NetworkAccess::status(r).accessRequested);
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), 1u);

    // A second start finds the listener and reserves nothing.
    ASSERT_TRUE(h.startNetwork());
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), 1u);
    EXPECT_EQ(h.network->listeners().size(), 1u);
    EXPECT_EQ(h.harness.configuration->callCount(Operation::makeLinkConfiguration), 1u);
}

TEST(RovoriRuntimeNetwork, StartWhileADialerExistsReservesNoTicket) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite, "host.local")));
    ASSERT_TRUE(h.startNetwork());
    ASSERT_TRUE(NetworkAccess::hasDialer(h.runtime()));
    EXPECT_EQ((h.network->dialers()[0]->dials()),
              (std::vector<FakeDialer::Dial>{{std::nullopt, "host.local", veltrinDefaultPort}}));
    EXPECT_TRUE(NetworkAccess::hasSatelliteTick(h.runtime()));

    ASSERT_TRUE(h.startNetwork());
    EXPECT_EQ(NetworkAccess::fenceGeneration(h.runtime()), 1u);
    EXPECT_EQ(h.network->dialers().size(), 1u);
}

TEST(RovoriRuntimeNetwork, SatelliteWithNothingToDialMakesNoDialerButTicks) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite)));
    ASSERT_TRUE(h.startNetwork());
    EXPECT_TRUE(h.network->dialers().empty());
    EXPECT_FALSE(NetworkAccess::hasDialerWorker(h.runtime()));
    EXPECT_EQ(NetworkAccess::acceptedLink(h.runtime()), 0u);
    EXPECT_TRUE(NetworkAccess::hasSatelliteTick(h.runtime()));
}

TEST(RovoriRuntimeNetwork, BusyPortReportsTheListenerFailureAndAcceptsNoLink) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    h.network->refuseListening(ListenerStartError::listening());
    ASSERT_TRUE(h.startNetwork());

    auto& r = h.runtime();
    EXPECT_EQ(NetworkAccess::lastError(r), RuntimeError::listenerFailed("no se pudo abrir el puerto 48620"));
    EXPECT_EQ(h.harness.published.back().lastError, NetworkAccess::lastError(r));
    EXPECT_EQ(NetworkAccess::acceptedLink(r), 0u);
    EXPECT_FALSE(NetworkAccess::hasListener(r));
    EXPECT_FALSE(NetworkAccess::hasListenerWorker(r));
    EXPECT_FALSE(NetworkAccess::hasLinkConfiguration(r));
    EXPECT_FALSE(NetworkAccess::hasHostTick(r));
    // The configuration's ticket was withdrawn.
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), 2u);
}

// Without the discovery service the host listens unadvertised: the other computer pairs by address.
TEST(RovoriRuntimeNetwork, WithoutDiscoveryTheHostStillListensUnadvertised) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    h.network->refuseListening(ListenerStartError::advertising(DnsSdBrowserError::browseFailed(0)));
    ASSERT_TRUE(h.startNetwork());

    auto& r = h.runtime();
    EXPECT_EQ(NetworkAccess::lastError(r), std::nullopt);
    EXPECT_TRUE(NetworkAccess::hasListener(r));
    EXPECT_TRUE(NetworkAccess::hasHostTick(r));
    EXPECT_NE(NetworkAccess::acceptedLink(r), 0u);
    const auto listeners = h.network->listeners();
    ASSERT_FALSE(listeners.empty());
    EXPECT_EQ(listeners.back()->startedWith(), std::make_pair(std::optional<std::uint16_t>(48620), std::optional<std::string>()));
}

TEST(RovoriRuntimeNetwork, ConfigurationFailureIsReportedAndItsTicketWithdrawn) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    h.harness.configuration->failNext(Operation::makeStoredLinkConfiguration,
                                      StoredLinkConfigurationError::configurationNotExecutable);
    ASSERT_TRUE(h.startNetwork());

    auto& r = h.runtime();
    ASSERT_TRUE(NetworkAccess::lastError(r).has_value());
    EXPECT_EQ(NetworkAccess::lastError(r)->kind(), RuntimeError::Case::configurationFailed);
    const auto& message = std::get<RuntimeError::ConfigurationFailed>(NetworkAccess::lastError(r)->value).message;
    EXPECT_TRUE(message.starts_with("no se pudo preparar el enlace: ")) << message;
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), 2u);
    EXPECT_TRUE(h.network->listeners().empty());
}

TEST(RovoriRuntimeNetwork, ConfigurationBuiltForAModeThatChangedIsDiscarded) {
    const ActiveConfig config = pairedConfig(RuntimeRole::host);
    NetworkHarness h(measuring(config));
    h.harness.configuration->hold(Operation::makeStoredLinkConfiguration);
    auto& r = h.runtime();
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(
        MainExecutorAsioAdapter(*h.harness.scheduler),
        [](RovoriRuntimeCore& runtime, std::shared_ptr<bool> out) -> asio::awaitable<void> {
            co_await NetworkAccess::startNetwork(runtime);
            *out = true;
        }(r, done),
        asio::detached);
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return h.harness.configuration->callCount(Operation::makeStoredLinkConfiguration) == 1;
    }));
    NetworkAccess::mode(r) = RuntimeMode::paused(PauseContext::user);
    h.harness.configuration->release(Operation::makeStoredLinkConfiguration);
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return *done; }));

    EXPECT_FALSE(NetworkAccess::hasLinkConfiguration(r));
    EXPECT_TRUE(h.network->listeners().empty());
    EXPECT_FALSE(NetworkAccess::hasHostTick(r));
    EXPECT_EQ(NetworkAccess::lastError(r), std::nullopt);
    // Reserved (1), then withdrawn by the discarded configuration (2).
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), 2u);
}

// A start overtaken by a newer one (a discovered host arriving) while its configuration was
// being built is refused by the stores for its stale ticket: no failure to show.
TEST(RovoriRuntimeNetwork, ARefusalOfAStartOvertakenByANewerOneReportsNothing) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite, "host.local")));
    h.harness.configuration->hold(Operation::makeStoredLinkConfiguration);
    auto& r = h.runtime();
    auto done = std::make_shared<int>(0);
    const auto start = [&] { spawnStart(h, done); };
    start();
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return h.harness.configuration->callCount(Operation::makeStoredLinkConfiguration) == 1;
    }));
    ASSERT_TRUE(h.harness.configuration->waitUntilHeld(Operation::makeStoredLinkConfiguration));
    // The newer start reserves its ticket before the first build's answer is taken up: the
    // coordinator refuses that stale build.
    start();
    h.harness.configuration->releaseFailing(Operation::makeStoredLinkConfiguration,
                                            StoredLinkConfigurationError::configurationNotExecutable);
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return *done == 2; }));

    EXPECT_EQ(NetworkAccess::lastError(r), std::nullopt);
    EXPECT_TRUE(NetworkAccess::hasDialer(r));
    EXPECT_EQ(h.network->dialers().size(), 1u);
    // The stale ticket left the newer one current.
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), 2u);
}

// A start that reserves its ticket while an earlier start is still making its link end leaves
// that end with a configuration whose credentials are refused from then on, and so does a start
// that finds, once its end is made, that the mode changed under it: every handshake the end
// tries fails. Whichever start installs the end, the one in use must have been made under the
// ticket in force.
TEST(RovoriRuntimeNetwork, AStartOvertakenWhileItsLinkEndIsMadeLeavesOneThatCanShakeHands) {
    struct Row {
        const char* name;
        RuntimeRole role;
        bool modeChanges;  // else a second start overtakes the first
    };
    const std::vector<Row> rows = {
        {"the satellite's dialer, a second start", RuntimeRole::satellite, false},
        {"the host's listener, a second start", RuntimeRole::host, false},
        {"the satellite's dialer, a change of mode", RuntimeRole::satellite, true},
        {"the host's listener, a change of mode", RuntimeRole::host, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool satellite = row.role == RuntimeRole::satellite;
        const ActiveConfig config = pairedConfig(row.role, satellite ? std::optional<std::string>("host.local") : std::nullopt);
        NetworkHarness h(measuring(config));
        auto& r = h.runtime();
        auto done = std::make_shared<int>(0);
        const auto start = [&] { spawnStart(h, done); };
        h.network->holdLinkEnds();
        start();
        ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return h.network->linkEndWaits(); }));
        if (row.modeChanges) {
            ActiveConfig changed = config;
            changed.port = 48700;
            h.harness.configuration->setActive(changed);
            NetworkAccess::mode(r) = RuntimeMode::measuring(changed);
        } else {
            // The second start finds no end installed yet and reserves its own ticket.
            start();
            ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return NetworkAccess::fenceGeneration(r) == 2; }));
        }
        h.network->openLinkEnds();
        ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return *done == (row.modeChanges ? 1 : 2); }));
        // The start for the mode now in force.
        if (row.modeChanges) {
            ASSERT_TRUE(h.startNetwork());
        }

        // The end in use, and the configuration it was made from.
        std::optional<RuntimeLinkConfiguration> link;
        if (satellite) {
            const auto made = h.network->dialers();
            const auto used = std::find(made.begin(), made.end(), NetworkAccess::dialer(r));
            ASSERT_NE(used, made.end());
            link = h.network->dialerLinks().at(static_cast<std::size_t>(used - made.begin()));
        } else {
            const auto made = h.network->listeners();
            const auto used = std::find(made.begin(), made.end(), NetworkAccess::listener(r));
            ASSERT_NE(used, made.end());
            link = h.network->listenerLinks().at(static_cast<std::size_t>(used - made.begin()));
        }
        std::optional<bool> keyGiven;
        link->credentialProvider()->prepareCredential(
            handshake_test::requestFor(handshake_test::transcriptFor(values::peerA(), values::peerB(), link->offers()),
                                       values::peerB()),
            [&](std::expected<CredentialMaterial, LinkFailure> material) { keyGiven = material.has_value(); });
        EXPECT_EQ(keyGiven, true);
        EXPECT_NE(NetworkAccess::acceptedLink(r), 0u);
        EXPECT_EQ(NetworkAccess::lastError(r), std::nullopt);
    }
}

TEST(RovoriRuntimeNetwork, WorkerNamespacesSkipZeroWhenTheyWrap) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    auto& r = h.runtime();
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    NetworkAccess::nextNamespace(r) = max - 1;
    EXPECT_EQ(NetworkAccess::takeLinkWorkerNamespace(r), (max - 1) << 32);
    EXPECT_EQ(NetworkAccess::takeLinkWorkerNamespace(r), max << 32);
    EXPECT_EQ(NetworkAccess::takeLinkWorkerNamespace(r), std::uint64_t{1} << 32);
    EXPECT_EQ(NetworkAccess::nextNamespace(r), 2u);
}

TEST(RovoriRuntimeNetwork, LinkCallbacksEmitEventsOfTheirGenerationAndReadTheContinuousClock) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    auto& r = h.runtime();
    auto events = std::make_shared<RuntimeEventFunnel>(EventFunnelBuffering::unbounded());
    const auto consumed = NetworkAccess::swapFunnel(r, events);
    ASSERT_TRUE(h.startNetwork());
    NetworkAccess::swapFunnel(r, consumed);
    const auto listener = h.network->listeners().at(0);
    // Start-up observations of the browser and path monitor are not made by these fakes.

    listener->handlers().linkState(true);
    auto event = nextEvent(h, events);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, RuntimeEvent::linkState(true, firstListenerGeneration));

    // The link's arrival time (7) is not used: the continuous clock is read at receipt.
    h.harness.scheduler->advance(250);
    const ControlMessage message = ControlMessage::capabilities(LinkCapabilities::supportedMask);
    listener->handlers().control(message, 7);
    event = nextEvent(h, events);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, RuntimeEvent::control(message, h.harness.dependencies.continuousClock(), firstListenerGeneration));

    listener->reportHandler()(GazeReport{}, 42);
    event = nextEvent(h, events);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, RuntimeEvent::report(GazeReport{}, 42, firstListenerGeneration));
}

// On either end, the link's queue (which brings each renewal, acknowledgement and commit) and the
// motion lane's threads (through the hook the runtime gives the link end) ask for real-time
// priority when they carry the lease's work.
TEST(RovoriRuntimeNetwork, TheLinksQueueAndTheMotionLanesThreadsAskForRealTimePriority) {
    for (const RuntimeRole role : {RuntimeRole::host, RuntimeRole::satellite}) {
        SCOPED_TRACE(role == RuntimeRole::host ? "host" : "satellite");
        auto raiser = std::make_shared<test_support::RecordingThreadPriority>();
        raiser->grant();
        RovoriRuntimeHarnessOptions options = measuring(pairedConfig(role, "host.local"));
        options.adjust = [raiser](RuntimeDependencies& deps) { deps.threadPriority = raiser; };
        NetworkHarness h(std::move(options));
        ASSERT_TRUE(h.startNetwork());
        const test_support::FakeLinkHandlers handlers = role == RuntimeRole::host
                                                            ? h.network->listeners().at(0)->handlers()
                                                            : h.network->dialers().at(0)->handlers();
        ASSERT_TRUE(handlers.motionLaneThread) << "the link end got no motion lane hook";

        ThreadPriorityRaising::ThreadID linkQueue = 0;
        std::thread([&] {
            linkQueue = raiser->currentThread();
            handlers.control(ControlMessage::capabilities(LinkCapabilities::supportedMask), 7);
        }).join();
        EXPECT_TRUE(raiser->waitForAsk(linkQueue)) << "the link's queue did not ask";
        for (int lane = 0; lane < 2; ++lane) {
            ThreadPriorityRaising::ThreadID laneThread = 0;
            std::thread([&] {
                laneThread = raiser->currentThread();
                handlers.motionLaneThread();
                handlers.motionLaneThread();
            }).join();
            EXPECT_TRUE(raiser->waitForAsk(laneThread)) << "a motion lane's thread did not ask";
        }
        EXPECT_EQ(raiser->kinds(), std::vector(3, ThreadPriorityKind::realtime));
        h.harness.scheduler->runDue();
    }
}

TEST(RovoriRuntimeNetwork, AfterADrainTheOldDialersEventsAreDroppedAndTheNewOnesAccepted) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite, "host.local")));
    auto& r = h.runtime();
    ASSERT_TRUE(h.startNetwork());
    const auto first = h.network->dialers().at(0);
    const std::uint64_t firstGeneration = NetworkAccess::acceptedLink(r);

    ASSERT_TRUE(h.drain(2000));
    ASSERT_TRUE(h.startNetwork());
    const auto second = h.network->dialers().at(1);
    const std::uint64_t secondGeneration = NetworkAccess::acceptedLink(r);
    EXPECT_NE(firstGeneration >> 32, secondGeneration >> 32);

    // The old dialer's report changes nothing; the new one's reaches the status.
    first->connectivityHandler()(TransportConnectivityEvent::ready());
    h.harness.scheduler->runDue();
    EXPECT_EQ(NetworkAccess::status(r).connectivity, NetworkConnectivityStatus::notTested);
    second->connectivityHandler()(TransportConnectivityEvent::ready());
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return NetworkAccess::status(r).connectivity == NetworkConnectivityStatus::reachable;
    }));
}

TEST(RovoriRuntimeNetwork, DrainInvalidatesEverythingAndClearsItsWorkers) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    auto& r = h.runtime();
    ASSERT_TRUE(h.startNetwork());
    NetworkAccess::linkUp(r) = true;
    const std::uint64_t fenceBefore = NetworkAccess::fenceGeneration(r);

    ASSERT_TRUE(h.drain(2000));
    EXPECT_EQ(NetworkAccess::acceptedLink(r), 0u);
    EXPECT_EQ(NetworkAccess::acceptedObservation(r), 0u);
    EXPECT_FALSE(NetworkAccess::linkUp(r));
    EXPECT_EQ(NetworkAccess::fenceGeneration(r), fenceBefore + 1);
    EXPECT_FALSE(NetworkAccess::hasLinkConfiguration(r));
    EXPECT_FALSE(NetworkAccess::hasHostTick(r));
    EXPECT_FALSE(NetworkAccess::hasListener(r) || NetworkAccess::hasListenerWorker(r));
    EXPECT_FALSE(NetworkAccess::hasBrowserWorker(r) || NetworkAccess::hasPathMonitorWorker(r));
    EXPECT_FALSE(NetworkAccess::hasPathMonitor(r));
    EXPECT_EQ(h.network->listenerStop->stops(), 1);
    EXPECT_EQ(h.network->browserStop->stops(), 1);
    EXPECT_EQ(h.network->pathStop->stops(), 1);

    // The next start uses new observers and a new listener.
    ASSERT_TRUE(h.startNetwork());
    EXPECT_EQ(NetworkAccess::acceptedObservation(r), 2u);
    EXPECT_EQ(h.network->browsers().size(), 2u);
    EXPECT_EQ(NetworkAccess::acceptedLink(r), (std::uint64_t{2} << 32) + 1);
}

TEST(RovoriRuntimeNetwork, DrainThatTimesOutStillClearsItsWorkers) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::host)));
    auto& r = h.runtime();
    ASSERT_TRUE(h.startNetwork());
    h.network->listenerStop->hold();

    auto done = std::make_shared<bool>(false);
    asio::co_spawn(
        MainExecutorAsioAdapter(*h.harness.scheduler),
        [](RovoriRuntimeCore& runtime, std::shared_ptr<bool> out) -> asio::awaitable<void> {
            co_await NetworkAccess::drain(runtime, 2000);
            *out = true;
        }(r, done),
        asio::detached);
    h.harness.scheduler->runDue();
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return h.network->listenerStop->stops() == 1; }));
    EXPECT_FALSE(*done);
    h.harness.scheduler->advance(2000);
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return *done; }));
    EXPECT_FALSE(NetworkAccess::hasListenerWorker(r));
    EXPECT_FALSE(NetworkAccess::hasListener(r));
    EXPECT_FALSE(NetworkAccess::hasBrowserWorker(r));
    h.network->listenerStop->release();
    EXPECT_TRUE(h.network->listenerStop->waitCompleted(1));
    h.harness.scheduler->runDue();
}

TEST(RovoriRuntimeNetwork, DrainEndsTheEvidenceSession) {
    auto evidence = std::make_shared<InputControlPreparationEvidenceStore>();
    RovoriRuntimeHarnessOptions options = measuring(pairedConfig(RuntimeRole::host));
    options.adjust = [evidence](RuntimeDependencies& deps) { deps.controlPreparationEvidence = evidence; };
    NetworkHarness h(options);
    evidence->beginSession(test::session(1));
    ASSERT_TRUE(h.drain(2000));
    EXPECT_EQ(evidence->snapshot(ContinuousInstant{0}).sessionID, std::nullopt);
}

TEST(RovoriRuntimeNetwork, RedialOnlyWhileTheLinkIsStillDownUnderTheSameGeneration) {
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeCore&)> meanwhile;
        bool redials;
    };
    const Case cases[] = {
        {"still down", [](RovoriRuntimeCore&) {}, true},
        {"link came up", [](RovoriRuntimeCore& r) { NetworkAccess::linkUp(r) = true; }, false},
        {"another generation", [](RovoriRuntimeCore& r) { ++NetworkAccess::acceptedLink(r); }, false},
        {"stopping", [](RovoriRuntimeCore& r) { NetworkAccess::mode(r) = RuntimeMode::stopping(); }, false},
        {"role changed", [](RovoriRuntimeCore& r) { NetworkAccess::role(r) = RuntimeRole::host; }, false},
        {"no authority", [](RovoriRuntimeCore& r) { NetworkAccess::activeConfig(r).reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite, "host.local")));
        auto& r = h.runtime();
        ASSERT_TRUE(h.startNetwork());
        const auto dialer = h.network->dialers().at(0);
        NetworkAccess::scheduleDialerReconnect(r);
        c.meanwhile(r);
        h.harness.scheduler->advance(1999);
        EXPECT_EQ(dialer->dials().size(), 1u);
        h.harness.scheduler->advance(1);
        EXPECT_EQ(dialer->dials().size(), c.redials ? 2u : 1u);
        if (c.redials) {
            EXPECT_EQ(dialer->dials().back(), (FakeDialer::Dial{std::nullopt, "host.local", veltrinDefaultPort}));
        }
    }
}

TEST(RovoriRuntimeNetwork, NoRedialWithoutATarget) {
    NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite)));
    auto& r = h.runtime();
    ASSERT_TRUE(h.startNetwork());
    const std::size_t pending = h.harness.scheduler->pendingCount();
    NetworkAccess::scheduleDialerReconnect(r);
    EXPECT_EQ(h.harness.scheduler->pendingCount(), pending);
}

// A service record may claim any peer identity. Its hint only chooses where to dial: the
// link still expects the configured peer, and a failed attempt is redialled as any other.
TEST(RovoriRuntimeNetwork, SpoofedHintNeitherPinsAWrongPeerNorStopsLaterDials) {
    const ActiveConfig config = pairedConfig(RuntimeRole::satellite);
    NetworkHarness h(measuring(config));
    auto& r = h.runtime();
    NetworkAccess::started(r) = true;
    ASSERT_TRUE(h.startNetwork());
    ASSERT_TRUE(h.network->dialers().empty());

    const PeerID stranger = *PeerID::fromUuidString("99999999-2222-4333-8444-555555555555");
    const ServiceEndpoint spoofed = test_support::serviceEndpoint("Mesa", "10.0.0.66");
    const ServiceEndpoint other = test_support::serviceEndpoint("Otra", "10.0.0.7");
    // A record hinting another peer is never chosen; one that lies about the expected peer is
    // chosen as the endpoint of that peer, and the expected peer stays the configured one.
    h.network->browsers().at(0)->report(DnsSdBrowserUpdate::peers(
        {{"Otra", other, stranger}, {"Mesa", spoofed, values::peerB()}}));
    // The dial itself follows the dialer's creation by a turn of the main executor; the link
    // generation is taken on the main executor only after the dialer's worker has started,
    // which may come after the dial.
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return !h.network->dialers().empty() && !h.network->dialers().at(0)->dials().empty() &&
               NetworkAccess::acceptedLink(r) != 0;
    }));
    EXPECT_EQ(NetworkAccess::endpoint(r), spoofed);
    EXPECT_EQ(NetworkAccess::endpointPeer(r), values::peerB());
    EXPECT_EQ(NetworkAccess::activeConfig(r)->expectedPeerID, values::peerB());
    EXPECT_EQ(h.harness.configuration->linkConfigurationSources().back().expectedPeerID, values::peerB());
    const auto dialer = h.network->dialers().at(0);
    EXPECT_EQ(dialer->dials(), (std::vector<FakeDialer::Dial>{{spoofed, std::nullopt, 0}}));

    // The handshake with the impostor fails: link down, redial 2 s later, and again.
    for (std::size_t attempt = 2; attempt <= 3; ++attempt) {
        NetworkAccess::scheduleDialerReconnect(r);
        // The redial's timer and the dial itself each take a turn of the main executor: step
        // the clock until the dial comes.
        EXPECT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
            if (dialer->dials().size() >= attempt) return true;
            h.harness.scheduler->advance(100);
            return false;
        }));
        EXPECT_EQ(dialer->dials().size(), attempt);
    }
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

// Link and browser callbacks run on their own threads while the main executor drains and
// starts the network again: nothing they say late reaches the runtime, nothing races.
TEST(RovoriRuntimeNetworkConcurrency, CallbacksOfOtherThreadsDuringDrainAndRestart) {
    test_support::NetworkHarness h(measuring(pairedConfig(RuntimeRole::satellite, "host.local")));
    auto& r = h.runtime();
    ASSERT_TRUE(h.startNetwork());
    const auto dialer = h.network->dialers().at(0);
    const auto browser = h.network->browsers().at(0);
    const auto statusBefore = NetworkAccess::status(r);
    ASSERT_TRUE(h.drain(2000));
    std::atomic<bool> running{true};
    std::thread chatter([&] {
        const test_support::FakeLinkHandlers handlers = dialer->handlers();
        const auto connectivity = dialer->connectivityHandler();
        while (running.load()) {
            handlers.linkState(true);
            handlers.control(ControlMessage::capabilities(LinkCapabilities::supportedMask), 1);
            handlers.motionStatus(MotionLaneStatus{test::session(1), false, std::nullopt}, 1);
            connectivity(TransportConnectivityEvent::connecting());
            browser->report(DnsSdBrowserUpdate::failed({DnsSdBrowserErrorDomain::posix, 61}));
            // Paced like a busy link, not a spin: the main executor runs what is due until nothing
            // is, so an unpaced flood could keep it from ever finishing the start it awaits.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(h.startNetwork());
        EXPECT_EQ(NetworkAccess::acceptedLink(r) >> 32, static_cast<std::uint64_t>(round + 2));
        ASSERT_TRUE(h.drain(2000));
    }
    running.store(false);
    chatter.join();
    h.harness.scheduler->runDue();
    // Everything the first dialer and browser said after their drain was dropped.
    EXPECT_EQ(NetworkAccess::status(r), statusBefore);
    EXPECT_EQ(h.network->dialers().size(), 6u);
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

TEST(RovoriRuntimeNetwork, ReadinessReportsReachTheEvidenceStoreAtTheirReceipt) {
    auto evidence = std::make_shared<InputControlPreparationEvidenceStore>();
    RovoriRuntimeHarnessOptions options = measuring(pairedConfig(RuntimeRole::host));
    options.adjust = [evidence](RuntimeDependencies& deps) { deps.controlPreparationEvidence = evidence; };
    NetworkHarness h(options);
    ASSERT_TRUE(h.startNetwork());
    evidence->beginSession(test::session(1));
    h.harness.scheduler->advance(5000);

    h.network->listeners().at(0)->handlers().control(
        ControlMessage::inputReadiness(test::ReadinessReportFields{}.report()), 1);
    const ContinuousInstant receivedAt = h.harness.dependencies.continuousClock();
    EXPECT_TRUE(evidence->snapshot(receivedAt).helper.isGranted());
    // Fresh for 750 ms from the receipt, not from the link's arrival time.
    EXPECT_FALSE(evidence->snapshot(ContinuousInstant{receivedAt.nanoseconds + 750'000'000}).helper.isGranted());
}

}  // namespace
}  // namespace veltrin
