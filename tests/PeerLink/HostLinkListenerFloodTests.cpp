#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <array>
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

asio::ip::tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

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

// A stranger at `from` connecting every `pace` and writing a hello of `makeHello` on each
// connection, which it keeps open (up to 50 at once), until stopped.
class HelloStranger {
public:
    HelloStranger(std::uint16_t port, const char* from, Bytes hello, std::chrono::milliseconds pace)
        : HelloStranger(port, from, std::function<Bytes()>([hello] { return hello; }), pace) {}
    HelloStranger(std::uint16_t port, const char* from, std::function<Bytes()> makeHello,
                  std::chrono::milliseconds pace)
        : thread_([this, port, from, makeHello = std::move(makeHello), pace] {
              asio::io_context context;
              std::vector<asio::ip::tcp::socket> open;
              while (running_) {
                  asio::ip::tcp::socket socket(context);
                  std::error_code error;
                  socket.open(asio::ip::tcp::v4(), error);
                  socket.bind({asio::ip::make_address(from), 0}, error);
                  socket.connect(loopback(port), error);
                  if (!error) asio::write(socket, asio::buffer(makeHello()), error);
                  if (!error) open.push_back(std::move(socket));
                  if (open.size() > 50) open.erase(open.begin());
                  std::this_thread::sleep_for(pace);
              }
          }) {}
    ~HelloStranger() {
        running_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> running_ = true;
    std::thread thread_;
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

// The satellite's hello with a fresh nonce each time, as anyone can write it without the key.
Bytes forgedHelloFrame() {
    static std::atomic<std::uint32_t> counter = 0;
    Bytes nonce(HelloV2::nonceSize, 0x17);
    const std::uint32_t n = ++counter;
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return lengthPrefixedFrame(
        HelloV2{HelloV2::currentVersion, PeerRole::satellite, kEndpointSatelliteID, nonce, {kEndpointOffer}}.encoded());
}

// How long a satellite that dials again `redial` after each failed attempt (as the runtime
// does) takes to link while a stranger replays its captured hello (or, `forged`, writes it
// with a fresh nonce each time) from each of `addresses` loopback addresses (127.0.0.2 on)
// every `pace`; nothing when it has not linked within `limit`.
std::optional<std::chrono::milliseconds> timeToLinkUnderReplay(int addresses, std::chrono::milliseconds pace,
                                                               std::chrono::milliseconds redial,
                                                               std::chrono::milliseconds limit, bool forged = false) {
    // Each configuration lookup takes as long as a read of the Secret Service.
    auto store = std::make_shared<LockedCredentialStore>();
    HostEndpoint host(HandshakeAttemptConfigurationProvider(
        [store](std::shared_ptr<HandshakeAttemptTicket>, HandshakeAttemptConfigurationProvider::Completion done) {
            std::this_thread::sleep_for(30ms);
            done(endpointConfiguration(store, kEndpointSatelliteID));
        }));
    if (host.port == 0) return std::nullopt;
    std::vector<std::unique_ptr<HelloStranger>> replayers;
    static const std::array<std::string, 8> from{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                                 "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    for (int i = 0; i < addresses; ++i) {
        replayers.push_back(forged ? std::make_unique<HelloStranger>(host.port, from.at(i).c_str(),
                                                                     std::function<Bytes()>(forgedHelloFrame), pace)
                                   : std::make_unique<HelloStranger>(host.port, from.at(i).c_str(),
                                                                     satelliteHelloFrame(), pace));
    }
    std::this_thread::sleep_for(300ms);  // the replay is under way before the satellite dials

    SatelliteEndpoint satellite;
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> redialAt;
    std::size_t failures = 0;
    satellite.dialer->connect("127.0.0.1", host.port);
    while (std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(5ms);
        const auto states = satellite.linkStates.values();
        if (!states.empty() && states.back()) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
        const auto ended = static_cast<std::size_t>(std::count(states.begin(), states.end(), false));
        if (ended > failures) {
            failures = ended;
            redialAt = std::chrono::steady_clock::now() + redial;
        }
        if (redialAt && std::chrono::steady_clock::now() >= *redialAt) {
            redialAt.reset();
            satellite.dialer->connect("127.0.0.1", host.port);
        }
    }
    return std::nullopt;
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

// A refused connection says which rule refused it, and a replayed hello is refused as one.
TEST(HostLinkListenerFlood, ARefusedConnectionNamesTheRuleThatRefusedIt) {
    HeldConfigurations configurations;
    HostEndpoint host(configurations.provider());
    ASSERT_NE(host.port, 0);
    asio::io_context context;
    std::vector<asio::ip::tcp::socket> open;
    // Two proven hellos from one address wait for their configuration: its two places are past
    // their hello.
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

    asio::ip::tcp::socket third(context);
    third.connect(loopback(host.port));
    EXPECT_TRUE(logged(host.logLines, "link: connection refused (its source holds its most): from 127.0.0.1 port " +
                                          std::to_string(third.local_endpoint().port())));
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
