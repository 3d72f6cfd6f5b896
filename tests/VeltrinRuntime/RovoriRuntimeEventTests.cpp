#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeEventTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeEventTag> {
    using Generations = RovoriRuntimeCore::EventGenerations;
    static bool accepts(const RuntimeEvent& event, const Generations& generations) {
        return RovoriRuntimeCore::acceptsEvent(event, generations);
    }
    static LocalNetworkObservation connectivity(const TransportConnectivityEvent& event) {
        return RovoriRuntimeCore::connectivityObservation(event);
    }
    static std::uint64_t& acceptedLinkGeneration(RovoriRuntimeCore& r) { return r.acceptedLinkGeneration; }
    static std::uint64_t& acceptedNetworkObservationGeneration(RovoriRuntimeCore& r) {
        return r.acceptedNetworkObservationGeneration;
    }
    static void cancelConsumer(RovoriRuntimeCore& r) { r.consumerTask->cancel(); }
};

namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeEventTag>;
using test_support::RovoriRuntimeHarness;

LinkSessionContext sessionContext() {
    return test::must(LinkSessionContext::make(test::session(1), PeerRole::host,
                                               *PeerID::fromUuidString("11111111-2222-4333-8444-555555555555"),
                                               LinkCapabilities::supportedMask));
}

SatelliteHelperCompletion helperClosed() {
    const auto fence = test::fence(1, 1, 1);
    return SatelliteHelperCompletion::closed(
        test::must(SatelliteHelperOperationToken::make(fence.sessionID, fence.epoch, 1)), CleanupResult::clean);
}

TEST(RovoriRuntimeEvents, OnlyTheCurrentProducersEventsAreAccepted) {
    // Camera 3, link 5, network observation 7, input 9, input session on link 5.
    const Access::Generations current{3, 5, 7, 9, 5};
    struct Case {
        const char* name;
        RuntimeEvent event;
        bool accepted;
    };
    const Case cases[] = {
        {"camera sample", RuntimeEvent::cameraSample(PoseSample{1, 2}, 0.9, 100, 3), true},
        {"camera sample of a stopped camera", RuntimeEvent::cameraSample(std::nullopt, 0, 100, 2), false},
        {"camera lost", RuntimeEvent::cameraLost(100, 3), true},
        {"camera lost, stale", RuntimeEvent::cameraLost(100, 5), false},
        {"preview", RuntimeEvent::cameraPreview(CameraPreviewUpdate::unavailable(1), 3), true},
        {"preview, stale", RuntimeEvent::cameraPreview(CameraPreviewUpdate::unavailable(1), 4), false},
        {"report", RuntimeEvent::report(GazeReport{}, 100, 5), true},
        {"report of an old link", RuntimeEvent::report(GazeReport{}, 100, 4), false},
        {"link state", RuntimeEvent::linkState(true, 5), true},
        {"link state, stale", RuntimeEvent::linkState(false, 3), false},
        {"session context", RuntimeEvent::sessionContext(sessionContext(), 5), true},
        {"session context, stale", RuntimeEvent::sessionContext(sessionContext(), 6), false},
        {"control", RuntimeEvent::control(ControlMessage::capabilities(LinkCapabilities::supportedMask),
                                          ContinuousInstant{1}, 5),
         true},
        {"control, stale", RuntimeEvent::control(ControlMessage::capabilities(LinkCapabilities::supportedMask),
                                                 ContinuousInstant{1}, 7),
         false},
        {"connectivity", RuntimeEvent::connectivity(TransportConnectivityEvent::ready(), 5), true},
        {"connectivity, stale", RuntimeEvent::connectivity(TransportConnectivityEvent::ready(), 7), false},
        {"version mismatch", RuntimeEvent::peerVersionMismatch(std::nullopt, 5), true},
        {"version mismatch, stale", RuntimeEvent::peerVersionMismatch(std::nullopt, 4), false},
        {"local network", RuntimeEvent::localNetwork(LocalNetworkObservation::pathSatisfied(), 7), true},
        {"local network of the link's generation", RuntimeEvent::localNetwork(LocalNetworkObservation::pathSatisfied(), 5),
         false},
        {"failed send of the current session", RuntimeEvent::controlSendCompleted(false, 5, 9), true},
        {"a successful send", RuntimeEvent::controlSendCompleted(true, 5, 9), false},
        {"failed send of an earlier input generation", RuntimeEvent::controlSendCompleted(false, 5, 8), false},
        {"failed send of another link", RuntimeEvent::controlSendCompleted(false, 4, 9), false},
        {"helper completion of the current session", RuntimeEvent::satelliteHelperCompleted(helperClosed(), 5, 9),
         true},
        {"helper completion of an earlier input generation",
         RuntimeEvent::satelliteHelperCompleted(helperClosed(), 5, 8), false},
        {"helper completion of another link", RuntimeEvent::satelliteHelperCompleted(helperClosed(), 6, 9), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Access::accepts(c.event, current), c.accepted) << c.name;
    }

    // The input session's link must also be the accepted link for a failed send, while a helper
    // completion only follows the input session.
    const Access::Generations sessionOnOldLink{3, 6, 7, 9, 5};
    EXPECT_FALSE(Access::accepts(RuntimeEvent::controlSendCompleted(false, 5, 9), sessionOnOldLink));
    EXPECT_FALSE(Access::accepts(RuntimeEvent::controlSendCompleted(false, 6, 9), sessionOnOldLink));
    EXPECT_TRUE(Access::accepts(RuntimeEvent::satelliteHelperCompleted(helperClosed(), 5, 9), sessionOnOldLink));
    const Access::Generations noSession{3, 5, 7, 9, std::nullopt};
    EXPECT_FALSE(Access::accepts(RuntimeEvent::controlSendCompleted(false, 5, 9), noSession));
    EXPECT_FALSE(Access::accepts(RuntimeEvent::satelliteHelperCompleted(helperClosed(), 5, 9), noSession));
}

TEST(RovoriRuntimeEvents, ConnectivityBecomesALocalNetworkObservation) {
    using Domain = TransportConnectivityErrorDomain;
    struct Case {
        TransportConnectivityEvent event;
        LocalNetworkObservation observation;
    };
    const Case cases[] = {
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::other(Domain::tls, 123)),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::other("TCP falló (tls 123)"))},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::other(Domain::posix, -65554)),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::other("TCP falló (posix -65554)"))},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::other(Domain::dns, 0)),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::other("TCP falló (dns 0)"))},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::other(Domain::wifiAware, 7)),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::other("TCP falló (wifiAware 7)"))},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::other(Domain::unknown, 9)),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::other("TCP falló (unknown 9)"))},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::timedOut()),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::timedOut())},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::refused()),
         LocalNetworkObservation::connectionFailed(NetworkConnectionFailure::refused())},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::noRoute()),
         LocalNetworkObservation::pathUnavailable()},
        {TransportConnectivityEvent::failed(TransportConnectivityFailure::policyDenied()),
         LocalNetworkObservation::policyDenied()},
        {TransportConnectivityEvent::connecting(), LocalNetworkObservation::connectionStarted()},
        {TransportConnectivityEvent::ready(), LocalNetworkObservation::connectionReady()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Access::connectivity(c.event), c.observation) << c.observation.description();
    }
}

TEST(RovoriRuntimeEvents, NetworkEventsAreFoldedAndPublishedInOrderWhileStaleOnesChangeNothing) {
    RovoriRuntimeHarness harness;
    Access::acceptedLinkGeneration(harness.state()) = 4;
    Access::acceptedNetworkObservationGeneration(harness.state()) = 2;
    const LocalNetworkStatus before = harness.runtime->snapshot().network;

    harness.post(RuntimeEvent::connectivity(
        TransportConnectivityEvent::failed(TransportConnectivityFailure::other(TransportConnectivityErrorDomain::tls, 123)),
        3));
    harness.post(RuntimeEvent::localNetwork(LocalNetworkObservation::browserFailed("gone"), 1));
    EXPECT_TRUE(harness.published.empty()) << "stale events publish nothing";
    EXPECT_EQ(harness.runtime->snapshot().network, before);

    harness.post(RuntimeEvent::connectivity(TransportConnectivityEvent::connecting(), 4));
    harness.post(RuntimeEvent::connectivity(
        TransportConnectivityEvent::failed(TransportConnectivityFailure::other(TransportConnectivityErrorDomain::tls, 123)),
        4));
    ASSERT_EQ(harness.published.size(), 2u);
    EXPECT_EQ(harness.published.back().network.lastConnectionFailure,
              NetworkConnectionFailure::other("TCP falló (tls 123)"));

    // An observation of the current observers is folded and published; before start() it never
    // asks for a network restart.
    const RuntimeEvent observation = RuntimeEvent::localNetwork(LocalNetworkObservation::browserFailed("gone"), 2);
    EXPECT_FALSE(RovoriRuntimeHarness::Access::apply(*harness.runtime, observation));
    ASSERT_EQ(harness.published.size(), 3u);
    EXPECT_EQ(harness.published.back().network.discovery, NetworkDiscoveryStatus::failed("gone"));
    EXPECT_TRUE(std::all_of(harness.publishedOnMainExecutor.begin(), harness.publishedOnMainExecutor.end(),
                            [](bool onMain) { return onMain; }));
}

// A peer of another protocol version is shown until a link comes up.
TEST(RovoriRuntimeEvents, APeerOfAnotherVersionIsShownUntilTheLinkComesUp) {
    RovoriRuntimeHarness harness;
    Access::acceptedLinkGeneration(harness.state()) = 4;
    harness.post(RuntimeEvent::peerVersionMismatch(std::nullopt, 3));
    EXPECT_EQ(harness.runtime->snapshot().lastError, std::nullopt);
    // A hello that names a computer other than the paired satellite (here: none is paired).
    harness.post(RuntimeEvent::peerVersionMismatch(*PeerID::fromUuidString("11111111-2222-4333-8444-555555555555"), 4));
    EXPECT_EQ(harness.runtime->snapshot().lastError, std::nullopt);

    harness.post(RuntimeEvent::peerVersionMismatch(std::nullopt, 4));
    ASSERT_FALSE(harness.published.empty());
    EXPECT_EQ(harness.published.back().lastError, RuntimeError::peerVersionMismatch());

    harness.post(RuntimeEvent::linkState(true, 4));
    EXPECT_EQ(harness.runtime->snapshot().lastError, std::nullopt);
}

// A hello names its peer unauthenticated: while the pair is linked, another version's hello naming
// the paired satellite is a stranger's and shows nothing. A host that only closed after the hello
// is shown as a possibility, which a sure mismatch replaces; a link that comes up clears either.
TEST(RovoriRuntimeEvents, OnlyAnUnlinkedPeersVersionIsShown) {
    ActiveConfig paired;
    paired.role = RuntimeRole::host;
    paired.port = 50123;
    paired.credentialID = configuration_test::credentialA();
    paired.expectedPeerID = configuration_test::peerB();
    test_support::RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(paired);
    options.activeConfig = paired;
    RovoriRuntimeHarness harness(options);
    Access::acceptedLinkGeneration(harness.state()) = 4;
    const auto shown = [&] { return harness.runtime->snapshot().lastError; };

    harness.post(RuntimeEvent::linkState(true, 4));
    harness.post(RuntimeEvent::peerVersionMismatch(configuration_test::peerB(), 4));
    EXPECT_EQ(shown(), std::nullopt);
    harness.post(RuntimeEvent::possiblePeerVersionMismatch(4));
    EXPECT_EQ(shown(), std::nullopt);

    harness.post(RuntimeEvent::linkState(false, 4));
    harness.post(RuntimeEvent::possiblePeerVersionMismatch(4));
    EXPECT_EQ(shown(), RuntimeError::possiblePeerVersionMismatch());
    harness.post(RuntimeEvent::peerVersionMismatch(configuration_test::peerB(), 4));
    EXPECT_EQ(shown(), RuntimeError::peerVersionMismatch());
    harness.post(RuntimeEvent::possiblePeerVersionMismatch(4));
    EXPECT_EQ(shown(), RuntimeError::peerVersionMismatch());
    harness.post(RuntimeEvent::linkState(true, 4));
    EXPECT_EQ(shown(), std::nullopt);

    harness.post(RuntimeEvent::linkState(false, 4));
    harness.post(RuntimeEvent::possiblePeerVersionMismatch(4));
    harness.post(RuntimeEvent::linkState(true, 4));
    EXPECT_EQ(shown(), std::nullopt);
}

TEST(RovoriRuntimeEvents, AnEventAfterTheRuntimeIsGoneEndsTheConsumerWithoutEffect) {
    RovoriRuntimeHarness harness;
    std::shared_ptr<RuntimeEventFunnel> funnel = RovoriRuntimeHarness::Access::funnel(*harness.runtime);
    std::weak_ptr<RovoriRuntimeCore> weak = harness.runtime;
    harness.runtime.reset();
    EXPECT_TRUE(weak.expired()) << "the consumer holds the runtime weakly";
    funnel->emit(RuntimeEvent::connectivity(TransportConnectivityEvent::ready(), 0));
    harness.scheduler->runDue();
    EXPECT_TRUE(harness.published.empty());
}

TEST(RovoriRuntimeEvents, ACancelledConsumerAppliesNothingMore) {
    RovoriRuntimeHarness harness;
    Access::cancelConsumer(harness.state());
    harness.post(RuntimeEvent::connectivity(TransportConnectivityEvent::ready(), 0));
    EXPECT_TRUE(harness.published.empty());
    EXPECT_EQ(harness.runtime->snapshot().network.connectivity, NetworkConnectivityStatus::notTested);
}

}  // namespace
}  // namespace veltrin
