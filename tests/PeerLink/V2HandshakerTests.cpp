#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <asio/ip/udp.hpp>

#include "LeaseModel/LeaseWireCodec.hpp"
#include "LinkTestValues.hpp"
#include "PeerLink/ControlLink.hpp"
#include "PeerLink/LinkAppPayload.hpp"
#include "Support/LinkSessionHarness.hpp"
#include "Support/LoopbackLanes.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using testing::DriverEvents;
using testing::DriverHarness;
using testing::ScriptedLinkPeer;
using asio::ip::tcp;
namespace tv = testvalues;

ControlMessage readiness(const SessionID& session) {
    return ControlMessage::inputReadiness(*InputReadiness::make(session, tv::readiness(1), 0xFFFF'FFFF'FFFF'FFFF,
                                                                false, false, InputReadinessFlags(0), std::nullopt));
}

ControlMessage offer(const SessionID& session, std::uint64_t sequence, std::uint16_t port,
                     std::uint16_t limit = MotionLaneOffer::maximumDatagramBytes) {
    return ControlMessage::motionLaneOffer(*MotionLaneOffer::make(session, tv::laneSeq(sequence), port, limit));
}

ControlMessage health(const SessionID& session, std::uint64_t offerSequence, std::uint64_t healthSequence,
                      MotionLaneHealthStatus status, std::optional<MotionLaneReadyProof> proof = std::nullopt) {
    std::optional<MotionLaneSequence> credit, probe;
    if (proof) {
        credit = tv::laneSeq(proof->creditSequence);
        probe = tv::laneSeq(proof->probeSequence);
    }
    return ControlMessage::motionLaneHealth(*MotionLaneHealth::make(
        session, tv::laneSeq(offerSequence), tv::laneSeq(healthSequence), status, credit, probe));
}

Bytes gazeJson(std::uint64_t sequence) {
    GazeReport report;
    report.healthSeq = sequence;
    report.sampleSeq = sequence;
    report.score = 0.75;
    return *LinkAppPayload::gaze(report).encode();
}

Bytes motionPayload(const LeaseFenceIdentity& fence, std::int64_t dx = 12) {
    PointerInput total{*PointerDelta::make(dx, -3, PointerDeltaKind::accumulated), InputFlags{}};
    auto snapshot = *MotionSnapshot::make(fence, InputStateVersion(4), *MotionSnapshotSequence::make(2), total,
                                          std::nullopt);
    return *LeaseWireCodec::encode(snapshot);
}

std::size_t closeCount(DriverHarness& h) {
    return h.events.read([](DriverEvents& e) { return e.closes.size(); });
}

bool waitClosed(DriverHarness& h) {
    return h.events.waitFor([](DriverEvents& e) { return !e.closes.empty(); });
}

LinkCapabilities linkedCapabilities(DriverHarness& h) {
    return h.events.read([](DriverEvents& e) { return e.linkUps.at(0).capabilities(); });
}

// A real UDP socket for offers the host may dial; it never answers.
struct SilentUdpPort {
    asio::io_context context;
    asio::ip::udp::socket socket{context, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::uint16_t port() const { return socket.local_endpoint().port(); }
};

// MARK: - Failures

struct FailureCase {
    const char* name;
    PeerRole driverRole;
    double timeoutSeconds;
    std::function<void(ScriptedLinkPeer&, DriverHarness&)> script;
    LinkFailure expected;
};

// Handshakes, announces `raw` and waits until the driver is linked.
void linkWith(ScriptedLinkPeer& peer, DriverHarness& driver, std::uint16_t raw = 3) {
    ASSERT_TRUE(peer.handshake());
    peer.sendCapabilities(raw);
    ASSERT_TRUE(driver.waitLinked());
}

TEST(V2HandshakerTest, EachFailureEndsTheSessionOnceWithItsCause) {
    const std::vector<FailureCase> cases{
        {"peer closes during the handshake", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) {
             ASSERT_TRUE(p.readFrame());  // the driver's hello
             p.close();
         },
         LinkFailure::closed},
        {"handshake deadline", PeerRole::host, 0.1, [](ScriptedLinkPeer&, DriverHarness&) {}, LinkFailure::timeout},
        {"hello that does not parse", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) { p.writeFrame(asBytes("not a hello")); }, LinkFailure::invalidHello},
        {"record that does not open", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) {
             ASSERT_TRUE(p.handshake());
             p.writeFrame(Bytes(40, 0x33));
         },
         LinkFailure::unexpectedFrame},
        {"remote capabilities inputV1 alone", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) {
             ASSERT_TRUE(p.handshake());
             p.sendCapabilities(2);
         },
         LinkFailure::unexpectedFrame},
        {"remote capabilities with an unknown bit", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) {
             ASSERT_TRUE(p.handshake());
             p.sendCapabilities(4);
         },
         LinkFailure::unexpectedFrame},
        {"remote capabilities empty", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) {
             ASSERT_TRUE(p.handshake());
             p.sendCapabilities(0);
         },
         LinkFailure::unexpectedFrame},
        {"capabilities after link-up", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             p.sendCapabilities(3);
         },
         LinkFailure::unexpectedFrame},
        {"control message before capabilities", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness&) {
             ASSERT_TRUE(p.handshake());
             p.sendControl(readiness(p.sessionID()));
         },
         LinkFailure::unexpectedFrame},
        {"control message of another session", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             p.sendControl(readiness(tv::session(0x77)));
         },
         LinkFailure::unexpectedFrame},
        {"control message without agreed inputV1", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d, 1);
             p.sendControl(readiness(p.sessionID()));
         },
         LinkFailure::unexpectedFrame},
        {"neither a control message nor a report", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             p.send(asBytes("{\"other\":{\"_0\":{}}}"));
         },
         LinkFailure::unexpectedFrame},
        {"control link overflow", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             // One queue turn: nothing completes, so the message past the bound overflows.
             constexpr int bound = static_cast<int>(ControlLink::maximumOutstandingFrames);
             auto accepted = d.run([&](V2Handshaker& h) {
                 int n = 0;
                 for (int i = 0; i < bound + 1; ++i) n += h.sendControl(readiness(p.sessionID())) ? 1 : 0;
                 return n;
             });
             EXPECT_EQ(accepted, bound);
         },
         LinkFailure::gateOverflow},
        {"control link ends by a send failure", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             ASSERT_TRUE(d.breakSends());
             // Taken by the control link; its frame then fails in the socket.
             EXPECT_TRUE(d.run([&](V2Handshaker& h) { return h.sendControl(readiness(p.sessionID())); }));
         },
         LinkFailure::unexpectedFrame},
        {"a control send in the same queue turn as the peer's close", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             // The queue is held while the peer closes and a timer comes due, so the end of
             // the stream and the timer are taken in one turn: the read first (the
             // connection counts as closed, its close notice is queued), then the timer's
             // send meets the closed connection.
             std::promise<void> release;
             std::shared_future<void> released = release.get_future().share();
             std::shared_ptr<SerialQueue::Timer> timer;
             std::atomic<bool> fired{false};
             const SessionID session = p.sessionID();
             d.queue->sync([&] {
                 timer = d.queue->schedule(std::chrono::milliseconds(50), std::nullopt, [&d, &fired, session] {
                     d.driver->sendControl(readiness(session));
                     fired = true;
                 });
                 d.queue->async([released] { released.wait(); });
             });
             p.close();
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             release.set_value();
             ASSERT_TRUE(waitClosed(d));
             d.queue->sync([] {});
             EXPECT_TRUE(fired);
         },
         LinkFailure::closed},
        {"the creator's reliable-input gate overflows", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             d.run([](V2Handshaker& h) {
                 h.fail(LinkFailure::gateOverflow);
                 return 0;
             });
         },
         LinkFailure::gateOverflow},
        {"offer arriving at the satellite", PeerRole::satellite, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             auto own = p.readControl(ControlMessage::Case::motionLaneOffer);
             ASSERT_TRUE(own);
             const auto* o = own->get<MotionLaneOffer>();
             EXPECT_EQ(o->sessionID(), p.sessionID());
             EXPECT_EQ(o->offerSequence().rawValue(), 1u);
             EXPECT_EQ(o->datagramByteLimit(), 1200);
             EXPECT_NE(o->udpPort(), 0);
             p.sendControl(*own);
         },
         LinkFailure::unexpectedFrame},
        {"offer with a 1199-byte limit", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             SilentUdpPort udp;
             p.sendControl(offer(p.sessionID(), 1, udp.port(), 1199));
         },
         LinkFailure::unexpectedFrame},
        {"offer not newer than the last", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             SilentUdpPort udp;
             p.sendControl(offer(p.sessionID(), 2, udp.port()));
             p.sendControl(offer(p.sessionID(), 2, udp.port()));
         },
         LinkFailure::unexpectedFrame},
        {"ready arriving at the host", PeerRole::host, 2.0,
         [](ScriptedLinkPeer& p, DriverHarness& d) {
             linkWith(p, d);
             p.sendControl(ControlMessage::motionLaneReady(
                 MotionLaneReady{p.sessionID(), tv::laneSeq(1), tv::laneSeq(1), tv::laneSeq(1)}));
         },
         LinkFailure::unexpectedFrame},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverHarness driver(c.driverRole, DriverHarness::Options::withTimeout(c.timeoutSeconds));
        asio::io_context peerContext;
        ScriptedLinkPeer peer(driver.acceptFrom(peerContext),
                              c.driverRole == PeerRole::host ? PeerRole::satellite : PeerRole::host);
        c.script(peer, driver);
        ASSERT_TRUE(waitClosed(driver));
        if (peer.isOpen()) {
            EXPECT_TRUE(peer.seesClose());
        }
        driver.run([](V2Handshaker& h) {
            h.fail(LinkFailure::timeout);  // a second end reports nothing
            return 0;
        });
        EXPECT_EQ(driver.events.read([](DriverEvents& e) { return e.closes; }), std::vector{c.expected});
        EXPECT_FALSE(driver.ticket->isCurrent());
        EXPECT_TRUE(driver.run([](V2Handshaker& h) { return h.closed() && !h.linked(); }));
    }
}

TEST(V2HandshakerTest, EndingQuietlyReportsNothingAndStaleAnswersAreDropped) {
    {
        DriverHarness driver(PeerRole::host);
        asio::io_context peerContext;
        ScriptedLinkPeer peer(driver.acceptFrom(peerContext), PeerRole::satellite);
        linkWith(peer, driver);
        const auto session = driver.run([](V2Handshaker& h) { return h.currentSessionID(); });
        driver.run([](V2Handshaker& h) {
            h.teardown();
            h.fail(LinkFailure::unexpectedFrame);
            return 0;
        });
        EXPECT_TRUE(peer.seesClose());
        EXPECT_EQ(closeCount(driver), 0u);
        EXPECT_FALSE(driver.ticket->isCurrent());
        // The creator can still tell which session ended.
        EXPECT_EQ(driver.run([](V2Handshaker& h) { return h.currentSessionID(); }), session);
    }
    {
        // Not the creator's current attempt: the credential answer and the deadline are
        // ignored, so the driver waits in the handshake until its creator ends it.
        DriverHarness driver(PeerRole::host, DriverHarness::Options::withTimeout(0.05));
        driver.current = false;
        asio::io_context peerContext;
        ScriptedLinkPeer peer(driver.acceptFrom(peerContext), PeerRole::satellite);
        peer.sendHello();
        std::this_thread::sleep_for(300ms);  // well past the deadline
        EXPECT_EQ(closeCount(driver), 0u);
        EXPECT_FALSE(driver.run([](V2Handshaker& h) { return h.authenticated() || h.closed(); }));
        driver.run([](V2Handshaker& h) {
            h.teardown();
            return 0;
        });
        EXPECT_TRUE(peer.seesClose());
        EXPECT_EQ(closeCount(driver), 0u);
    }
}

// MARK: - Capabilities

TEST(V2HandshakerTest, CapabilityNegotiationKeepsTheSharedBits) {
    struct Case {
        const char* name;
        std::uint16_t local;
        std::function<void(ScriptedLinkPeer&)> announce;
        std::uint16_t agreed;
    };
    const std::vector<Case> cases{
        {"both offer input", 3, [](ScriptedLinkPeer& p) { p.sendCapabilities(3); }, 3},
        {"peer offers the measuring link only", 3, [](ScriptedLinkPeer& p) { p.sendCapabilities(1); }, 1},
        {"this side offers the measuring link only", 1, [](ScriptedLinkPeer& p) { p.sendCapabilities(3); }, 1},
        {"peer says nothing (fallback after half a second)", 3, [](ScriptedLinkPeer&) {}, 1},
        {"peer sends a report before any announcement", 3, [](ScriptedLinkPeer& p) { p.send(gazeJson(1)); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handshake deadline passes while capabilities are pending, and does nothing.
        auto options = DriverHarness::Options::withTimeout(0.4);
        options.capabilities = LinkCapabilities(c.local);
        DriverHarness satellite(PeerRole::satellite, options);
        asio::io_context peerContext;
        ScriptedLinkPeer peer(satellite.acceptFrom(peerContext), PeerRole::host);
        ASSERT_TRUE(peer.handshake());
        // The first record after the finished message is the driver's own announcement.
        auto announced = peer.readControl();
        ASSERT_TRUE(announced);
        EXPECT_EQ(*announced, ControlMessage::capabilities(LinkCapabilities(c.local)));
        c.announce(peer);
        ASSERT_TRUE(satellite.waitLinked());
        const auto context = satellite.events.read([](DriverEvents& e) { return e.linkUps.at(0); });
        EXPECT_EQ(context.capabilities(), LinkCapabilities(c.agreed));
        EXPECT_EQ(context.sessionID(), peer.sessionID());
        EXPECT_EQ(context.localRole(), PeerRole::satellite);
        EXPECT_EQ(context.remotePeerID(), testing::kLinkHostID);

        const bool input = c.agreed == 3;
        EXPECT_EQ(satellite.run([&](V2Handshaker& h) { return h.sendControl(readiness(peer.sessionID())); }), input);
        // The satellite installs its lane only when input was agreed.
        EXPECT_EQ(satellite.run([](V2Handshaker& h) { return h.motionLaneGeneration(); }), input ? 1u : 0u);
        if (input) {
            auto laneOffer = peer.readControl(ControlMessage::Case::motionLaneOffer);
            ASSERT_TRUE(laneOffer);
            EXPECT_EQ(laneOffer->get<MotionLaneOffer>()->offerSequence().rawValue(), 1u);
        }
        peer.send(gazeJson(9));
        ASSERT_TRUE(satellite.events.waitFor(
            [](DriverEvents& e) { return !e.appPayloads.empty() && e.appPayloads.back().first == gazeJson(9); }));
        EXPECT_EQ(closeCount(satellite), 0u);
        const auto statuses = satellite.events.read([](DriverEvents& e) { return e.statuses; });
        if (input) {
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.front(), (MotionLaneStatus{peer.sessionID(), false, std::nullopt}));
        } else {
            EXPECT_TRUE(statuses.empty());
        }
    }
}

TEST(V2HandshakerTest, RecordsBeforeThePeerCommitArriveInOrderAfterPromotion) {
    DriverHarness host(PeerRole::host);
    auto gate = std::make_shared<testing::GatedCommitStore>(host.store);
    host.options.commitStore = gate;
    asio::io_context peerContext;
    ScriptedLinkPeer peer(host.acceptFrom(peerContext), PeerRole::satellite);
    ASSERT_TRUE(peer.handshake());  // the peer needs only the driver's finished message
    peer.sendCapabilities(3);
    peer.send(gazeJson(1));
    peer.send(gazeJson(2));
    ASSERT_TRUE(gate->waitHeld());
    // Hello, finished, capabilities and two reports have each been read and stamped.
    for (int i = 0; i < 500 && host.clockReadings.load() < 5; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(host.clockReadings.load(), 5u);
    EXPECT_EQ(closeCount(host), 0u);
    gate->release();

    ASSERT_TRUE(host.waitLinked());
    EXPECT_EQ(linkedCapabilities(host), LinkCapabilities::supportedMask);
    auto announced = peer.readControl();
    EXPECT_EQ(announced, ControlMessage::capabilities(LinkCapabilities::supportedMask));
    peer.send(gazeJson(3));
    ASSERT_TRUE(host.events.waitFor([](DriverEvents& e) { return e.appPayloads.size() == 3; }));
    const auto payloads = host.events.read([](DriverEvents& e) { return e.appPayloads; });
    EXPECT_EQ(payloads[0], std::pair(gazeJson(1), 4.0));
    EXPECT_EQ(payloads[1], std::pair(gazeJson(2), 5.0));
    EXPECT_EQ(payloads[2].first, gazeJson(3));
    EXPECT_GT(payloads[2].second, 5.0);
}

// MARK: - Two drivers

// The satellite dials the host's driver over a loopback connection.
void startOverLoopback(DriverHarness& host, DriverHarness& satellite) {
    asio::io_context listenContext;
    tcp::acceptor acceptor(listenContext, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    satellite.dial(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    tcp::socket onQueue(host.queue->context());
    onQueue.assign(tcp::v4(), accepted.release());
    host.start(FrameConnection::accepted(std::move(onQueue)));
}

TEST(V2HandshakerTest, TwoDriversOverLoopbackCarrySealedMessagesReportsPingsAndMotion) {
    DriverHarness host(PeerRole::host), satellite(PeerRole::satellite);
    startOverLoopback(host, satellite);

    ASSERT_TRUE(host.waitLinked());
    ASSERT_TRUE(satellite.waitLinked());
    const auto hostContext = host.events.read([](DriverEvents& e) { return e.linkUps.at(0); });
    const auto satelliteContext = satellite.events.read([](DriverEvents& e) { return e.linkUps.at(0); });
    const SessionID session = hostContext.sessionID();
    EXPECT_EQ(satelliteContext.sessionID(), session);
    EXPECT_EQ(hostContext.capabilities(), LinkCapabilities::supportedMask);
    EXPECT_EQ(satelliteContext.capabilities(), LinkCapabilities::supportedMask);
    EXPECT_EQ(hostContext.remotePeerID(), testing::kLinkSatelliteID);
    EXPECT_EQ(satelliteContext.remotePeerID(), testing::kLinkHostID);
    EXPECT_EQ(satellite.events.read([](DriverEvents& e) { return e.connectivity; }),
              std::vector{FrameConnectionConnectivity{FrameConnectionConnectivity::Ready{}}});
    EXPECT_EQ(satellite.store->commits.size(), 1u);

    // Sealed control messages, with and without a delivery completion.
    EXPECT_TRUE(satellite.run([&](V2Handshaker& h) { return h.sendControl(readiness(session)); }));
    EXPECT_FALSE(satellite.run([&](V2Handshaker& h) { return h.sendControl(readiness(tv::session(0x77))); }));
    EXPECT_FALSE(satellite.run(
        [&](V2Handshaker& h) { return h.sendControl(ControlMessage::capabilities(LinkCapabilities::inputV1)); }));
    const auto begin = ControlMessage::beginEpoch(BeginEpoch{session, tv::epoch(1), tv::readiness(1)});
    std::promise<bool> delivered;
    host.run([&](V2Handshaker& h) {
        h.sendReliableControl(begin, [&](bool ok) { delivered.set_value(ok); });
        return 0;
    });
    EXPECT_TRUE(delivered.get_future().get());
    std::promise<bool> refused;
    host.run([&](V2Handshaker& h) {
        h.sendReliableControl(readiness(tv::session(0x77)), [&](bool ok) { refused.set_value(ok); });
        return 0;
    });
    EXPECT_FALSE(refused.get_future().get());
    ASSERT_TRUE(host.events.waitFor([](DriverEvents& e) { return !e.controls.empty(); }));
    EXPECT_EQ(host.events.read([](DriverEvents& e) { return e.controls.at(0).first; }), readiness(session));
    ASSERT_TRUE(satellite.events.waitFor([](DriverEvents& e) { return !e.controls.empty(); }));
    EXPECT_EQ(satellite.events.read([](DriverEvents& e) { return e.controls.at(0).first; }), begin);

    // A gaze report up, a ping down.
    EXPECT_TRUE(satellite.run([](V2Handshaker& h) { return h.sealAndSend(gazeJson(5)); }));
    const Bytes ping = *LinkAppPayload::ping(PathPing{41}).encode();
    EXPECT_TRUE(host.run([&](V2Handshaker& h) { return h.sealAndSend(ping); }));
    ASSERT_TRUE(host.events.waitFor([](DriverEvents& e) { return !e.appPayloads.empty(); }));
    EXPECT_EQ(host.events.read([](DriverEvents& e) { return e.appPayloads.at(0).first; }), gazeJson(5));
    ASSERT_TRUE(satellite.events.waitFor([](DriverEvents& e) { return !e.appPayloads.empty(); }));
    EXPECT_EQ(satellite.events.read([](DriverEvents& e) { return e.appPayloads.at(0).first; }), ping);

    // The motion lane comes up over real UDP and both ends publish an agreed proof.
    auto activeProofs = [](DriverEvents& e) {
        std::vector<MotionLaneProof> proofs;
        for (const auto& s : e.statuses) {
            if (s.active && s.proof) proofs.push_back(*s.proof);
        }
        return proofs;
    };
    ASSERT_TRUE(host.events.waitFor([&](DriverEvents& e) { return !activeProofs(e).empty(); }));
    ASSERT_TRUE(satellite.events.waitFor([&](DriverEvents& e) { return !activeProofs(e).empty(); }));
    const auto hostProof = host.events.read([&](DriverEvents& e) { return activeProofs(e).front(); });
    EXPECT_EQ(hostProof.sessionID, session);
    EXPECT_EQ(hostProof.offerSequence.rawValue(), 1u);
    const auto satelliteProofs = satellite.events.read(activeProofs);
    EXPECT_NE(std::find(satelliteProofs.begin(), satelliteProofs.end(), hostProof), satelliteProofs.end());

    // Fenced motion from the host reaches the satellite as a snapshot with its expiry.
    const LeaseFenceIdentity fence{session, tv::epoch(2), tv::generation(5)};
    const LeaseFenceIdentity foreign{tv::session(0x77), tv::epoch(2), tv::generation(5)};
    EXPECT_FALSE(host.run([&](V2Handshaker& h) { return h.setMotionAuthorityFence(foreign); }));
    EXPECT_TRUE(host.run([&](V2Handshaker& h) { return h.setMotionAuthorityFence(fence); }));
    EXPECT_TRUE(satellite.run([&](V2Handshaker& h) { return h.setMotionAuthorityFence(fence); }));
    auto sendMotion = [&](Bytes payload, const LeaseFenceIdentity& f) {
        std::promise<bool> done;
        host.run([&](V2Handshaker& h) {
            h.sendMotionPayload(std::move(payload), f, [&](bool ok) { done.set_value(ok); });
            return 0;
        });
        return done.get_future().get();
    };
    EXPECT_FALSE(sendMotion(motionPayload(foreign), foreign));
    EXPECT_FALSE(sendMotion(motionPayload(fence), LeaseFenceIdentity{session, tv::epoch(2), tv::generation(6)}));
    EXPECT_FALSE(sendMotion(Bytes{1, 2, 3}, fence));
    bool received = false;
    for (int attempt = 0; attempt < 50 && !received; ++attempt) {
        if (sendMotion(motionPayload(fence), fence)) {
            received = satellite.events.waitFor([](DriverEvents& e) { return !e.snapshots.empty(); }, 1s);
        } else {
            std::this_thread::sleep_for(20ms);  // health dipped; the lane recovers by itself
        }
    }
    ASSERT_TRUE(received);
    const auto snapshot = satellite.events.read([](DriverEvents& e) { return e.snapshots.at(0); });
    EXPECT_EQ(*LeaseWireCodec::encode(snapshot.snapshot), motionPayload(fence));

    // The satellite leaves quietly; the host sees its connection close.
    satellite.run([](V2Handshaker& h) {
        h.teardown();
        return 0;
    });
    ASSERT_TRUE(waitClosed(host));
    EXPECT_EQ(host.events.read([](DriverEvents& e) { return e.closes; }), std::vector{LinkFailure::closed});
    EXPECT_FALSE(host.events.read([](DriverEvents& e) { return e.statuses.back().active; }));
    EXPECT_FALSE(satellite.events.read([](DriverEvents& e) { return e.statuses.back().active; }));
    EXPECT_EQ(closeCount(satellite), 0u);
}

// MARK: - Motion lane, host side

// The satellite's half of a lane, run by the scripted peer with its session's exporter.
struct PeerLane {
    explicit PeerLane(const ScriptedLinkPeer& peer) {
        lane = MotionLane::make(MotionLaneRole::satellite, MotionDatagramCodec::forExporter(peer.session().motionExporter),
                                backend, 0, 0, std::make_shared<MachContinuousTimeSource>(), events.handler());
        backend->observeBoundPort([this](std::uint16_t p) { std::call_once(once, [&] { bound.set_value(p); }); });
    }
    ~PeerLane() { lane->close(MotionLaneCloseReason::requested); }

    // Begins an offer and answers the UDP port the lane listens on.
    std::uint16_t begin(std::uint64_t offerSequence) {
        EXPECT_TRUE(lane->beginOffer(offerSequence, std::nullopt));
        if (port == 0) port = bound.get_future().get();
        return port;
    }

    std::shared_ptr<LiveMotionLaneDatagramBackend> backend = *LiveMotionLaneDatagramBackend::listening(0);
    testing::LaneEvents events;
    std::shared_ptr<MotionLane> lane;
    std::promise<std::uint16_t> bound;
    std::once_flag once;
    std::uint16_t port = 0;
};

std::vector<MotionLaneStatus> statusesOf(DriverHarness& h) {
    return h.events.read([](DriverEvents& e) { return e.statuses; });
}

// Relays the host's ready messages into the peer's lane until the host publishes an
// active status for a confirmed proof; the health reports carry `healthSequence` onward.
std::optional<MotionLaneProof> confirm(ScriptedLinkPeer& peer, PeerLane& lane, DriverHarness& host,
                                       std::uint64_t offerSequence, std::uint64_t& healthSequence) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto message = peer.readControl(ControlMessage::Case::motionLaneReady);
        if (!message) return std::nullopt;
        const auto* ready = message->get<MotionLaneReady>();
        if (ready->offerSequence.rawValue() != offerSequence) continue;
        const MotionLaneReadyProof proof{ready->offerSequence.rawValue(), ready->creditSequence.rawValue(),
                                         ready->probeSequence.rawValue()};
        if (!lane.lane->acceptReliableReady(proof)) continue;
        peer.sendControl(health(peer.sessionID(), offerSequence, ++healthSequence, MotionLaneHealthStatus::ready, proof));
        const MotionLaneProof agreed{peer.sessionID(), ready->offerSequence, ready->creditSequence,
                                     ready->probeSequence};
        const MotionLaneStatus active{peer.sessionID(), true, agreed};
        if (host.events.waitFor(
                [&](DriverEvents& e) { return std::find(e.statuses.begin(), e.statuses.end(), active) != e.statuses.end(); },
                300ms)) {
            return agreed;
        }
    }
    return std::nullopt;
}

// Waits until the host has handled everything the peer sent before this marker.
void roundTrip(ScriptedLinkPeer& peer, DriverHarness& host) {
    const auto before = host.events.read([](DriverEvents& e) { return e.controls.size(); });
    peer.sendControl(readiness(peer.sessionID()));
    ASSERT_TRUE(host.events.waitFor([&](DriverEvents& e) { return e.controls.size() > before; }));
}

TEST(V2HandshakerTest, HostLaneFollowsTheSatellitesOffersAndHealth) {
    DriverHarness host(PeerRole::host);
    asio::io_context peerContext;
    ScriptedLinkPeer peer(host.acceptFrom(peerContext), PeerRole::satellite);
    linkWith(peer, host);
    const SessionID session = peer.sessionID();
    const MotionLaneStatus inactive{session, false, std::nullopt};
    PeerLane lane(peer);

    // First offer: the host installs a lane and publishes it inactive.
    peer.sendControl(offer(session, 1, lane.begin(1)));
    ASSERT_TRUE(host.events.waitFor([](DriverEvents& e) { return !e.statuses.empty(); }));
    EXPECT_EQ(statusesOf(host).front(), inactive);
    std::uint64_t healthSequence = 0;
    auto first = confirm(peer, lane, host, 1, healthSequence);
    ASSERT_TRUE(first);

    // Stale health (a repeated sequence) and health of another offer change nothing.
    peer.sendControl(health(session, 1, healthSequence, MotionLaneHealthStatus::degraded));
    peer.sendControl(health(session, 9, healthSequence + 5, MotionLaneHealthStatus::degraded));
    roundTrip(peer, host);
    for (const auto& s : statusesOf(host)) EXPECT_TRUE(s == inactive || s.proof) << "the proof was dropped";

    // A newer offer replaces the lane: inactive with the old proof, then a fresh inactive.
    const auto before = statusesOf(host).size();
    peer.sendControl(offer(session, 2, lane.begin(2)));
    ASSERT_TRUE(host.events.waitFor([&](DriverEvents& e) {
        return e.statuses.size() > before && e.statuses.back() == inactive;
    }));
    auto statuses = statusesOf(host);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_FALSE(statuses[statuses.size() - 2].active);
    EXPECT_TRUE(statuses[statuses.size() - 2].proof);
    EXPECT_EQ(host.run([](V2Handshaker& h) { return h.motionLaneGeneration(); }), 3u);

    // An event of the replaced lane is dropped; one of the current lane is not.
    const auto count = statusesOf(host).size();
    host.run([](V2Handshaker& h) {
        h.handleMotionLaneEvent(1, MotionLaneEvent{MotionLaneEvent::ActiveHealthChanged{true}});
        return 0;
    });
    EXPECT_EQ(statusesOf(host).size(), count);

    // Health sequences start over for the new offer.
    std::uint64_t newHealthSequence = 0;
    auto second = confirm(peer, lane, host, 2, newHealthSequence);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->offerSequence.rawValue(), 2u);

    // Degraded health drops the proof and publishes inactive.
    peer.sendControl(health(session, 2, newHealthSequence + 1, MotionLaneHealthStatus::degraded));
    ASSERT_TRUE(host.events.waitFor([&](DriverEvents& e) { return e.statuses.back() == inactive; }));
    EXPECT_EQ(closeCount(host), 0u);
}

// MARK: - Motion lane, satellite side

TEST(V2HandshakerTest, SatelliteHandsOnOnlySnapshotsOfItsSessionAndFence) {
    DriverHarness satellite(PeerRole::satellite);
    asio::io_context peerContext;
    ScriptedLinkPeer peer(satellite.acceptFrom(peerContext), PeerRole::host);
    linkWith(peer, satellite);
    const SessionID session = peer.sessionID();
    const std::uint64_t lane = satellite.run([](V2Handshaker& h) { return h.motionLaneGeneration(); });
    ASSERT_EQ(lane, 1u);

    const auto expiry = ContinuousInstant{123000000};
    struct Case {
        const char* name;
        std::uint64_t laneGeneration;
        Bytes payload;
        MotionLaneAuthorityFence eventFence;
        bool delivered;
    };
    const LeaseFenceIdentity fence{session, tv::epoch(3), tv::generation(4)};
    const std::vector<Case> cases{
        {"matching snapshot", lane, motionPayload(fence), {3, 4}, true},
        {"event of an older lane", lane - 1, motionPayload(fence), {3, 4}, false},
        {"epoch differs from the datagram's", lane, motionPayload(fence), {2, 4}, false},
        {"generation differs from the datagram's", lane, motionPayload(fence), {3, 5}, false},
        {"snapshot of another session", lane, motionPayload({tv::session(0x77), tv::epoch(3), tv::generation(4)}),
         {3, 4}, false},
        {"not a snapshot", lane, *LeaseWireCodec::encode(LeaseCommit{fence}), {3, 4}, false},
        {"not lease wire bytes", lane, Bytes{9, 9, 9}, {3, 4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = satellite.events.read([](DriverEvents& e) { return e.snapshots.size(); });
        satellite.run([&](V2Handshaker& h) {
            h.handleMotionLaneEvent(c.laneGeneration, MotionLaneEvent{MotionLaneEvent::MotionData{c.payload, c.eventFence, expiry}});
            return 0;
        });
        const auto snapshots = satellite.events.read([](DriverEvents& e) { return e.snapshots; });
        ASSERT_EQ(snapshots.size(), before + (c.delivered ? 1 : 0));
        if (c.delivered) {
            EXPECT_EQ(snapshots.back().expiresAt, expiry);
            EXPECT_EQ(snapshots.back().snapshot.fence(), fence);
        }
    }
    EXPECT_EQ(closeCount(satellite), 0u);
}

// A lane that closes by itself (here: its backend failed) is replaced by a new offer, so
// motion does not stay lost for the rest of the session.
TEST(V2HandshakerTest, SatelliteOffersANewLaneWhenItsLaneClosesByItself) {
    DriverHarness satellite(PeerRole::satellite);
    asio::io_context peerContext;
    ScriptedLinkPeer peer(satellite.acceptFrom(peerContext), PeerRole::host);
    linkWith(peer, satellite);
    ASSERT_TRUE(peer.readControl(ControlMessage::Case::motionLaneOffer));
    const std::uint64_t lane = satellite.run([](V2Handshaker& h) { return h.motionLaneGeneration(); });
    satellite.run([&](V2Handshaker& h) {
        h.handleMotionLaneEvent(lane, MotionLaneEvent{MotionLaneEvent::Closed{MotionLaneCloseReason::backendUnavailable}});
        return 0;
    });

    // A new lane is made (retiring the old one and making the new each count a generation)
    // before its offer is read, so a missing offer fails the test instead of blocking it.
    bool replaced = false;
    for (int i = 0; i < 1000 && !replaced; ++i) {
        replaced = satellite.run([](V2Handshaker& h) { return h.motionLaneGeneration(); }) >= lane + 2;
        if (!replaced) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(replaced);
    auto next = peer.readControl(ControlMessage::Case::motionLaneOffer);
    ASSERT_TRUE(next);
    const auto* offer = next->get<MotionLaneOffer>();
    EXPECT_EQ(offer->sessionID(), peer.sessionID());
    EXPECT_EQ(offer->offerSequence().rawValue(), 2u);
    EXPECT_EQ(offer->datagramByteLimit(), 1200);
    EXPECT_NE(offer->udpPort(), 0);
    EXPECT_EQ(closeCount(satellite), 0u);
}

// A lane backend around the real socket: when the test says so, the real send's answer is
// turned into a failure, once.
class OneSendFails : public MotionLaneDatagramBackend {
public:
    OneSendFails(std::shared_ptr<MotionLaneDatagramBackend> socket, std::shared_ptr<std::atomic<bool>> failNext)
        : socket_(std::move(socket)), failNext_(std::move(failNext)) {}
    void start(Receive receive) override { socket_->start(std::move(receive)); }
    void send(Bytes datagram, const MotionLaneRouteToken& to, SendCompletion completion) override {
        if (!failNext_->exchange(false)) {
            socket_->send(std::move(datagram), to, std::move(completion));
            return;
        }
        socket_->send(std::move(datagram), to, [completion = std::move(completion)](bool) { completion(false); });
    }
    void close() override { socket_->close(); }

private:
    std::shared_ptr<MotionLaneDatagramBackend> socket_;
    std::shared_ptr<std::atomic<bool>> failNext_;
};

V2Handshaker::MotionBackends failingOneSend(std::shared_ptr<std::atomic<bool>> failNext) {
    V2Handshaker::MotionBackends backends;
    backends.forLane = [failNext](std::shared_ptr<LiveMotionLaneDatagramBackend> socket) {
        return std::shared_ptr<MotionLaneDatagramBackend>(std::make_shared<OneSendFails>(std::move(socket), failNext));
    };
    return backends;
}

// A lane that closes by itself on either side comes back within about a second, over real UDP,
// and the session stays up: the host drops its closed lane, the satellite hears no probe, offers
// a new lane, and the host installs it.
TEST(V2HandshakerTest, AMotionLaneThatClosesOnEitherSideIsBackWithinASecondAndAHalf) {
    for (const PeerRole closing : {PeerRole::host, PeerRole::satellite}) {
        SCOPED_TRACE(closing == PeerRole::host ? "host's lane closed" : "satellite's lane closed");
        auto failNext = std::make_shared<std::atomic<bool>>(false);
        DriverHarness::Options hostOptions;
        if (closing == PeerRole::host) hostOptions.motionBackends = failingOneSend(failNext);
        DriverHarness host(PeerRole::host, hostOptions), satellite(PeerRole::satellite);
        startOverLoopback(host, satellite);
        ASSERT_TRUE(host.waitLinked());
        ASSERT_TRUE(satellite.waitLinked());
        // The newest offer a status showed active (0: none yet).
        auto newestActive = [](const DriverEvents& e) {
            std::uint64_t newest = 0;
            for (const auto& status : e.statuses) {
                if (status.active && status.proof) newest = std::max(newest, status.proof->offerSequence.rawValue());
            }
            return newest;
        };
        auto activeAfter = [](std::uint64_t offer) {
            return [offer](DriverEvents& e) {
                return !e.statuses.empty() && e.statuses.back().active && e.statuses.back().proof &&
                       e.statuses.back().proof->offerSequence.rawValue() > offer;
            };
        };
        // The first lane has been active on both sides (on a busy machine it may have lapsed and
        // been offered again since: the close below ends whichever lane is current).
        ASSERT_TRUE(host.events.waitFor([&](DriverEvents& e) { return newestActive(e) >= 1; }));
        ASSERT_TRUE(satellite.events.waitFor([&](DriverEvents& e) { return newestActive(e) >= 1; }));
        const std::uint64_t hostBefore = host.events.read(newestActive);
        const std::uint64_t satelliteBefore = satellite.events.read(newestActive);

        if (closing == PeerRole::host) {
            // The host's next send on its lane fails in its backend: the lane closes itself, and
            // nothing is sent on it any more.
            failNext->store(true);
            bool laneGone = false;
            for (int i = 0; i < 500 && !laneGone; ++i) {
                std::this_thread::sleep_for(2ms);
                laneGone = !failNext->load() &&
                           !host.run([](V2Handshaker& h) { return h.setMotionAuthorityFence(std::nullopt); });
            }
            ASSERT_TRUE(laneGone);
        } else {
            satellite.run([](V2Handshaker& h) {
                h.handleMotionLaneEvent(h.motionLaneGeneration(),
                                        MotionLaneEvent{MotionLaneEvent::Closed{MotionLaneCloseReason::backendUnavailable}});
                return 0;
            });
        }
        const auto closedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.events.waitFor(activeAfter(hostBefore), 5s));
        ASSERT_TRUE(satellite.events.waitFor(activeAfter(satelliteBefore), 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 1500ms);
        EXPECT_EQ(closeCount(host), 0u);
        EXPECT_EQ(closeCount(satellite), 0u);
    }
}

// A new lane that cannot be made for a moment (no socket to be had) does not end the session:
// the satellite waits, longer each time, and offers again once a socket can be had.
TEST(V2HandshakerTest, ASatelliteThatCannotMakeItsNextLaneWaitsAndOffersAgain) {
    auto sockets = std::make_shared<std::atomic<int>>(0);
    DriverHarness::Options options;
    options.motionBackends = V2Handshaker::MotionBackends{};
    // The first socket (at link-up) and the third are had; the second is not.
    options.motionBackends->listening = [sockets](std::uint16_t port)
        -> std::expected<std::shared_ptr<LiveMotionLaneDatagramBackend>, LiveMotionLaneDatagramBackendFailure> {
        if (++*sockets == 2) {
            return std::unexpected(LiveMotionLaneDatagramBackendFailure(std::make_error_code(std::errc::too_many_files_open)));
        }
        return LiveMotionLaneDatagramBackend::listening(port);
    };
    DriverHarness satellite(PeerRole::satellite, options);
    asio::io_context peerContext;
    ScriptedLinkPeer peer(satellite.acceptFrom(peerContext), PeerRole::host);
    linkWith(peer, satellite);
    ASSERT_TRUE(peer.readControl(ControlMessage::Case::motionLaneOffer));
    satellite.run([](V2Handshaker& h) {
        h.handleMotionLaneEvent(h.motionLaneGeneration(),
                                MotionLaneEvent{MotionLaneEvent::Closed{MotionLaneCloseReason::backendUnavailable}});
        return 0;
    });
    const auto closedAt = std::chrono::steady_clock::now();

    auto next = peer.readControl(ControlMessage::Case::motionLaneOffer);
    const auto offeredAfter = std::chrono::steady_clock::now() - closedAt;
    ASSERT_TRUE(next);
    EXPECT_EQ(sockets->load(), 3);
    // The socket that could not be had used no offer sequence.
    EXPECT_EQ(next->get<MotionLaneOffer>()->offerSequence().rawValue(), 2u);
    // A pause after the lane closed (250 ms), and a longer one (500 ms) after the socket could
    // not be had.
    EXPECT_GE(offeredAfter, 700ms);
    EXPECT_EQ(closeCount(satellite), 0u);
    EXPECT_TRUE(satellite.run([](V2Handshaker& h) { return h.linked(); }));
}

}  // namespace
}  // namespace veltrin
