#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "PeerLink/GazeReportStamp.hpp"
#include "PeerLink/LinkDialTarget.hpp"
#include "PeerLink/LinkTcpAcceptor.hpp"
#include "PeerLink/OneShotBool.hpp"
#include "Support/Recorder.hpp"

namespace veltrin {
namespace {

using namespace std::chrono_literals;

TEST(GazeReportStamp, AddsTheTimeSinceMeasuringAndEchoesTheLastPing) {
    GazeReport base;
    base.healthAgeMs = 10;
    base.sampleAgeMs = 15;
    GazeReport withEvidence = base;
    withEvidence.evidenceLowerBoundAgeMs = 3;
    GazeReport ownEcho = base;
    ownEcho.echoPingID = 4;
    ownEcho.echoPingAgeMs = 1;

    struct Case {
        const char* name;
        GazeReport report;
        std::optional<double> measuredAt;
        std::optional<ReceivedPathPing> ping;
        double health, sample;
        std::optional<double> evidence;
        std::optional<std::uint64_t> echoID;
        std::optional<double> echoAge;
    };
    const double now = 1000;
    const Case cases[] = {
        {"measured 40 ms ago", base, 960, std::nullopt, 50, 55, std::nullopt, std::nullopt, std::nullopt},
        {"evidence bound ages too", withEvidence, 960, std::nullopt, 50, 55, 43, std::nullopt, std::nullopt},
        {"measured in the future", base, 1040, std::nullopt, 10, 15, std::nullopt, std::nullopt, std::nullopt},
        {"measuring time not a number", base, std::nan(""), std::nullopt, 10, 15, std::nullopt, std::nullopt,
         std::nullopt},
        {"no measuring time", base, std::nullopt, std::nullopt, 10, 15, std::nullopt, std::nullopt, std::nullopt},
        {"ping echoed with its age", base, std::nullopt, ReceivedPathPing{9, 970}, 10, 15, std::nullopt, 9, 30},
        {"ping from the future", base, std::nullopt, ReceivedPathPing{9, 1010}, 10, 15, std::nullopt, 9, 0},
        {"own echo kept without a ping", ownEcho, std::nullopt, std::nullopt, 10, 15, std::nullopt, 4, 1},
        {"ping replaces the own echo", ownEcho, std::nullopt, ReceivedPathPing{9, 990}, 10, 15, std::nullopt, 9, 10},
    };
    for (const Case& c : cases) {
        const GazeReport out = stampGazeReport(c.report, c.measuredAt, c.ping, now);
        EXPECT_EQ(out.healthAgeMs, c.health) << c.name;
        EXPECT_EQ(out.sampleAgeMs, c.sample) << c.name;
        EXPECT_EQ(out.evidenceLowerBoundAgeMs, c.evidence) << c.name;
        EXPECT_EQ(out.echoPingID, c.echoID) << c.name;
        EXPECT_EQ(out.echoPingAgeMs, c.echoAge) << c.name;
    }
}

TEST(EnqueueTimeout, NoneWhenNotPositiveAndAtMostAboutElevenDays) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::chrono::nanoseconds longest = 1'000'000'000ms;
    const struct {
        const char* name;
        double timeoutMs;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {"zero", 0, 0ns},
        {"negative", -5, 0ns},
        {"minus infinity", -inf, 0ns},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0ns},
        {"a millisecond and a half", 1.5, 1'500'000ns},
        {"the longest", enqueueTimeoutLongestMs, longest},
        {"longer than any steady clock", 1e300, longest},
        {"infinity", inf, longest},
    };
    for (const auto& c : cases) EXPECT_EQ(enqueueTimeout(c.timeoutMs), c.expected) << c.name;
}

TEST(OneShotBool, RunsOnceAndTheDroppedFormFiresFalse) {
    testing::Recorder<bool> fired;
    {
        OneShotBool once(fired.sink());
        once.fire(true);
        once.fire(false);
    }
    { auto dropped = makeOneShotBoolFiringFalseWhenDropped(fired.sink()); }
    {
        auto used = makeOneShotBoolFiringFalseWhenDropped(fired.sink());
        used->fire(true);
    }
    EXPECT_EQ(fired.values(), (std::vector<bool>{true, false, true}));
}

TEST(LinkDialTarget, NumericAddressesDialAtOnceAndOnlyLinkLocalOnesKeepTheirInterface) {
    EXPECT_EQ(LinkDialTarget::hostAndPort("127.0.0.1", 48620).numericEndpoint(),
              asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 48620));
    EXPECT_FALSE(LinkDialTarget::hostAndPort("mesa.local", 48620).numericEndpoint());

    ServiceEndpoint found{"Mesa", "_veltrin-rovori._tcp", "local", 3, ServiceAddressFamily::ipv6, "mesa.local",
                          "fe80::1", 48620};
    auto linkLocal = LinkDialTarget::serviceEndpoint(found).numericEndpoint();
    ASSERT_TRUE(linkLocal);
    EXPECT_EQ(linkLocal->address().to_v6().scope_id(), 3u);
    EXPECT_EQ(linkLocal->port(), 48620);

    found.address = "2001:db8::1";
    EXPECT_EQ(LinkDialTarget::serviceEndpoint(found).numericEndpoint()->address().to_v6().scope_id(), 0u);
    found.family = ServiceAddressFamily::ipv4;
    found.address = "192.168.1.20";
    EXPECT_EQ(LinkDialTarget::serviceEndpoint(found).numericEndpoint(),
              asio::ip::tcp::endpoint(asio::ip::make_address("192.168.1.20"), 48620));
    found.address.clear();
    EXPECT_EQ(LinkDialTarget::serviceEndpoint(found).host, "mesa.local");
}

TEST(LinkDialTarget, ResolvesNamesOnTheQueue) {
    auto queue = std::make_shared<SerialQueue>("test.resolve");
    std::promise<std::expected<asio::ip::tcp::endpoint, std::error_code>> result;
    std::shared_ptr<LinkHostResolution> resolution;
    queue->sync([&] {
        resolution = LinkHostResolution::start(*queue, LinkDialTarget::hostAndPort("localhost", 4000),
                                               [&](auto resolved) { result.set_value(resolved); });
    });
    auto resolved = result.get_future().get();
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->address().is_loopback());
    EXPECT_EQ(resolved->port(), 4000);
    queue->sync([&] { resolution.reset(); });
}

TEST(LinkTcpAcceptor, KeepsAcceptingAfterFailuresOfOneConnectionOrAPassingShortage) {
    using After = LinkTcpAcceptor::AfterAcceptError;
    const auto posix = [](int e) { return std::error_code(e, asio::error::get_system_category()); };
    const std::pair<std::error_code, After> cases[] = {
        {asio::error::operation_aborted, After::stop},
        {posix(ECONNABORTED), After::acceptAgain},
        {posix(EPROTO), After::acceptAgain},
        {posix(EINTR), After::acceptAgain},
        {posix(ENETUNREACH), After::acceptAgain},
        {posix(EMFILE), After::acceptAfterPause},
        {posix(ENFILE), After::acceptAfterPause},
        {posix(ENOBUFS), After::acceptAfterPause},
        {posix(ENOMEM), After::acceptAfterPause},
        {posix(EINVAL), After::acceptAfterPause},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(LinkTcpAcceptor::afterAcceptError(error), expected) << error.message();
    }
}

TEST(LinkTcpAcceptor, ListensDualStackAndRefusesATakenPortAtOnce) {
    auto queue = std::make_shared<SerialQueue>("test.acceptor");
    testing::Recorder<asio::ip::tcp::endpoint> accepted;
    std::shared_ptr<LinkTcpAcceptor> first;
    std::expected<std::shared_ptr<LinkTcpAcceptor>, std::error_code> second;
    queue->sync([&] {
        first = LinkTcpAcceptor::open(queue, 0).value();
        first->startAccepting([&](asio::ip::tcp::socket s) { accepted.add(s.remote_endpoint()); });
        second = LinkTcpAcceptor::open(queue, first->port());
    });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), asio::error::address_in_use);

    asio::io_context context;
    asio::ip::tcp::socket v4(context), v6(context);
    v4.connect({asio::ip::make_address("127.0.0.1"), first->port()});
    std::error_code noIPv6;
    v6.connect({asio::ip::make_address("::1"), first->port()}, noIPv6);
    ASSERT_TRUE(accepted.waitForCount(noIPv6 ? 1 : 2));
    queue->sync([&] { first->close(); });
}

TEST(LinkTcpAcceptor, AcceptsAgainOnceFileDescriptorsAreBackAfterRunningOut) {
    auto queue = std::make_shared<SerialQueue>("test.acceptor");
    testing::Recorder<int> accepted;
    std::shared_ptr<LinkTcpAcceptor> acceptor;
    queue->sync([&] {
        acceptor = LinkTcpAcceptor::open(queue, 0).value();
        acceptor->startAccepting([&](asio::ip::tcp::socket) { accepted.add(1); });
    });
    asio::io_context context;
    asio::ip::tcp::socket client(context);
    client.open(asio::ip::tcp::v4());
    // The sanitizers' type checks need a free descriptor the first time they meet a
    // type: let them meet the pause timer's, and the queue's reactor run after a timer,
    // before descriptors run out.
    queue->schedule(1ms, std::nullopt, [] {})->cancel();
    std::promise<void> fired;
    const auto warmUp = queue->schedule(1ms, std::nullopt, [&fired] { fired.set_value(); });
    fired.get_future().wait();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit exhausted = saved;
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    client.connect({asio::ip::make_address("127.0.0.1"), acceptor->port()});
    // Gives the acceptor time to meet EMFILE; the outcome below holds either way.
    const bool acceptedWhileExhausted = accepted.waitForCount(1, 300ms);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(acceptedWhileExhausted);
    EXPECT_TRUE(accepted.waitForCount(1));
    queue->sync([&] { acceptor->close(); });
}

}  // namespace
}  // namespace veltrin
