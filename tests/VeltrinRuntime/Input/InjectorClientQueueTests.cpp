#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VeltrinRuntime/Input/InjectorClientHarness.hpp"

namespace veltrin::runtime_test {
namespace {

using namespace ipc_test;

using Error = InjectorClientError;

TEST_F(InjectorClientTest, BatchesTheCodecRefusesFailAtOnceAndQueueNothing) {
    armed();
    const auto scrollEvent = InputEvent::scrollDelta(scroll(ScrollPhase::changed, std::nullopt));
    const struct {
        std::string name;
        std::vector<TaggedInputEvent> events;
    } cases[] = {
        {"button and scroll", {tagged(buttonDown(), 1, 1), tagged(scrollEvent, 2, 2)}},
        {"empty", {}},
        {"129 events", keyBatch(129)},
        {"two fences", {tagged(keyDown(), 1, 1), tagged(keyDown(), 2, 2, fence(3, 3))}},
        {"sequence gap", {tagged(keyDown(), 1, 1), tagged(keyDown(), 3, 2)}},
    };
    const auto sentBefore = transport->requests().size();
    for (const auto& c : cases) {
        client->sendReliableBatch(c.events, log(c.name));
        EXPECT_EQ(log.error(c.name), Error::invalidReliableBatch()) << c.name;
    }
    EXPECT_EQ(transport->requests().size(), sentBefore);
    const auto s = client->snapshot();
    EXPECT_EQ(s.pendingItemCount, 0);
    EXPECT_EQ(s.pendingByteCount, 0);
    EXPECT_FALSE(s.operationInFlight);
    EXPECT_FALSE(s.cleanupUncertain);
    EXPECT_TRUE(s.installedFence);
}

TEST_F(InjectorClientTest, QueuedCloseRefusesEverythingButRecoverAndClose) {
    armed();
    client->sendReliableBatch(keyBatch(1), log("in flight"));
    client->close(log("close"));
    const std::vector<std::pair<std::string, std::function<void()>>> refused = {
        {"bind", [&] { client->bindControllerSession(session(7), log("bind2")); }},
        {"batch", [&] { client->sendReliableBatch(keyBatch(1, 2), log("batch")); }},
        {"motion", [&] { client->sendMotionSnapshot(motion(1), log("motion")); }},
        {"barrier", [&] { client->sendPointerBarrier(pointerBarrier(), log("barrier")); }},
        {"scroll", [&] { client->sendScrollBoundary(scrollBoundary(), log("scroll")); }},
        {"arm", [&] { client->arm(fence(), ContinuousInstant{farFuture}, log("arm2")); }},
        {"selfTest", [&] { client->runSelfTest(false, log("selfTest")); }},
        {"connect", [&] { client->connect(log("connect2")); }},
    };
    for (const auto& [name, enqueue] : refused) enqueue();
    for (const auto* label : {"bind2", "batch", "motion", "barrier", "scroll", "arm2", "selfTest", "connect2"}) {
        EXPECT_EQ(log.error(label), Error::closing()) << label;
    }
    client->recover(true, log("recover"));
    client->close(log("close2"));
    EXPECT_FALSE(log.has("recover"));
    EXPECT_FALSE(log.has("close2"));
    EXPECT_EQ(client->snapshot().pendingItemCount, 1 + 3 + 1);
    EXPECT_TRUE(client->snapshot().closing);

    answer();  // the batch
    answer();  // the close: clean, so nothing is left to recover
    EXPECT_EQ(log.result("close"), InjectorClientReceipt::closed(CleanupResult::clean));
    EXPECT_EQ(log.error("recover"), Error::cleanupUncertain());
    answer();
    EXPECT_EQ(log.result("close2"), InjectorClientReceipt::closed(CleanupResult::clean));
    EXPECT_FALSE(client->snapshot().closing);
    EXPECT_FALSE(client->snapshot().installedFence);
}

TEST_F(InjectorClientTest, IdentifiersRunOutAndRefusedCommandsUseThemUp) {
    connect();
    client->bindControllerSession(session(7), log("bind"));
    client->close(log("close"));
    client->setNextCommandIdentifierForTesting(std::numeric_limits<std::uint64_t>::max() - 1);
    client->runSelfTest(false, log("refused"));
    client->recover(false, log("recover"));
    client->close(log("close2"));
    EXPECT_EQ(log.error("refused"), Error::closing());
    EXPECT_EQ(log.error("recover"), Error::identifierOverflow());
    EXPECT_EQ(log.error("close2"), Error::identifierOverflow());
    EXPECT_EQ(client->snapshot().pendingItemCount, 1);
}

TEST_F(InjectorClientTest, NewerMotionReplacesOnlyTheLastQueuedCommand) {
    armed();
    client->sendReliableBatch(keyBatch(1), log("in flight"));
    client->sendMotionSnapshot(motion(1), [&](InjectorClientResult r) {
        // The replacement is already queued when the replaced one hears of it.
        EXPECT_EQ(client->snapshot().pendingByteCount, frameCost(InjectorIPCRequest::motionSnapshot(motion(2, 100))));
        log("m1")(std::move(r));
    });
    client->sendMotionSnapshot(motion(2, 100), log("m2"));
    EXPECT_EQ(log.error("m1"), Error::motionSuperseded());
    EXPECT_FALSE(log.has("m2"));

    client->sendPointerBarrier(pointerBarrier(), log("barrier"));
    client->sendMotionSnapshot(motion(3), log("m3"));
    EXPECT_EQ(log.error("m3"), Error::motionSuperseded());
    EXPECT_FALSE(log.has("m2"));
    EXPECT_EQ(client->snapshot().pendingItemCount, 2);

    // A motion with the helper is never replaced.
    answer();  // the batch; m2 goes out
    ASSERT_TRUE(transport->outstandingRequest());
    EXPECT_EQ(*transport->outstandingRequest(), InjectorIPCRequest::motionSnapshot(motion(2, 100)));
    client->sendMotionSnapshot(motion(4), log("m4"));  // behind the barrier: no motion is queued
    EXPECT_FALSE(log.has("m4"));
    EXPECT_EQ(client->snapshot().pendingItemCount, 2);
    answer();
    EXPECT_TRUE(log.result("m2"));
}

TEST_F(InjectorClientTest, ItemBoundIsInclusiveAndOneMoreTearsEverythingDown) {
    armed();
    client->sendReliableBatch(keyBatch(1), log("current"));
    client->sendReliableBatch(keyBatch(128, 2), log("a"));
    client->sendReliableBatch(keyBatch(127, 130), log("b"));
    client->sendMotionSnapshot(motion(1), log("m1"));
    EXPECT_EQ(client->snapshot().pendingItemCount, 256);
    client->sendMotionSnapshot(motion(2), log("m2"));  // replaces m1: still 256
    EXPECT_EQ(client->snapshot().pendingItemCount, 256);
    EXPECT_EQ(log.order().back(), "m1");

    client->sendReliableBatch(keyBatch(1, 300), log("overflow"));
    const auto order = log.order();
    const std::vector<std::string> tail(order.end() - 5, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"current", "a", "b", "m2", "overflow"}));
    for (const auto* label : {"current", "a", "b", "m2"}) EXPECT_EQ(log.error(label), Error::cleanupUncertain());
    EXPECT_EQ(log.error("overflow"), Error::queueOverflow());
    EXPECT_EQ(transport->disconnectCount(), 1);
    const auto s = client->snapshot();
    EXPECT_FALSE(s.connected);
    EXPECT_TRUE(s.cleanupUncertain);
    EXPECT_FALSE(s.closing);
    EXPECT_FALSE(s.operationInFlight);
    EXPECT_EQ(s.pendingItemCount, 0);
    EXPECT_EQ(s.pendingByteCount, 0);
    EXPECT_FALSE(s.helperInstanceID);
}

// `n` key events from `first` whose frame costs exactly `bytes` (key codes of one to three digits
// make up the difference), or nothing.
std::optional<std::vector<TaggedInputEvent>> batchCosting(std::int64_t bytes, std::uint64_t first) {
    for (std::size_t n = 1; n <= 128; ++n) {
        std::vector<TaggedInputEvent> events;
        for (std::size_t i = 0; i < n; ++i) events.push_back(tagged(keyDown(4), first + i, i + 1));
        std::int64_t missing = bytes - frameCost(InjectorIPCRequest::reliableBatch(events));
        if (missing < 0) return std::nullopt;
        if (missing > static_cast<std::int64_t>(2 * n)) continue;
        for (auto& e : events) {
            const std::int64_t add = std::min<std::int64_t>(missing, 2);
            e.event = keyDown(add == 0 ? 4 : add == 1 ? 40 : 104);
            missing -= add;
        }
        return events;
    }
    return std::nullopt;
}

TEST_F(InjectorClientTest, ByteBoundIsInclusiveAndAReplacingMotionCanCrossIt) {
    armed();
    client->sendReliableBatch(keyBatch(1), log("current"));
    const std::int64_t scrollCost = frameCost(InjectorIPCRequest::scrollBoundary(scrollBoundary()));
    const auto small = motion(1, 10);
    const auto larger = motion(2, 100);
    const std::int64_t motionCost = frameCost(InjectorIPCRequest::motionSnapshot(small));
    ASSERT_EQ(frameCost(InjectorIPCRequest::motionSnapshot(larger)), motionCost + 1);

    // Scroll boundaries (1 item, some 700 bytes each) and one batch bring the total to 65536 bytes.
    int scrolls = 95;
    std::optional<std::vector<TaggedInputEvent>> filler;
    while (!filler && --scrolls > 60) filler = batchCosting(65536 - scrolls * scrollCost - motionCost, 2);
    ASSERT_TRUE(filler);
    for (int i = 0; i < scrolls; ++i) client->sendScrollBoundary(scrollBoundary(), log("s" + std::to_string(i)));
    client->sendReliableBatch(*filler, log("filler"));
    client->sendMotionSnapshot(small, log("m1"));
    EXPECT_EQ(client->snapshot().pendingByteCount, 65536);
    EXPECT_EQ(log.count(), 3u);  // connect, bind, arm: nothing refused

    client->sendMotionSnapshot(larger, log("m2"));
    std::vector<std::string> expected{"m1", "current"};
    for (int i = 0; i < scrolls; ++i) expected.push_back("s" + std::to_string(i));
    expected.insert(expected.end(), {"filler", "m2"});
    const auto order = log.order();
    const std::vector<std::string> tail(order.end() - static_cast<long>(expected.size()), order.end());
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(log.error("m1"), Error::motionSuperseded());
    EXPECT_EQ(log.error("filler"), Error::cleanupUncertain());
    EXPECT_EQ(log.error("m2"), Error::queueOverflow());
    EXPECT_EQ(client->snapshot().pendingByteCount, 0);
}

TEST_F(InjectorClientTest, ChecksBeforeSendingRefuseWithoutChangingState) {
    // Not connected.
    client->bindControllerSession(session(7), log("bind unconnected"));
    client->close(log("close unconnected"));
    client->recover(false, log("recover unconnected"));
    EXPECT_EQ(log.error("bind unconnected"), Error::notConnected());
    EXPECT_EQ(log.error("close unconnected"), Error::cleanupUncertain());
    EXPECT_EQ(log.error("recover unconnected"), Error::notConnected());
    EXPECT_FALSE(client->snapshot().cleanupUncertain);

    connect();
    client->connect(log("connect again"));
    client->recover(false, log("recover clean"));
    client->arm(fence(), ContinuousInstant{farFuture}, log("arm unbound"));
    client->sendReliableBatch(keyBatch(1), log("batch unarmed"));
    EXPECT_EQ(log.error("connect again"), Error::alreadyConnected());
    EXPECT_EQ(log.error("recover clean"), Error::cleanupUncertain());
    EXPECT_EQ(log.error("arm unbound"), Error::controllerSessionRequired());
    EXPECT_EQ(log.error("batch unarmed"), Error::noInstalledFence());

    bind();
    client->arm(fence(3, 2, 9), ContinuousInstant{farFuture}, log("arm other session"));
    client->arm(fence(), clock->now(), log("arm expired"));
    EXPECT_EQ(log.error("arm other session"), Error::controllerSessionMismatch());
    EXPECT_EQ(log.error("arm expired"), Error::deadlineExpired());
    EXPECT_FALSE(client->snapshot().cleanupUncertain);

    armFence();
    client->sendReliableBatch(keyBatch(1, 1, fence(3, 9)), log("batch other fence"));
    client->runSelfTest(false, log("selfTest armed"));
    EXPECT_EQ(log.error("batch other fence"), Error::noInstalledFence());
    EXPECT_EQ(log.error("selfTest armed"), Error::closing());

    client->sendMotionSnapshot(motion(3), log("m3"));
    answer();
    client->sendMotionSnapshot(motion(3), log("m3 again"));
    EXPECT_EQ(log.error("m3 again"), Error::invalidMotionOperation());  // sequence equals the watermark
    EXPECT_FALSE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, ExpiredFenceAtSendingMarksCleanupUncertain) {
    connect();
    bind();
    armFence(fence(), 2'000'000'000);
    clock->set(2'000'000'000);
    client->sendReliableBatch(keyBatch(1), log("batch"));
    EXPECT_EQ(log.error("batch"), Error::deadlineExpired());
    const auto s = client->snapshot();
    EXPECT_TRUE(s.cleanupUncertain);
    EXPECT_FALSE(s.installedFence);
    EXPECT_TRUE(s.connected);
}

}  // namespace
}  // namespace veltrin::runtime_test
