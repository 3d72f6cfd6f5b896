#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Support/LinkEndpointPair.hpp"
#include "Support/LinkFlood.hpp"

// The host's listener on a local network of the test's own, where the satellite shares its
// IPv6 /64 with its neighbours (as every computer on a network does under SLAAC): a
// neighbour's connections, however fast and from however many of its addresses, never keep
// the satellite from linking.

namespace veltrin {
namespace {

using namespace testing;

// What a stranger on the network does on each connection.
struct Flood {
    int addresses;                  // each a thread of its own
    std::chrono::milliseconds pace; // 0: as fast as it can
    bool forged;                    // a hello with a fresh nonce; else silent
};

// How long the satellite, redialling every 2 s, takes to link with a host at `hostAddress`
// while `flood` comes from neighbours (in the satellite's /64 or another; IPv4 when
// `hostAddress` is); nothing within `limit`. Skips (with the reason in `whyNot`) where the
// network cannot be made.
std::optional<std::chrono::milliseconds> timeToLinkAmongNeighbours(const std::string& hostAddress, const Flood& flood,
                                                                   bool satellitesSlash64,
                                                                   std::chrono::milliseconds limit,
                                                                   std::string& whyNot) {
    const auto network = NeighbourNetwork::make(flood.addresses, whyNot);
    if (!network) return std::nullopt;
    auto host = network->inHost([] {
        return std::make_unique<HostEndpoint>(slowConfigurations(), HostLinkListener::attemptTimeout,
                                              NeighbourNetwork::hostPrefixes);
    });
    if (host->port == 0) {
        whyNot = "the host did not listen";
        return std::nullopt;
    }
    const bool v4 = asio::ip::make_address(hostAddress).is_v4();
    const asio::ip::tcp::endpoint target(asio::ip::make_address(hostAddress), host->port);
    auto strangers = network->inNetwork([&] {
        std::vector<std::unique_ptr<Stranger>> crowd;
        for (int i = 1; i <= flood.addresses; ++i) {
            const std::string from =
                v4 ? NeighbourNetwork::neighbourV4(i) : NeighbourNetwork::neighbourV6(i, satellitesSlash64);
            crowd.push_back(std::make_unique<Stranger>(target, from,
                                                       flood.forged ? writing(forgedHelloFrame) : Stranger::Speak{},
                                                       flood.pace));
        }
        return crowd;
    });
    std::this_thread::sleep_for(300ms);  // the flood is under way before the satellite dials
    auto satellite = network->inNetwork([] { return std::make_unique<SatelliteEndpoint>(); });
    const auto linkedAfter = timeToLink(*satellite, hostAddress, host->port, 2s, limit);
    strangers.clear();
    satellite.reset();
    host.reset();
    return linkedAfter;
}

void skipUnlessRequired(const std::string& whyNot) {
    if (std::getenv("CI") && ::geteuid() == 0) FAIL() << whyNot;
    GTEST_SKIP() << whyNot;
}

TEST(HostLinkListenerNeighbourFlood, ANeighbourInTheSatellitesSlash64OpeningSilentConnectionsAsFastAsItCanKeepsItOutNoLongerThanTwoSeconds) {
    std::string whyNot;
    const auto linkedAfter = timeToLinkAmongNeighbours(NeighbourNetwork::hostV6, {1, 0ms, false}, true, 2s, whyNot);
    if (!whyNot.empty()) return skipUnlessRequired(whyNot);
    ASSERT_TRUE(linkedAfter.has_value()) << "the satellite did not link within 2 s";
    std::printf("one neighbour in the satellite's /64, silent as fast as it can: linked after %lld ms\n",
                static_cast<long long>(linkedAfter->count()));
}

// 64 addresses make more connections than the listener takes: the satellite's waits in the
// kernel's queue behind theirs no longer than that queue's few hundred take.
TEST(HostLinkListenerNeighbourFlood, SixtyFourNeighbourAddressesInTheSatellitesSlash64ForgingHellosEvery5MsKeepItOutNoLongerThanTwoSeconds) {
    std::string whyNot;
    const auto linkedAfter = timeToLinkAmongNeighbours(NeighbourNetwork::hostV6, {64, 5ms, true}, true, 2s, whyNot);
    if (!whyNot.empty()) return skipUnlessRequired(whyNot);
    ASSERT_TRUE(linkedAfter.has_value()) << "the satellite did not link within 2 s";
    std::printf("64 neighbour addresses in the satellite's /64, forged every 5 ms: linked after %lld ms\n",
                static_cast<long long>(linkedAfter->count()));
}

// The table of times to link behind the figures of the listener's flood defences: 10 runs of
// each flood, over IPv4 and IPv6 (in the satellite's /64 and in another), each within 6 s.
// Run by hand, alone, as root, quiet and beside a busy process per core:
//   taskset -c 2-5 tests_PeerLink --gtest_also_run_disabled_tests \
//       --gtest_filter='HostLinkListenerNeighbourFlood.DISABLED_TimesToLinkPerFlood'
TEST(HostLinkListenerNeighbourFlood, DISABLED_TimesToLinkPerFlood) {
    const int runs = std::getenv("VELTRIN_FLOOD_RUNS") ? std::atoi(std::getenv("VELTRIN_FLOOD_RUNS")) : 10;
    struct Row {
        const char* network;
        const char* hostAddress;
        bool satellitesSlash64;
    };
    for (const Row& row : {Row{"IPv4", NeighbourNetwork::hostV4, true}, Row{"IPv6, the satellite's /64", NeighbourNetwork::hostV6, true},
                           Row{"IPv6, another /64", NeighbourNetwork::hostV6, false}}) {
        for (const Flood& flood :
             {Flood{0, 0ms, false}, Flood{1, 0ms, false}, Flood{16, 5ms, true}, Flood{64, 5ms, true}, Flood{64, 20ms, true}}) {
            std::vector<long long> times;
            int linkedWithin2s = 0;
            for (int run = 0; run < runs; ++run) {
                std::string whyNot;
                const auto linkedAfter = timeToLinkAmongNeighbours(row.hostAddress, flood, row.satellitesSlash64, 6s, whyNot);
                if (!whyNot.empty()) return skipUnlessRequired(whyNot);
                times.push_back(linkedAfter ? linkedAfter->count() : -1);
                if (linkedAfter && *linkedAfter <= 2s) ++linkedWithin2s;
            }
            std::ranges::sort(times);
            std::string all;
            for (const long long t : times) all += (all.empty() ? "" : " ") + (t < 0 ? std::string("never") : std::to_string(t));
            std::printf("%-26s %2d address(es), %s: linked within 2 s %d/%d; ms: %s\n", row.network, flood.addresses,
                        flood.addresses == 0 ? "no flood"
                        : flood.forged       ? ("forged every " + std::to_string(flood.pace.count()) + " ms").c_str()
                                             : "silent as fast as it can",
                        linkedWithin2s, runs, all.c_str());
            std::fflush(stdout);
        }
    }
}

}  // namespace
}  // namespace veltrin
