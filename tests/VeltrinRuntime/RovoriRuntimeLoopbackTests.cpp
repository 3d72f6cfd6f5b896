// Two runtimes, a host and a satellite, over the real link endpoints on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "PeerLink/HostLinkListener.hpp"
#include "PeerLink/SatelliteLinkDialer.hpp"
#include "PeerLink/Support/InMemoryServiceAdvertiser.hpp"
#include "Toolkit/HostClock.hpp"
#include "VeltrinRuntime/AdvertisedServiceName.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeNetworkAccess.hpp"

namespace veltrin {
namespace {

using test_support::FakePathMonitor;
using test_support::FakeRuntimeConfigurationManager;
using test_support::HeldStop;
using test_support::NetworkAccess;
using test_support::StillCursorBackend;
namespace values = configuration_test;

const PeerID hostID = *PeerID::fromUuidString("11111111-aaaa-4333-8444-555555555555");
const PeerID satelliteID = *PeerID::fromUuidString("22222222-bbbb-4333-8444-555555555555");

// A port nothing listens on right now (the kernel's choice for an ephemeral bind).
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One runtime in measuring mode over the real link end of its role, on its own manual main
// executor, consuming its own events. Its timers run on that executor's manual time; its clock
// is the host-time clock the link ends read, so the times a ping, its echo and a report carry
// are all on one clock.
struct LoopbackRuntime {
    LoopbackRuntime(const PeerID& self, const ActiveConfig& config) {
        configuration = std::make_shared<FakeRuntimeConfigurationManager>(self);
        configuration->setActive(config);
        deps.clock = hostTimeMilliseconds;
        deps.continuousClock = [s = scheduler.get()] {
            return ContinuousInstant{static_cast<std::uint64_t>(s->now() * 1'000'000.0)};
        };
        deps.scheduler = scheduler;
        deps.localNetworkProtectionApplies = [] { return false; };
        deps.msSinceLastKeyEvent = [] { return 1e9; };
        deps.isSecureInputEnabled = [] { return false; };
        deps.makeCursorCoordinator = [] {
            return std::make_shared<CursorCoordinator>(std::make_shared<StillCursorBackend>());
        };
        deps.makeListener = [advertised = advertised](const RuntimeLinkConfiguration& link,
                                                      std::function<double()> clock) -> std::shared_ptr<ReportListening> {
            return HostLinkListener::make(link.localPeerID(), link.attemptConfigurationProvider(), std::move(clock),
                                          LinkCapabilities::supportedMask,
                                          testing::InMemoryServiceAdvertiser::factory(advertised));
        };
        deps.makeDialer = [](const RuntimeLinkConfiguration& link) -> std::shared_ptr<ReportDialing> {
            return SatelliteLinkDialer::make(link.localPeerID(), link.attemptConfigurationProvider());
        };
        deps.makeBrowser = [] { return std::make_shared<InactiveDiscoveryBrowser>(); };
        deps.makePathMonitor = [] { return std::make_shared<FakePathMonitor>(std::make_shared<HeldStop>()); };
        runtime = RovoriRuntimeCore::make(*scheduler, RuntimeMode::measuring(config), self, config, configuration, deps,
                                      std::nullopt);
    }

    ~LoopbackRuntime() {
        // Closes the link before the runtime goes.
        drain();
        runtime.reset();
        scheduler->runDue();
    }

    bool startNetwork() { return run(NetworkAccess::startNetwork(*runtime)); }
    bool drain() { return run(NetworkAccess::drain(*runtime, 5000)); }
    bool linkUp() { return NetworkAccess::linkUp(*runtime); }

    bool run(asio::awaitable<bool> operation) {
        auto done = std::make_shared<bool>(false);
        asio::co_spawn(
            MainExecutorAsioAdapter(*scheduler),
            [](asio::awaitable<bool> inner, std::shared_ptr<bool> out) -> asio::awaitable<void> {
                *out = co_await std::move(inner);
            }(std::move(operation), done),
            asio::detached);
        return test_support::runDueUntil(*scheduler, [&] { return *done; });
    }

    std::shared_ptr<ManualRuntimeScheduler> scheduler = std::make_shared<ManualRuntimeScheduler>(1000);
    std::shared_ptr<testing::AdvertisedServices> advertised = std::make_shared<testing::AdvertisedServices>();
    std::shared_ptr<FakeRuntimeConfigurationManager> configuration;
    RuntimeDependencies deps;
    std::shared_ptr<RovoriRuntimeCore> runtime;
};

// Runs both runtimes' due work, without moving their time, until `done` holds (generously bounded).
bool runBothUntil(LoopbackRuntime& a, LoopbackRuntime& b, const std::function<bool()>& done) {
    return test_support::runDueUntil(*a.scheduler, [&] {
        b.scheduler->runDue();
        return done();
    });
}

// Moves both runtimes' time on in 100 ms steps (their ticks and pings run), until `done`
// holds (bounded by real time, not by steps).
bool tickBothUntil(LoopbackRuntime& a, LoopbackRuntime& b, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        a.scheduler->advance(100);
        b.scheduler->advance(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ActiveConfig pairedWith(RuntimeRole role, const PeerID& peer, std::uint16_t port) {
    ActiveConfig config;
    config.role = role;
    config.expectedPeerID = peer;
    config.credentialID = values::credentialA();
    config.port = port;
    if (role == RuntimeRole::satellite) config.peerHost = "127.0.0.1";
    return config;
}

TEST(RovoriRuntimeLoopback, HostAndSatelliteLinkUpExchangePingAndReportAndTheSatelliteRedialsAfterADrop) {
    const std::uint16_t port = freeLoopbackPort();
    LoopbackRuntime host(hostID, pairedWith(RuntimeRole::host, satelliteID, port));
    LoopbackRuntime satellite(satelliteID, pairedWith(RuntimeRole::satellite, hostID, port));

    ASSERT_TRUE(host.startNetwork());
    ASSERT_TRUE(NetworkAccess::hasListener(*host.runtime)) << "port " << port;
    ASSERT_EQ(host.advertised->snapshot().size(), 1u);
    EXPECT_EQ(host.advertised->snapshot()[0].port, port);
    EXPECT_EQ(host.advertised->snapshot()[0].service.name, advertisedServiceName());
    ASSERT_TRUE(satellite.startNetwork());
    ASSERT_TRUE(NetworkAccess::hasDialer(*satellite.runtime));
    EXPECT_TRUE(NetworkAccess::hasHostTick(*host.runtime));
    EXPECT_TRUE(NetworkAccess::hasSatelliteTick(*satellite.runtime));

    // Both ends come up through their runtimes' own link-state handling.
    ASSERT_TRUE(runBothUntil(host, satellite, [&] { return host.linkUp() && satellite.linkUp(); }));
    const std::uint64_t generation = NetworkAccess::acceptedLink(*satellite.runtime);
    EXPECT_NE(generation, 0u);
    EXPECT_FALSE(NetworkAccess::remote(*host.runtime).health());

    // The host's tick pings; the satellite's tick reports and echoes the ping; the echo gives
    // the host a transport bound, and with it the satellite's health.
    ASSERT_TRUE(tickBothUntil(host, satellite, [&] { return NetworkAccess::remote(*host.runtime).health().has_value(); }));
    EXPECT_FALSE(NetworkAccess::pingsSent(*host.runtime).empty());
    const RemoteHealthState health = *NetworkAccess::remote(*host.runtime).health();
    EXPECT_FALSE(health.ready);  // no calibration: the satellite is not ready
    EXPECT_LE(health.observedAtMs, hostTimeMilliseconds());

    // The host goes away and comes back on the same port: the satellite's link drops, and
    // the one redial its link-down schedules reconnects 2 s later with the same dialer.
    ASSERT_TRUE(host.drain());
    ASSERT_TRUE(runBothUntil(host, satellite, [&] { return !satellite.linkUp(); }));
    ASSERT_TRUE(host.startNetwork());
    ASSERT_TRUE(NetworkAccess::hasListener(*host.runtime));
    EXPECT_EQ(NetworkAccess::acceptedLink(*satellite.runtime), generation);
    satellite.scheduler->advance(1999);
    EXPECT_FALSE(satellite.linkUp());
    satellite.scheduler->advance(1);
    ASSERT_TRUE(runBothUntil(host, satellite, [&] { return host.linkUp() && satellite.linkUp(); }));
    EXPECT_EQ(NetworkAccess::acceptedLink(*satellite.runtime), generation);
}

}  // namespace
}  // namespace veltrin
