#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <limits>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "LinkTestValues.hpp"
#include "PeerLink/ControlLink.hpp"
#include "Support/LinkEndpointPair.hpp"

namespace veltrin {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace tv = testvalues;

using Event = TransportConnectivityEvent;

GazeReport sampleReport(std::uint64_t seq) {
    GazeReport report;
    report.healthSeq = seq;
    report.ready = true;
    report.healthAgeMs = 10;
    report.sampleAgeMs = 15;
    report.sampleSeq = seq;
    report.evidenceLowerBoundAgeMs = 2;
    return report;
}

bool linkedBoth(HostEndpoint& host, SatelliteEndpoint& satellite) {
    return host.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }) &&
           satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); });
}

bool lastIs(Recorder<bool>& states, std::vector<bool> expected) {
    return states.waitFor([&](const std::vector<bool>& v) { return v == expected; });
}

template <typename T>
bool stays(Recorder<T>& recorder, std::size_t count, std::chrono::milliseconds during = 200ms) {
    return !recorder.waitFor([count](const auto& v) { return v.size() > count; }, during);
}

TEST(LinkEndpoints, ExchangeReportsWithPingEchoControlReliableInputAndMotion) {
    HostEndpoint host;
    ASSERT_NE(host.port, 0);
    auto advertised = host.advertised->snapshot();
    ASSERT_EQ(advertised.size(), 1u);
    EXPECT_EQ(advertised[0].service, DnsSdAdvertisement::service("Mesa de trabajo", kEndpointHostID));
    EXPECT_EQ(advertised[0].port, host.port);

    SatelliteEndpoint satellite;
    EXPECT_FALSE(satellite.enqueue(sampleReport(1)));  // not linked yet
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, satellite));
    EXPECT_EQ(satellite.connectivity.values(), (std::vector<Event>{Event::connecting(), Event::ready()}));
    const LinkSessionContext context = satellite.contexts.values().at(0);
    EXPECT_EQ(context.localRole(), PeerRole::satellite);
    EXPECT_EQ(context.remotePeerID(), kEndpointHostID);
    EXPECT_EQ(context.capabilities(), LinkCapabilities::supportedMask);
    ASSERT_EQ(host.contexts.size(), 1u);
    EXPECT_EQ(host.contexts.values()[0].sessionID(), context.sessionID());
    EXPECT_EQ(host.contexts.values()[0].remotePeerID(), kEndpointSatelliteID);
    EXPECT_EQ(satellite.order.values(),
              (std::vector<std::string>{"connectivity", "connectivity", "session context", "link up"}));

    // Gaze report, aged by the time since it was measured, stamped with the host's clock.
    ASSERT_TRUE(satellite.enqueue(sampleReport(1), satellite.clock.now() - 40));
    ASSERT_TRUE(host.reports.waitForCount(1));
    auto [report, arrival] = host.reports.values()[0];
    EXPECT_EQ(report.healthAgeMs, 50);
    EXPECT_EQ(report.sampleAgeMs, 55);
    EXPECT_EQ(report.evidenceLowerBoundAgeMs, 42);
    EXPECT_FALSE(report.echoPingID);
    EXPECT_EQ(arrival, 5000);

    // Ping echo: every later report carries the ping with its growing age.
    host.listener->sendPing(31);
    std::uint64_t seq = 2;
    ASSERT_TRUE(host.reports.waitFor([&](const auto& v) {
        if (v.back().first.echoPingID == 31u) return true;
        satellite.dialer->send(sampleReport(seq++), std::nullopt);
        return false;
    }));
    EXPECT_EQ(host.reports.values().back().first.echoPingAgeMs, 0);
    satellite.clock.advance(60);
    ASSERT_TRUE(satellite.enqueue(sampleReport(seq)));
    ASSERT_TRUE(host.reports.waitFor([&](const auto& v) { return v.back().first.sampleSeq == seq; }));
    EXPECT_EQ(host.reports.values().back().first.echoPingID, 31u);
    EXPECT_EQ(host.reports.values().back().first.echoPingAgeMs, 60);

    // A control message each way.
    const ControlMessage panic =
        ControlMessage::panicHost(PanicHostControl{context.sessionID(), std::nullopt, PanicHostReason::shortcut});
    Completion toHost, toSatellite;
    satellite.dialer->sendControl(panic, toHost.callback());
    host.listener->sendControl(panic, toSatellite.callback());
    EXPECT_TRUE(toHost.get());
    EXPECT_TRUE(toSatellite.get());
    ASSERT_TRUE(host.controls.waitForCount(1));
    ASSERT_TRUE(satellite.controls.waitForCount(1));
    EXPECT_EQ(host.controls.values()[0].first, panic);
    EXPECT_EQ(satellite.controls.values()[0].first, panic);

    // A reliable batch reaches the reliable-input handler, not the control handler.
    const LeaseFenceIdentity fence{context.sessionID(), tv::epoch(3), tv::generation(4)};
    const auto batch = ReliableInputControl::batch(tv::must(ReliableEventBatch::make({tv::keyEvent(1, fence)})));
    Completion delivered;
    host.listener->sendReliableInput(batch, delivered.callback());
    EXPECT_TRUE(delivered.get());
    ASSERT_TRUE(satellite.reliable.waitForCount(1));
    EXPECT_EQ(satellite.reliable.values()[0].first, batch);
    EXPECT_EQ(satellite.controls.size(), 1u);

    // Motion: once the lane is confirmed and fenced on both ends, a snapshot arrives.
    ASSERT_TRUE(host.motionStatuses.waitFor(
        [](const auto& v) { return !v.empty() && v.back().active && v.back().proof.has_value(); }));
    Completion hostFence, satelliteFence;
    host.listener->setMotionAuthorityFence(fence, hostFence.callback());
    satellite.dialer->setMotionAuthorityFence(fence, satelliteFence.callback());
    EXPECT_TRUE(hostFence.get());
    EXPECT_TRUE(satelliteFence.get());
    // Motion is unreliable: the lane drops what it has no credit for, so send until one arrives.
    for (std::uint64_t motionSeq = 1; motionSeq <= 100 && satellite.snapshots.size() == 0; ++motionSeq) {
        const auto snapshot = tv::must(MotionSnapshot::make(fence, InputStateVersion(1),
                                                            tv::must(MotionSnapshotSequence::make(motionSeq)),
                                                            tv::pointerInput(3, -4, true), std::nullopt));
        host.listener->sendMotionSnapshot(snapshot, [](bool) {});
        satellite.snapshots.waitForCount(1, 100ms);
    }
    ASSERT_GE(satellite.snapshots.size(), 1u);
    const auto received = satellite.snapshots.values()[0].snapshot;
    EXPECT_EQ(received.fence(), fence);
    EXPECT_EQ(received.pointerTotal(), tv::pointerInput(3, -4, true));
}

TEST(LinkEndpoints, SendsCompleteFalseWithoutALinkAndPingsAreDropped) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    host.listener->sendPing(1);
    const ControlMessage panic =
        ControlMessage::panicHost(PanicHostControl{tv::session(), std::nullopt, PanicHostReason::shortcut});
    const auto batch = ReliableInputControl::batch(tv::must(ReliableEventBatch::make({tv::keyEvent(1)})));
    const auto snapshot = tv::must(MotionSnapshot::make(tv::fence(), InputStateVersion(1),
                                                        tv::must(MotionSnapshotSequence::make(1)),
                                                        tv::pointerInput(1, 1, true), std::nullopt));
    Completion c[8];
    host.listener->sendControl(panic, c[0].callback());
    host.listener->sendReliableInput(batch, c[1].callback());
    host.listener->setMotionAuthorityFence(tv::fence(), c[2].callback());
    host.listener->sendMotionSnapshot(snapshot, c[3].callback());
    satellite.dialer->sendControl(panic, c[4].callback());
    satellite.dialer->sendReliableInput(batch, c[5].callback());
    satellite.dialer->setMotionAuthorityFence(std::nullopt, c[6].callback());
    satellite.dialer->sendMotionSnapshot(snapshot, c[7].callback());
    for (auto& completion : c) EXPECT_FALSE(completion.get());
    EXPECT_TRUE(host.order.values().empty());
}

TEST(LinkEndpoints, TwoQuickConnectsLinkOnlyTheSecondAttempt) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true}));
    EXPECT_EQ(satellite.connectivity.values(),
              (std::vector<Event>{Event::connecting(), Event::connecting(), Event::ready()}));
    EXPECT_TRUE(stays(satellite.linkStates, 1));
    EXPECT_EQ(host.contexts.size(), 1u);
}

TEST(LinkEndpoints, ReliableInputBeyondTheGateFailsAtOnceAndEndsItsSession) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, satellite));
    const SessionID session = satellite.contexts.values()[0].sessionID();

    // Hold the dialer's queue inside a handler, so submissions wait at the gate.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    satellite.dialer->setOnControlMessage([&entered, released](const ControlMessage&, double) {
        entered.set_value();
        released.wait();
    });
    Completion panicSent;
    host.listener->sendControl(
        ControlMessage::panicHost(PanicHostControl{session, std::nullopt, PanicHostReason::shortcut}),
        panicSent.callback());
    ASSERT_TRUE(panicSent.get());
    entered.get_future().wait();

    const LeaseFenceIdentity fence{session, tv::epoch(1), tv::generation(1)};
    constexpr std::uint64_t bound = ControlLink::maximumOutstandingFrames;
    Recorder<bool> admitted;
    for (std::uint64_t seq = 1; seq <= bound; ++seq) {
        satellite.dialer->sendReliableInput(
            ReliableInputControl::batch(tv::must(ReliableEventBatch::make({tv::keyEvent(seq, fence)}))),
            admitted.sink());
    }
    Recorder<bool> beyond;
    satellite.dialer->sendReliableInput(
        ReliableInputControl::batch(tv::must(ReliableEventBatch::make({tv::keyEvent(bound + 1, fence)}))),
        beyond.sink());
    EXPECT_EQ(beyond.values(), std::vector<bool>{false});  // at once, on this thread
    EXPECT_EQ(admitted.size(), 0u);

    release.set_value();
    ASSERT_TRUE(lastIs(satellite.linkStates, {true, false}));
    ASSERT_TRUE(lastIs(host.linkStates, {true, false}));
    EXPECT_EQ(satellite.pathsClosed.values(), std::vector<SessionID>{session});
    ASSERT_TRUE(admitted.waitForCount(bound));
}

// Reliable input from a thread of its own leaves without waiting for the link queue, which
// may be busy: the record is written on the submitting thread, which is told of its delivery
// at once. Submitted behind a control message still on the queue, it waits its turn and
// arrives after it.
TEST(LinkEndpoints, ReliableInputLeavesOnTheSubmittingThreadAndKeepsItsOrder) {
    // Before the endpoints, so they outlive the link threads' last calls.
    Recorder<std::string> arrivals;
    Recorder<bool> delivered, behind;
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->setOnControlMessage([&arrivals](const ControlMessage&, double) { arrivals.add("control"); });
    satellite.dialer->setOnReliableInputControl(
        [&arrivals](const ReliableInputControl&, double) { arrivals.add("input"); });
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, satellite));
    const SessionID session = satellite.contexts.values()[0].sessionID();
    const ControlMessage panic =
        ControlMessage::panicHost(PanicHostControl{session, std::nullopt, PanicHostReason::shortcut});
    const LeaseFenceIdentity fence{session, tv::epoch(1), tv::generation(1)};
    auto batch = [&](std::uint64_t seq) {
        return ReliableInputControl::batch(tv::must(ReliableEventBatch::make({tv::keyEvent(seq, fence)})));
    };
    Completion first;
    host.listener->sendReliableInput(batch(1), first.callback());
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(arrivals.waitForCount(1));

    // Hold the listener's queue inside a handler.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    host.listener->setOnControlMessage([&entered, released](const ControlMessage&, double) {
        entered.set_value();
        released.wait();
    });
    Completion panicSent;
    satellite.dialer->sendControl(panic, panicSent.callback());
    ASSERT_TRUE(panicSent.get());
    entered.get_future().wait();

    host.listener->sendReliableInput(batch(2), delivered.sink());
    EXPECT_EQ(delivered.values(), std::vector<bool>{true});  // at once, on this thread
    EXPECT_TRUE(arrivals.waitForCount(2));

    host.listener->sendControl(panic, behind.sink());
    host.listener->sendReliableInput(batch(3), behind.sink());
    EXPECT_TRUE(stays(arrivals, 2));
    release.set_value();
    ASSERT_TRUE(behind.waitForCount(2));
    EXPECT_EQ(behind.values(), (std::vector<bool>{true, true}));
    ASSERT_TRUE(arrivals.waitForCount(4));
    EXPECT_EQ(arrivals.values(), (std::vector<std::string>{"input", "input", "control", "input"}));
    EXPECT_EQ(host.linkStates.values(), std::vector<bool>{true});
}

TEST(LinkEndpoints, ASlowAttemptConfigurationTimesOutTheAttempt) {
    HeldConfigurations configurations;
    SatelliteEndpoint satellite(configurations.provider(), 300ms);
    HostEndpoint host;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {false}));
    EXPECT_EQ(satellite.connectivity.values(),
              (std::vector<Event>{Event::connecting(), Event::failed(TransportConnectivityFailure::timedOut())}));
    // The late configuration is ignored: nothing dials.
    ASSERT_TRUE(configurations.waiting.waitForCount(1));
    configurations.waiting.values()[0](endpointConfiguration(satellite.store));
    EXPECT_TRUE(stays(satellite.linkStates, 1));
    EXPECT_TRUE(host.order.values().empty());
}

TEST(LinkEndpoints, ASlowCredentialProviderTimesOutTheHandshakeAfterTcpWasReady) {
    auto held = std::make_shared<HeldCredentialProvider>();
    auto store = std::make_shared<LockedCredentialStore>();
    SatelliteEndpoint satellite(HandshakeAttemptConfigurationProvider::fixed(
                                    HandshakeAttemptConfiguration({kEndpointOffer}, std::nullopt, held, store,
                                                                  endpointHelloKeys())),
                                300ms);
    HostEndpoint host;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {false}));
    // TCP came up, so the time-out is no connectivity failure: only the link goes down.
    EXPECT_EQ(satellite.connectivity.values(), (std::vector<Event>{Event::connecting(), Event::ready()}));
    EXPECT_TRUE(satellite.pathsClosed.values().empty());
    ASSERT_EQ(held->held.size(), 1u);
    held->held.values()[0](CredentialMaterial{SecretBytes(kEndpointPsk), "late"});  // dropped
    EXPECT_TRUE(stays(satellite.linkStates, 1));
}

TEST(LinkEndpoints, DialProgressOfARefusedConnectionAndOfAHostName) {
    asio::io_context context;
    asio::ip::tcp::acceptor closed(context, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = closed.local_endpoint().port();
    closed.close();
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {false}));
    EXPECT_EQ(satellite.connectivity.values(),
              (std::vector<Event>{Event::connecting(), Event::failed(TransportConnectivityFailure::refused())}));

    HostEndpoint host;
    satellite.dialer->connect("localhost", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {false, true}));
    EXPECT_EQ(satellite.contexts.values().back().remotePeerID(), kEndpointHostID);

    satellite.dialer->connect("no-such-host.invalid", host.port);
    ASSERT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return v.size() == 3; }));
    EXPECT_FALSE(satellite.linkStates.values().back());
    // A name that does not resolve fails the attempt (a DNS failure, or its deadline
    // where the resolver waits on a name server).
    ASSERT_TRUE(satellite.connectivity.waitFor([](const auto& v) {
        return v.size() == 6 && std::holds_alternative<Event::Failed>(v.back().value);
    }));
}

// Two builds that speak different link records never link: the host answers a hello of the
// earlier version with its own hello, so both sides learn why, and closes, before it looks up
// any configuration; the satellite that gets a host's hello of another version reports it.
TEST(LinkEndpoints, AHelloOfTheEarlierVersionIsRefusedAtTheHelloOnBothSides) {
    constexpr std::uint16_t earlier = 3;
    ASSERT_NE(earlier, HelloV2::currentVersion);
    HeldConfigurations configurations;
    HostEndpoint host(configurations.provider());
    asio::io_context context;
    asio::ip::tcp::socket oldSatellite(context);
    oldSatellite.connect({asio::ip::make_address("127.0.0.1"), host.port});
    asio::write(oldSatellite, asio::buffer(satelliteHelloFrame(kEndpointSatelliteID, earlier)));
    const auto answer = readFrame(oldSatellite);
    ASSERT_TRUE(answer.has_value());
    const auto hostHello = HelloV2::decode(*answer);
    ASSERT_TRUE(hostHello.has_value());
    EXPECT_EQ(hostHello->protocolVersion, HelloV2::currentVersion);
    EXPECT_EQ(hostHello->role, PeerRole::host);
    EXPECT_TRUE(hostHello->offers.empty()) << "nothing of the pairing goes to an unproven peer";
    EXPECT_FALSE(readFrame(oldSatellite).has_value()) << "the host closes after its hello";
    ASSERT_TRUE(host.versionMismatches.waitForCount(1));
    EXPECT_EQ(host.versionMismatches.values(), (std::vector<std::optional<PeerID>>{kEndpointSatelliteID}));
    EXPECT_EQ(configurations.waiting.size(), 0u);
    EXPECT_TRUE(host.linkStates.values().empty());

    // A host of the earlier build answering this satellite.
    asio::ip::tcp::acceptor oldHost(context, {asio::ip::make_address("127.0.0.1"), 0});
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", oldHost.local_endpoint().port());
    asio::ip::tcp::socket accepted = oldHost.accept();
    const auto satelliteHello = readFrame(accepted);
    ASSERT_TRUE(satelliteHello.has_value());
    EXPECT_EQ(HelloV2::decode(*satelliteHello)->protocolVersion, HelloV2::currentVersion);
    const HelloV2 oldHostHello{earlier, PeerRole::host, kEndpointHostID, Bytes(HelloV2::nonceSize, 7), {kEndpointOffer}};
    asio::write(accepted, asio::buffer(lengthPrefixedFrame(oldHostHello.encoded())));
    ASSERT_TRUE(satellite.versionMismatches.waitForCount(1));
    EXPECT_TRUE(lastIs(satellite.linkStates, {false}));
}

// A host of an earlier build reads a hello of this version and closes without a word. One such
// close tells little (a host may end an attempt for reasons of its own); two in a row, among the
// attempts that reached it, say it may speak another version. A host that answers ends the row.
TEST(LinkEndpoints, AHostThatClosesRightAfterTheHelloTwiceInARowMayRunAnotherVersion) {
    asio::io_context context;
    asio::ip::tcp::acceptor oldHost(context, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = oldHost.local_endpoint().port();
    SatelliteEndpoint satellite;
    std::size_t attempts = 0;
    const auto attempt = [&](bool answer) {
        satellite.dialer->connect("127.0.0.1", port);
        asio::ip::tcp::socket accepted = oldHost.accept();
        EXPECT_TRUE(readFrame(accepted).has_value()) << "the hello";
        if (answer) {
            const HelloV2 hostHello{HelloV2::currentVersion, PeerRole::host, kEndpointHostID,
                                    Bytes(HelloV2::nonceSize, 7), {}};
            asio::write(accepted, asio::buffer(lengthPrefixedFrame(hostHello.encoded())));
        }
        accepted.close();
        ++attempts;
        return satellite.linkStates.waitFor([&](const auto& v) { return v.size() == attempts; });
    };
    ASSERT_TRUE(attempt(false));
    EXPECT_TRUE(stays(satellite.silentHosts, 0));
    ASSERT_TRUE(attempt(false));
    EXPECT_TRUE(satellite.silentHosts.waitForCount(1));

    // An answer, then one silent close: no new report until the second.
    ASSERT_TRUE(attempt(true));
    ASSERT_TRUE(attempt(false));
    EXPECT_TRUE(stays(satellite.silentHosts, 1));
    ASSERT_TRUE(attempt(false));
    EXPECT_TRUE(satellite.silentHosts.waitForCount(2));
    EXPECT_TRUE(satellite.versionMismatches.values().empty());
    EXPECT_FALSE(std::ranges::any_of(satellite.linkStates.values(), [](bool up) { return up; }));
}

TEST(LinkEndpoints, ConnectsToADiscoveredServiceEndpoint) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect(ServiceEndpoint{"Mesa de trabajo", "_veltrin-rovori._tcp", "local", 1,
                                              ServiceAddressFamily::ipv4, "mesa.local", "127.0.0.1", host.port});
    ASSERT_TRUE(linkedBoth(host, satellite));
}

TEST(LinkEndpoints, ReconnectingOrDisconnectingWhileLinkedClosesThePathWithoutLinkDown) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, satellite));
    const SessionID first = satellite.contexts.values()[0].sessionID();

    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(satellite.contexts.waitForCount(2));
    ASSERT_TRUE(lastIs(satellite.linkStates, {true, true}));
    EXPECT_EQ(satellite.pathsClosed.values(), std::vector<SessionID>{first});
    EXPECT_EQ(satellite.order.values(),
              (std::vector<std::string>{"connectivity", "connectivity", "session context", "link up", "path closed",
                                        "connectivity", "connectivity", "session context", "link up"}));
    const SessionID second = satellite.contexts.values()[1].sessionID();
    EXPECT_NE(first, second);

    const auto eventsBefore = satellite.order.size();
    satellite.disconnect();
    EXPECT_EQ(satellite.order.size(), eventsBefore + 1);
    EXPECT_EQ(satellite.order.values().back(), "path closed");
    EXPECT_EQ(satellite.pathsClosed.values().back(), second);
    ASSERT_TRUE(host.linkStates.waitFor([](const auto& v) { return !v.back(); }));
}

TEST(LinkEndpoints, ANewSatelliteThatLinksReplacesThePeerAndAFailingOneChangesNothing) {
    HostEndpoint host;
    SatelliteEndpoint first;
    first.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, first));
    const SessionID firstSession = host.contexts.values()[0].sessionID();

    // A candidate with the wrong key fails; the peer goes on unaffected.
    SatelliteEndpoint intruder(std::nullopt, SatelliteLinkDialer::attemptTimeout, Bytes(32, 0x01));
    intruder.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(intruder.linkStates, {false}));
    ASSERT_TRUE(first.enqueue(sampleReport(5)));
    ASSERT_TRUE(host.reports.waitForCount(1));
    EXPECT_EQ(host.order.values(), (std::vector<std::string>{"session context", "link up"}));

    SatelliteEndpoint second;
    second.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(second.linkStates, {true}));
    // The host's link up is the last of its events for the new peer.
    ASSERT_TRUE(lastIs(host.linkStates, {true, true}));
    EXPECT_EQ(host.order.values(), (std::vector<std::string>{"session context", "link up", "path closed",
                                                              "session context", "link up"}));
    EXPECT_EQ(host.pathsClosed.values(), std::vector<SessionID>{firstSession});
    ASSERT_TRUE(lastIs(first.linkStates, {true, false}));
    ASSERT_TRUE(second.enqueue(sampleReport(6)));
    ASSERT_TRUE(host.reports.waitForCount(2));
    EXPECT_EQ(host.reports.values()[1].first.sampleSeq, 6u);
}

TEST(LinkEndpoints, ANewerConnectionLeavesAnOlderAttemptRunningAndConfigurationsAreAskedOneAtATime) {
    HeldConfigurations configurations;
    HostEndpoint host(configurations.provider());
    SatelliteEndpoint older, newer;
    older.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(configurations.waiting.waitForCount(1));
    newer.dialer->connect("127.0.0.1", host.port);
    // The newer waits behind the older's configuration, which is still asked for.
    EXPECT_FALSE(configurations.waiting.waitForCount(2, 200ms));
    configurations.waiting.values()[0](endpointConfiguration(host.store));
    ASSERT_TRUE(lastIs(older.linkStates, {true}));
    ASSERT_TRUE(configurations.waiting.waitForCount(2));
    // The newer one that links replaces the older as the peer.
    configurations.waiting.values()[1](endpointConfiguration(host.store));
    ASSERT_TRUE(lastIs(newer.linkStates, {true}));
    ASSERT_TRUE(lastIs(host.linkStates, {true, true}));
    ASSERT_TRUE(lastIs(older.linkStates, {true, false}));
    EXPECT_EQ(host.contexts.size(), 2u);
}

TEST(LinkEndpoints, StoppingWhileLinkedClosesThePathWithoutLinkDown) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, satellite));
    host.stop();
    EXPECT_EQ(host.order.values(), (std::vector<std::string>{"session context", "link up", "path closed"}));
    EXPECT_TRUE(host.advertised->snapshot()[0].stopped);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true, false}));
    EXPECT_EQ(satellite.pathsClosed.size(), 1u);
}

TEST(LinkEndpoints, StartFailsAtOnceOnATakenPortAndWithoutAdvertising) {
    HostEndpoint running;
    auto busy = HostLinkListener::make(kEndpointHostID, {kEndpointOffer}, std::nullopt, running.store, running.store,
                                       running.clock.clock(), LinkCapabilities::supportedMask, nullptr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(busy->start(running.port, std::nullopt), std::unexpected(ListenerStartError::listening()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // Without a service name nothing is advertised; a second start leaves it running.
    auto plain = HostLinkListener::make(kEndpointHostID, {kEndpointOffer}, std::nullopt, running.store, running.store,
                                        running.clock.clock(), LinkCapabilities::supportedMask, nullptr,
                                        endpointHelloKeys());
    auto port = plain->start(std::nullopt, std::nullopt);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0);
    EXPECT_FALSE(plain->start(std::nullopt, std::nullopt));
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", *port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true}));
}

TEST(LinkEndpoints, StartFailsWhenItCannotAdvertiseAndLeavesNothingListening) {
    auto records = std::make_shared<AdvertisedServices>();
    records->failure = DnsSdBrowserError{DnsSdBrowserErrorDomain::dns, -65537};
    const struct {
        const char* name;
        HostLinkListener::AdvertiserFactory makeAdvertiser;
        DnsSdBrowserError error;
    } cases[] = {
        {"the advertiser fails", InMemoryServiceAdvertiser::factory(records), *records->failure},
        {"there is no advertiser", nullptr, DnsSdBrowserError::browseFailed(0)},
    };
    auto store = std::make_shared<LockedCredentialStore>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A port that was free a moment ago: the failed start must give it back.
        asio::io_context context;
        asio::ip::tcp::acceptor probe(context, {asio::ip::tcp::v6(), 0});
        const std::uint16_t port = probe.local_endpoint().port();
        probe.close();

        auto unadvertised = HostLinkListener::make(kEndpointHostID, {kEndpointOffer}, std::nullopt, store, store,
                                                   [] { return 0.0; }, LinkCapabilities::supportedMask,
                                                   c.makeAdvertiser);
        const auto before = std::chrono::steady_clock::now();
        auto started = unadvertised->start(port, "Mesa de trabajo");
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), ListenerStartError::advertising(c.error));
        EXPECT_EQ(started.error().description(), "advertising");

        auto plain = HostLinkListener::make(kEndpointHostID, {kEndpointOffer}, std::nullopt, store, store,
                                            [] { return 0.0; }, LinkCapabilities::supportedMask, nullptr);
        EXPECT_EQ(plain->start(port, std::nullopt), port);
    }
    EXPECT_TRUE(records->snapshot().empty());
}

// True when `fd` has something to read (data or its end) within `timeout`.
bool readableWithin(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// Fails, but only once a connection accepted meanwhile has begun its handshake (the
// listener accepts before it advertises): its client sent a hello and received the host's.
class AdvertiserFailingAfterAConnection final : public ServiceAdvertising {
public:
    AdvertiserFailingAfterAConnection(asio::ip::tcp::socket& client, bool& helloSeen)
        : client_(client), helloSeen_(helloSeen) {}

    std::expected<void, DnsSdBrowserError> start(const DnsSdServiceDescription&, std::uint16_t port) override {
        client_.connect({asio::ip::make_address("127.0.0.1"), port});
        const int fd = client_.native_handle();
        const Bytes ownHello = satelliteHelloFrame();
        ::send(fd, ownHello.data(), ownHello.size(), MSG_NOSIGNAL);
        std::uint8_t header[4];
        if (!readableWithin(fd, 5s) || ::recv(fd, header, sizeof header, MSG_WAITALL) != sizeof header) {
            return std::unexpected(DnsSdBrowserError::browseFailed(0));
        }
        Bytes hello((std::size_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3]);
        helloSeen_ = ::recv(fd, hello.data(), hello.size(), MSG_WAITALL) == static_cast<ssize_t>(hello.size());
        return std::unexpected(DnsSdBrowserError::browseFailed(0));
    }
    std::optional<std::string> publishedName() const override { return std::nullopt; }
    void stop() override {}

private:
    asio::ip::tcp::socket& client_;
    bool& helloSeen_;
};

TEST(LinkEndpoints, AFailedAdvertisementEndsTheHandshakeAlreadyRunning) {
    auto store = std::make_shared<LockedCredentialStore>();
    asio::io_context context;
    asio::ip::tcp::socket client(context);
    bool helloSeen = false;
    auto listener = HostLinkListener::make(
        kEndpointHostID, {kEndpointOffer}, std::nullopt, store, store, [] { return 0.0; },
        LinkCapabilities::supportedMask,
        [&]() -> std::unique_ptr<ServiceAdvertising> {
            return std::make_unique<AdvertiserFailingAfterAConnection>(client, helloSeen);
        });
    ASSERT_FALSE(listener->start(std::nullopt, "Mesa de trabajo"));
    ASSERT_TRUE(helloSeen);
    // The candidate's connection ends with the start (well before the listener is dropped),
    // after whatever of its handshake the host had sent by then.
    ssize_t n = 1;
    std::uint8_t bytes[256];
    while (n > 0) {
        ASSERT_TRUE(readableWithin(client.native_handle(), 5s));
        n = ::recv(client.native_handle(), bytes, sizeof bytes, 0);
    }
    EXPECT_TRUE(n == 0 || errno == ECONNRESET);
}

TEST(LinkEndpoints, EnqueueCompletesExactlyOnceWhateverItsTimeOut) {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(linkedBoth(host, satellite));
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double timeoutMs;
        bool waits;  // a time-out that cannot run out before a linked send
        Recorder<bool> results;
    };
    Case cases[] = {
        {"none", 0, false, {}},
        {"negative", -1, false, {}},
        {"minus infinity", -inf, false, {}},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), false, {}},
        {"longer than any steady clock", 1e300, true, {}},
        {"infinity", inf, true, {}},
    };
    constexpr std::size_t perCase = 4;
    std::uint64_t seq = 0;
    for (Case& c : cases) {
        for (std::size_t i = 0; i < perCase; ++i) {
            satellite.dialer->enqueue(sampleReport(++seq), c.timeoutMs, std::nullopt, c.results.sink());
        }
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.results.waitForCount(perCase));
        if (c.waits) {
            EXPECT_EQ(c.results.values(), std::vector<bool>(perCase, true));
        }
    }
    // Reports sealed while the time-out won still go out: every one arrives.
    ASSERT_TRUE(host.reports.waitForCount(seq));
    // Ended as its owner ends it: a dialer merely let go of still runs its link, on the endpoint's clock.
    satellite.disconnect();
    for (Case& c : cases) EXPECT_EQ(c.results.size(), perCase) << c.name;
}

TEST(LinkEndpoints, DisconnectCompletesOnceWhenTheDialerIsGoneBeforeItRuns) {
    auto dialer = SatelliteLinkDialer::make(kEndpointSatelliteID, {}, std::nullopt, nullptr, nullptr);
    // Hold the dialer's queue in the report of the attempt starting.
    Recorder<int> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    dialer->setOnConnectivityEvent([&entered, released](const TransportConnectivityEvent&) {
        entered.add(1);
        released.wait();
    });
    dialer->connect("127.0.0.1", 9);
    ASSERT_TRUE(entered.waitForCount(1));

    // The attempt that runs the handler holds the dialer; the owner lets go of it, so the
    // dialer is destroyed on its queue before the disconnect queued behind runs.
    std::weak_ptr<SatelliteLinkDialer> weak = dialer;
    Recorder<bool> completed;  // whether the dialer was gone by then
    dialer->disconnect([&completed, weak] { completed.add(weak.expired()); });
    dialer.reset();
    release.set_value();
    ASSERT_TRUE(completed.waitForCount(1));
    EXPECT_TRUE(stays(completed, 1));
    EXPECT_EQ(completed.values(), std::vector<bool>{true});
    EXPECT_EQ(entered.size(), 1u);
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

TEST(LinkEndpointsDeathTest, OperationsThatWaitForTheLinkQueueAbortOnIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ControlMessage panic = ControlMessage::panicHost(
        PanicHostControl{testvalues::session(), std::nullopt, PanicHostReason::shortcut});
    EXPECT_DEATH(
        {
            auto dialer = SatelliteLinkDialer::make(testing::kEndpointSatelliteID, {}, std::nullopt, nullptr, nullptr);
            std::promise<void> never;
            dialer->sendControl(panic, [&](bool) { dialer->enqueue(GazeReport{}, 10, std::nullopt, [](bool) {}); });
            never.get_future().wait();
        },
        "must not be called on the dialer's queue");
    EXPECT_DEATH(
        {
            auto listener = HostLinkListener::make(testing::kEndpointHostID, {}, std::nullopt, nullptr, nullptr,
                                                   [] { return 0.0; }, LinkCapabilities::supportedMask, nullptr);
            std::promise<void> never;
            listener->sendControl(panic, [&](bool) { (void)listener->start(std::nullopt, std::nullopt); });
            never.get_future().wait();
        },
        "must not be called on the listener's queue");
}

}  // namespace
}  // namespace veltrin
