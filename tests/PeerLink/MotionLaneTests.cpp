#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "PeerLink/LiveMotionLaneDatagramBackend.hpp"
#include "PeerLink/MotionLane.hpp"
#include "PeerLink/PeerRole.hpp"
#include "PeerLink/Support/LoopbackLanes.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using Kind = MotionLaneRejection::Kind;

class SettableClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return {ns.load()}; }
    void setMs(std::uint64_t ms) { ns.store(ms * 1'000'000); }
    std::atomic<std::uint64_t> ns{1'000'000'000'000};  // 1,000,000 ms: far from zero
    std::uint64_t ms() const { return ns.load() / 1'000'000; }
};

// Holds sent datagrams until the test moves them; completes sends at once unless told to hold.
class FakeBackend final : public MotionLaneDatagramBackend {
public:
    struct Sent {
        Bytes datagram;
        MotionLaneRouteToken to;
    };
    void start(Receive r) override {
        std::lock_guard lock(mutex);
        receive = std::move(r);
        ++starts;
    }
    void send(Bytes datagram, const MotionLaneRouteToken& to, SendCompletion completion) override {
        {
            std::lock_guard lock(mutex);
            if (closed || refuseSends) {
                completion(false);
                return;
            }
            outbox.push_back({std::move(datagram), to});
            if (holdCompletions) {
                held.push_back(std::move(completion));
                return;
            }
        }
        completion(true);
    }
    void close() override {
        std::lock_guard lock(mutex);
        closed = true;
    }
    std::vector<Sent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(outbox, {});
    }
    void deliver(Bytes datagram, MotionLaneRouteToken from) {
        Receive r;
        {
            std::lock_guard lock(mutex);
            r = receive;
        }
        r(std::move(datagram), std::move(from));
    }

    std::mutex mutex;
    Receive receive;
    std::vector<Sent> outbox;
    std::vector<SendCompletion> held;
    bool holdCompletions = false;
    bool refuseSends = false;  // every send answers false at once
    bool closed = false;
    int starts = 0;
};

struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MotionLaneEvent> events;
    // Runs on the lane's queue before an event is recorded (set it before the lane runs).
    std::function<void(const MotionLaneEvent&)> onEvent;

    MotionLane::EventHandler handler() {
        return [this](const MotionLaneEvent& e) {
            if (onEvent) onEvent(e);
            std::lock_guard lock(mutex);
            events.push_back(e);
            changed.notify_all();
        };
    }
    std::vector<MotionLaneEvent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    template <typename P>
    bool waitFor(P predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return predicate(events); });
    }
};

std::shared_ptr<SessionKeyExporter> exporter(PeerRole role) {
    const Bytes psk(32, 0x11), session(32, 0x22), transcript(32, 0x33);
    return *SessionKeyExporter::make(psk, session, transcript, role, 0, 0);
}

const MotionLaneRouteToken kToSatellite{{'s', 'a', 't'}};
const MotionLaneRouteToken kFromHost{{'h', 'o', 's', 't'}};
const MotionLaneRouteToken kStranger{{'x'}};
const MotionLaneAuthorityFence kFence{3, 7};

// A host lane and a satellite lane joined by fake backends the test pumps by hand.
struct LanePair {
    LanePair() {
        host = MotionLane::make(MotionLaneRole::host, MotionDatagramCodec::forExporter(exporter(PeerRole::host)),
                                hostBackend, 0, 0, clock, hostEvents.handler(), /*automaticPolling=*/false);
        satellite =
            MotionLane::make(MotionLaneRole::satellite, MotionDatagramCodec::forExporter(exporter(PeerRole::satellite)),
                             satelliteBackend, 0, 0, clock, satelliteEvents.handler(), /*automaticPolling=*/false);
    }
    ~LanePair() {
        host->close(MotionLaneCloseReason::requested);
        satellite->close(MotionLaneCloseReason::requested);
    }

    // Lets every queued hop run on both lanes.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            host->snapshot();
            satellite->snapshot();
        }
    }
    void toSatellite() {
        settle();
        for (auto& s : hostBackend->take()) satelliteBackend->deliver(std::move(s.datagram), kFromHost);
        settle();
    }
    void toHost() {
        settle();
        for (auto& s : satelliteBackend->take()) hostBackend->deliver(std::move(s.datagram), kToSatellite);
        settle();
    }
    // Moves the host's datagrams over, then the satellite's answers back.
    void pump() {
        toSatellite();
        toHost();
    }
    std::optional<MotionLaneReadyProof> lastReadyCandidate() {
        std::optional<MotionLaneReadyProof> proof;
        for (auto& e : hostEvents.take()) {
            if (auto* c = std::get_if<MotionLaneEvent::ReadyCandidate>(&e.value)) proof = c->proof;
        }
        return proof;
    }
    // Offer 1 and one liveness cycle, all at the clock's current time: the host's ready
    // candidate, not yet confirmed on either side.
    MotionLaneReadyProof cycle() {
        EXPECT_TRUE(satellite->beginOffer(1, std::nullopt));
        EXPECT_TRUE(host->beginOffer(1, kToSatellite));
        pump();  // hello → satellite, credit → host, probe out
        pump();  // probe → satellite, acknowledgement → host: ready candidate
        auto proof = lastReadyCandidate();
        EXPECT_TRUE(proof);
        return proof.value_or(MotionLaneReadyProof{});
    }
    // Offer 1, the liveness cycle, and both confirmations: both lanes actively healthy.
    MotionLaneReadyProof establish() {
        auto proof = std::optional(cycle());
        EXPECT_TRUE(satellite->acceptReliableReady(*proof));
        EXPECT_TRUE(host->acceptReliableHealth(*proof));
        host->setAuthorityFence(kFence);
        satellite->setAuthorityFence(kFence);
        return *proof;
    }

    std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>();
    std::shared_ptr<FakeBackend> hostBackend = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeBackend> satelliteBackend = std::make_shared<FakeBackend>();
    EventLog hostEvents, satelliteEvents;
    std::shared_ptr<MotionLane> host, satellite;
};

MotionLaneFailure err(MotionLaneError e) { return MotionLaneFailure{e}; }

std::vector<MotionLaneRejection> rejections(const std::vector<MotionLaneEvent>& events) {
    std::vector<MotionLaneRejection> out;
    for (auto& e : events) {
        if (auto* r = std::get_if<MotionLaneEvent::Rejected>(&e.value)) out.push_back(r->rejection);
    }
    return out;
}

TEST(MotionLaneTest, OfferRefusalsChangeNothing) {
    LanePair p;
    EXPECT_EQ(p.host->beginOffer(0, kToSatellite).error(), err(MotionLaneError::zeroOfferSequence));
    EXPECT_EQ(p.host->beginOffer(5, std::nullopt).error(), err(MotionLaneError::missingRemoteRoute));
    EXPECT_EQ(p.host->snapshot(), MotionLaneSnapshot{});
    EXPECT_TRUE(p.host->beginOffer(5, kToSatellite));
    EXPECT_EQ(p.host->beginOffer(5, kToSatellite).error(), err(MotionLaneError::staleOffer));
    EXPECT_EQ(p.host->beginOffer(4, kToSatellite).error(), err(MotionLaneError::staleOffer));
    EXPECT_EQ(p.host->snapshot().offerSequence, 5u);
    EXPECT_EQ(p.hostBackend->starts, 1);
    EXPECT_TRUE(p.host->beginOffer(7, kToSatellite));
    EXPECT_EQ(p.hostBackend->starts, 1);  // started once for the lane's life
}

TEST(MotionLaneTest, LivenessCycleConfirmationAndMotionDelivery) {
    LanePair p;
    const auto proof = p.establish();
    EXPECT_EQ(proof, (MotionLaneReadyProof{1, 1, 1}));
    EXPECT_TRUE(p.host->snapshot().activeHealth);
    auto satSnapshot = p.satellite->snapshot();
    EXPECT_TRUE(satSnapshot.activeHealth);
    EXPECT_TRUE(satSnapshot.routeAuthenticated);

    std::promise<bool> sent;
    ASSERT_TRUE(p.host->sendMotion({0xAB, 0xCD}, kFence, [&](bool ok) { sent.set_value(ok); }));
    EXPECT_TRUE(sent.get_future().get());

    p.clock->setMs(p.clock->ms() + 10);  // the credit is 10 ms old on arrival
    const ContinuousInstant arrival = p.clock->now();
    p.satelliteEvents.take();
    p.pump();
    std::optional<MotionLaneEvent::MotionData> data;
    for (auto& e : p.satelliteEvents.take()) {
        if (auto* m = std::get_if<MotionLaneEvent::MotionData>(&e.value)) data = *m;
    }
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(data->fence, kFence);
    EXPECT_EQ(data->expiresAt, *arrival.advanced(240));
}

TEST(MotionLaneTest, SendMotionRefusalsInOrder) {
    LanePair p;
    EXPECT_EQ(p.host->sendMotion({1}, kFence, nullptr).error(), err(MotionLaneError::notStarted));
    ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
    EXPECT_EQ(p.satellite->sendMotion({1}, kFence, nullptr).error(), err(MotionLaneError::wrongRole));
    ASSERT_TRUE(p.host->beginOffer(1, kToSatellite));
    EXPECT_EQ(p.host->sendMotion({1}, kFence, nullptr).error(), err(MotionLaneError::wrongAuthorityFence));
    p.host->setAuthorityFence(MotionLaneAuthorityFence{3, 8});
    EXPECT_EQ(p.host->sendMotion({1}, kFence, nullptr).error(), err(MotionLaneError::wrongAuthorityFence));
    p.host->setAuthorityFence(kFence);
    EXPECT_EQ(p.host->sendMotion({1}, kFence, nullptr).error(), err(MotionLaneError::inactiveHealth));
    p.host->close(MotionLaneCloseReason::requested);
    EXPECT_EQ(p.host->sendMotion({1}, kFence, nullptr).error(), err(MotionLaneError::closed));
}

TEST(MotionLaneTest, SatelliteRefusesBadRoutesPayloadsAndFences) {
    LanePair p;
    p.establish();
    p.satelliteEvents.take();

    // The host moves on to offer 2 before the satellite does.
    ASSERT_TRUE(p.host->beginOffer(2, kToSatellite));
    auto hello = p.hostBackend->take();
    ASSERT_EQ(hello.size(), 1u);
    p.satelliteBackend->deliver(hello[0].datagram, kFromHost);
    p.settle();
    auto got = rejections(p.satelliteEvents.take());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (MotionLaneRejection{MotionLaneRejection::StaleOffer{2, 1}}));

    // Offer 2 on both sides: the host's next hello authenticates its flow.
    ASSERT_TRUE(p.satellite->beginOffer(2, std::nullopt));
    auto nextHello = [&] {
        p.clock->setMs(p.clock->ms() + 100);
        p.host->poll();
        p.settle();
        auto sent = p.hostBackend->take();
        EXPECT_FALSE(sent.empty());
        return sent.back().datagram;
    };
    const Bytes second = nextHello();
    p.satelliteBackend->deliver(second, kFromHost);
    p.satelliteBackend->deliver(second, kFromHost);   // replayed
    p.satelliteBackend->deliver(nextHello(), kStranger);  // another flow
    p.satelliteBackend->deliver({1, 2, 3}, kFromHost);   // not a datagram at all
    p.settle();
    got = rejections(p.satelliteEvents.take());
    EXPECT_EQ(got, (std::vector<MotionLaneRejection>{{Kind::invalidDatagram}, {Kind::unexpectedRoute},
                                                     {Kind::invalidDatagram}}));
    EXPECT_TRUE(p.satellite->snapshot().routeAuthenticated);
}

TEST(MotionLaneTest, CreditAndProbeFreshnessBoundaries) {
    for (std::uint64_t delay : {249u, 250u}) {
        SCOPED_TRACE(delay);
        LanePair p;
        ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
        ASSERT_TRUE(p.host->beginOffer(1, kToSatellite));
        p.pump();  // hello over, credit (sent at t0) back, probe out
        p.clock->setMs(p.clock->ms() + delay);
        p.satelliteEvents.take();
        p.toSatellite();  // the probe arrives `delay` ms after its credit was sent
        auto got = rejections(p.satelliteEvents.take());
        if (delay == 249) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], (MotionLaneRejection{Kind::staleCredit}));
        }
    }
    for (std::uint64_t delay : {349u, 350u}) {
        SCOPED_TRACE(delay);
        LanePair p;
        ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
        ASSERT_TRUE(p.host->beginOffer(1, kToSatellite));
        p.pump();         // probe sent at t0
        p.toSatellite();  // the acknowledgement is on its way back
        p.clock->setMs(p.clock->ms() + delay);
        p.hostEvents.take();
        p.toHost();
        auto events = p.hostEvents.take();
        auto got = rejections(events);
        if (delay == 349) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], (MotionLaneRejection{Kind::staleProbe}));
        }
    }
}

TEST(MotionLaneTest, MotionUnderAnotherFenceIsRefused) {
    LanePair p;
    p.establish();
    p.satellite->setAuthorityFence(MotionLaneAuthorityFence{3, 6});
    p.satelliteEvents.take();
    ASSERT_TRUE(p.host->sendMotion({1}, kFence, nullptr));
    p.pump();
    auto got = rejections(p.satelliteEvents.take());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (MotionLaneRejection{Kind::wrongAuthorityFence}));
}

TEST(MotionLaneTest, HostHelloCadenceWithoutCredits) {
    LanePair p;
    ASSERT_TRUE(p.host->beginOffer(1, kToSatellite));
    EXPECT_EQ(p.hostBackend->take().size(), 1u);  // at once
    p.clock->setMs(p.clock->ms() + 99);
    p.host->poll();
    EXPECT_TRUE(p.hostBackend->take().empty());
    p.clock->setMs(p.clock->ms() + 1);
    p.host->poll();
    EXPECT_EQ(p.hostBackend->take().size(), 1u);
}

TEST(MotionLaneTest, ControlDatagramWhileOneIsInFlightIsSkippedAndSentLater) {
    LanePair p;
    p.hostBackend->holdCompletions = true;
    ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
    ASSERT_TRUE(p.host->beginOffer(1, kToSatellite));  // the hello stays in flight
    p.pump();                                         // credit 1 arrives: its probe is skipped
    EXPECT_TRUE(p.hostBackend->take().empty());
    EXPECT_FALSE(p.host->snapshot().closed);

    std::vector<MotionLaneDatagramBackend::SendCompletion> held;
    {
        std::lock_guard lock(p.hostBackend->mutex);
        held = std::exchange(p.hostBackend->held, {});
        p.hostBackend->holdCompletions = false;
    }
    ASSERT_EQ(held.size(), 1u);
    held[0](true);
    p.clock->setMs(p.clock->ms() + 100);
    p.satellite->poll();  // credit 2
    p.toHost();
    auto sent = p.hostBackend->take();
    ASSERT_EQ(sent.size(), 1u);  // the probe of credit 2
    auto events = p.hostEvents.take();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const MotionLaneEvent& e) {
        return std::holds_alternative<MotionLaneEvent::Closed>(e.value);
    }));
    EXPECT_FALSE(p.hostBackend->closed);
}

// The backend delivers two credits before the host lane's queue runs; the first probe's
// send completes inside the backend's send. The second probe must find nothing in flight.
TEST(MotionLaneTest, TwoCreditsQueuedTogetherWithAnInlineBackendKeepTheLaneOpen) {
    LanePair p;
    std::promise<void> blocked, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holdOnce{true};
    p.hostEvents.onEvent = [&](const MotionLaneEvent& e) {
        if (std::holds_alternative<MotionLaneEvent::Rejected>(e.value) && holdOnce.exchange(false)) {
            blocked.set_value();
            released.wait();
        }
    };
    ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
    ASSERT_TRUE(p.host->beginOffer(1, kToSatellite));
    auto hello = p.hostBackend->take();
    ASSERT_EQ(hello.size(), 1u);
    p.satelliteBackend->deliver(hello[0].datagram, kFromHost);  // credit 1
    p.settle();
    p.clock->setMs(p.clock->ms() + 100);
    p.host->poll();  // no credit yet: another hello
    hello = p.hostBackend->take();
    ASSERT_EQ(hello.size(), 1u);
    p.satelliteBackend->deliver(hello[0].datagram, kFromHost);  // a further hello: credit 2 at once
    p.settle();
    auto credits = p.satelliteBackend->take();
    ASSERT_EQ(credits.size(), 2u);

    p.hostBackend->deliver({1, 2, 3}, kToSatellite);  // its rejection holds the host's queue
    blocked.get_future().wait();
    for (auto& c : credits) p.hostBackend->deliver(std::move(c.datagram), kToSatellite);
    release.set_value();
    p.settle();

    EXPECT_EQ(p.hostBackend->take().size(), 2u);  // one probe per credit
    EXPECT_FALSE(p.host->snapshot().closed);
}

TEST(MotionLaneTest, CloseReportsHealthLossThenClosedAndFailsPendingMotion) {
    LanePair p;
    p.establish();
    p.hostBackend->holdCompletions = true;
    std::promise<bool> result;
    ASSERT_TRUE(p.host->sendMotion({1}, kFence, [&](bool ok) { result.set_value(ok); }));
    p.hostEvents.take();
    p.host->close(MotionLaneCloseReason::requested);
    auto events = p.hostEvents.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (MotionLaneEvent{MotionLaneEvent::ActiveHealthChanged{false}}));
    EXPECT_EQ(events[1], (MotionLaneEvent{MotionLaneEvent::Closed{MotionLaneCloseReason::requested}}));
    EXPECT_FALSE(result.get_future().get());
    p.host->close(MotionLaneCloseReason::requested);
    EXPECT_TRUE(p.hostEvents.take().empty());
    EXPECT_EQ(events[1].description(), "closed");
}

TEST(MotionLaneTest, GarbageFloodReportsBoundedRejections) {
    LanePair p;
    ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
    for (int i = 0; i < 500; ++i) p.satelliteBackend->deliver(Bytes(60, static_cast<std::uint8_t>(i)), kStranger);
    p.settle();
    EXPECT_EQ(rejections(p.satelliteEvents.take()).size(), MotionLane::maximumRejectionsPerSecond);
    p.clock->setMs(p.clock->ms() + 1000);
    p.satelliteBackend->deliver(Bytes(60, 1), kStranger);
    p.settle();
    EXPECT_EQ(rejections(p.satelliteEvents.take()).size(), 1u);
}

TEST(MotionLaneTest, DatagramsBeyondTheWaitingBacklogAreDroppedAndCounted) {
    LanePair p;
    std::promise<void> blocked, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holdOnce{true};
    p.satelliteEvents.onEvent = [&](const MotionLaneEvent& e) {
        if (std::holds_alternative<MotionLaneEvent::Rejected>(e.value) && holdOnce.exchange(false)) {
            blocked.set_value();
            released.wait();
        }
    };
    ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
    p.satelliteBackend->deliver({1, 2, 3}, kStranger);  // its rejection holds the lane's queue
    blocked.get_future().wait();
    for (int i = 0; i < 100; ++i) p.satelliteBackend->deliver(Bytes(60, static_cast<std::uint8_t>(i)), kStranger);
    EXPECT_EQ(p.satellite->droppedDatagramCount(), 100 - MotionLane::maximumWaitingDatagrams);

    release.set_value();
    p.settle();
    p.satelliteBackend->deliver(Bytes(60, 1), kStranger);  // the backlog has drained: taken again
    p.settle();
    EXPECT_EQ(p.satellite->droppedDatagramCount(), 100 - MotionLane::maximumWaitingDatagrams);
}

bool healthLost(const std::vector<MotionLaneEvent>& events) {
    return std::ranges::count(events, MotionLaneEvent{MotionLaneEvent::ActiveHealthChanged{false}}) == 1;
}

// Freshness after a confirmed cycle at t0, with no further traffic: the host holds its
// credit for 249 ms and its acknowledgement (and ready candidate) for 349 ms, the
// satellite its probe for 349 ms; the next poll after that publishes the loss.
TEST(MotionLaneTest, HealthAgesOutAndTheNextPollPublishesTheLoss) {
    struct Case {
        const char* name;
        bool host;
        std::uint64_t afterMs;
        bool healthy;
    };
    const Case cases[] = {
        {"host, credit 249 ms old", true, 249, true},
        {"host, credit 250 ms old", true, 250, false},
        {"satellite, probe 349 ms old", false, 349, true},
        {"satellite, probe 350 ms old", false, 350, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LanePair p;
        p.establish();
        auto& lane = c.host ? p.host : p.satellite;
        auto& events = c.host ? p.hostEvents : p.satelliteEvents;
        events.take();
        p.clock->setMs(p.clock->ms() + c.afterMs);
        EXPECT_EQ(lane->snapshot().activeHealth, c.healthy);  // evaluated at the moment
        EXPECT_TRUE(events.take().empty());                     // but published only by a poll
        lane->poll();
        p.settle();
        EXPECT_EQ(healthLost(events.take()), !c.healthy);
    }
}

// Polling prunes by age: the host's acknowledgement and its ready candidate go at 350 ms.
TEST(MotionLaneTest, PollPrunesTheAcknowledgementWithItsReadyCandidate) {
    for (std::uint64_t after : {349u, 350u}) {
        SCOPED_TRACE(after);
        LanePair p;
        const auto proof = p.cycle();
        p.clock->setMs(p.clock->ms() + after);
        p.host->poll();
        EXPECT_EQ(p.host->snapshot().readyCandidate, after == 349 ? std::optional(proof) : std::nullopt);
    }
}

// Confirmations are refused for another offer and for a probe 350 ms old.
TEST(MotionLaneTest, ReadyAndHealthRefusedForAnotherOfferOrAStaleProbe) {
    {
        LanePair p;
        auto proof = p.cycle();
        auto other = proof;
        other.offerSequence = 2;
        EXPECT_FALSE(p.satellite->acceptReliableReady(other));
        EXPECT_FALSE(p.host->acceptReliableHealth(other));
        EXPECT_FALSE(p.host->acceptReliableReady(proof));  // each confirmation has its side
        EXPECT_FALSE(p.satellite->acceptReliableHealth(proof));
    }
    for (std::uint64_t after : {349u, 350u}) {
        SCOPED_TRACE(after);
        LanePair p;
        const auto proof = p.cycle();
        // A fresh credit reaches the host 300 ms in, so only the probe's age decides.
        p.clock->setMs(p.clock->ms() + 300);
        p.satellite->poll();
        p.toHost();
        p.clock->setMs(p.clock->ms() + after - 300);
        EXPECT_EQ(p.satellite->acceptReliableReady(proof), after == 349);
        EXPECT_EQ(p.host->acceptReliableHealth(proof), after == 349);
    }
}

// Datagrams sealed by hand as the host would: a hello must be empty, and a ninth credit
// held at once removes the oldest.
TEST(MotionLaneTest, SatelliteRefusesAHelloWithPayloadAndEvictsItsOldestCredit) {
    LanePair p;
    auto hostCodec = MotionDatagramCodec::forExporter(exporter(PeerRole::host));
    ASSERT_TRUE(p.satellite->beginOffer(1, std::nullopt));
    p.satelliteBackend->deliver(*hostCodec->seal(MotionDatagramKind::routeHello, 1, 0, 0, Bytes{0x00}), kFromHost);
    p.settle();
    EXPECT_EQ(rejections(p.satelliteEvents.take()), (std::vector<MotionLaneRejection>{{Kind::malformedPayload}}));
    EXPECT_FALSE(p.satellite->snapshot().routeAuthenticated);

    for (int i = 0; i < 9; ++i) {  // hellos faster than credits age out: credits 1…9
        p.satelliteBackend->deliver(*hostCodec->seal(MotionDatagramKind::routeHello, 1, 0, 0, Bytes{}), kFromHost);
        p.settle();
    }
    ASSERT_EQ(p.satelliteBackend->take().size(), 9u);
    auto probe = [&](std::uint64_t probeSequence, std::uint64_t credit) {
        ByteWriter payload(16);
        payload.u64(probeSequence);
        payload.u64(credit);
        p.satelliteBackend->deliver(*hostCodec->seal(MotionDatagramKind::probe, 1, 0, 0, payload.bytes()), kFromHost);
        p.settle();
        return rejections(p.satelliteEvents.take());
    };
    p.satelliteEvents.take();
    EXPECT_EQ(probe(1, 1), (std::vector<MotionLaneRejection>{{Kind::staleCredit}}));
    EXPECT_TRUE(probe(2, 2).empty());
}

// The backend refuses a motion datagram: the lane closes before the sender hears false.
TEST(MotionLaneTest, MotionTheBackendRefusesClosesTheLaneBeforeItsCompletion) {
    LanePair p;
    p.establish();
    p.hostBackend->refuseSends = true;
    std::promise<bool> closedWhenCompleted;
    std::promise<bool> result;
    ASSERT_TRUE(p.host->sendMotion({1}, kFence, [&](bool ok) {
        closedWhenCompleted.set_value(p.host->snapshot().closed);
        result.set_value(ok);
    }));
    EXPECT_FALSE(result.get_future().get());
    EXPECT_TRUE(closedWhenCompleted.get_future().get());
    auto events = p.hostEvents.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (MotionLaneEvent{MotionLaneEvent::Closed{MotionLaneCloseReason::backendUnavailable}}));
}

// Two lanes over real UDP on loopback with the real clock and timer.
TEST(MotionLaneTest, RealUdpLanesReachActiveHealthAndCarryMotion) {
    testing::LoopbackLanes lanes;
    ASSERT_TRUE(lanes.establish());
    bool delivered = false;
    for (int attempt = 0; attempt < 50 && !delivered; ++attempt) {
        if (lanes.host->sendMotion({0x42}, lanes.fence, nullptr)) {
            delivered = lanes.satelliteEvents.waitFor([](testing::LaneEvents& e) { return e.motionData > 0; });
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(lanes.host->snapshot().activeHealth);
}

// The lane's owner may raise its threads: the hook runs on the lane's queue at each poll and on
// the backend's thread at each datagram, so a lane that carries no motion still calls it.
TEST(MotionLaneTest, TheThreadHookRunsOnTheLanesQueueAtEachPollAndOnTheBackendsThreadAtEachDatagram) {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::thread::id, int> calls;
    auto backend = std::make_shared<FakeBackend>();
    EventLog events;
    auto lane = MotionLane::make(MotionLaneRole::satellite,
                                 MotionDatagramCodec::forExporter(exporter(PeerRole::satellite)), backend, 0, 0,
                                 std::make_shared<SettableClock>(), events.handler(), /*automaticPolling=*/true,
                                 [&] {
                                     std::lock_guard lock(mutex);
                                     ++calls[std::this_thread::get_id()];
                                     changed.notify_all();
                                 });
    const auto callsOn = [&](std::thread::id thread) {
        std::lock_guard lock(mutex);
        return calls.contains(thread) ? calls.at(thread) : 0;
    };
    ASSERT_TRUE(lane->beginOffer(1, std::nullopt));
    std::thread::id queue;
    {
        std::unique_lock lock(mutex);
        // Three polls, 25 ms apart.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] {
            for (const auto& [thread, count] : calls) {
                if (thread != std::this_thread::get_id() && count >= 3) queue = thread;
            }
            return queue != std::thread::id{};
        }));
    }
    std::thread::id socket;
    std::thread([&] {
        socket = std::this_thread::get_id();
        backend->deliver(Bytes(40, 0x5A), kFromHost);
    }).join();
    EXPECT_EQ(callsOn(socket), 1);
    EXPECT_EQ(callsOn(std::this_thread::get_id()), 0);
    lane->close(MotionLaneCloseReason::requested);
}

}  // namespace
}  // namespace veltrin
