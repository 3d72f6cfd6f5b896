#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include <sched.h>
#include <unistd.h>

#include "PeerLink/LiveMotionLaneDatagramBackend.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using Error = LiveMotionLaneDatagramBackendError;

struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Bytes, MotionLaneRouteToken>> datagrams;

    MotionLaneDatagramBackend::Receive handler() {
        return [this](Bytes d, MotionLaneRouteToken t) {
            std::lock_guard lock(mutex);
            datagrams.emplace_back(std::move(d), std::move(t));
            changed.notify_all();
        };
    }
    bool waitForCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return datagrams.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return datagrams.size();
    }
};

std::shared_ptr<LiveMotionLaneDatagramBackend> listeningBackend() {
    auto backend = LiveMotionLaneDatagramBackend::listening(0);
    EXPECT_TRUE(backend.has_value());
    return *backend;
}

std::uint16_t waitForPort(LiveMotionLaneDatagramBackend& backend) {
    for (int i = 0; i < 500; ++i) {
        if (auto port = backend.boundPort()) return *port;
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no bound port";
    return 0;
}

bool sendAndWait(LiveMotionLaneDatagramBackend& backend, Bytes datagram, const MotionLaneRouteToken& to) {
    std::promise<bool> result;
    backend.send(std::move(datagram), to, [&](bool ok) { result.set_value(ok); });
    auto f = result.get_future();
    EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    return f.get();
}

TEST(LiveMotionLaneDatagramBackendTest, RegistrationErrors) {
    auto dialer = LiveMotionLaneDatagramBackend::dialing();
    EXPECT_EQ(dialer->registerRemote(asio::ip::make_address("127.0.0.1"), 0).error(), Error{Error::InvalidPort{0}});
    EXPECT_EQ(dialer->registerRemote(std::nullopt, 4000).error(), Error{Error::UnsupportedTCPEndpoint{}});
    dialer->close();
    EXPECT_EQ(dialer->registerRemote(asio::ip::make_address("127.0.0.1"), 4000).error(), Error{Error::Closed{}});
}

TEST(LiveMotionLaneDatagramBackendTest, UnknownTokenOrClosedFailsBeforeReturning) {
    auto dialer = LiveMotionLaneDatagramBackend::dialing();
    dialer->start([](Bytes, MotionLaneRouteToken) {});
    std::optional<bool> result;
    dialer->send({1}, MotionLaneRouteToken{{1, 2, 3}}, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);

    auto token = dialer->registerRemote(asio::ip::make_address("127.0.0.1"), 9);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->rawValue.size(), 36u);
    dialer->close();
    result.reset();
    dialer->send({1}, *token, [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
}

TEST(LiveMotionLaneDatagramBackendTest, RoundTripBetweenDialerAndListener) {
    auto satellite = listeningBackend();
    std::optional<std::uint16_t> observedEarly;
    satellite->observeBoundPort([&](std::uint16_t p) { observedEarly = p; });
    Inbox satelliteInbox;
    satellite->start(satelliteInbox.handler());
    satellite->start([](Bytes, MotionLaneRouteToken) { FAIL() << "second start must change nothing"; });
    const std::uint16_t port = waitForPort(*satellite);
    EXPECT_EQ(observedEarly, port);
    std::optional<std::uint16_t> observedLate;
    satellite->observeBoundPort([&](std::uint16_t p) { observedLate = p; });
    EXPECT_EQ(observedLate, port);  // already known: reported at once

    auto host = LiveMotionLaneDatagramBackend::dialing();
    // A dual-stack listener reports IPv4 peers as mapped IPv6; the route still reaches them.
    auto route = host->registerRemote(asio::ip::tcp::endpoint(asio::ip::make_address("::ffff:127.0.0.1"), 1), port);
    ASSERT_TRUE(route);
    Inbox hostInbox;
    host->start(hostInbox.handler());

    EXPECT_TRUE(sendAndWait(*host, {}, *route));  // empty: sent, but never delivered
    EXPECT_TRUE(sendAndWait(*host, {0xAA, 0xBB}, *route));
    ASSERT_TRUE(satelliteInbox.waitForCount(1));
    EXPECT_EQ(satelliteInbox.datagrams[0].first, (Bytes{0xAA, 0xBB}));
    const MotionLaneRouteToken hostFlow = satelliteInbox.datagrams[0].second;

    EXPECT_TRUE(sendAndWait(*satellite, {0x01}, hostFlow));
    ASSERT_TRUE(hostInbox.waitForCount(1));
    EXPECT_EQ(hostInbox.datagrams[0].first, (Bytes{0x01}));
    EXPECT_EQ(hostInbox.datagrams[0].second, *route);

    satellite->close();
    sendAndWait(*host, {0x02}, *route);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(satelliteInbox.count(), 1u);  // nothing is delivered after close
}

// The network refusing a datagram under an open flow (here: a veth pair in a network namespace
// of its own; after the first datagram a cable pulled, or a blackhole or prohibit route as VPN
// kill switches and firewalls install for a moment): the next datagram is lost as on the wire;
// its send does not fail, which would close the lane. Run in a child process, which needs root.
TEST(LiveMotionLaneDatagramBackendTest, ADatagramTheNetworkCannotCarryIsLostNotAFailure) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    const std::pair<const char*, const char*> cases[] = {
        {"cable pulled", "ip link set va down"},
        {"blackhole route", "ip route add blackhole 10.9.0.2/32"},
        {"prohibit route", "ip route add prohibit 10.9.0.2/32"},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            {
                if (unshare(CLONE_NEWNET) != 0 ||
                    std::system("ip link add va type veth peer name vb && ip addr add 10.9.0.1/24 dev va && "
                                "ip link set va up && ip link set vb up") != 0) {
                    _exit(2);
                }
                auto host = LiveMotionLaneDatagramBackend::dialing();
                auto route = host->registerRemote(asio::ip::make_address("10.9.0.2"), 9);
                if (!route) _exit(3);
                host->start([](Bytes, MotionLaneRouteToken) {});
                const auto send = [&] {
                    std::promise<bool> sent;
                    host->send({0x01}, *route, [&](bool ok) { sent.set_value(ok); });
                    auto result = sent.get_future();
                    return result.wait_for(5s) == std::future_status::ready && result.get();
                };
                if (!send()) _exit(4);
                if (std::system((std::string(change) + " 2>/dev/null").c_str()) != 0) _exit(2);
                if (!send()) _exit(1);
                // The flow is still there: once the network carries datagrams again, they go.
                _exit(host->flowCount() == 1 && send() ? 0 : 5);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(LiveMotionLaneDatagramBackendTest, EachSourcePortIsItsOwnFlowAndFloodsAreCapped) {
    auto satellite = listeningBackend();
    Inbox inbox;
    satellite->start(inbox.handler());
    const std::uint16_t port = waitForPort(*satellite);
    const udp::endpoint target(asio::ip::make_address("127.0.0.1"), port);

    asio::io_context io;
    udp::socket legit(io, udp::endpoint(udp::v4(), 0));
    legit.send_to(asio::buffer(Bytes{1}), target);
    ASSERT_TRUE(inbox.waitForCount(1));
    const MotionLaneRouteToken legitFlow = inbox.datagrams[0].second;
    EXPECT_TRUE(sendAndWait(*satellite, {9}, legitFlow));  // answered: this flow is kept

    std::vector<udp::socket> flood;
    for (int i = 0; i < 40; ++i) {
        flood.emplace_back(io, udp::endpoint(udp::v4(), 0));
        flood.back().send_to(asio::buffer(Bytes{2}), target);
    }
    ASSERT_TRUE(inbox.waitForCount(41));
    EXPECT_LE(satellite->flowCount(), LiveMotionLaneDatagramBackend::maximumInboundFlows);
    EXPECT_NE(inbox.datagrams[1].second, inbox.datagrams[2].second);  // different source ports, different flows

    legit.send_to(asio::buffer(Bytes{3}), target);
    ASSERT_TRUE(inbox.waitForCount(42));
    EXPECT_EQ(inbox.datagrams.back().second, legitFlow);
    EXPECT_TRUE(sendAndWait(*satellite, {9}, legitFlow));
}

// Datagrams longer than the lane's 1200 bytes are dropped on both kinds of flow, and
// make no flow of their own on the listener.
TEST(LiveMotionLaneDatagramBackendTest, DropsDatagramsLongerThanTheLaneLimit) {
    const std::size_t limit = LiveMotionLaneDatagramBackend::maximumDatagramBytes;
    ASSERT_EQ(limit, 1200u);
    asio::io_context io;

    auto satellite = listeningBackend();
    Inbox satelliteInbox;
    satellite->start(satelliteInbox.handler());
    const udp::endpoint listener(asio::ip::make_address("127.0.0.1"), waitForPort(*satellite));
    udp::socket oversized(io, udp::endpoint(udp::v4(), 0)), fitting(io, udp::endpoint(udp::v4(), 0));
    oversized.send_to(asio::buffer(Bytes(limit + 1, 0x01)), listener);
    oversized.send_to(asio::buffer(Bytes(9000, 0x02)), listener);
    fitting.send_to(asio::buffer(Bytes(limit, 0x03)), listener);
    ASSERT_TRUE(satelliteInbox.waitForCount(1));
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(satelliteInbox.count(), 1u);
    EXPECT_EQ(satelliteInbox.datagrams[0].first, Bytes(limit, 0x03));
    EXPECT_EQ(satellite->flowCount(), 1u);

    udp::socket remote(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto host = LiveMotionLaneDatagramBackend::dialing();
    auto route = host->registerRemote(asio::ip::make_address("127.0.0.1"), remote.local_endpoint().port());
    ASSERT_TRUE(route);
    Inbox hostInbox;
    host->start(hostInbox.handler());
    ASSERT_TRUE(sendAndWait(*host, {1}, *route));
    Bytes first(16);
    udp::endpoint hostFlow;
    remote.receive_from(asio::buffer(first), hostFlow);
    remote.send_to(asio::buffer(Bytes(limit + 1, 0x04)), hostFlow);
    remote.send_to(asio::buffer(Bytes(limit, 0x05)), hostFlow);
    ASSERT_TRUE(hostInbox.waitForCount(1));
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(hostInbox.count(), 1u);
    EXPECT_EQ(hostInbox.datagrams[0].first, Bytes(limit, 0x05));
}

TEST(LiveMotionLaneDatagramBackendTest, NormalisesMappedAddressesAndKeepsScope) {
    EXPECT_EQ(LiveMotionLaneDatagramBackend::normalized(asio::ip::make_address("::ffff:192.168.1.4")),
              asio::ip::make_address("192.168.1.4"));
    auto scoped = asio::ip::make_address_v6("fe80::1");
    scoped.scope_id(3);
    EXPECT_EQ(LiveMotionLaneDatagramBackend::normalized(scoped).to_v6().scope_id(), 3u);
}

}  // namespace
}  // namespace veltrin
