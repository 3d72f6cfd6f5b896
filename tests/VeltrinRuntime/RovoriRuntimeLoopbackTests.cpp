// Two runtimes, a host and a satellite, over the real link endpoints on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PeerLink/HostLinkListener.hpp"
#include "PeerLink/SatelliteLinkDialer.hpp"
#include "PeerLink/Support/InMemoryServiceAdvertiser.hpp"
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
// executor. Its link events are captured (instead of consumed) so the test can read them.
struct LoopbackRuntime {
    LoopbackRuntime(const PeerID& self, const ActiveConfig& config) {
        configuration = std::make_shared<FakeRuntimeConfigurationManager>(self);
        configuration->setActive(config);
        deps.clock = [s = scheduler.get()] { return s->now(); };
        deps.continuousClock = [s = scheduler.get()] {
            return ContinuousInstant{static_cast<std::uint64_t>(s->now() * 1'000'000.0)};
        };
        deps.scheduler = scheduler;
        deps.localNetworkProtectionApplies = [] { return false; };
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
        runtime = RovoriRuntime::make(*scheduler, RuntimeMode::measuring(config), self, config, configuration, deps,
                                      std::nullopt);
        consumed = NetworkAccess::swapFunnel(*runtime, events);
    }

    ~LoopbackRuntime() {
        // Closes the link before the runtime goes.
        drain();
        NetworkAccess::swapFunnel(*runtime, consumed);
        events->finish();
        runtime.reset();
        scheduler->runDue();
    }

    bool startNetwork() { return run(NetworkAccess::startNetwork(*runtime)); }
    bool drain() { return run(NetworkAccess::drain(*runtime, 5000)); }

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

    // Waits (generously bounded) for the next link-state event, skipping every other one.
    std::optional<RuntimeEvent::LinkState> nextLinkState() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = std::make_shared<std::optional<RuntimeEvent>>();
            auto taken = std::make_shared<bool>(false);
            asio::co_spawn(
                MainExecutorAsioAdapter(*scheduler),
                [](std::shared_ptr<RuntimeEventFunnel> funnel, std::shared_ptr<std::optional<RuntimeEvent>> out,
                   std::shared_ptr<bool> finished) -> asio::awaitable<void> {
                    *out = co_await funnel->next();
                    *finished = true;
                }(events, event, taken),
                asio::detached);
            if (!test_support::runDueUntil(*scheduler, [&] { return *taken; })) return std::nullopt;
            if (!*event) return std::nullopt;
            if (const auto* state = std::get_if<RuntimeEvent::LinkState>(&(*event)->value)) return *state;
        }
        return std::nullopt;
    }

    std::shared_ptr<ManualRuntimeScheduler> scheduler = std::make_shared<ManualRuntimeScheduler>(1000);
    std::shared_ptr<testing::AdvertisedServices> advertised = std::make_shared<testing::AdvertisedServices>();
    std::shared_ptr<FakeRuntimeConfigurationManager> configuration;
    RuntimeDependencies deps;
    std::shared_ptr<RovoriRuntime> runtime;
    std::shared_ptr<RuntimeEventFunnel> events = std::make_shared<RuntimeEventFunnel>(EventFunnelBuffering::unbounded());
    std::shared_ptr<RuntimeEventFunnel> consumed;
};

ActiveConfig pairedWith(RuntimeRole role, const PeerID& peer, std::uint16_t port) {
    ActiveConfig config;
    config.role = role;
    config.expectedPeerID = peer;
    config.credentialID = values::credentialA();
    config.port = port;
    if (role == RuntimeRole::satellite) config.peerHost = "127.0.0.1";
    return config;
}

TEST(RovoriRuntimeLoopback, HostAndSatelliteLinkUpAndTheSatelliteRedialsAfterADrop) {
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

    // Both ends come up, each under the link generation its runtime accepts.
    auto up = satellite.nextLinkState();
    ASSERT_TRUE(up);
    EXPECT_TRUE(up->up);
    EXPECT_EQ(up->generation, NetworkAccess::acceptedLink(*satellite.runtime));
    auto hostUp = host.nextLinkState();
    ASSERT_TRUE(hostUp);
    EXPECT_TRUE(hostUp->up);
    EXPECT_EQ(hostUp->generation, NetworkAccess::acceptedLink(*host.runtime));

    // The host goes away and comes back on the same port: the satellite's link drops, and
    // the one redial its link-down schedules reconnects 2 s later with the same dialer.
    ASSERT_TRUE(host.drain());
    auto down = satellite.nextLinkState();
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->up);
    ASSERT_TRUE(host.startNetwork());
    ASSERT_TRUE(NetworkAccess::hasListener(*host.runtime));
    const std::uint64_t generation = NetworkAccess::acceptedLink(*satellite.runtime);
    NetworkAccess::scheduleDialerReconnect(*satellite.runtime);
    satellite.scheduler->advance(2000);
    auto again = satellite.nextLinkState();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->up);
    EXPECT_EQ(again->generation, generation);
}

}  // namespace
}  // namespace veltrin
