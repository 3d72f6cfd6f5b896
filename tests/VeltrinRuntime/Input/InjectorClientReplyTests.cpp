#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeltrinRuntime/Input/InjectorClientHarness.hpp"

namespace veltrin::runtime_test {
namespace {

using namespace ipc_test;

using Error = InjectorClientError;
using Response = InjectorIPCResponse;

// A command sent from a prepared state, answered with `reply`.
struct ReplyCase {
    std::string name;
    std::function<void(InjectorClientRig&)> prepare;
    std::function<void(InjectorClient&, InjectorClient::Completion)> enqueue;
    Response reply;
    Error expected;
    bool uncertainAfter;
};

void run(const ReplyCase& c) {
    InjectorClientRig t;
    c.prepare(t);
    c.enqueue(*t.client, t.log("command"));
    ASSERT_TRUE(t.transport->reply(c.reply)) << c.name << ": nothing was sent";
    EXPECT_EQ(t.log.error("command"), c.expected) << c.name;
    const auto s = t.client->snapshot();
    EXPECT_EQ(s.cleanupUncertain, c.uncertainAfter) << c.name;
    if (c.uncertainAfter) {
        EXPECT_FALSE(s.installedFence) << c.name;
    }
    EXPECT_FALSE(s.operationInFlight) << c.name;
}

const auto armed = [](InjectorClientRig& t) { t.connect(); t.bind(); t.armFence(); };
const auto connected = [](InjectorClientRig& t) { t.connect(); };
const auto uncertain = [](InjectorClientRig& t) { t.uncertain(); };
const auto nothing = [](InjectorClientRig&) {};

const auto batch = [](InjectorClient& c, InjectorClient::Completion k) { c.sendReliableBatch(keyBatch(2), k); };
const auto motion3 = [](InjectorClient& c, InjectorClient::Completion k) { c.sendMotionSnapshot(motion(3), k); };
const auto barrier = [](InjectorClient& c, InjectorClient::Completion k) { c.sendPointerBarrier(pointerBarrier(), k); };
const auto boundary = [](InjectorClient& c, InjectorClient::Completion k) {
    c.sendScrollBoundary(scrollBoundary(), k);
};
const auto armAgain = [](InjectorClient& c, InjectorClient::Completion k) {
    c.arm(fence(3, 3), ContinuousInstant{farFuture}, k);
};
const auto bindSession = [](InjectorClient& c, InjectorClient::Completion k) { c.bindControllerSession(session(7), k); };
const auto closeClient = [](InjectorClient& c, InjectorClient::Completion k) { c.close(k); };
const auto selfTest = [](InjectorClient& c, InjectorClient::Completion k) { c.runSelfTest(true, k); };
const auto recover = [](InjectorClient& c, InjectorClient::Completion k) { c.recover(true, k); };
const auto connectClient = [](InjectorClient& c, InjectorClient::Completion k) { c.connect(k); };

InjectorIPCBatchResult batchResult(const LeaseFenceIdentity& f, std::uint64_t last, std::uint16_t count) {
    return InjectorIPCBatchResult::make(f, ReliableSequence::make(last).value(), count).value();
}
Response motionReply(std::uint64_t watermark, std::uint64_t version = 5, const LeaseFenceIdentity& f = fence()) {
    return Response::motionAccepted(
        InjectorIPCMotionReceipt::make(f, InputStateVersion(version), MotionWatermark(watermark)).value());
}

TEST(InjectorClientReplies, MismatchedRepliesPerKind) {
    const auto wake = Response::wakeHandled();
    const auto uncertainError = Error::cleanupUncertain();
    const auto unexpected = Error::unexpectedResponse();
    const ReplyCase cases[] = {
        // State-affecting kinds mark cleanup uncertain.
        {"batch, wake", armed, batch, wake, uncertainError, true},
        {"batch, other fence", armed, batch, Response::batchAccepted(batchResult(fence(3, 9), 2, 2)), uncertainError,
         true},
        {"batch, other count", armed, batch, Response::batchAccepted(batchResult(fence(), 2, 1)), uncertainError, true},
        {"batch, other last sequence", armed, batch, Response::batchAccepted(batchResult(fence(), 3, 2)),
         uncertainError, true},
        {"motion, watermark below its sequence", armed, motion3, motionReply(2), uncertainError, true},
        {"motion, other version", armed, motion3, motionReply(3, 6), uncertainError, true},
        {"motion, other fence", armed, motion3, motionReply(3, 5, fence(3, 9)), uncertainError, true},
        {"barrier, other watermark", armed, barrier,
         Response::pointerBarrierAccepted({fence(), ReliableSequence::make(9).value(), InputStateVersion(5),
                                           MotionWatermark(8)}),
         uncertainError, true},
        {"scroll, other sequence", armed, boundary,
         Response::scrollBoundaryAccepted({fence(), ReliableSequence::make(11).value(), InputStateVersion(6),
                                           MotionWatermark::virgin}),
         uncertainError, true},
        {"arm, other fence", armed, armAgain, Response::armed(InjectorIPCArmResult::armed, fence(3, 4)),
         uncertainError, true},
        {"close, wake", armed, closeClient, wake, uncertainError, true},
        {"recover, status", uncertain, recover, Response::status(idleStatus()), uncertainError, true},
        // bind, selfTest and connect only report.
        {"bind, wake", connected, bindSession, wake, unexpected, false},
        {"selfTest, self-test reply before access", connected, selfTest,
         Response::selfTest(InjectorIPCSelfTestResult::passed), unexpected, false},
        {"connect, bound", nothing, connectClient, Response::controllerSessionBound(true), unexpected, false},
        {"bind refused", connected, bindSession, Response::controllerSessionBound(false),
         Error::controllerSessionMismatch(), false},
        // Failure replies: fenceMismatch only reports on a bind, marks on a batch.
        {"bind, fenceMismatch", connected, bindSession,
         Response::failure(InjectorIPCOperation::beginControllerSession, InjectorIPCFailureCode::fenceMismatch),
         Error::helper(InjectorIPCFailureCode::fenceMismatch), false},
        {"batch, fenceMismatch", armed, batch,
         Response::failure(InjectorIPCOperation::reliableBatch, InjectorIPCFailureCode::fenceMismatch),
         uncertainError, true},
        {"selfTest, access denied", connected, selfTest,
         Response::postEventAccess(InjectorIPCPostEventAccessResult::deniedOrRestricted),
         Error::helper(InjectorIPCFailureCode::permissionDeniedOrRestricted), true},
    };
    for (const auto& c : cases) run(c);
}

TEST(InjectorClientReplies, FailureCodesOnKindsThatOnlyReport) {
    using enum InjectorIPCFailureCode;
    for (std::uint16_t raw = 1; raw <= 13; ++raw) {
        const auto code = *injectorIPCFailureCode(raw);
        const bool marks = code == postFailed || code == cleanupUncertain || code == permissionDeniedOrRestricted ||
                           code == selfTestRequired;
        const auto reply = Response::failure(InjectorIPCOperation::status, code);
        const auto expected = marks ? Error::cleanupUncertain() : Error::helper(code);
        const std::string name(description(code));
        run({"connect, " + name, nothing, connectClient, reply, expected, marks});
        run({"bind, " + name, connected, bindSession, reply, expected, marks});
        run({"selfTest, " + name, connected, selfTest, reply, expected, marks});
    }
}

// What the helper may hold when the connection to it is lost goes to the releaser: pressed by an
// event sent (answered or not) and not released by a later one the helper answered as posted, nor
// by a clean close.
TEST(InjectorClientHeldInput, ALostHelperLeavesTheKeysAndButtonsItMayHoldToTheReleaser) {
    struct Recording final : InjectorHeldInputReleasing {
        std::vector<std::vector<InputControl>> releases;
        void release(const std::vector<InputControl>& controls) override { releases.push_back(controls); }
    };
    const auto key = [](std::uint16_t code) { return InputControl::key(InputKeyCode::make(code).value()); };
    const auto button = [](std::uint8_t number) { return InputControl::button(MouseButtonNumber::make(number).value()); };
    const auto keyUp = [](std::uint16_t code) {
        return InputEvent::keyUp(KeyInput{InputKeyCode::make(code).value(), InputFlags{}, false});
    };
    const auto buttonUp = [](std::uint8_t number) {
        return InputEvent::mouseButtonUp(
            MouseButtonInput::make(MouseButtonNumber::make(number).value(), 1, InputFlags{}).value());
    };
    const std::vector<TaggedInputEvent> pressAndPartlyRelease{tagged(keyDown(4), 1, 1), tagged(buttonDown(1), 2, 2),
                                                              tagged(keyDown(5), 3, 3), tagged(keyUp(5), 4, 4)};
    struct Case {
        const char* name;
        std::function<void(InjectorClientRig&)> beforeLoss;
        std::vector<std::vector<InputControl>> released;
    };
    const std::vector<Case> cases{
        {"a batch the helper accepted",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(pressAndPartlyRelease, rig.log("batch"));
             rig.answer();
             ASSERT_TRUE(rig.log.result("batch"));
         },
         {{key(4), button(1)}}},
        {"a batch sent and never answered",
         [&](InjectorClientRig& rig) { rig.client->sendReliableBatch(pressAndPartlyRelease, rig.log("batch")); },
         {{key(4), key(5), button(1)}}},
        {"a release sent to a helper that never answered it",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(pressAndPartlyRelease, rig.log("batch"));
             rig.answer();
             rig.client->sendReliableBatch({tagged(keyUp(4), 5, 5), tagged(buttonUp(1), 6, 6)}, rig.log("release"));
         },
         {{key(4), button(1)}}},
        {"a release the helper refused at admission",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(pressAndPartlyRelease, rig.log("batch"));
             rig.answer();
             rig.client->sendReliableBatch({tagged(keyUp(4), 5, 5)}, rig.log("release"));
             rig.transport->reply(InjectorIPCResponse::failure(InjectorIPCOperation::reliableBatch,
                                                               InjectorIPCFailureCode::queueOverflow));
         },
         {{key(4), button(1)}}},
        {"a release the helper accepted",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(pressAndPartlyRelease, rig.log("batch"));
             rig.answer();
             rig.client->sendReliableBatch({tagged(keyUp(4), 5, 5)}, rig.log("release"));
             rig.answer();
             ASSERT_TRUE(rig.log.result("release"));
         },
         {{button(1)}}},
        {"a batch, then a clean close",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(pressAndPartlyRelease, rig.log("batch"));
             rig.answer();
             rig.client->close(rig.log("close"));
             rig.answer();
             ASSERT_TRUE(rig.log.result("close"));
         },
         {}},
        {"nothing pressed", [](InjectorClientRig&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InjectorClientRig rig;
        auto releaser = std::make_shared<Recording>();
        rig.client = InjectorClient::make(rig.transport, rig.clock, releaser);
        rig.armed();
        c.beforeLoss(rig);
        rig.transport->loseConnection();
        EXPECT_EQ(releaser->releases, c.released);
        // Released once: a later loss finds nothing more.
        rig.connect();
        rig.transport->loseConnection();
        EXPECT_EQ(releaser->releases, c.released);
    }
}

// The helper accepted a batch (last sequence 2), a pointer barrier (9) and a scroll boundary (10)
// of epoch 3; a later item of that epoch it did not accept, however it was refused, leaves 10.
// Whether that item was posted is known unless it reached the helper and the answer did not say.
TEST(InjectorClientPostedReliable, IsTheHighestSequenceTheHelperAcceptedInTheLastEpoch) {
    const std::uint64_t expiry = 2'000'000'000;
    const auto posted = [](const InjectorClientRig& rig) { return rig.client->snapshot().lastPostedReliable; };
    const PostedReliableSequence ofEpoch3{session(7), EpochID::make(3).value(), ReliableSequence::make(10).value()};
    struct Case {
        const char* name;
        std::function<void(InjectorClientRig&)> refuse;
        bool postingKnown;
    };
    const auto later = [] { return keyBatch(2, 11); };
    const std::vector<Case> cases{
        {"failure reply",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(later(), rig.log("later"));
             rig.transport->reply(
                 Response::failure(InjectorIPCOperation::reliableBatch, InjectorIPCFailureCode::fenceMismatch));
         }, true},
        {"acceptance of fewer events",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(later(), rig.log("later"));
             rig.transport->reply(Response::batchAccepted(batchResult(fence(), 11, 1)));
         }, false},
        {"acceptance after the fence expired",
         [&](InjectorClientRig& rig) {
             rig.client->sendReliableBatch(later(), rig.log("later"));
             rig.clock->set(expiry);
             rig.answer();
         }, false},
        {"fence expired before sending",
         [&](InjectorClientRig& rig) {
             rig.clock->set(expiry);
             rig.client->sendReliableBatch(later(), rig.log("later"));
         }, true},
        {"queued behind a close",
         [&](InjectorClientRig& rig) {
             rig.client->close(rig.log("close"));
             rig.client->sendReliableBatch(later(), rig.log("later"));
             rig.answer();
             ASSERT_TRUE(rig.log.result("close"));
         }, true},
        {"after a clean close",
         [&](InjectorClientRig& rig) {
             rig.client->close(rig.log("close"));
             rig.answer();
             rig.client->sendReliableBatch(later(), rig.log("later"));
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InjectorClientRig rig;
        rig.connect();
        rig.bind();
        rig.armFence(fence(), expiry);
        EXPECT_FALSE(posted(rig));
        rig.client->sendReliableBatch(keyBatch(2), rig.log("batch"));
        rig.answer();
        EXPECT_EQ(posted(rig), (PostedReliableSequence{session(7), EpochID::make(3).value(),
                                                       ReliableSequence::make(2).value()}));
        rig.client->sendPointerBarrier(pointerBarrier(), rig.log("barrier"));
        rig.answer();
        rig.client->sendScrollBoundary(scrollBoundary(), rig.log("boundary"));
        rig.answer();
        ASSERT_TRUE(rig.log.result("boundary"));
        EXPECT_EQ(posted(rig), ofEpoch3);

        EXPECT_FALSE(rig.client->snapshot().reliableUnanswered);
        c.refuse(rig);
        EXPECT_FALSE(rig.log.result("later"));
        EXPECT_EQ(posted(rig), ofEpoch3);
        EXPECT_EQ(rig.client->snapshot().reliableUnanswered.has_value(), !c.postingKnown);
    }
}

TEST_F(InjectorClientTest, TheFirstAcceptanceOfANewEpochReplacesTheLastPostedSequence) {
    armed();
    client->sendReliableBatch(keyBatch(3, 5), log("epoch 3"));
    answer();
    armFence(fence(4, 1));
    EXPECT_EQ(client->snapshot().lastPostedReliable->sequence, ReliableSequence::make(7).value());
    client->sendReliableBatch(keyBatch(1, 1, fence(4, 1)), log("epoch 4"));
    answer();
    ASSERT_TRUE(log.result("epoch 4"));
    EXPECT_EQ(client->snapshot().lastPostedReliable,
              (PostedReliableSequence{session(7), EpochID::make(4).value(), ReliableSequence::make(1).value()}));
}

TEST_F(InjectorClientTest, SelfTestAndRecoveryWalkTheirStages) {
    connect();
    client->runSelfTest(true, log("selfTest"));
    EXPECT_EQ(*transport->outstandingRequest(), InjectorIPCRequest::checkPostEventAccess(true));
    answer();
    EXPECT_EQ(*transport->outstandingRequest(), InjectorIPCRequest::runSelfTest(false));
    transport->reply(Response::selfTest(InjectorIPCSelfTestResult::failed));
    EXPECT_EQ(log.error("selfTest"), Error::unexpectedResponse());
    EXPECT_FALSE(client->snapshot().cleanupUncertain);

    client->runSelfTest(false, log("selfTest2"));
    answer();
    answer();
    EXPECT_EQ(log.result("selfTest2"), InjectorClientReceipt::selfTestPassed());

    // A sweep that stays uncertain, then one that is verified.
    client->close(log("close"));
    transport->reply(Response::closed(CleanupResult::uncertain));
    EXPECT_TRUE(client->snapshot().cleanupUncertain);
    client->recover(false, log("recover"));
    answer();
    EXPECT_EQ(*transport->outstandingRequest(), InjectorIPCRequest::beginRecoverySweep());
    transport->reply(Response::recoverySweepFinished(CleanupResult::uncertain));
    EXPECT_EQ(log.error("recover"), Error::cleanupUncertain());

    client->recover(false, log("recover2"));
    answer();
    answer();
    EXPECT_EQ(*transport->outstandingRequest(), InjectorIPCRequest::runSelfTest(false));
    answer();
    EXPECT_EQ(log.result("recover2"), InjectorClientReceipt::recoveryVerified());
    EXPECT_FALSE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, FailedSelfTestDuringRecoveryLeavesCleanupUncertain) {
    uncertain();
    client->recover(false, log("recover"));
    answer();
    answer();
    transport->reply(Response::selfTest(InjectorIPCSelfTestResult::failed));
    EXPECT_EQ(log.error("recover"), Error::cleanupUncertain());
    EXPECT_TRUE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, StatusFillsTheMirrorAndRecoveryRequiredMarksUncertain) {
    const InjectorIPCStatus status{session(0x11), InjectorIPCServicePhase::active, true, true, 7};
    client->connect(log("connect"));
    answer(status);
    EXPECT_EQ(log.result("connect"), InjectorClientReceipt::connected(status));
    const auto s = client->snapshot();
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.helperInstanceID, session(0x11));
    EXPECT_EQ(s.helperProtocolRevision, 7);
    EXPECT_EQ(s.helperServicePhase, InjectorIPCServicePhase::active);
    EXPECT_TRUE(s.helperControllerSessionBound);
    EXPECT_TRUE(s.cleanupUncertain);
    client->bindControllerSession(session(7), log("bind"));
    EXPECT_EQ(log.error("bind"), Error::cleanupUncertain());
}

TEST_F(InjectorClientTest, ArmReplyAfterAQueuedCloseInstallsNothing) {
    connect();
    bind();
    client->arm(fence(), ContinuousInstant{farFuture}, log("arm"));
    client->close(log("close"));
    answer();
    EXPECT_EQ(log.error("arm"), Error::closing());
    EXPECT_FALSE(client->snapshot().installedFence);
    EXPECT_EQ(*transport->outstandingRequest(), InjectorIPCRequest::requestClose());
    answer();
    EXPECT_TRUE(log.result("close"));
    EXPECT_FALSE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, ArmReplyPastItsDeadlineMarksUncertain) {
    connect();
    bind();
    client->arm(fence(), ContinuousInstant{2'000'000'000}, log("arm"));
    clock->set(2'000'000'000);
    answer();
    EXPECT_EQ(log.error("arm"), Error::cleanupUncertain());
    EXPECT_TRUE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, RenewalInTheSameEpochKeepsTheMotionWatermark) {
    armed();
    client->sendMotionSnapshot(motion(3), log("motion"));
    transport->reply(motionReply(4));
    EXPECT_EQ(client->snapshot().acceptedMotionWatermark, MotionWatermark(4));
    EXPECT_EQ(client->snapshot().motionInputStateVersion, InputStateVersion(5));

    client->arm(fence(3, 3), ContinuousInstant{farFuture}, log("renewal"));
    answer();
    EXPECT_EQ(client->snapshot().acceptedMotionWatermark, MotionWatermark(4));
    EXPECT_EQ(client->snapshot().installedFence, fence(3, 3));

    client->arm(fence(4, 1), ContinuousInstant{farFuture}, log("new epoch"));
    answer();
    EXPECT_EQ(client->snapshot().acceptedMotionWatermark, MotionWatermark::virgin);
    EXPECT_FALSE(client->snapshot().motionInputStateVersion);
}

TEST_F(InjectorClientTest, ReplyWithAnExpiredFenceMarksUncertain) {
    connect();
    bind();
    armFence(fence(), 2'000'000'000);
    client->sendReliableBatch(keyBatch(2), log("batch"));
    clock->set(2'000'000'000);
    answer();
    EXPECT_EQ(log.error("batch"), Error::cleanupUncertain());
    EXPECT_TRUE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, TransportFailureOfARequestResetsTheMirror) {
    // A refused request (no loss notice): bind reports it, a batch marks uncertain too.
    connect();
    client->bindControllerSession(session(7), log("bind"));
    transport->reply(InjectorIPCClientResult(std::unexpected(InjectorIPCClientError::requestTimedOut)));
    EXPECT_EQ(log.error("bind"), Error::transport(InjectorIPCClientError::requestTimedOut));
    EXPECT_FALSE(client->snapshot().connected);
    EXPECT_FALSE(client->snapshot().cleanupUncertain);
    EXPECT_EQ(transport->disconnectCount(), 0);
}

TEST_F(InjectorClientTest, TransportTeardownOfARequestFailsEverythingOutstanding) {
    // The transport's loss notice comes first and fails everything outstanding.
    armed();
    client->sendReliableBatch(keyBatch(1), log("batch"));
    client->sendReliableBatch(keyBatch(1, 2), log("queued"));
    transport->failRequest(InjectorIPCClientError::malformedResponse);
    EXPECT_EQ(log.error("batch"), Error::cleanupUncertain());
    EXPECT_EQ(log.error("queued"), Error::cleanupUncertain());
    const auto s = client->snapshot();
    EXPECT_FALSE(s.connected);
    EXPECT_TRUE(s.cleanupUncertain);
    EXPECT_EQ(s.pendingItemCount, 0);
}

TEST_F(InjectorClientTest, ConnectFailuresKeepUncertaintyAsItWas) {
    transport->refuseNextConnect(InjectorIPCClientError::connectionGenerationOverflow);
    client->connect(log("refused"));
    EXPECT_EQ(log.error("refused"), Error::transport(InjectorIPCClientError::connectionGenerationOverflow));

    client->connect(log("failed"));
    transport->reply(InjectorIPCClientResult(std::unexpected(InjectorIPCClientError::peerAuthenticationFailed)));
    EXPECT_EQ(log.error("failed"), Error::transport(InjectorIPCClientError::peerAuthenticationFailed));
    EXPECT_FALSE(client->snapshot().connected);
    EXPECT_FALSE(client->snapshot().cleanupUncertain);
}

TEST_F(InjectorClientTest, LossBeforeTheStatusReplyEndsTheConnect) {
    client->connect(log("connect"));
    client->bindControllerSession(session(7), log("bind"));
    transport->reportLoss(transport->generation());
    EXPECT_EQ(log.error("connect"), Error::cleanupUncertain());
    EXPECT_EQ(log.error("bind"), Error::cleanupUncertain());
    answer();  // the late status of that connection
    EXPECT_FALSE(client->snapshot().connected);
    EXPECT_EQ(log.count(), 2u);
}

TEST_F(InjectorClientTest, ConnectAcceptsOnlyAStatusOfANewerGeneration) {
    transport->setGeneration(4);
    connect();  // generation 5
    transport->loseConnection();
    transport->setGeneration(4);
    client->connect(log("old generation"));  // generation 5 again: not newer
    answer();
    EXPECT_FALSE(log.has("old generation"));
    EXPECT_FALSE(client->snapshot().connected);
    transport->reportLoss(5);  // not newer either
    EXPECT_FALSE(log.has("old generation"));
    client->disconnect();
    EXPECT_EQ(log.error("old generation"), Error::cleanupUncertain());

    transport->setGeneration(5);
    client->connect(log("newer"));
    answer();
    EXPECT_TRUE(log.result("newer"));
}

TEST_F(InjectorClientTest, LossOfAnotherGenerationAndLateRepliesChangeNothing) {
    armed();
    client->sendReliableBatch(keyBatch(1), log("batch"));
    transport->reportLoss(transport->generation() + 1);
    transport->reportLoss(transport->generation() - 1);
    EXPECT_FALSE(log.has("batch"));
    EXPECT_TRUE(client->snapshot().connected);

    transport->reportLoss(transport->generation());
    EXPECT_EQ(log.error("batch"), Error::cleanupUncertain());
    const auto after = client->snapshot();
    answer();  // the batch's reply, late
    EXPECT_EQ(client->snapshot(), after);
    EXPECT_EQ(log.count(), 4u);
}

TEST_F(InjectorClientTest, DisconnectFailsTheCurrentThenTheQueuedCommands) {
    armed();
    client->sendReliableBatch(keyBatch(1), log("current"));
    client->sendReliableBatch(keyBatch(1, 2), log("first queued"));
    client->close(log("second queued"));
    client->disconnect();
    const auto order = log.order();
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"current", "first queued", "second queued"}));
    for (const auto* label : {"current", "first queued", "second queued"}) {
        EXPECT_EQ(log.error(label), Error::cleanupUncertain());
    }
    const auto s = client->snapshot();
    EXPECT_FALSE(s.connected);
    EXPECT_TRUE(s.cleanupUncertain);
    EXPECT_FALSE(s.closing);
    EXPECT_FALSE(transport->isConnected());
}

TEST(InjectorClientSafeIdle, DisconnectsOnlyAnIdleHelperWithNothingOutstanding) {
    const auto id = session(0xAB);
    const struct {
        std::string name;
        std::function<void(InjectorClientRig&)> prepare;
        SessionID expectedID;
        std::uint16_t expectedRevision;
    } refusals[] = {
        {"not connected", nothing, id, 3},
        {"other instance", connected, session(0xAC), 3},
        {"other revision", connected, id, 2},
        {"helper not idle",
         [](InjectorClientRig& t) { t.connect({session(0xAB), InjectorIPCServicePhase::active, false, false, 3}); },
         id, 3},
        {"helper reports a controller",
         [](InjectorClientRig& t) { t.connect({session(0xAB), InjectorIPCServicePhase::idle, true, false, 3}); },
         id, 3},
        {"controller session bound", [](InjectorClientRig& t) { t.connect(); t.bind(); }, id, 3},
        {"fence installed", armed, id, 3},
        {"command with the helper",
         [](InjectorClientRig& t) {
             t.connect();
             t.client->runSelfTest(false, t.log("selfTest"));
         },
         id, 3},
        {"command queued",
         [](InjectorClientRig& t) {
             t.connect();
             t.client->runSelfTest(false, t.log("selfTest"));
             t.client->runSelfTest(false, t.log("queued"));
         },
         id, 3},
    };
    for (const auto& r : refusals) {
        InjectorClientRig t;
        r.prepare(t);
        const auto before = t.client->snapshot();
        EXPECT_FALSE(t.client->disconnectHelperIfSafelyIdle(r.expectedID, r.expectedRevision)) << r.name;
        EXPECT_EQ(t.client->snapshot(), before) << r.name;
        EXPECT_EQ(t.transport->disconnectCount(), 0) << r.name;
    }

    InjectorClientRig t;
    t.connect();
    EXPECT_TRUE(t.client->disconnectHelperIfSafelyIdle(id, 3));
    EXPECT_FALSE(t.client->snapshot().connected);
    EXPECT_TRUE(t.client->snapshot().cleanupUncertain);
    EXPECT_EQ(t.transport->disconnectCount(), 1);
}

}  // namespace
}  // namespace veltrin::runtime_test
