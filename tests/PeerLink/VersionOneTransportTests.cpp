#include <gtest/gtest.h>

#include <array>
#include <future>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "PeerLink/Handshake.hpp"
#include "PeerLink/VersionOne/Hello.hpp"
#include "PeerLink/VersionOne/HostLinkListenerV1.hpp"
#include "PeerLink/VersionOne/SatelliteLinkDialerV1.hpp"
#include "Support/InMemoryServiceAdvertiser.hpp"
#include "Support/Recorder.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin {
namespace {

using testing::AdvertisedServices;
using testing::InMemoryServiceAdvertiser;
using testing::ManualMilliseconds;
using testing::Recorder;
using namespace std::chrono_literals;

const Bytes kPsk(32, 0x42);

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(VersionOneHello, EncodesRoleAndBase64HalfAndReadsOnlyWellFormedHellos) {
    const Hello hello{"satellite", Bytes{0, 1, 2, 0xff}};
    auto encoded = hello.encoded();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(std::string(encoded->begin(), encoded->end()), R"({"half":"AAEC/w==","role":"satellite"})");
    EXPECT_EQ(Hello::decode(*encoded), hello);
    // The role is carried as text; whether it is the expected one is the endpoint's check.
    EXPECT_EQ(Hello::decode(textBytes(R"({"role":"printer","half":"","extra":1})")), (Hello{"printer", {}}));

    for (std::string_view bad : {
             "", "not json", "[]", R"({"half":"AAEC"})", R"({"role":"host"})", R"({"role":1,"half":"AAEC"})",
             R"({"role":"host","half":"***"})", R"({"role":"host","half":5})",
             R"({"role":"host","role":"satellite","half":"AAEC"})",
         }) {
        EXPECT_FALSE(Hello::decode(textBytes(bad))) << bad;
    }
}

TEST(VersionOneHandshake, SessionIDHashesTheHostHalfFirstAndHalvesAreFresh) {
    const Bytes host(16, 1), satellite(16, 2);
    Bytes joined = host;
    joined.insert(joined.end(), satellite.begin(), satellite.end());
    const auto digest = crypto::sha256(joined);
    EXPECT_EQ(Handshake::sessionID(host, satellite), Bytes(digest.begin(), digest.end()));
    EXPECT_NE(Handshake::sessionID(host, satellite), Handshake::sessionID(satellite, host));
    EXPECT_EQ(Handshake::sessionID({}, Bytes{7}).size(), 32u);  // halves of any length

    auto a = Handshake::makeHalf(), b = Handshake::makeHalf();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(Handshake::legacyFinishedPayload().size(), 23u);
}

// A version-1 listener on 127.0.0.1 with recorders on its handlers.
struct HostSide {
    ManualMilliseconds clock{5000};
    std::shared_ptr<AdvertisedServices> advertised = std::make_shared<AdvertisedServices>();
    Recorder<bool> linkStates;
    Recorder<std::pair<GazeReport, double>> reports;
    std::shared_ptr<HostLinkListenerV1> listener;
    std::uint16_t port = 0;

    explicit HostSide(Bytes psk = kPsk, std::chrono::nanoseconds keyProofTimeout = HostLinkListenerV1::candidateTimeout) {
        listener = HostLinkListenerV1::make(psk, InMemoryServiceAdvertiser::factory(advertised), clock.clock(),
                                        keyProofTimeout);
        listener->setOnLinkStateChange(linkStates.sink());
        listener->setOnReport([this](const GazeReport& r, double at) { reports.add({r, at}); });
        auto started = listener->start(std::nullopt, "Mesa de trabajo");
        if (started) port = *started;
    }
    ~HostSide() {
        std::promise<void> stopped;
        listener->stop([&] { stopped.set_value(); });
        stopped.get_future().wait();
    }
};

struct SatelliteSide {
    ManualMilliseconds clock{100000};
    Recorder<bool> linkStates;
    std::shared_ptr<SatelliteLinkDialerV1> dialer;

    explicit SatelliteSide(Bytes psk = kPsk, std::chrono::nanoseconds keyProofTimeout = SatelliteLinkDialerV1::attemptTimeout) {
        dialer = SatelliteLinkDialerV1::make(psk, clock.clock(), keyProofTimeout);
        dialer->setOnLinkStateChange(linkStates.sink());
    }
    bool enqueue(const GazeReport& report, std::optional<double> ageMeasuredAtMs = std::nullopt) {
        std::promise<bool> result;
        dialer->enqueue(report, 1000, ageMeasuredAtMs, [&](bool sent) { result.set_value(sent); });
        return result.get_future().get();
    }
};

GazeReport sampleReport(std::uint64_t seq = 1) {
    GazeReport report;
    report.healthSeq = seq;
    report.ready = true;
    report.healthAgeMs = 10;
    report.sampleAgeMs = 15;
    report.sampleSeq = seq;
    return report;
}

bool lastIs(Recorder<bool>& states, std::vector<bool> expected) {
    return states.waitFor([&](const std::vector<bool>& v) { return v == expected; });
}

TEST(VersionOneTransport, LinksOverLoopbackCarriesAgedReportsAndEchoesPings) {
    HostSide host;
    ASSERT_NE(host.port, 0);
    auto advertised = host.advertised->snapshot();
    ASSERT_EQ(advertised.size(), 1u);
    EXPECT_EQ(advertised[0].service, (DnsSdServiceDescription{"Mesa de trabajo", "_veltrin-rovori._tcp",
                                                                std::nullopt, {}}));
    EXPECT_EQ(advertised[0].port, host.port);

    SatelliteSide satellite;
    EXPECT_FALSE(satellite.enqueue(sampleReport()));  // nothing to send on before the link is up
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true}));
    ASSERT_TRUE(lastIs(host.linkStates, {true}));

    // Ages grow by the time since they were measured (40 ms on the satellite's clock);
    // a measuring time in the future adds nothing.
    ASSERT_TRUE(satellite.enqueue(sampleReport(1), satellite.clock.now() - 40));
    satellite.dialer->send(sampleReport(2), satellite.clock.now() + 40);
    ASSERT_TRUE(host.reports.waitForCount(2));
    auto reports = host.reports.values();
    EXPECT_EQ(reports[0].first.healthAgeMs, 50);
    EXPECT_EQ(reports[0].first.sampleAgeMs, 55);
    EXPECT_FALSE(reports[0].first.echoPingID);
    EXPECT_EQ(reports[0].second, 5000);  // stamped with the listener's clock
    EXPECT_EQ(reports[1].first.healthAgeMs, 10);

    // A ping is echoed in every later report, its age growing, until the next one.
    host.listener->sendPing(7);
    std::uint64_t seq = 3;
    ASSERT_TRUE(host.reports.waitFor([&](const auto& v) {
        if (v.back().first.echoPingID == 7u) return true;
        satellite.dialer->send(sampleReport(seq++), std::nullopt);
        return false;
    }));
    satellite.clock.advance(25);
    const double echoedAge = *host.reports.values().back().first.echoPingAgeMs;
    ASSERT_TRUE(satellite.enqueue(sampleReport(seq++)));
    ASSERT_TRUE(host.reports.waitFor([&](const auto& v) { return v.back().first.sampleSeq == seq - 1; }));
    EXPECT_EQ(host.reports.values().back().first.echoPingID, 7u);
    EXPECT_EQ(*host.reports.values().back().first.echoPingAgeMs, echoedAge + 25);
}

TEST(VersionOneTransport, DifferentKeysNeverLink) {
    HostSide host(kPsk);
    SatelliteSide satellite(Bytes(32, 0x43));
    satellite.dialer->connect("127.0.0.1", host.port);
    // The host closes the candidate whose finished record does not open; the satellite's
    // connection ends and the link is reported down without ever having been up.
    ASSERT_TRUE(lastIs(satellite.linkStates, {false}));
    EXPECT_TRUE(host.linkStates.values().empty());
}

TEST(VersionOneTransport, ANewSatelliteThatProvesTheKeyReplacesThePeer) {
    HostSide host;
    SatelliteSide first, second;
    first.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(host.linkStates, {true}));
    ASSERT_TRUE(lastIs(first.linkStates, {true}));

    second.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(second.linkStates, {true}));
    ASSERT_TRUE(lastIs(host.linkStates, {true, false, true}));
    ASSERT_TRUE(lastIs(first.linkStates, {true, false}));

    ASSERT_TRUE(second.enqueue(sampleReport(9)));
    ASSERT_TRUE(host.reports.waitForCount(1));
    EXPECT_EQ(host.reports.values()[0].first.sampleSeq, 9u);
}

TEST(VersionOneTransport, ReconnectingAndDisconnectingReportNoLinkDown) {
    HostSide host;
    SatelliteSide satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true}));
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true, true}));

    std::promise<void> done;
    satellite.dialer->disconnect([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_FALSE(satellite.enqueue(sampleReport()));
    // The host sees its peer go; the satellite reports nothing more.
    ASSERT_TRUE(host.linkStates.waitFor([](const auto& v) { return !v.empty() && !v.back(); }));
    EXPECT_EQ(satellite.linkStates.values(), (std::vector<bool>{true, true}));
}

TEST(VersionOneTransport, EnqueueCompletesExactlyOnceEvenWithoutTime) {
    HostSide host;
    SatelliteSide satellite;
    satellite.dialer->connect("127.0.0.1", host.port);
    ASSERT_TRUE(lastIs(satellite.linkStates, {true}));
    Recorder<bool> results;
    for (int i = 0; i < 20; ++i) satellite.dialer->enqueue(sampleReport(i + 1), 0, std::nullopt, results.sink());
    ASSERT_TRUE(results.waitForCount(20));
    // Reports sealed while the time-out won still go out: all twenty arrive.
    ASSERT_TRUE(host.reports.waitForCount(20));
    satellite.dialer.reset();
    EXPECT_EQ(results.size(), 20u);
}

// A raw TCP peer for the protocol's edge cases.
struct RawPeer {
    asio::io_context context;
    asio::ip::tcp::socket socket{context};

    Bytes readFrame() {
        std::array<std::uint8_t, 4> header{};
        asio::read(socket, asio::buffer(header));
        const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                     (std::uint32_t(header[2]) << 8) | header[3];
        Bytes body(length);
        asio::read(socket, asio::buffer(body));
        return body;
    }
    void writeFrame(ByteView body) {
        ByteWriter writer;
        writer.u32(static_cast<std::uint32_t>(body.size()));
        writer.raw(body);
        asio::write(socket, asio::buffer(writer.bytes()));
    }
    // True when the other side closed the connection.
    bool closedByPeer() {
        std::array<std::uint8_t, 1> byte{};
        std::error_code error;
        asio::read(socket, asio::buffer(byte), error);
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
};

TEST(VersionOneTransport, SilentOrWrongCandidatesAreClosed) {
    HostSide host(kPsk, 200ms);
    RawPeer silent;
    silent.socket.connect({asio::ip::make_address("127.0.0.1"), host.port});
    auto hello = Hello::decode(silent.readFrame());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->role, "host");
    EXPECT_EQ(hello->half.size(), 16u);
    EXPECT_TRUE(silent.closedByPeer());  // after the key-proof time-out

    RawPeer wrongRole;
    wrongRole.socket.connect({asio::ip::make_address("127.0.0.1"), host.port});
    wrongRole.readFrame();
    wrongRole.writeFrame(*Hello{"host", Bytes(16, 3)}.encoded());
    EXPECT_TRUE(wrongRole.closedByPeer());
    EXPECT_TRUE(host.linkStates.values().empty());
}

TEST(VersionOneTransport, ADialerAnsweredByAnotherSatelliteGivesUpAtTheTimeLimit) {
    asio::io_context context;
    asio::ip::tcp::acceptor fakeHost(context, {asio::ip::make_address("127.0.0.1"), 0});
    SatelliteSide satellite(kPsk, 200ms);
    satellite.dialer->connect("127.0.0.1", fakeHost.local_endpoint().port());
    RawPeer accepted;
    fakeHost.accept(accepted.socket);
    auto hello = Hello::decode(accepted.readFrame());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->role, "satellite");
    accepted.writeFrame(*Hello{"satellite", Bytes(16, 3)}.encoded());
    // Nothing more is sent; the attempt ends at its time limit with the link down.
    EXPECT_TRUE(accepted.closedByPeer());
    ASSERT_TRUE(lastIs(satellite.linkStates, {false}));
}

TEST(VersionOneTransport, StartFailsAtOnceOnATakenPortAndWhenItCannotAdvertise) {
    HostSide running;
    auto busy = HostLinkListenerV1::make(kPsk, nullptr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(busy->start(running.port, std::nullopt), std::unexpected(ListenerStartError::listening()));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

    auto records = std::make_shared<AdvertisedServices>();
    records->failure = DnsSdBrowserError{DnsSdBrowserErrorDomain::dns, -65537};
    auto unadvertised = HostLinkListenerV1::make(kPsk, InMemoryServiceAdvertiser::factory(records));
    auto started = unadvertised->start(std::nullopt, "Mesa");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), ListenerStartError::advertising(*records->failure));
    EXPECT_EQ(started.error().description(), "advertising");
    // Nothing is left listening: a listener without a name takes any port and works.
    auto plain = HostLinkListenerV1::make(kPsk, nullptr);
    EXPECT_TRUE(plain->start(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace veltrin
