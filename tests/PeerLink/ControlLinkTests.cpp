#include <gtest/gtest.h>

#include "PeerLink/ControlLink.hpp"
#include "PeerLink/LinkTestValues.hpp"

namespace veltrin {
namespace {

using Result = ControlLinkEnqueueResult;
using testvalues::fence;
using testvalues::keyEvent;
using testvalues::must;
using testvalues::session;

const ControlMessage kMessage = ControlMessage::capabilities(LinkCapabilities::supportedMask);

// A ControlLink whose send records frames and completes them only when told to
// (or at once, synchronously, when `completeAtOnce` is set).
struct Harness {
    explicit Harness(std::size_t plaintextSize = 10) : size(plaintextSize) {
        link = ControlLink::make(
            [this](Bytes plaintext, std::function<void(ControlLink::SendResult)> completion) {
                sentSizes.push_back(plaintext.size());
                log.push_back("send");
                if (completeAtOnce) {
                    completion({});
                } else {
                    pending.push_back(std::move(completion));
                }
            },
            [this](const ControlMessage&) -> std::expected<Bytes, ControlProtocolError> { return Bytes(size, 0x01); },
            1, [this](ControlLinkTerminalReason r) {
                terminal.push_back(r);
                log.push_back(std::string("terminal:") + std::string(r.description()));
            });
    }
    ControlLink::DeliveryCompletion record(int id) {
        return [this, id](bool ok) { log.push_back(std::to_string(id) + (ok ? ":true" : ":false")); };
    }

    std::size_t size;
    bool completeAtOnce = false;
    std::shared_ptr<ControlLink> link;
    std::vector<std::size_t> sentSizes;
    std::vector<std::function<void(ControlLink::SendResult)>> pending;
    std::vector<ControlLinkTerminalReason> terminal;
    std::vector<std::string> log;
};

TEST(ControlLinkTest, OneFramePastTheBoundOverflowsAndFailsEveryPendingFrameInOrder) {
    // A stall of a busy machine's link queue at the quickest typing pace (a key event every
    // 10 ms) for a second and a half must not reach the bound.
    constexpr int bound = static_cast<int>(ControlLink::maximumOutstandingFrames);
    static_assert(bound >= 150);
    Harness h;
    for (int i = 1; i <= bound; ++i) EXPECT_EQ(h.link->enqueue(kMessage, h.record(i)), Result::enqueued);
    EXPECT_EQ(h.sentSizes.size(), 1u);  // one in flight, the rest waiting
    h.log.clear();
    EXPECT_EQ(h.link->enqueue(kMessage, h.record(bound + 1)), Result::overflow);
    std::vector<std::string> failed{"terminal:overflow"};
    for (int i = 1; i <= bound + 1; ++i) failed.push_back(std::to_string(i) + ":false");
    EXPECT_EQ(h.log, failed);
    h.log.clear();
    EXPECT_EQ(h.link->enqueue(kMessage, h.record(bound + 2)), Result::terminated);
    EXPECT_EQ(h.log, (std::vector<std::string>{std::to_string(bound + 2) + ":false"}));
    h.pending[0]({});  // a late completion changes nothing
    EXPECT_EQ(h.terminal.size(), 1u);
}

TEST(ControlLinkTest, ByteBudgetCountsTheFramingOverhead) {
    Harness h(ControlLink::largestPlaintext);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.link->enqueue(kMessage), Result::enqueued);  // 3 × 65540 bytes
    EXPECT_EQ(h.link->enqueue(kMessage), Result::overflow);
    EXPECT_EQ(h.sentSizes.front(), ControlLink::largestPlaintext);
}

TEST(ControlLinkTest, UnframeableMessagesAreRejectedAndTheLinkStaysOpen) {
    for (std::size_t size : {std::size_t{0}, ControlLink::largestPlaintext + 1}) {
        Harness h(size);
        EXPECT_EQ(h.link->enqueue(kMessage, h.record(1)), Result::rejected);
        EXPECT_EQ(h.log, (std::vector<std::string>{"1:false"}));
        h.size = 4;
        EXPECT_EQ(h.link->enqueue(kMessage), Result::enqueued);
    }
    Harness failing;
    failing.link = ControlLink::make([](Bytes, auto) {}, [](const ControlMessage&) -> std::expected<Bytes, ControlProtocolError> {
        return std::unexpected(ControlProtocolError{ControlProtocolError::EmptyPayload{}});
    }, 1, nullptr);
    EXPECT_EQ(failing.link->enqueue(kMessage), Result::rejected);
}

TEST(ControlLinkTest, SynchronousSendsFlowInOrderAndNextFrameGoesOutBeforeCompletion) {
    Harness h;
    h.completeAtOnce = true;
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(h.link->enqueue(kMessage, h.record(i)), Result::enqueued);
    std::vector<std::string> expected;
    for (int i = 1; i <= 20; ++i) {
        expected.push_back("send");
        expected.push_back(std::to_string(i) + ":true");
    }
    EXPECT_EQ(h.log, expected);

    Harness queued;
    queued.link->enqueue(kMessage, queued.record(1));
    queued.link->enqueue(kMessage, queued.record(2));
    queued.log.clear();
    queued.pending[0]({});
    // The waiting frame is handed to send before the first frame's sender hears back.
    EXPECT_EQ(queued.log, (std::vector<std::string>{"send", "1:true"}));
}

TEST(ControlLinkTest, SendFailureAndCloseAreTerminalOnce) {
    Harness h;
    h.link->enqueue(kMessage, h.record(1));
    h.link->enqueue(kMessage, h.record(2));
    const FrameConnectionSendFailure failure{
        FrameConnectionSendFailure::Transport{TransportConnectivityFailure::refused()}};
    h.log.clear();
    h.pending[0](std::unexpected(failure));
    EXPECT_EQ(h.log, (std::vector<std::string>{"terminal:sendFailure", "1:false", "2:false"}));
    EXPECT_EQ(h.terminal[0], ControlLinkTerminalReason{ControlLinkTerminalReason::SendFailure{failure}});
    h.pending[0]({});
    h.link->close();
    EXPECT_EQ(h.terminal.size(), 1u);

    Harness idle;
    idle.link->close();
    idle.link->close();
    EXPECT_EQ(idle.log, (std::vector<std::string>{"terminal:closed"}));
}

// The owner drops its last reference from the terminal handler (as the session driver
// does when it ends): the link must stay alive until the call that ended it returns.
TEST(ControlLinkTest, OwnerDroppingTheLinkFromItsTerminalHandlerLeavesTheCallRunningSafely) {
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "close" : "send refused at once");
        std::shared_ptr<ControlLink> owner;
        std::weak_ptr<ControlLink> weak;
        std::vector<bool> aliveAfterwards;  // seen by the code that runs after the terminal handler
        std::vector<std::string> reasons;
        owner = ControlLink::make(
            [&](Bytes, std::function<void(ControlLink::SendResult)> completion) {
                if (byClose) return;  // stays in flight
                completion(std::unexpected(FrameConnectionSendFailure{FrameConnectionSendFailure::Closed{}}));
                aliveAfterwards.push_back(!weak.expired());
            },
            [&](ControlLinkTerminalReason r) {
                reasons.emplace_back(r.description());
                owner.reset();
            });
        weak = owner;
        ControlLink* link = owner.get();
        ASSERT_EQ(link->enqueue(kMessage, [&](bool) { aliveAfterwards.push_back(!weak.expired()); }), Result::enqueued);
        if (byClose) link->close();
        EXPECT_EQ(reasons, (std::vector<std::string>{byClose ? "closed" : "sendFailure"}));
        EXPECT_EQ(aliveAfterwards, (byClose ? std::vector<bool>{true} : std::vector<bool>{true, true}));
        EXPECT_TRUE(weak.expired());  // released once the call returned
    }
}

TEST(ReliableInputSubmissionGateTest, BoundsReservationsAndReleasesOnce) {
    ReliableInputSubmissionGate gate;
    const auto batch = ControlMessage::reliableEventBatch(must(ReliableEventBatch::make({keyEvent(1)})));
    std::vector<ReliableInputSubmissionGate::Reservation> held;
    for (int i = 0; i < ControlLink::maximumOutstandingFrames; ++i) {
        auto r = gate.reserve(batch);
        ASSERT_TRUE(r);
        held.push_back(*r);
    }
    EXPECT_FALSE(gate.reserve(batch));
    gate.release(held[0]);
    EXPECT_TRUE(gate.reserve(batch));
    const auto bytes = gate.pendingBytes();
    gate.release(held[0]);  // twice: nothing more
    EXPECT_EQ(gate.pendingBytes(), bytes);
    EXPECT_EQ(gate.reservationCount(), static_cast<std::size_t>(ControlLink::maximumOutstandingFrames));
}

TEST(ReliableInputAdmissionFailureTest, FailsOnlyTheLinkOfTheRefusedSession) {
    for (bool sameSession : {true, false}) {
        std::vector<std::function<void()>> queue;
        int terminated = 0;
        std::optional<bool> completion;
        ReliableInputAdmissionFailure::reject(
            session(0x11), [&](std::function<void()> work) { queue.push_back(std::move(work)); },
            [&]() -> std::optional<SessionID> { return sameSession ? session(0x11) : session(0x22); },
            [&] { ++terminated; }, [&](bool ok) { completion = ok; });
        EXPECT_EQ(completion, false);  // at once, before the queued check runs
        EXPECT_EQ(terminated, 0);
        for (auto& work : queue) work();
        EXPECT_EQ(terminated, sameSession ? 1 : 0);
    }
}

}  // namespace
}  // namespace veltrin
