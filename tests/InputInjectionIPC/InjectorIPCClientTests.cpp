#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include "IPCTestValues.hpp"
#include "InputInjectionIPC/InjectorIPCClient.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using namespace ipc_test;
using Err = InjectorIPCClientError;

// A connection driven by the test: it records what the client does and lets the test deliver
// replies, proxy errors and loss notices.
struct FakeConnection final : InjectorIPCClientConnection, std::enable_shared_from_this<FakeConnection> {
    struct Call {
        Bytes request;
        std::function<void(Bytes)> reply;
        std::function<void()> errorHandler;
    };
    std::uint32_t peerUID = 501;
    std::string requirement;
    std::function<void()> interruption, invalidation;
    std::vector<Call> calls;
    bool activated = false;
    int invalidations = 0;
    bool noProxy = false;

    std::uint32_t effectiveUserIdentifier() const override { return peerUID; }
    void installCodeSigningRequirement(std::string r) override { requirement = std::move(r); }
    void installInterruptionHandler(std::function<void()> h) override { interruption = std::move(h); }
    void installInvalidationHandler(std::function<void()> h) override { invalidation = std::move(h); }
    std::shared_ptr<InjectorIPCProtocol> remoteService(std::function<void()> errorHandler) override;
    void activate() override { activated = true; }
    void invalidate() override { ++invalidations; }

    // The request frame of the last call, decoded.
    InjectorIPCRequestFrame lastRequest() const { return InjectorIPCCodec::decodeRequest(calls.back().request).value(); }
    void reply(const InjectorIPCResponse& response, std::optional<std::uint64_t> requestID = std::nullopt) {
        const auto id = requestID.value_or(lastRequest().requestID());
        calls.back().reply(InjectorIPCCodec::encode(InjectorIPCResponseFrame::make(id, response).value()).value());
    }
};

struct FakeProxy final : InjectorIPCProtocol {
    std::weak_ptr<FakeConnection> connection;
    std::function<void()> errorHandler;
    void performRequest(Bytes request, std::function<void(Bytes)> reply) override {
        connection.lock()->calls.push_back({std::move(request), std::move(reply), errorHandler});
    }
};

std::shared_ptr<InjectorIPCProtocol> FakeConnection::remoteService(std::function<void()> errorHandler) {
    if (noProxy) return nullptr;
    auto proxy = std::make_shared<FakeProxy>();
    proxy->connection = weak_from_this();
    proxy->errorHandler = std::move(errorHandler);
    return proxy;
}

struct FakeFactory final : InjectorIPCClientConnectionFactory {
    std::vector<std::shared_ptr<FakeConnection>> made;
    std::uint32_t peerUID = 501;
    std::shared_ptr<InjectorIPCClientConnection> makeConnection() override {
        made.push_back(std::make_shared<FakeConnection>());
        made.back()->peerUID = peerUID;
        return made.back();
    }
};

struct ManualScheduler final : InjectorIPCTimeoutScheduling {
    struct Entry : InjectorIPCTimeoutToken {
        double seconds;
        std::function<void()> action;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::vector<std::shared_ptr<Entry>> entries;
    std::shared_ptr<InjectorIPCTimeoutToken> schedule(double seconds, std::function<void()> action) override {
        auto entry = std::make_shared<Entry>();
        entry->seconds = seconds;
        entry->action = std::move(action);
        entries.push_back(entry);
        return entry;
    }
    void fireLast() {
        auto entry = entries.back();
        if (!entry->cancelled) entry->action();
    }
};

struct Recorder {
    std::vector<InjectorIPCClientResult> results;
    InjectorClientTransport::Completion completion() {
        return [this](InjectorIPCClientResult r) { results.push_back(std::move(r)); };
    }
};

class InjectorIPCClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        policy = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::helper, 501, "ABCDE12345",
                                             ExactInjectorCodeSigningRequirementBuilder{})
                     .value();
        client = InjectorIPCClient::make(policy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                         factory, scheduler);
        client->installConnectionLossHandler([this](std::uint64_t g) { losses.push_back(g); });
    }

    // Connects and answers the first status, so that any request may follow.
    std::shared_ptr<FakeConnection> authenticated() {
        EXPECT_TRUE(client->connect(recorder.completion()));
        auto connection = factory->made.back();
        connection->reply(InjectorIPCResponse::status(status()));
        return connection;
    }

    InjectorIPCPeerPolicy policy{InjectorIPCPeerRole::helper, 0, ""};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<InjectorIPCClient> client;
    std::vector<std::uint64_t> losses;
    Recorder recorder;
};

TEST_F(InjectorIPCClientTest, ConnectsAuthenticatesAndKeepsRequestIDsRisingAcrossGenerations) {
    std::vector<std::uint64_t> generations;
    ASSERT_TRUE(client->connectTrackingLoss([&](std::uint64_t g, InjectorIPCClientResult r) {
        generations.push_back(g);
        recorder.results.push_back(std::move(r));
    }));
    auto first = factory->made.back();
    EXPECT_TRUE(first->activated);
    EXPECT_EQ(first->requirement, policy.codeSigningRequirement);
    EXPECT_EQ(first->lastRequest().requestID(), 1u);
    EXPECT_EQ(first->lastRequest().request(), InjectorIPCRequest::status());
    EXPECT_EQ(scheduler->entries.back()->seconds, 2.0);
    first->reply(InjectorIPCResponse::status(status()));
    ASSERT_EQ(recorder.results.size(), 1u);
    EXPECT_EQ(recorder.results[0].value(), InjectorIPCResponse::status(status()));
    EXPECT_TRUE(scheduler->entries.back()->cancelled);

    // Authenticated: any request goes out; a failure reply of the helper is a success here.
    client->send(InjectorIPCRequest::arm(fence(), 5), recorder.completion());
    EXPECT_EQ(first->lastRequest().requestID(), 2u);
    first->reply(InjectorIPCResponse::failure(InjectorIPCOperation::arm, InjectorIPCFailureCode::busy));
    EXPECT_EQ(recorder.results.back().value(),
              InjectorIPCResponse::failure(InjectorIPCOperation::arm, InjectorIPCFailureCode::busy));

    EXPECT_EQ(client->connectTrackingLoss([](std::uint64_t, InjectorIPCClientResult) { FAIL(); }).error(),
              Err::alreadyConnected);
    client->disconnect();
    ASSERT_TRUE(client->connectTrackingLoss([&](std::uint64_t g, InjectorIPCClientResult) { generations.push_back(g); }));
    EXPECT_EQ(factory->made.back()->lastRequest().requestID(), 3u);
    factory->made.back()->reply(InjectorIPCResponse::status(status()));
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(losses.empty());
}

TEST_F(InjectorIPCClientTest, RefusalsCompleteAtOnceAndLeaveTheOutstandingRequestAlone) {
    client->send(InjectorIPCRequest::status(), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::notConnected);

    ASSERT_TRUE(client->connect());
    client->send(InjectorIPCRequest::arm(fence(), 5), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::peerNotAuthenticated);
    client->send(InjectorIPCRequest::status(), recorder.completion());
    auto connection = factory->made.back();
    ASSERT_EQ(connection->calls.size(), 1u);
    client->send(InjectorIPCRequest::status(), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::requestInFlight);
    connection->reply(InjectorIPCResponse::status(status()));
    EXPECT_TRUE(recorder.results.back().has_value());
    EXPECT_EQ(recorder.results.size(), 4u);

    client->send(InjectorIPCRequest::reliableBatch({}), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::encodingFailed);
    EXPECT_TRUE(losses.empty());
}

TEST_F(InjectorIPCClientTest, RefusedHelperUserTearsDownAndReportsTheLossOnce) {
    factory->peerUID = 502;
    ASSERT_TRUE(client->connect(recorder.completion()));
    auto connection = factory->made.back();
    connection->reply(InjectorIPCResponse::status(status()));
    EXPECT_EQ(recorder.results.back().error(), Err::peerAuthenticationFailed);
    EXPECT_EQ(losses, std::vector<std::uint64_t>{1});
    EXPECT_EQ(connection->invalidations, 1);
    client->send(InjectorIPCRequest::status(), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::notConnected);
    // The old connection's invalidation notice arriving afterwards is stale.
    connection->invalidation();
    EXPECT_EQ(losses.size(), 1u);
}

TEST_F(InjectorIPCClientTest, EveryFailedRequestTearsDownOnceWithItsError) {
    struct Case {
        const char* name;
        std::function<void(FakeConnection&, ManualScheduler&)> fail;
        Err error;
    };
    const std::vector<Case> cases{
        {"time-out", [](FakeConnection&, ManualScheduler& s) { s.fireLast(); }, Err::requestTimedOut},
        {"empty reply", [](FakeConnection& c, ManualScheduler&) { c.calls.back().reply({}); }, Err::malformedResponse},
        {"other operation",
         [](FakeConnection& c, ManualScheduler&) { c.reply(InjectorIPCResponse::wakeHandled()); },
         Err::responseCorrelationFailed},
        {"other request ID",
         [](FakeConnection& c, ManualScheduler&) {
             c.reply(InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence()), 999);
         },
         Err::responseCorrelationFailed},
        {"proxy error", [](FakeConnection& c, ManualScheduler&) { c.calls.back().errorHandler(); }, Err::transportFailed},
        {"invalidation", [](FakeConnection& c, ManualScheduler&) { c.invalidation(); }, Err::transportFailed},
        {"interruption", [](FakeConnection& c, ManualScheduler&) { c.interruption(); }, Err::transportFailed},
    };
    std::uint64_t generation = 0;
    for (const auto& c : cases) {
        losses.clear();
        auto connection = authenticated();
        ++generation;
        const std::size_t before = recorder.results.size();
        client->send(InjectorIPCRequest::arm(fence(), 5), recorder.completion());
        c.fail(*connection, *scheduler);
        ASSERT_EQ(recorder.results.size(), before + 1) << c.name;
        EXPECT_EQ(recorder.results.back().error(), c.error) << c.name;
        EXPECT_EQ(losses, std::vector<std::uint64_t>{generation}) << c.name;
        EXPECT_EQ(connection->invalidations, 1) << c.name;

        // Whatever arrives late for the finished request changes nothing.
        connection->reply(InjectorIPCResponse::armed(InjectorIPCArmResult::armed, fence()));
        scheduler->fireLast();
        connection->invalidation();
        EXPECT_EQ(recorder.results.size(), before + 1) << c.name;
        EXPECT_EQ(losses.size(), 1u) << c.name;
    }
}

TEST_F(InjectorIPCClientTest, MissingProxyFailsTheRequestAndTearsDown) {
    authenticated();
    factory->made.back()->noProxy = true;
    client->send(InjectorIPCRequest::handleWake(), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::transportFailed);
    EXPECT_EQ(losses, std::vector<std::uint64_t>{1});
}

TEST_F(InjectorIPCClientTest, DisconnectFailsTheOutstandingRequestWithoutALossNotice) {
    auto connection = authenticated();
    client->send(InjectorIPCRequest::requestClose(), recorder.completion());
    client->disconnect();
    EXPECT_EQ(recorder.results.back().error(), Err::transportFailed);
    EXPECT_TRUE(scheduler->entries.back()->cancelled);
    EXPECT_EQ(connection->invalidations, 1);
    connection->invalidation();
    connection->reply(InjectorIPCResponse::closed(CleanupResult::clean));
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(recorder.results.size(), 2u);
}

TEST_F(InjectorIPCClientTest, CountersNeverHandOutTheLargestValue) {
    client->setCountersForTesting(1, maxU64);
    EXPECT_EQ(client->connect().error(), Err::connectionGenerationOverflow);
    EXPECT_TRUE(factory->made.empty());
    client->setCountersForTesting(maxU64, maxU64 - 1);
    EXPECT_EQ(client->connect().value(), maxU64 - 1);
    client->send(InjectorIPCRequest::status(), recorder.completion());
    EXPECT_EQ(recorder.results.back().error(), Err::requestIdentifierOverflow);
}

// Without a scheduler of the caller's, the client times its requests out on a queue of its own.
TEST(InjectorIPCClientDefaults, TimesRequestsOutWithoutAGivenScheduler) {
    auto factory = std::make_shared<FakeFactory>();
    const auto policy = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::helper, 501, "ABCDE12345",
                                                    ExactInjectorCodeSigningRequirementBuilder{})
                            .value();
    auto client = InjectorIPCClient::make(policy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                          factory, nullptr, 0.05);
    std::promise<InjectorIPCClientResult> done;
    ASSERT_TRUE(client->connect([&](InjectorIPCClientResult r) { done.set_value(std::move(r)); }));
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get().error(), Err::requestTimedOut);
    EXPECT_EQ(factory->made.back()->invalidations, 1);
}

// Time-out, late reply, loss notice and disconnect racing on four threads: the request completes
// exactly once, and at most one loss is reported.
TEST(InjectorIPCClientRaces, EveryRequestCompletesExactlyOnce) {
    for (int round = 0; round < 100; ++round) {
        auto factory = std::make_shared<FakeFactory>();
        auto scheduler = std::make_shared<ManualScheduler>();
        const auto policy = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::helper, 501, "ABCDE12345",
                                                        ExactInjectorCodeSigningRequirementBuilder{})
                                .value();
        auto client = InjectorIPCClient::make(policy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                              factory, scheduler);
        std::atomic<int> losses = 0;
        std::atomic<int> completions = 0;
        client->installConnectionLossHandler([&](std::uint64_t) { ++losses; });
        ASSERT_TRUE(client->connect([](InjectorIPCClientResult) {}));
        auto connection = factory->made.back();
        connection->reply(InjectorIPCResponse::status(status()));
        client->send(InjectorIPCRequest::handleWake(), [&](InjectorIPCClientResult) { ++completions; });
        const auto reply = connection->calls.back().reply;
        const auto frame = InjectorIPCCodec::encode(
                               InjectorIPCResponseFrame::make(connection->lastRequest().requestID(),
                                                              InjectorIPCResponse::wakeHandled())
                                   .value())
                               .value();
        const auto timeout = scheduler->entries.back()->action;
        const auto invalidation = connection->invalidation;
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        threads.emplace_back([&] { while (!go) std::this_thread::yield(); timeout(); });
        threads.emplace_back([&] { while (!go) std::this_thread::yield(); reply(frame); });
        threads.emplace_back([&] { while (!go) std::this_thread::yield(); invalidation(); });
        threads.emplace_back([&] { while (!go) std::this_thread::yield(); if (round % 2 == 0) client->disconnect(); });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(completions.load(), 1) << round;
        EXPECT_LE(losses.load(), 1) << round;
    }
}

}  // namespace
}  // namespace veltrin
