#include <gtest/gtest.h>

#include <limits>

#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"

namespace veltrin {
namespace {

using test_support::NetworkAccess;
using test_support::NetworkHarness;
using test_support::RovoriRuntimeHarnessOptions;
namespace values = configuration_test;

RovoriRuntimeHarnessOptions measuringHost() {
    ActiveConfig config;
    config.expectedPeerID = values::peerB();
    config.credentialID = values::credentialA();
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(config);
    options.activeConfig = config;
    return options;
}

OnboardingDraft pairedDraft() {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    draft.pairing = DraftPairing::reuseActive(values::peerB(), values::credentialA());
    return draft;
}

bool startObservers(NetworkHarness& h) {
    return h.harness.run(NetworkAccess::startObservers(h.runtime())).value_or(false);
}

TEST(RovoriRuntimeLocalNetwork, OurOwnServiceAloneMeansNoPeers) {
    NetworkHarness h(measuringHost());
    ASSERT_TRUE(startObservers(h));
    h.network->browsers().at(0)->report(DnsSdBrowserUpdate::peers(
        {{"Yo", test_support::serviceEndpoint("Yo", "192.0.2.1"), values::peerA()}}));
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return NetworkAccess::status(h.runtime()).discovery == NetworkDiscoveryStatus::noPeers();
    }));
}

TEST(RovoriRuntimeLocalNetwork, BrowserFailuresReachTheStatus) {
    NetworkHarness h(measuringHost());
    ASSERT_TRUE(startObservers(h));
    auto& r = h.runtime();
    const auto browser = h.network->browsers().at(0);
    browser->report(DnsSdBrowserUpdate::failed({DnsSdBrowserErrorDomain::posix, 61}));
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return NetworkAccess::status(r).discovery == NetworkDiscoveryStatus::failed("Avahi falló (posix 61)");
    }));
    browser->report(DnsSdBrowserUpdate::failed({DnsSdBrowserErrorDomain::dns, -65570}));
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return NetworkAccess::status(r).privacy == NetworkPrivacyStatus::policyDenied;
    }));
}

TEST(RovoriRuntimeLocalNetwork, SecondStartChangesAndPublishesNothing) {
    NetworkHarness h(measuringHost());
    ASSERT_TRUE(startObservers(h));
    const std::size_t published = h.harness.published.size();
    ASSERT_TRUE(startObservers(h));
    EXPECT_EQ(h.harness.published.size(), published);
    EXPECT_EQ(h.network->browsers().size(), 1u);
    EXPECT_EQ(NetworkAccess::acceptedObservation(h.runtime()), 1u);
}

TEST(RovoriRuntimeLocalNetwork, StartOvertakenByAStopOrDrainLeavesThePathMonitorUnset) {
    const std::function<void(RovoriRuntimeCore&)> overtakers[] = {
        [](RovoriRuntimeCore& r) { NetworkAccess::mode(r) = RuntimeMode::stopping(); },
        [](RovoriRuntimeCore& r) { NetworkAccess::invalidate(r); },
    };
    for (const auto& overtake : overtakers) {
        NetworkHarness h(measuringHost());
        auto& r = h.runtime();
        h.network->holdPathMonitors();
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(
            MainExecutorAsioAdapter(*h.harness.scheduler),
            [](RovoriRuntimeCore& runtime, std::shared_ptr<bool> out) -> asio::awaitable<void> {
                co_await NetworkAccess::startObservers(runtime);
                *out = true;
            }(r, done),
            asio::detached);
        h.harness.scheduler->runDue();
        ASSERT_TRUE(h.network->waitUntilPathMonitorWaits());
        overtake(r);
        h.network->openPathMonitors();
        ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return *done; }));
        EXPECT_FALSE(NetworkAccess::hasPathMonitor(r));
        EXPECT_EQ(h.network->pathMonitors().size(), 1u);
    }
}

TEST(RovoriRuntimeLocalNetwork, ObservationGenerationsWrapToOneNeverZero) {
    NetworkHarness h(measuringHost());
    auto& r = h.runtime();
    NetworkAccess::nextObservation(r) = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(startObservers(h));
    EXPECT_EQ(NetworkAccess::acceptedObservation(r), std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(h.drain(2000));
    ASSERT_TRUE(startObservers(h));
    EXPECT_EQ(NetworkAccess::acceptedObservation(r), 1u);
    EXPECT_EQ(NetworkAccess::nextObservation(r), 2u);
}

TEST(RovoriRuntimeLocalNetwork, ContinuingTheSetupOnlyActsInStartedOnboarding) {
    NetworkHarness h(measuringHost());
    NetworkAccess::started(h.runtime()) = true;
    ASSERT_TRUE(h.harness.run(NetworkAccess::continueSetup(h.runtime())));
    EXPECT_TRUE(h.network->browsers().empty());
    EXPECT_FALSE(NetworkAccess::status(h.runtime()).accessRequested);
}

TEST(RovoriRuntimeLocalNetwork, ContinuingTheSetupStartsOnceAndRestartsOnlyAfterAFailure) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(pairedDraft());
    options.activeConfig = [] {
        ActiveConfig config;
        config.expectedPeerID = values::peerB();
        config.credentialID = values::credentialA();
        return config;
    }();
    NetworkHarness h(options);
    auto& r = h.runtime();
    NetworkAccess::started(r) = true;
    NetworkAccess::lastError(r) = RuntimeError::configurationFailed("antes");

    // First time: no drain, the error of an earlier attempt is cleared, the network starts.
    ASSERT_TRUE(h.harness.run(NetworkAccess::continueSetup(r)));
    EXPECT_TRUE(NetworkAccess::status(r).accessRequested);
    EXPECT_EQ(NetworkAccess::lastError(r), std::nullopt);
    EXPECT_EQ(h.network->browserStop->stops(), 0);
    EXPECT_EQ(h.network->browsers().size(), 1u);
    EXPECT_TRUE(NetworkAccess::hasListener(r));

    // Nothing failed: nothing happens.
    ASSERT_TRUE(h.harness.run(NetworkAccess::continueSetup(r)));
    EXPECT_EQ(h.network->browsers().size(), 1u);

    // After a browser failure: drained, then started again.
    h.network->browsers().at(0)->report(DnsSdBrowserUpdate::failed({DnsSdBrowserErrorDomain::posix, 61}));
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] { return NetworkAccess::needsRestart(r); }));
    ASSERT_TRUE(h.harness.run(NetworkAccess::continueSetup(r)));
    EXPECT_EQ(h.network->browserStop->stops(), 1);
    EXPECT_EQ(h.network->listenerStop->stops(), 1);
    EXPECT_EQ(h.network->browsers().size(), 2u);
    EXPECT_EQ(h.network->listeners().size(), 2u);
    EXPECT_TRUE(NetworkAccess::hasListener(r));
}

TEST(RovoriRuntimeLocalNetwork, RestartIsNeededAfterAnyFailureOfTheLastAttempt) {
    struct Case {
        const char* name;
        std::function<void(RovoriRuntimeCore&)> set;
        bool needed;
    };
    const Case cases[] = {
        {"nothing failed", [](RovoriRuntimeCore&) {}, false},
        {"listener failed", [](RovoriRuntimeCore& r) { NetworkAccess::lastError(r) = RuntimeError::listenerFailed("x"); },
         true},
        {"configuration failed",
         [](RovoriRuntimeCore& r) { NetworkAccess::lastError(r) = RuntimeError::configurationFailed("x"); }, true},
        {"camera unavailable",
         [](RovoriRuntimeCore& r) { NetworkAccess::lastError(r) = RuntimeError::cameraUnavailable(); }, false},
        {"policy denied",
         [](RovoriRuntimeCore& r) { NetworkAccess::status(r).privacy = NetworkPrivacyStatus::policyDenied; }, true},
        {"no route",
         [](RovoriRuntimeCore& r) { NetworkAccess::status(r).connectivity = NetworkConnectivityStatus::noRoute; }, true},
        {"connection failure",
         [](RovoriRuntimeCore& r) { NetworkAccess::status(r).lastConnectionFailure = NetworkConnectionFailure::refused(); },
         true},
        {"discovery failed",
         [](RovoriRuntimeCore& r) { NetworkAccess::status(r).discovery = NetworkDiscoveryStatus::failed("x"); }, true},
        {"no peers",
         [](RovoriRuntimeCore& r) { NetworkAccess::status(r).discovery = NetworkDiscoveryStatus::noPeers(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkHarness h(measuringHost());
        c.set(h.runtime());
        EXPECT_EQ(NetworkAccess::needsRestart(h.runtime()), c.needed);
    }
}

TEST(RovoriRuntimeLocalNetwork, OnboardingResumesOnlyAnAuthenticatedPairingWithTheSelectedPeer) {
    ActiveConfig active;
    active.role = RuntimeRole::host;
    active.expectedPeerID = values::peerB();
    active.credentialID = values::credentialA();
    const auto candidate = [](std::optional<std::int64_t> authenticatedAtMs) {
        return DraftPairing::candidate(UuidBytes{}, values::credentialB(), values::peerB(), Bytes(32, 1),
                                       authenticatedAtMs);
    };
    struct Case {
        const char* name;
        std::optional<RuntimeRole> role;
        std::optional<DraftPairing> pairing;
        std::optional<PeerID> selected;
        std::optional<ActiveConfig> active;
        bool resumes;
    };
    ActiveConfig otherCredential = active;
    otherCredential.credentialID = values::credentialB();
    ActiveConfig satellite = active;
    satellite.role = RuntimeRole::satellite;
    const Case cases[] = {
        {"authenticated candidate", RuntimeRole::host, candidate(1000), values::peerB(), std::nullopt, true},
        {"candidate not yet authenticated", RuntimeRole::host, candidate(std::nullopt), values::peerB(),
         std::nullopt, false},
        {"candidate of another peer", RuntimeRole::host, candidate(1000), values::peerA(), std::nullopt, false},
        {"candidate without a selected peer", RuntimeRole::host, candidate(1000), std::nullopt, std::nullopt, false},
        {"no role", std::nullopt, candidate(1000), values::peerB(), std::nullopt, false},
        {"invitation", RuntimeRole::host, DraftPairing::invitation(UuidBytes{}, values::peerB()), values::peerB(),
         std::nullopt, false},
        {"no pairing", RuntimeRole::host, std::nullopt, values::peerB(), std::nullopt, false},
        {"reuse of the active pairing", RuntimeRole::host,
         DraftPairing::reuseActive(values::peerB(), values::credentialA()), values::peerB(), active, true},
        {"reuse without an active configuration", RuntimeRole::host,
         DraftPairing::reuseActive(values::peerB(), values::credentialA()), values::peerB(), std::nullopt, false},
        {"reuse of another credential", RuntimeRole::host,
         DraftPairing::reuseActive(values::peerB(), values::credentialA()), values::peerB(), otherCredential, false},
        {"reuse across roles", RuntimeRole::host, DraftPairing::reuseActive(values::peerB(), values::credentialA()),
         values::peerB(), satellite, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingDraft draft = OnboardingDraft::fresh();
        draft.role = c.role;
        draft.pairing = c.pairing;
        draft.selectedPeerID = c.selected;
        RovoriRuntimeHarnessOptions options;
        options.mode = RuntimeMode::onboarding(draft);
        options.activeConfig = c.active;
        NetworkHarness h(options);
        EXPECT_EQ(NetworkAccess::shouldResume(h.runtime()), c.resumes);
    }
    // Only onboarding resumes.
    NetworkHarness measuring(measuringHost());
    EXPECT_FALSE(NetworkAccess::shouldResume(measuring.runtime()));
}

}  // namespace
}  // namespace veltrin
