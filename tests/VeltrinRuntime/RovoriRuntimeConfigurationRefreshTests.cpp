#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VeltrinRuntime/Input/HostInputRouterHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"

namespace veltrin {
namespace {

using test_support::FakeRuntimeConfigurationManager;
using test_support::NetworkAccess;
using test_support::NetworkHarness;
using test_support::RovoriRuntimeHarnessOptions;
using Operation = FakeRuntimeConfigurationManager::Operation;
namespace values = configuration_test;

const PeerID peerC = *PeerID::fromUuidString("cccccccc-2222-4333-8444-555555555555");

ServiceEndpoint endpointAt(const std::string& address) {
    return test_support::serviceEndpoint("Mesa", address);
}

DraftPairing candidateOf(const PeerID& peer) {
    return DraftPairing::candidate(UuidBytes{}, values::credentialB(), peer, Bytes(32, 1), 1000);
}

RovoriRuntimeHarnessOptions measuring(const ActiveConfig& config) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(config);
    options.activeConfig = config;
    return options;
}

RovoriRuntimeHarnessOptions onboarding(const OnboardingDraft& draft) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(draft);
    return options;
}

// Refreshes after link generation 5, with the link up, and waits until both stores were read.
void refreshAndWait(NetworkHarness& h) {
    auto& r = h.runtime();
    NetworkAccess::acceptedLink(r) = 5;
    NetworkAccess::linkUp(r) = true;
    const std::size_t reads = h.harness.configuration->callCount(Operation::loadOnboardingDraftConfiguration);
    const std::size_t published = h.harness.published.size();
    NetworkAccess::refresh(r, 5);
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return h.harness.published.size() > published ||
               h.harness.configuration->callCount(Operation::loadOnboardingDraftConfiguration) > reads;
    }));
    for (int i = 0; i < 20; ++i) {
        h.harness.scheduler->runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(RovoriRuntimeConfigurationRefresh, MergeTakesTheDurablePairingUnlessTheUserChangedIt) {
    NetworkHarness h(measuring(ActiveConfig{}));
    OnboardingDraft baseline = OnboardingDraft::fresh();
    baseline.role = RuntimeRole::satellite;
    OnboardingDraft durable = baseline;
    durable.pairing = candidateOf(values::peerB());
    durable.selectedPeerID = values::peerB();
    OnboardingDraft cameraChanged = baseline;
    cameraChanged.cameraID = "cam";
    OnboardingDraft peerChanged = baseline;
    peerChanged.selectedPeerID = peerC;
    OnboardingDraft otherDraft = OnboardingDraft::fresh();

    struct Case {
        const char* name;
        OnboardingDraft current;
        bool merges;
    };
    const Case cases[] = {
        {"untouched", baseline, true},
        {"already there", durable, true},
        {"other fields edited meanwhile", cameraChanged, true},
        {"peer changed by the user", peerChanged, false},
        {"another draft", otherDraft, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = NetworkAccess::merge(h.runtime(), durable, baseline, c.current);
        ASSERT_EQ(merged.has_value(), c.merges);
        if (!merged) continue;
        OnboardingDraft expected = c.current;
        expected.pairing = durable.pairing;
        expected.selectedPeerID = durable.selectedPeerID;
        EXPECT_EQ(*merged, expected);
    }
}

TEST(RovoriRuntimeConfigurationRefresh, UntouchedOnboardingDraftTakesTheAuthenticatedPairing) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    NetworkHarness h(onboarding(draft));
    OnboardingDraft durable = draft;
    durable.pairing = candidateOf(values::peerB());
    durable.selectedPeerID = values::peerB();
    h.harness.configuration->setDraft(durable);

    refreshAndWait(h);
    EXPECT_EQ(NetworkAccess::mode(h.runtime()), RuntimeMode::onboarding(durable));
    EXPECT_EQ(h.harness.configuration->callCount(Operation::saveUpdatedDraft), 0u);
}

TEST(RovoriRuntimeConfigurationRefresh, DurableDraftWithOtherChangesIsNotMerged) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    NetworkHarness h(onboarding(draft));
    OnboardingDraft durable = draft;
    durable.pairing = candidateOf(values::peerB());
    durable.cameraID = "otra cámara";
    h.harness.configuration->setDraft(durable);

    refreshAndWait(h);
    EXPECT_EQ(NetworkAccess::mode(h.runtime()), RuntimeMode::onboarding(draft));
}

TEST(RovoriRuntimeConfigurationRefresh, PinOfTheSameCredentialIsAdoptedAndNeverOverwritten) {
    ActiveConfig unpinned;
    unpinned.role = RuntimeRole::satellite;
    unpinned.credentialID = values::credentialA();
    ActiveConfig durable = unpinned;
    durable.expectedPeerID = values::peerB();
    ActiveConfig otherCredential = durable;
    otherCredential.credentialID = values::credentialB();
    ActiveConfig pinnedElsewhere = unpinned;
    pinnedElsewhere.expectedPeerID = peerC;

    struct Case {
        const char* name;
        ActiveConfig inMemory;
        ActiveConfig stored;
        std::optional<PeerID> pin;
    };
    const Case cases[] = {
        {"unpinned takes the pin", unpinned, durable, values::peerB()},
        {"already pinned keeps it", durable, durable, values::peerB()},
        {"another credential", unpinned, otherCredential, std::nullopt},
        {"pinned to another peer", pinnedElsewhere, durable, peerC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkHarness h(measuring(c.inMemory));
        h.harness.configuration->setActive(c.stored);
        refreshAndWait(h);
        auto& r = h.runtime();
        EXPECT_EQ(NetworkAccess::activeConfig(r)->expectedPeerID, c.pin);
        ActiveConfig expectedMode = c.inMemory;
        expectedMode.expectedPeerID = c.pin;
        EXPECT_EQ(NetworkAccess::mode(r), RuntimeMode::measuring(expectedMode));
        EXPECT_EQ(h.harness.published.back().lastError, std::nullopt);
    }
}

TEST(RovoriRuntimeConfigurationRefresh, ResultAfterTheLinkWentDownIsDropped) {
    ActiveConfig unpinned;
    unpinned.role = RuntimeRole::satellite;
    unpinned.credentialID = values::credentialA();
    NetworkHarness h(measuring(unpinned));
    ActiveConfig durable = unpinned;
    durable.expectedPeerID = values::peerB();
    h.harness.configuration->setActive(durable);
    h.harness.configuration->hold(Operation::loadActiveConfiguration);
    auto& r = h.runtime();
    NetworkAccess::acceptedLink(r) = 5;
    NetworkAccess::linkUp(r) = true;
    NetworkAccess::refresh(r, 5);
    h.harness.scheduler->runDue();
    ASSERT_TRUE(h.harness.configuration->waitUntilHeld(Operation::loadActiveConfiguration));
    NetworkAccess::linkUp(r) = false;
    const std::size_t published = h.harness.published.size();
    h.harness.configuration->release(Operation::loadActiveConfiguration);
    ASSERT_TRUE(test_support::runDueUntil(*h.harness.scheduler, [&] {
        return h.harness.configuration->callCount(Operation::loadOnboardingDraftConfiguration) == 1;
    }));
    for (int i = 0; i < 20; ++i) {
        h.harness.scheduler->runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(h.harness.published.size(), published);
    EXPECT_EQ(NetworkAccess::activeConfig(r)->expectedPeerID, std::nullopt);
}

TEST(RovoriRuntimeConfigurationRefresh, UnreadableStoreIsReportedWhileTheLinkIsCurrent) {
    NetworkHarness h(measuring(ActiveConfig{}));
    h.harness.configuration->failNext(Operation::loadActiveConfiguration, RuntimeConfigurationError::draftChanged);
    refreshAndWait(h);
    const auto& error = NetworkAccess::lastError(h.runtime());
    ASSERT_TRUE(error.has_value());
    ASSERT_EQ(error->kind(), RuntimeError::Case::configurationFailed);
    EXPECT_TRUE(std::get<RuntimeError::ConfigurationFailed>(error->value)
                    .message.starts_with("no se pudo refrescar el pin autenticado: "));
}

TEST(RovoriRuntimeConfigurationRefresh, EndpointAdoption) {
    const ServiceEndpoint old = endpointAt("10.0.0.1");
    const ServiceEndpoint moved = endpointAt("10.0.0.2");
    const ServiceEndpoint elsewhere = endpointAt("10.0.0.3");
    struct Case {
        const char* name;
        RuntimeRole role = RuntimeRole::satellite;
        std::optional<std::string> peerHost{};
        std::optional<PeerID> expected = values::peerB();
        std::optional<ServiceEndpoint> selected{};
        std::optional<std::string> selectedName{};
        std::optional<PeerID> selectedPeer{};
        std::vector<DiscoveredPeer> peers{};
        bool answer = false;
        std::optional<ServiceEndpoint> after{};
    };
    const Case cases[] = {
        {.name = "first pick of the expected peer",
         .peers = {{"Otra", elsewhere, peerC}, {"Mesa", moved, values::peerB()}},
         .answer = true,
         .after = moved},
        {.name = "no peer hints the expected one", .peers = {{"Mesa", moved, peerC}, {"Mesa", old, std::nullopt}}},
        {.name = "no expected peer", .expected = std::nullopt, .peers = {{"Mesa", moved, values::peerB()}}},
        {.name = "a host does not adopt", .role = RuntimeRole::host, .peers = {{"Mesa", moved, values::peerB()}}},
        {.name = "a typed address wins",
         .peerHost = "10.9.9.9",
         .peers = {{"Mesa", moved, values::peerB()}}},
        {.name = "selected service moved",
         .selected = old,
         .selectedName = "Mesa",
         .selectedPeer = values::peerB(),
         .peers = {{"Mesa", moved, values::peerB()}},
         .answer = true,
         .after = moved},
        {.name = "selected service moved without an expected peer",
         .expected = std::nullopt,
         .selected = old,
         .selectedName = "Mesa",
         .peers = {{"Mesa", moved, std::nullopt}},
         .answer = false,
         .after = moved},
        {.name = "selected service unchanged",
         .selected = old,
         .selectedName = "Mesa",
         .selectedPeer = values::peerB(),
         .peers = {{"Mesa", old, values::peerB()}},
         .after = old},
        {.name = "ambiguous names without a usable hint",
         .selected = old,
         .selectedName = "Mesa",
         .peers = {{"Mesa", moved, std::nullopt}, {"Mesa", elsewhere, std::nullopt}},
         .after = old},
        {.name = "an unhinted peer is no candidate for a selected peer",
         .selected = old,
         .selectedName = "Mesa",
         .selectedPeer = values::peerB(),
         .peers = {{"Mesa", moved, std::nullopt}},
         .after = old},
        {.name = "selection without a name",
         .selected = old,
         .selectedPeer = values::peerB(),
         .peers = {{"Mesa", moved, values::peerB()}},
         .after = old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveConfig config;
        config.role = c.role;
        config.peerHost = c.peerHost;
        config.expectedPeerID = c.expected;
        NetworkHarness h(measuring(config));
        auto& r = h.runtime();
        NetworkAccess::endpoint(r) = c.selected;
        NetworkAccess::endpointName(r) = c.selectedName;
        NetworkAccess::endpointPeer(r) = c.selectedPeer;
        EXPECT_EQ(NetworkAccess::adopt(r, LocalNetworkObservation::peersChanged(c.peers)), c.answer);
        EXPECT_EQ(NetworkAccess::endpoint(r), c.after);
        // Other observations never adopt.
        EXPECT_FALSE(NetworkAccess::adopt(r, LocalNetworkObservation::pathSatisfied()));
    }
}

// Through the event loop: an adopting observation before the start only records the endpoint
// and publishes; after it, the consumer starts the network (dialling the adopted endpoint)
// before it takes the next event.
TEST(RovoriRuntimeConfigurationRefresh, AnEndpointAdoptedThroughTheEventLoopStartsTheNetworkOnlyOnceStarted) {
    ActiveConfig config;
    config.role = RuntimeRole::satellite;
    config.expectedPeerID = values::peerB();
    config.credentialID = values::credentialA();
    NetworkHarness h(measuring(config));
    auto& r = h.runtime();
    NetworkAccess::acceptedObservation(r) = 7;
    const ServiceEndpoint first = endpointAt("10.0.0.2");

    const std::size_t published = h.harness.published.size();
    h.harness.post(RuntimeEvent::localNetwork(
        LocalNetworkObservation::peersChanged({{"Mesa", first, values::peerB()}}), 7));
    EXPECT_EQ(NetworkAccess::endpoint(r), first);
    EXPECT_GT(h.harness.published.size(), published);
    EXPECT_TRUE(h.network->dialers().empty());
    EXPECT_EQ(h.harness.configuration->callCount(Operation::makeLinkConfiguration), 0u);

    NetworkAccess::started(r) = true;
    const ServiceEndpoint moved = endpointAt("10.0.0.4");
    h.harness.post(RuntimeEvent::localNetwork(
        LocalNetworkObservation::peersChanged({{"Mesa", moved, values::peerB()}, {"Otra", endpointAt("10.0.0.3"), peerC}}),
        7));
    // A second event in the funnel waits until the network start it caused has run.
    const auto dialled = [&] { return !h.network->dialers().empty() && !h.network->dialers()[0]->dials().empty(); };
    for (int i = 0; i < 2000 && !dialled(); ++i) {
        h.harness.scheduler->runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(dialled());
    EXPECT_EQ(h.network->dialers().size(), 1u);
    EXPECT_EQ(h.network->dialers()[0]->dials()[0].endpoint, moved);
    // The start goes on to read its dialer off the main executor; let it finish before the end.
    for (int i = 0; i < 200; ++i) {
        h.harness.scheduler->runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(RovoriRuntimeConfigurationRefresh, ANetworkRestartInFlightDoesNotKeepTheRuntimePastItsOwner) {
    ActiveConfig config;
    config.role = RuntimeRole::satellite;
    config.expectedPeerID = values::peerB();
    config.credentialID = values::credentialA();
    NetworkHarness h(measuring(config));
    NetworkAccess::acceptedObservation(h.runtime()) = 7;
    NetworkAccess::started(h.runtime()) = true;
    h.harness.configuration->hold(Operation::makeLinkConfiguration);
    h.harness.post(RuntimeEvent::localNetwork(
        LocalNetworkObservation::peersChanged({{"Mesa", endpointAt("10.0.0.2"), values::peerB()}}), 7));
    ASSERT_TRUE(h.harness.configuration->waitUntilHeld(Operation::makeLinkConfiguration));

    const std::weak_ptr<RovoriRuntimeCore> weak = h.harness.runtime;
    h.harness.runtime.reset();
    h.harness.scheduler->runDue();
    EXPECT_TRUE(weak.expired());

    // The link configuration comes back to a runtime that is gone: nothing is dialled.
    h.harness.configuration->release(Operation::makeLinkConfiguration);
    for (int i = 0; i < 200; ++i) {
        h.harness.scheduler->runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(h.network->dialers().empty());
}

TEST(RovoriRuntimeConfigurationRefresh, ApplyingAnActiveConfigurationKeepsOnlyTheEndpointOfItsExpectedPeer) {
    struct Case {
        const char* name;
        RuntimeRole role;
        std::optional<std::string> peerHost;
        std::optional<PeerID> expected;
        bool kept;
    };
    const Case cases[] = {
        {"satellite of the selected peer", RuntimeRole::satellite, std::nullopt, values::peerB(), true},
        {"another peer", RuntimeRole::satellite, std::nullopt, peerC, false},
        {"no expected peer", RuntimeRole::satellite, std::nullopt, std::nullopt, false},
        {"a typed address", RuntimeRole::satellite, "10.0.0.9", values::peerB(), false},
        {"a host", RuntimeRole::host, std::nullopt, values::peerB(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkHarness h(measuring(ActiveConfig{}));
        auto& r = h.runtime();
        NetworkAccess::endpoint(r) = endpointAt("10.0.0.1");
        NetworkAccess::endpointName(r) = "Mesa";
        NetworkAccess::endpointPeer(r) = values::peerB();
        ActiveConfig config;
        config.role = c.role;
        config.peerHost = c.peerHost;
        config.expectedPeerID = c.expected;
        config.port = 50000;
        config.cameraID = "cam";
        config.calibration = values::calibrationA();
        const RuntimeMode before = NetworkAccess::mode(r);
        const std::size_t published = h.harness.published.size();
        NetworkAccess::applyActive(r, config);
        EXPECT_EQ(NetworkAccess::endpoint(r).has_value(), c.kept);
        EXPECT_EQ(NetworkAccess::endpointName(r).has_value(), c.kept);
        EXPECT_EQ(NetworkAccess::endpointPeer(r).has_value(), c.kept);
        EXPECT_EQ(NetworkAccess::activeConfig(r), config);
        EXPECT_EQ(NetworkAccess::role(r), c.role);
        EXPECT_EQ(NetworkAccess::port(r), 50000);
        EXPECT_EQ(NetworkAccess::peerHost(r), c.peerHost);
        EXPECT_EQ(NetworkAccess::cameraID(r), "cam");
        EXPECT_TRUE(NetworkAccess::hasClassifier(r));
        EXPECT_FALSE(NetworkAccess::hasValidationClassifier(r));
        // Never the mode, never a snapshot.
        EXPECT_EQ(NetworkAccess::mode(r), before);
        EXPECT_EQ(h.harness.published.size(), published);
    }
}

TEST(RovoriRuntimeConfigurationRefresh, PanicLatchSurvivesOnlyAHostInControlMode) {
    struct Case {
        RuntimeRole role;
        InputMode inputMode;
        bool latched;
    };
    const Case cases[] = {
        {RuntimeRole::host, InputMode::control, true},
        {RuntimeRole::host, InputMode::rovori, false},
        {RuntimeRole::satellite, InputMode::control, false},
    };
    for (const Case& c : cases) {
        RovoriRuntimeHarnessOptions options = measuring(ActiveConfig{});
        options.controlActivationEnabled = true;
        NetworkHarness h(options);
        auto& r = h.runtime();
        NetworkAccess::panicLatched(r) = true;
        ActiveConfig config;
        config.role = c.role;
        config.inputMode = c.inputMode;
        NetworkAccess::applyActive(r, config);
        EXPECT_EQ(NetworkAccess::panicLatched(r), c.latched);
        // With no input session the input state is that of no session for the new configuration.
        EXPECT_EQ(NetworkAccess::inputState(r),
                  test_support::RovoriRuntimeHarness::Access::inactiveInputRuntimeState(r));
        if (c.role == RuntimeRole::host && c.inputMode == InputMode::control) {
            EXPECT_EQ(NetworkAccess::inputState(r).safetyReason, SafetyReason::panic);
        }
    }
}

TEST(RovoriRuntimeConfigurationRefresh, ActiveConfigurationsPanicShortcutReachesTheRouterOnlyWhenValid) {
    RovoriRuntimeHarnessOptions options = measuring(ActiveConfig{});
    options.controlActivationEnabled = true;
    NetworkHarness h(options);
    auto& r = h.runtime();
    ActiveConfig config;
    const auto routerShortcut = [&] { return HostInputRouterTestAccess::fields(*NetworkAccess::router(r)).panicShortcut; };
    config.panicShortcut.keyCode = 12;
    config.panicShortcut.modifiers = PanicShortcutModifiers{PanicShortcutModifiers::control | PanicShortcutModifiers::shift};
    NetworkAccess::applyActive(r, config);
    const PanicShortcut chosen = *PanicShortcut::make(config.panicShortcut);
    EXPECT_EQ(routerShortcut(), chosen);

    config.panicShortcut.keyCode = 13;
    config.panicShortcut.modifiers = PanicShortcutModifiers{PanicShortcutModifiers::command};  // one modifier
    NetworkAccess::applyActive(r, config);
    EXPECT_EQ(routerShortcut(), chosen);
}

TEST(RovoriRuntimeConfigurationRefresh, ApplyingADraft) {
    NetworkHarness h(measuring(ActiveConfig{}));
    auto& r = h.runtime();
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.calibration = values::calibrationA();
    draft.cameraID = "cam";
    draft.port = 50001;
    NetworkAccess::applyDraft(r, draft);
    EXPECT_EQ(NetworkAccess::role(r), RuntimeRole::host);
    EXPECT_EQ(NetworkAccess::port(r), 50001);
    EXPECT_EQ(NetworkAccess::cameraID(r), "cam");
    EXPECT_FALSE(NetworkAccess::hasClassifier(r));
    EXPECT_TRUE(NetworkAccess::hasValidationClassifier(r));

    // A satellite keeps the endpoint of its selected peer, unless it typed an address.
    draft.role = RuntimeRole::satellite;
    draft.selectedPeerID = values::peerB();
    NetworkAccess::endpoint(r) = endpointAt("10.0.0.1");
    NetworkAccess::endpointPeer(r) = values::peerB();
    NetworkAccess::applyDraft(r, draft);
    EXPECT_TRUE(NetworkAccess::endpoint(r).has_value());
    draft.manualHost = "10.0.0.9";
    NetworkAccess::applyDraft(r, draft);
    EXPECT_FALSE(NetworkAccess::endpoint(r).has_value());
    EXPECT_EQ(NetworkAccess::peerHost(r), "10.0.0.9");

    // A calibration to measure again gives no validation classifier, and the flag sticks.
    draft.calibrationNeedsRestart = true;
    NetworkAccess::applyDraft(r, draft);
    EXPECT_FALSE(NetworkAccess::hasValidationClassifier(r));
    EXPECT_TRUE(NetworkAccess::draftTopologyInvalidated(r));
    draft.calibrationNeedsRestart = false;
    NetworkAccess::applyDraft(r, draft);
    EXPECT_FALSE(NetworkAccess::hasValidationClassifier(r));
}

TEST(RovoriRuntimeConfigurationRefresh, CurrentDraftWithoutAnyConfigurationIsBuiltFromTheRuntime) {
    RovoriRuntimeHarnessOptions options;  // paused, no configuration
    NetworkHarness h(options);
    auto& r = h.runtime();
    NetworkAccess::role(r) = RuntimeRole::satellite;
    NetworkAccess::port(r) = 50002;
    NetworkAccess::peerHost(r) = "10.0.0.5";
    const OnboardingDraft draft = NetworkAccess::currentDraft(r);
    EXPECT_EQ(draft.role, RuntimeRole::satellite);
    EXPECT_EQ(draft.port, 50002);
    EXPECT_EQ(draft.manualHost, "10.0.0.5");
    EXPECT_EQ(draft.pairing, std::nullopt);
    EXPECT_EQ(draft.schemaVersion, 1);
    EXPECT_NE(draft.draftID, NetworkAccess::currentDraft(r).draftID);

    ActiveConfig config;
    config.role = RuntimeRole::satellite;
    config.expectedPeerID = values::peerB();
    NetworkAccess::activeConfig(r) = config;
    EXPECT_EQ(NetworkAccess::currentDraft(r).selectedPeerID, values::peerB());
}

}  // namespace
}  // namespace veltrin
