#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "IPCTestValues.hpp"
#include "InputInjectionIPC/InjectorIPCListenerService.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using namespace ipc_test;

// A request service that keeps every reply handler, answering `status` at once when asked to.
struct FakeHandler final : InjectorIPCRequestHandling {
    std::vector<InjectorIPCRequest> requests;
    std::vector<std::function<void(InjectorIPCResponse)>> replies;
    bool answerInside = false;
    bool answerTwice = false;
    void handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) override {
        requests.push_back(request);
        if (answerInside) {
            reply(InjectorIPCResponse::status(status()));
            if (answerTwice) reply(InjectorIPCResponse::status(status(2)));
        }
        replies.push_back(std::move(reply));
    }
    std::vector<std::size_t> frameSizes;
    void handleDecoded(InjectorIPCRequest request, std::size_t frameByteCount,
                       std::function<void(InjectorIPCResponse)> reply) override {
        frameSizes.push_back(frameByteCount);
        handle(std::move(request), std::move(reply));
    }
};

struct FakeIncoming final : InjectorIPCIncomingConnection {
    std::uint32_t uid = 501;
    std::shared_ptr<InjectorIPCProtocol> exported;
    std::function<void()> interruption, invalidation;
    bool activated = false;
    int invalidateCalls = 0;
    std::uint32_t effectiveUserIdentifier() const override { return uid; }
    void installExportedObject(std::shared_ptr<InjectorIPCProtocol> o) override { exported = std::move(o); }
    void installInterruptionHandler(std::function<void()> h) override { interruption = std::move(h); }
    void installInvalidationHandler(std::function<void()> h) override { invalidation = std::move(h); }
    void activate() override { activated = true; }
    void invalidate() override { ++invalidateCalls; }

    // Sends one request frame through the exported endpoint and collects the replies.
    std::vector<Bytes> call(const Bytes& frame) {
        std::vector<Bytes> out;
        exported->performRequest(frame, [&out](Bytes reply) { out.push_back(std::move(reply)); });
        return out;
    }
};

struct FakeListener final : InjectorIPCListenerControlling {
    std::string requirement;
    std::weak_ptr<InjectorIPCListenerDelegate> delegate;
    int activations = 0, invalidations = 0;
    void installConnectionCodeSigningRequirement(std::string r) override { requirement = std::move(r); }
    void installDelegate(std::weak_ptr<InjectorIPCListenerDelegate> d) override { delegate = std::move(d); }
    void activate() override { ++activations; }
    void invalidate() override { ++invalidations; }
};

Bytes requestFrame(const InjectorIPCRequest& request, std::uint64_t id = 5) {
    return InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(id, request).value()).value();
}

InjectorIPCResponseFrame responseOf(const Bytes& bytes) { return InjectorIPCCodec::decodeResponse(bytes).value(); }

class InjectorIPCServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        policy = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::app, 501, "ABCDE12345",
                                             ExactInjectorCodeSigningRequirementBuilder{})
                     .value();
        service = InjectorIPCListenerService::make(listener, policy, handler,
                                               std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                               [this] { ++controllerLost; });
    }

    std::shared_ptr<FakeIncoming> connect(std::uint32_t uid = 501) {
        auto connection = std::make_shared<FakeIncoming>();
        connection->uid = uid;
        accepted = service->shouldAcceptNewConnection(connection);
        return connection;
    }

    InjectorIPCPeerPolicy policy{InjectorIPCPeerRole::app, 0, ""};
    std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>();
    std::shared_ptr<FakeHandler> handler = std::make_shared<FakeHandler>();
    std::shared_ptr<InjectorIPCListenerService> service;
    int controllerLost = 0;
    bool accepted = false;
};

TEST_F(InjectorIPCServiceTest, StartsOnceAndAcceptsOnlyWhileStarted) {
    connect();
    EXPECT_FALSE(accepted);
    service->stop();  // before start: nothing
    EXPECT_EQ(listener->invalidations, 0);
    ASSERT_TRUE(service->start());
    EXPECT_EQ(service->start().error(), InjectorIPCAuthenticationError::alreadyStarted());
    EXPECT_EQ(listener->requirement, policy.codeSigningRequirement);
    EXPECT_EQ(listener->activations, 1);
    EXPECT_EQ(listener->delegate.lock(), service);
    service->stop();
    service->stop();
    EXPECT_EQ(listener->invalidations, 1);
    connect();
    EXPECT_FALSE(accepted);
}

TEST_F(InjectorIPCServiceTest, OneControllerAtATimeFromTheExpectedUserOnly) {
    ASSERT_TRUE(service->start());
    connect(502);
    EXPECT_FALSE(accepted);
    auto first = connect();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(first->activated);
    ASSERT_NE(first->exported, nullptr);
    auto second = connect();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(second->exported, nullptr);

    // Interrupted, then invalidated: one loss, one invalidation asked for; the slot frees on the invalidation.
    first->interruption();
    EXPECT_EQ(controllerLost, 1);
    EXPECT_EQ(first->invalidateCalls, 1);
    connect();
    EXPECT_FALSE(accepted);
    first->invalidation();
    first->invalidation();
    EXPECT_EQ(controllerLost, 1);
    EXPECT_EQ(first->invalidateCalls, 1);
    auto third = connect();
    EXPECT_TRUE(accepted);

    // A request on the lost connection is refused without calling the handler.
    EXPECT_EQ(first->call(requestFrame(InjectorIPCRequest::status())), std::vector<Bytes>{Bytes{}});
    EXPECT_TRUE(handler->requests.empty());
    EXPECT_EQ(third->call(requestFrame(InjectorIPCRequest::handleWake())).size(), 0u);
    EXPECT_EQ(handler->requests.size(), 1u);
}

TEST_F(InjectorIPCServiceTest, RepliesAreGatedAndDeliveredAtMostOnce) {
    ASSERT_TRUE(service->start());
    auto connection = connect();
    ASSERT_TRUE(accepted);

    // A damaged frame: empty answer, handler not called.
    Bytes damaged = requestFrame(InjectorIPCRequest::status());
    damaged[0] = 'X';
    EXPECT_EQ(connection->call(damaged), std::vector<Bytes>{Bytes{}});
    EXPECT_TRUE(handler->requests.empty());

    // Answered inside handle(), twice: exactly one reply, the first.
    handler->answerInside = true;
    handler->answerTwice = true;
    auto replies = connection->call(requestFrame(InjectorIPCRequest::status(), 9));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(responseOf(replies[0]).requestID(), 9u);
    EXPECT_EQ(responseOf(replies[0]).response(), InjectorIPCResponse::status(status()));
    handler->answerInside = false;

    // An answer for another operation: empty.
    std::vector<Bytes> later;
    connection->exported->performRequest(requestFrame(InjectorIPCRequest::arm(fence(), 1)),
                                         [&](Bytes b) { later.push_back(std::move(b)); });
    handler->replies.back()(InjectorIPCResponse::wakeHandled());
    EXPECT_EQ(later, std::vector<Bytes>{Bytes{}});

    // An answer given after the controller was lost: empty.
    later.clear();
    connection->exported->performRequest(requestFrame(InjectorIPCRequest::handleWake()),
                                         [&](Bytes b) { later.push_back(std::move(b)); });
    connection->invalidation();
    EXPECT_EQ(controllerLost, 1);
    handler->replies.back()(InjectorIPCResponse::wakeHandled());
    EXPECT_EQ(later, std::vector<Bytes>{Bytes{}});
}

TEST_F(InjectorIPCServiceTest, StopClosesTheControllerBeforeReturning) {
    ASSERT_TRUE(service->start());
    auto connection = connect();
    ASSERT_TRUE(accepted);
    service->stop();
    EXPECT_EQ(controllerLost, 1);
    EXPECT_EQ(connection->invalidateCalls, 1);
    EXPECT_EQ(listener->invalidations, 1);
    connection->invalidation();
    EXPECT_EQ(controllerLost, 1);
}

// The controller's connection ends on its own thread while the helper stops: stop()
// must not return while that thread is still inside the controller-lost callback
// (the helper tears its request service down right after stop()).
TEST_F(InjectorIPCServiceTest, StopWaitsForALossThatAnotherThreadIsDelivering) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> losses{0};
    std::atomic<bool> callbackFinished{false};
    auto blocking = InjectorIPCListenerService::make(listener, policy, handler,
                                                 std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                                 [&] {
                                                     ++losses;
                                                     entered.set_value();
                                                     released.wait();
                                                     callbackFinished = true;
                                                 });
    ASSERT_TRUE(blocking->start());
    auto connection = std::make_shared<FakeIncoming>();
    ASSERT_TRUE(blocking->shouldAcceptNewConnection(connection));

    std::thread ending([&] { connection->invalidation(); });
    entered.get_future().wait();
    std::atomic<bool> finishedWhenStopReturned{false};
    std::thread stopping([&] {
        blocking->stop();
        finishedWhenStopReturned = callbackFinished.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets stop() reach the running loss
    release.set_value();
    stopping.join();
    ending.join();
    EXPECT_TRUE(finishedWhenStopReturned);
    EXPECT_EQ(losses, 1);
}

TEST(InjectorIPCServiceEndpoint, TheTemplateEndpointServesWithoutAToken) {
    auto handler = std::make_shared<FakeHandler>();
    handler->answerInside = true;
    InjectorIPCServiceEndpoint endpoint(handler);
    std::vector<Bytes> replies;
    endpoint.performRequest(requestFrame(InjectorIPCRequest::status(), 3), [&](Bytes b) { replies.push_back(b); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(responseOf(replies[0]).requestID(), 3u);
}

TEST(InjectorIPCServiceEndpoint, HandsEachRequestOverWithTheSizeOfItsFrame) {
    auto handler = std::make_shared<FakeHandler>();
    auto authority = std::make_shared<InjectorIPCConnectionAuthority>();
    ASSERT_TRUE(authority->activate("token"));
    InjectorIPCServiceEndpoint templateEndpoint(handler);
    InjectorIPCServiceEndpoint connectionEndpoint(handler, authority, "token");
    const Bytes status = requestFrame(InjectorIPCRequest::status(), 3);
    const Bytes wake = requestFrame(InjectorIPCRequest::handleWake(), 4);
    templateEndpoint.performRequest(status, [](Bytes) {});
    connectionEndpoint.performRequest(wake, [](Bytes) {});
    EXPECT_EQ(handler->frameSizes, (std::vector<std::size_t>{status.size(), wake.size()}));
    EXPECT_EQ(handler->requests.size(), 2u);
}

}  // namespace
}  // namespace veltrin
