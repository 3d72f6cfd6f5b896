#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "PeerLink/HelloProof.hpp"
#include "Support/LinkEndpointPair.hpp"
#include "Support/LinkFlood.hpp"

// The host's listener faced with strangers on the local network: connections that never
// send, or send only a hello, must neither keep the person's satellite from linking nor
// cost the host a thread or a read of its stored key each.

namespace veltrin {
namespace {

using namespace testing;
using namespace std::chrono_literals;

std::size_t threadCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Whether one of `lines` contains `text`.
bool logged(Recorder<std::string>& lines, const std::string& text) {
    return lines.waitFor([&](const std::vector<std::string>& v) {
        return std::any_of(v.begin(), v.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }, 5s);
}

// A provider that blocks whoever asks it, as one reading a stopped Secret Service does,
// until the test lets it go; it counts the attempts it was asked about.
class StalledProvider {
public:
    HandshakeAttemptConfigurationProvider provider(std::shared_ptr<LockedCredentialStore> store) {
        return HandshakeAttemptConfigurationProvider(
            [this, store](std::shared_ptr<HandshakeAttemptTicket>,
                          HandshakeAttemptConfigurationProvider::Completion done) {
                std::unique_lock lock(mutex_);
                ++asked_;
                released_.wait(lock, [this] { return release_; });
                lock.unlock();
                done(endpointConfiguration(store));
            });
    }
    int asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }
    ~StalledProvider() { release(); }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    int asked_ = 0;
};

// A stranger at another address (its own source: a neighbour's connections never take the
// satellite's places).
TEST(HostLinkListenerFlood, ASatelliteLinksWhileAStrangerOpensAConnectionEvery20Ms) {
    HostEndpoint host;
    ASSERT_NE(host.port, 0);
    std::atomic<bool> churning = true;
    std::thread stranger([&] {
        asio::io_context context;
        std::vector<asio::ip::tcp::socket> open;
        const auto until = std::chrono::steady_clock::now() + 8s;
        while (churning && std::chrono::steady_clock::now() < until) {
            asio::ip::tcp::socket socket(context);
            std::error_code error;
            socket.open(asio::ip::tcp::v4(), error);
            socket.bind({asio::ip::make_address("127.0.0.2"), 0}, error);
            socket.connect(loopback(host.port), error);
            if (!error) open.push_back(std::move(socket));
            if (open.size() > 50) open.erase(open.begin());  // the stranger hangs up on the oldest
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(200ms);  // the churn is under way before the satellite dials

    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    const bool linked = satellite.linkStates.waitFor([](const auto& v) { return !v.empty(); }, 5s) &&
                        satellite.linkStates.values().front();
    churning = false;
    stranger.join();
    EXPECT_TRUE(linked);
    EXPECT_TRUE(host.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }, 2s));
}

// A stranger at `from` on the host's loopback port writing `hello` on each connection.
class HelloStranger : public Stranger {
public:
    HelloStranger(std::uint16_t port, const char* from, Bytes hello, std::chrono::milliseconds pace)
        : Stranger(loopback(port), from, writing([hello] { return hello; }), pace) {}
};

TEST(HostLinkListenerFlood, ASatelliteLinksWhileStrangersKeepSendingHellosAndReplayingItsOwn) {
    // Each configuration lookup takes as long as a read of the Secret Service.
    auto store = std::make_shared<LockedCredentialStore>();
    HostEndpoint host(HandshakeAttemptConfigurationProvider(
        [store](std::shared_ptr<HandshakeAttemptTicket>, HandshakeAttemptConfigurationProvider::Completion done) {
            std::this_thread::sleep_for(30ms);
            done(endpointConfiguration(store));
        }));
    ASSERT_NE(host.port, 0);
    HelloStranger stranger(host.port, "127.0.0.2",
                           satelliteHelloFrame(*PeerID::fromUuidString("99999999-8888-7777-6666-555555555555")), 5ms);
    // The genuine satellite's hello, captured once: it is the same on every attempt but its nonce.
    HelloStranger replayer(host.port, "127.0.0.3", satelliteHelloFrame(), 20ms);
    std::this_thread::sleep_for(300ms);  // both are under way before the satellite dials

    // The satellite dials again after every attempt that fails, as the runtime does.
    SatelliteEndpoint satellite;
    const auto until = std::chrono::steady_clock::now() + 2s;
    bool linked = false;
    std::size_t failures = 0;
    satellite.dialer->connect("127.0.0.1", host.port);
    while (!linked && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        const auto states = satellite.linkStates.values();
        linked = !states.empty() && states.back();
        const auto events = satellite.connectivity.values();
        const std::size_t ended =
            std::count_if(states.begin(), states.end(), [](bool up) { return !up; }) +
            std::count_if(events.begin(), events.end(), [](const TransportConnectivityEvent& e) {
                return std::holds_alternative<TransportConnectivityEvent::Failed>(e.value);
            });
        if (!linked && ended > failures) {
            failures = ended;
            satellite.dialer->connect("127.0.0.1", host.port);
        }
    }
    EXPECT_TRUE(linked) << "the satellite did not link within 2 s";
}

// How long a satellite that redials every `redial` takes to link while a stranger replays its
// captured hello (or, `forged`, writes it with a fresh nonce each time) from each of
// `addresses` loopback addresses (127.0.0.2 on) every `pace`; nothing within `limit`.
std::optional<std::chrono::milliseconds> timeToLinkUnderReplay(int addresses, std::chrono::milliseconds pace,
                                                               std::chrono::milliseconds redial,
                                                               std::chrono::milliseconds limit, bool forged = false) {
    HostEndpoint host(slowConfigurations());
    if (host.port == 0) return std::nullopt;
    std::vector<std::unique_ptr<Stranger>> replayers;
    for (int i = 0; i < addresses; ++i) {
        replayers.push_back(std::make_unique<Stranger>(
            loopback(host.port), "127.0.0." + std::to_string(2 + i),
            forged ? writing(forgedHelloFrame) : writing([] { return satelliteHelloFrame(); }), pace));
    }
    std::this_thread::sleep_for(300ms);  // the replay is under way before the satellite dials
    SatelliteEndpoint satellite;
    return timeToLink(satellite, "127.0.0.1", host.port, redial, limit);
}

// A captured hello replayed from many addresses: each replay is refused at its hello, before
// any lookup, so the replays hold no place, and a satellite that redials every 2 s links at
// its first dial.
TEST(HostLinkListenerFlood, ASatelliteThatRedialsEveryTwoSecondsLinksWhileItsHelloIsReplayedFromEightAddresses) {
    for (const auto pace : {20ms, 5ms}) {
        SCOPED_TRACE("a replay every " + std::to_string(pace.count()) + " ms from each address");
        const auto linkedAfter = timeToLinkUnderReplay(8, pace, 2s, 2s);
        ASSERT_TRUE(linkedAfter.has_value()) << "the satellite did not link within 2 s";
        RecordProperty("linked after " + std::to_string(pace.count()) + " ms pace", std::to_string(linkedAfter->count()));
        std::printf("replay every %lld ms from 8 addresses: linked after %lld ms\n",
                    static_cast<long long>(pace.count()), static_cast<long long>(linkedAfter->count()));
    }
}

// Hellos written afresh, each with a nonce of its own, pass every check but the proof: they
// wait for it apart from the link's places and end each other (each address holds two), never
// the satellite's, so the satellite links at its first dial.
TEST(HostLinkListenerFlood, ASatelliteThatRedialsEveryTwoSecondsLinksWhileHellosAreForgedFromEightAddresses) {
    for (const auto pace : {20ms, 5ms}) {
        SCOPED_TRACE("a forged hello every " + std::to_string(pace.count()) + " ms from each address");
        const auto linkedAfter = timeToLinkUnderReplay(8, pace, 2s, 2s, true);
        ASSERT_TRUE(linkedAfter.has_value()) << "the satellite did not link within 2 s";
        RecordProperty("linked after forged " + std::to_string(pace.count()) + " ms pace",
                       std::to_string(linkedAfter->count()));
        std::printf("forged hello every %lld ms from 8 addresses: linked after %lld ms\n",
                    static_cast<long long>(pace.count()), static_cast<long long>(linkedAfter->count()));
    }
}

// The flood beside a busy process on each of its cores, as on a desktop at work: a hello
// replayed or forged from 16 or 64 addresses every 5 ms keeps neither the host's queue nor its
// waiting places from the satellite, which links at its first dial. It loads every core it may
// run on, so ctest runs its suite alone (tests/LongTests.cmake). For a table, run it pinned:
//   taskset -c 2,3 tests_PeerLink --gtest_repeat=10 \
//       --gtest_filter='HostLinkListenerFlood.ASatelliteLinks*BusyProcessPerCore'
TEST(HostLinkListenerFlood, ASatelliteLinksWithinTwoSecondsWhileSixteenOrSixtyFourAddressesFloodBesideABusyProcessPerCore) {
    BusyCores load;
    for (const int addresses : {16, 64}) {
        for (const bool forged : {false, true}) {
            SCOPED_TRACE(std::string(forged ? "forged" : "replayed") + " every 5 ms from " +
                         std::to_string(addresses) + " addresses");
            const auto linkedAfter = timeToLinkUnderReplay(addresses, 5ms, 2s, 2s, forged);
            EXPECT_TRUE(linkedAfter.has_value()) << "the satellite did not link within 2 s";
            std::printf("%s every 5 ms from %d addresses, %zu busy cores: %s\n", forged ? "forged" : "replayed",
                        addresses, load.size(),
                        linkedAfter ? ("linked after " + std::to_string(linkedAfter->count()) + " ms").c_str()
                                    : "not linked within 2 s");
            std::fflush(stdout);
        }
    }
}

// Strangers that write a forged hello, answer the challenge with a made-up proof and hang up,
// before the host knows its hello keys: the first lookup's answer tells the keys though its
// attempt has gone, so no other of their proofs is looked up, and the satellite links.
TEST(HostLinkListenerFlood, AProofFloodBeforeTheKeysAreKnownCostsOneLookup) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    HostEndpoint host(slowConfigurations(asked));
    ASSERT_NE(host.port, 0);
    const Stranger::Speak proveAndHangUp = [](asio::ip::tcp::socket& socket) {
        std::error_code error;
        asio::write(socket, asio::buffer(forgedHelloFrame()), error);
        if (error || !readFrame(socket)) return;
        asio::write(socket, asio::buffer(lengthPrefixedFrame(HelloProof::encode(Bytes(HelloProof::size, 0x77)))), error);
        socket.close(error);
    };
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 8; ++i) {
        strangers.push_back(
            std::make_unique<Stranger>(loopback(host.port), "127.0.0." + std::to_string(2 + i), proveAndHangUp, 5ms));
    }
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(asked->load(), 1) << "the strangers' proofs were looked up";
    SatelliteEndpoint satellite;
    EXPECT_TRUE(timeToLink(satellite, "127.0.0.1", host.port, 2s, 5s).has_value());
    EXPECT_EQ(asked->load(), 2);
    std::size_t connections = 0;
    for (const auto& stranger : strangers) connections += stranger->connections();
    EXPECT_GT(connections, 100u);
}

// Writes `hello` on a new connection from `from` to the host, reads the host's challenge and
// answers it with the proof by `psk`; the proof frame written.
Bytes sendProvenHello(asio::ip::tcp::socket& socket, std::uint16_t port, const HelloV2& hello, const Bytes& psk,
                      const char* from = "127.0.0.1") {
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect(loopback(port));
    asio::write(socket, asio::buffer(lengthPrefixedFrame(hello.encoded())));
    const auto challenge = readFrame(socket);
    if (!challenge) return {};
    const auto decoded = HelloV2::decode(*challenge);
    if (!decoded || decoded->role != PeerRole::host || !decoded->offers.empty()) return {};
    const Bytes proofFrame = lengthPrefixedFrame(
        HelloProof::encode(HelloProof::make(HelloProofKey::of(psk).key, decoded->nonce, hello.encoded())));
    asio::write(socket, asio::buffer(proofFrame));
    return proofFrame;
}

// Counts the configuration lookups it answers.
struct CountedConfigurations {
    std::shared_ptr<LockedCredentialStore> store = std::make_shared<LockedCredentialStore>();
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    HandshakeAttemptConfigurationProvider provider() {
        return HandshakeAttemptConfigurationProvider(
            [store = store, asked = asked](std::shared_ptr<HandshakeAttemptTicket>,
                                           HandshakeAttemptConfigurationProvider::Completion done) {
                ++*asked;
                done(endpointConfiguration(store));
            });
    }
};

// A stranger that claims the pair's offer with another key is refused at its proof, before any
// lookup, and the satellite with the pair's key still links.
TEST(HostLinkListenerFlood, AHelloProvedWithAnotherKeyIsRefusedBeforeAnyLookup) {
    CountedConfigurations configurations;
    HostEndpoint host(configurations.provider());
    ASSERT_NE(host.port, 0);
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }));
    ASSERT_EQ(configurations.asked->load(), 1);

    SatelliteEndpoint stranger(std::nullopt, SatelliteLinkDialer::attemptTimeout, Bytes(32, 0x01));
    stranger.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(stranger.linkStates.waitFor([](const auto& v) { return !v.empty(); }));
    EXPECT_FALSE(stranger.linkStates.values().back());
    EXPECT_TRUE(logged(host.logLines, "link: handshake refused (no proof of the pair key): from 127.0.0.1"));
    EXPECT_EQ(configurations.asked->load(), 1) << "the stranger's hello was looked up";
    EXPECT_EQ(host.linkStates.values(), std::vector<bool>{true});
}

// Hellos proved with another key that come before the host knows the pair's hello keys wait
// for a lookup; the first lookup's keys refuse every one of them at once, without a lookup each.
TEST(HostLinkListenerFlood, ProofsThatCameBeforeTheKeysWereKnownAreRefusedOnceTheFirstLookupTellsThem) {
    HeldConfigurations configurations;
    HostEndpoint host(configurations.provider());
    ASSERT_NE(host.port, 0);
    const Bytes otherKey(32, 0x01);
    asio::io_context context;
    std::vector<asio::ip::tcp::socket> strangers;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        Bytes nonce(HelloV2::nonceSize, 0x60);
        nonce[0] = static_cast<std::uint8_t>(strangers.size());
        const HelloV2 hello{HelloV2::currentVersion, PeerRole::satellite, kEndpointSatelliteID, nonce, {kEndpointOffer}};
        strangers.emplace_back(context);
        ASSERT_FALSE(sendProvenHello(strangers.back(), host.port, hello, otherKey, from).empty());
        if (strangers.size() == 1) ASSERT_TRUE(configurations.waiting.waitForCount(1));
    }
    std::this_thread::sleep_for(200ms);  // the later proofs wait behind the first lookup
    configurations.waiting.values().front()(endpointConfiguration(host.store));
    for (auto& stranger : strangers) EXPECT_FALSE(readFrame(stranger).has_value()) << "the host closes without its hello";
    EXPECT_EQ(configurations.waiting.size(), 1u) << "a proof by another key was looked up";

    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(configurations.waiting.waitForCount(2));
    configurations.waiting.values().back()(endpointConfiguration(host.store));
    EXPECT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }));
}

// A hello and its proof replayed on a new connection are refused: by the nonce a host saw
// before, and by the proof of another challenge where the nonce is new to the host.
TEST(HostLinkListenerFlood, AReplayedHelloAndProofAreRefused) {
    const HelloV2 hello{HelloV2::currentVersion, PeerRole::satellite, kEndpointSatelliteID,
                        Bytes(HelloV2::nonceSize, 0x33), {kEndpointOffer}};
    asio::io_context context;
    CountedConfigurations first;
    HostEndpoint host(first.provider());
    asio::ip::tcp::socket genuine(context);
    const Bytes proof = sendProvenHello(genuine, host.port, hello, kEndpointPsk);
    ASSERT_FALSE(proof.empty());
    // The genuine proof passes: the host answers with its hello, the challenge's nonce in it.
    const auto hostHello = readFrame(genuine);
    ASSERT_TRUE(hostHello.has_value());
    ASSERT_FALSE(HelloV2::decode(*hostHello)->offers.empty());

    asio::ip::tcp::socket replay(context);
    replay.connect(loopback(host.port));
    asio::write(replay, asio::buffer(lengthPrefixedFrame(hello.encoded())));
    asio::write(replay, asio::buffer(proof));
    EXPECT_TRUE(logged(host.logLines, "link: handshake refused (a replayed hello): from 127.0.0.1 port " +
                                          std::to_string(replay.local_endpoint().port())));

    // Another host (or this one once it has forgotten the nonce) challenges afresh.
    CountedConfigurations second;
    HostEndpoint other(second.provider());
    asio::ip::tcp::socket elsewhere(context);
    elsewhere.connect(loopback(other.port));
    asio::write(elsewhere, asio::buffer(lengthPrefixedFrame(hello.encoded())));
    ASSERT_TRUE(readFrame(elsewhere).has_value());
    asio::write(elsewhere, asio::buffer(proof));
    EXPECT_TRUE(logged(other.logLines, "link: handshake refused (no proof of the pair key): from 127.0.0.1 port " +
                                           std::to_string(elsewhere.local_endpoint().port())));
    EXPECT_FALSE(readFrame(elsewhere).has_value()) << "the host closes without its hello";
}

TEST(HostLinkListenerFlood, StrangersConnectionsCostNoThreadAndNoConfigurationReadEach) {
    StalledProvider stalled;
    auto store = std::make_shared<LockedCredentialStore>();
    HostEndpoint host(stalled.provider(store));
    ASSERT_NE(host.port, 0);
    std::this_thread::sleep_for(100ms);
    const std::size_t threadsAtRest = threadCount();

    asio::io_context context;
    std::vector<asio::ip::tcp::socket> open;
    std::size_t mostThreads = threadsAtRest;
    const Bytes hello = satelliteHelloFrame(*PeerID::fromUuidString("99999999-8888-7777-6666-555555555555"));
    // 1,000 connections; every fifth sends a well-formed hello, the rest nothing.
    for (int i = 0; i < 1000; ++i) {
        asio::ip::tcp::socket socket(context);
        std::error_code error;
        socket.connect(loopback(host.port), error);
        ASSERT_FALSE(error) << error.message();
        if (i % 5 == 0) asio::write(socket, asio::buffer(hello), error);
        open.push_back(std::move(socket));
        if (open.size() > 200) open.erase(open.begin());
        if (i % 50 == 0) mostThreads = std::max(mostThreads, threadCount());
    }
    std::this_thread::sleep_for(300ms);
    mostThreads = std::max(mostThreads, threadCount());
    EXPECT_LE(mostThreads, threadsAtRest + 4);
    // The provider is asked only for connections that sent a hello, one at a time: the one
    // stalled call holds the rest back.
    EXPECT_LE(stalled.asked(), 1);

    // Once the store answers again, a genuine satellite links.
    stalled.release();
    open.clear();
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    EXPECT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }, 5s));
}

TEST(HostLinkListenerFlood, ARefusedHandshakeIsLoggedWithItsReasonAndThePeersAddress) {
    HostEndpoint host;
    ASSERT_NE(host.port, 0);
    asio::io_context context;
    asio::ip::tcp::socket stranger(context);
    stranger.connect(loopback(host.port));
    const std::uint16_t strangerPort = stranger.local_endpoint().port();
    const std::uint8_t notAHello[] = {0, 0, 0, 3, 1, 2, 3};
    asio::write(stranger, asio::buffer(notAHello));
    // The host closes the connection.
    std::uint8_t byte;
    std::error_code error;
    stranger.read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error);
    EXPECT_TRUE(logged(host.logLines, "link: handshake refused (invalidHello): from 127.0.0.1 port " +
                                          std::to_string(strangerPort)));
}

// A refused connection says which rule refused it, a replayed hello is refused as one, and
// attempts past their proof do not count against their source.
TEST(HostLinkListenerFlood, ARefusedConnectionNamesTheRuleThatRefusedIt) {
    HeldConfigurations configurations;
    HostEndpoint host(configurations.provider());
    ASSERT_NE(host.port, 0);
    asio::io_context context;
    std::vector<asio::ip::tcp::socket> open;
    // Two proven hellos from one address wait for their configuration.
    for (const std::uint8_t nonceByte : {1, 2}) {
        const HelloV2 hello{HelloV2::currentVersion, PeerRole::satellite, kEndpointSatelliteID,
                            Bytes(HelloV2::nonceSize, nonceByte), {kEndpointOffer}};
        asio::ip::tcp::socket socket(context);
        ASSERT_FALSE(sendProvenHello(socket, host.port, hello, kEndpointPsk).empty());
        open.push_back(std::move(socket));
    }
    ASSERT_TRUE(configurations.waiting.waitForCount(1));
    // The same hello once more, from another address: a replay.
    asio::ip::tcp::socket replay(context);
    replay.open(asio::ip::tcp::v4());
    replay.bind({asio::ip::make_address("127.0.0.2"), 0});
    replay.connect(loopback(host.port));
    const HelloV2 first{HelloV2::currentVersion, PeerRole::satellite, kEndpointSatelliteID,
                        Bytes(HelloV2::nonceSize, 1), {kEndpointOffer}};
    asio::write(replay, asio::buffer(lengthPrefixedFrame(first.encoded())));
    EXPECT_TRUE(logged(host.logLines, "link: handshake refused (a replayed hello): from 127.0.0.2 port " +
                                          std::to_string(replay.local_endpoint().port())));

    // The address's two waiting places are its own still: two silent connections take them, and
    // a third, while both are young, is refused.
    for (int i = 0; i < 2; ++i) {
        open.emplace_back(context);
        open.back().connect(loopback(host.port));
    }
    asio::ip::tcp::socket third(context);
    third.connect(loopback(host.port));
    EXPECT_TRUE(logged(host.logLines, "link: connection refused (its source holds its most): from 127.0.0.1 port " +
                                          std::to_string(third.local_endpoint().port())));
    std::uint8_t byte;
    std::error_code error;
    third.read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error) << "the host closes the refused connection";
}

// The satellite's lines name the host's address, taken when its connection connected, and a
// host that hangs up ends the link as closed, not as a time-out.
TEST(HostLinkListenerFlood, TheSatellitesLinesNameTheHostAndAHostThatClosesIsClosed) {
    auto host = std::make_unique<HostEndpoint>();
    const std::uint16_t port = host->port;
    SatelliteEndpoint satellite;
    satellite.dialer->connect("127.0.0.1", port);
    ASSERT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return !v.empty() && v.back(); }));
    host.reset();
    ASSERT_TRUE(satellite.linkStates.waitFor([](const auto& v) { return v.size() == 2; }));
    EXPECT_TRUE(logged(satellite.logLines,
                       "link: link ended (closed): the host at 127.0.0.1 port " + std::to_string(port) + ", session "));
}

}  // namespace
}  // namespace veltrin
