#include <gtest/gtest.h>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"
#include "tests/VeltrinRuntime/Input/InjectorClientHarness.hpp"
#include "tests/VeltrinRuntime/RuntimeInputHotPathHarness.hpp"

namespace veltrin {
namespace {

using namespace runtime_test;
using namespace ipc_test;
using Failure = RuntimeInputHotPathFailure;
using Transport = ScriptedInjectorClientTransport;

LinkSessionContext satelliteContext(const SessionID& id = session(7)) {
    return *LinkSessionContext::make(id, PeerRole::satellite,
                                     *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                     LinkCapabilities::supportedMask);
}

SatelliteHelperOperationToken token(const SessionID& id = session(7)) {
    return *SatelliteHelperOperationToken::make(id, *EpochID::make(3), 1);
}

// A satellite hot path over an injector client whose helper the test scripts.
struct SatelliteRig : InjectorClientRig {
    std::shared_ptr<RuntimeInputHotPath> hotPath = RuntimeInputHotPath::make(
        {std::make_shared<HostInputRouter>(1, PanicShortcut::recommended()), client, nullptr, nullptr, clock, {}, nullptr});
    std::vector<Failure> failures;
    std::vector<std::optional<LeaseFenceIdentity>> fences;
    std::optional<SatelliteHelperCompletion> completed;
    bool fenceAnswer = true;

    SatelliteRig() { hotPath->setHandlers([this](const Failure& f) { failures.push_back(f); }, {}, {}); }
    // Every request answered at once as a well-behaved helper would.
    void helperAnswers() {
        transport->setResponder([](const InjectorIPCRequest& r) -> std::optional<InjectorIPCClientResult> {
            return Transport::acceptingResponse(r, idleStatus());
        });
    }
    void activate(const SessionID& id = session(7)) {
        hotPath->activate(satelliteContext(id), {}, {},
                          [this](const std::optional<LeaseFenceIdentity>& f, RuntimeInputHotPath::SendCompletion done) {
                              fences.push_back(f);
                              done(fenceAnswer);
                          });
    }
    void apply(const SatelliteHelperIntent& intent) {
        completed.reset();
        hotPath->applySatelliteHelperIntent(intent, [this](const SatelliteHelperCompletion& c) {
            EXPECT_FALSE(completed.has_value()) << "completed twice";
            completed = c;
        });
    }
    static SatelliteHelperIntent arm() {
        return SatelliteHelperIntent::arm(token(), fence(), ContinuousInstant{farFuture});
    }
    std::vector<Failure::Case> kinds() const {
        std::vector<Failure::Case> out;
        for (const auto& f : failures) out.push_back(f.kind());
        return out;
    }
};

struct RuntimeInputHotPathSatelliteTest : ::testing::Test, SatelliteRig {};

TEST_F(RuntimeInputHotPathSatelliteTest, ActivationBindsTheControllerSessionAndReportsAFailedBinding) {
    connect();
    activate();
    ASSERT_TRUE(transport->outstandingRequest().has_value());
    answer();
    EXPECT_EQ(client->snapshot().controllerSessionID, session(7));
    EXPECT_TRUE(failures.empty());

    activate(session(8));
    ASSERT_TRUE(transport->outstandingRequest().has_value());
    transport->reply(InjectorIPCResponse::controllerSessionBound(false));
    EXPECT_EQ(failures, std::vector<Failure>{Failure::injectorSessionBinding(session(8))});

    // A helper that refused while it still held the session before is asked again, and binds.
    hotPath->bindSatelliteControllerIfUnbound();
    ASSERT_TRUE(transport->outstandingRequest().has_value()) << "the refused session is asked for again";
    answer();
    EXPECT_EQ(client->snapshot().controllerSessionID, session(8));
    EXPECT_EQ(failures.size(), 1u);
}

// The helper started again while the session stays open: the new helper serves no session until
// the open one is bound to it, once; a bound or unconnected client is left alone.
TEST_F(RuntimeInputHotPathSatelliteTest, AHelperStartedAgainIsBoundToTheOpenSessionOnce) {
    hotPath->bindSatelliteControllerIfUnbound();  // no session yet
    connect();
    activate();
    answer();
    ASSERT_EQ(client->snapshot().controllerSessionID, session(7));
    hotPath->bindSatelliteControllerIfUnbound();
    EXPECT_FALSE(transport->outstandingRequest().has_value()) << "bound already";

    transport->loseConnection();
    hotPath->bindSatelliteControllerIfUnbound();
    EXPECT_FALSE(transport->outstandingRequest().has_value()) << "no helper to bind";

    // The new helper, connected and its cleanup recovered as the satellite's permission check does.
    connect();
    client->recover(false, log("recover"));
    while (transport->outstandingRequest()) answer();
    ASSERT_TRUE(log.result("recover"));
    ASSERT_NE(client->snapshot().controllerSessionID, session(7));
    hotPath->bindSatelliteControllerIfUnbound();
    ASSERT_TRUE(transport->outstandingRequest().has_value());
    hotPath->bindSatelliteControllerIfUnbound();  // while the first is under way
    answer();
    EXPECT_FALSE(transport->outstandingRequest().has_value()) << "bound twice";
    EXPECT_EQ(client->snapshot().controllerSessionID, session(7));
    EXPECT_TRUE(failures.empty());
}

TEST_F(RuntimeInputHotPathSatelliteTest, AnArmBindsFirstThenInstallsTheFenceInHelperAndMotionLane) {
    connect();
    activate();  // its bind stays in flight, so the arm binds again
    apply(arm());
    EXPECT_FALSE(completed.has_value());
    helperAnswers();
    answer();
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(*completed, SatelliteHelperCompletion::armed(token(), fence(), ContinuousInstant{farFuture}));
    EXPECT_EQ(fences, std::vector<std::optional<LeaseFenceIdentity>>{fence()});
    EXPECT_EQ(client->snapshot().installedFence, fence());
    EXPECT_TRUE(failures.empty());
}

TEST_F(RuntimeInputHotPathSatelliteTest, AnArmThatCannotCompleteFails) {
    struct Row {
        const char* name;
        std::function<void(SatelliteRig&)> arrange;
        SatelliteHelperIntent intent;
        bool reachesHelper;
        bool beforeActivation = false;
    };
    const auto other = SatelliteHelperIntent::arm(token(session(8)), fence(3, 2, 8), ContinuousInstant{farFuture});
    const std::vector<Row> rows{
        {"another session", [](auto&) {}, other, false},
        {"path closed", [](auto& t) { RuntimeInputHotPathTestAccess::closeReliablePath(*t.hotPath); }, arm(), false},
        {"motion lane refuses", [](auto& t) { t.fenceAnswer = false; }, arm(), true},
        {"helper refuses the bind",
         [](auto& t) {
             t.transport->setResponder([](const InjectorIPCRequest& r) -> std::optional<InjectorIPCClientResult> {
                 if (std::holds_alternative<InjectorIPCRequest::BeginControllerSession>(r.value)) {
                     return InjectorIPCResponse::controllerSessionBound(false);
                 }
                 return Transport::acceptingResponse(r, idleStatus());
             });
         },
         arm(), true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SatelliteRig t;
        t.connect();
        t.helperAnswers();
        if (row.beforeActivation) row.arrange(t);
        t.activate();
        if (!row.beforeActivation) row.arrange(t);
        const auto afterActivation = t.transport->requests().size();
        t.apply(row.intent);
        ASSERT_TRUE(t.completed.has_value());
        EXPECT_EQ(*t.completed, SatelliteHelperCompletion::failed(row.intent.token()));
        EXPECT_EQ(t.transport->requests().size() > afterActivation, row.reachesHelper);
    }
}

TEST_F(RuntimeInputHotPathSatelliteTest, ACloseReportsUncertainCleanupAndClosesEvenWhenTheMotionLaneRefuses) {
    uncertain();
    helperAnswers();
    fenceAnswer = false;
    activate();
    apply(SatelliteHelperIntent::close(token()));
    ASSERT_TRUE(completed.has_value());
    EXPECT_EQ(*completed, SatelliteHelperCompletion::closed(token(), CleanupResult::uncertain));
    EXPECT_EQ(fences, std::vector<std::optional<LeaseFenceIdentity>>{std::nullopt});
    EXPECT_TRUE(std::holds_alternative<InjectorIPCRequest::RequestClose>(transport->requests().back().value));
}

// A close names the highest reliable sequence the helper posted in the token's epoch (3), its
// release clean or not; none when an item of the epoch went without an answer, or the record is
// of another epoch.
TEST_F(RuntimeInputHotPathSatelliteTest, ACloseNamesTheLastReliableSequencePostedInItsEpoch) {
    const auto batchOf = [](std::size_t count, std::uint64_t first, const LeaseFenceIdentity& f = fence()) {
        return ReliableInputControl::batch(*ReliableEventBatch::make(keyBatch(count, first, f)));
    };
    const auto closedWith = [](std::optional<std::uint64_t> posted) {
        return SatelliteHelperCompletion::closed(
            token(), CleanupResult::clean, posted ? ReliableSequence::make(*posted).value() : std::optional<ReliableSequence>());
    };
    const auto uncertainClose = [](std::optional<std::uint64_t> posted) {
        return SatelliteHelperCompletion::closed(
            token(), CleanupResult::uncertain,
            posted ? ReliableSequence::make(*posted).value() : std::optional<ReliableSequence>());
    };
    struct Row {
        const char* name;
        std::function<void(SatelliteRig&)> arrange;
        SatelliteHelperCompletion expected;
    };
    const std::vector<Row> rows{
        {"batches posted", [&](SatelliteRig& t) {
             t.hotPath->receiveReliableInput(batchOf(2, 1));
             t.hotPath->receiveReliableInput(batchOf(3, 3));
         }, closedWith(5)},
        {"nothing posted", [](SatelliteRig&) {}, closedWith(std::nullopt)},
        {"posted in another epoch", [&](SatelliteRig& t) {
             t.client->arm(fence(4, 1), ContinuousInstant{farFuture}, t.log("arm epoch 4"));
             t.hotPath->receiveReliableInput(batchOf(2, 1, fence(4, 1)));
         }, closedWith(std::nullopt)},
        {"a later batch refused after the lease expired", [&](SatelliteRig& t) {
             t.hotPath->receiveReliableInput(batchOf(2, 1));
             t.clock->set(farFuture);
             t.hotPath->receiveReliableInput(batchOf(1, 3));
         }, uncertainClose(2)},
        {"a later batch refused by the helper", [&](SatelliteRig& t) {
             t.hotPath->receiveReliableInput(batchOf(2, 1));
             t.transport->setResponder([](const InjectorIPCRequest& r) -> std::optional<InjectorIPCClientResult> {
                 if (std::holds_alternative<InjectorIPCRequest::ReliableBatch>(r.value)) {
                     return InjectorIPCResponse::failure(InjectorIPCOperation::reliableBatch, InjectorIPCFailureCode::expiredDeadline);
                 }
                 return Transport::acceptingResponse(r, idleStatus());
             });
             t.hotPath->receiveReliableInput(batchOf(1, 3));
         }, uncertainClose(2)},
        {"a later batch without an answer", [&](SatelliteRig& t) {
             t.hotPath->receiveReliableInput(batchOf(2, 1));
             t.transport->setResponder([](const InjectorIPCRequest& r) -> std::optional<InjectorIPCClientResult> {
                 if (std::holds_alternative<InjectorIPCRequest::ReliableBatch>(r.value)) {
                     return InjectorIPCClientResult(std::unexpected(InjectorIPCClientError::requestTimedOut));
                 }
                 return Transport::acceptingResponse(r, idleStatus());
             });
             t.hotPath->receiveReliableInput(batchOf(1, 3));
         }, SatelliteHelperCompletion::failed(token())},  // the client gave the helper up: nothing known
        {"the helper's release uncertain", [&](SatelliteRig& t) {
             t.hotPath->receiveReliableInput(batchOf(2, 1));
             t.transport->setResponder([](const InjectorIPCRequest& r) -> std::optional<InjectorIPCClientResult> {
                 if (std::holds_alternative<InjectorIPCRequest::RequestClose>(r.value)) {
                     return InjectorIPCResponse::closed(CleanupResult::uncertain);
                 }
                 return Transport::acceptingResponse(r, idleStatus());
             });
         }, uncertainClose(2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SatelliteRig t;
        t.armed();
        t.helperAnswers();
        t.activate();
        row.arrange(t);
        t.apply(SatelliteHelperIntent::close(token()));
        ASSERT_TRUE(t.completed.has_value());
        EXPECT_EQ(*t.completed, row.expected);
    }
}

TEST_F(RuntimeInputHotPathSatelliteTest, ReceivedInputOfAnotherSessionOrAClosedPathIsReportedAndDropped) {
    armed();
    helperAnswers();
    activate();
    const auto sent = transport->requests().size();
    const auto batch = ReliableInputControl::batch(*ReliableEventBatch::make(keyBatch(1, 1, fence(3, 2, 8))));
    hotPath->receiveReliableInput(batch);
    hotPath->receiveMotionSnapshot(motion(1, 10, fence(3, 2, 8)));
    RuntimeInputHotPathTestAccess::closeReliablePath(*hotPath);
    hotPath->receiveReliableInput(ReliableInputControl::batch(*ReliableEventBatch::make(keyBatch(1))));
    EXPECT_EQ(failures, (std::vector<Failure>{Failure::reliableReceive(session(8)), Failure::motionReceive(session(8)),
                                             Failure::reliableReceive(session(7))}));
    EXPECT_EQ(transport->requests().size(), sent);
}

TEST_F(RuntimeInputHotPathSatelliteTest, ReceivedInputReachesTheHelperAndAShortBatchCountIsAFailure) {
    armed();
    activate();
    hotPath->receiveReliableInput(ReliableInputControl::batch(*ReliableEventBatch::make(keyBatch(2))));
    answer();
    EXPECT_TRUE(failures.empty());
    hotPath->receiveReliableInput(ReliableInputControl::batch(*ReliableEventBatch::make(keyBatch(2, 3))));
    transport->reply(InjectorIPCResponse::batchAccepted(*InjectorIPCBatchResult::make(fence(), *ReliableSequence::make(4), 1)));
    EXPECT_EQ(kinds(), std::vector<Failure::Case>{Failure::Case::reliableReceive});
}

TEST_F(RuntimeInputHotPathSatelliteTest, ASupersededMotionSnapshotIsNoFailure) {
    armed();
    activate();
    hotPath->receiveReliableInput(ReliableInputControl::batch(*ReliableEventBatch::make(keyBatch(1))));
    hotPath->receiveMotionSnapshot(motion(1));  // waits behind the batch...
    hotPath->receiveMotionSnapshot(motion(2));  // ...and is replaced by this one
    helperAnswers();
    answer();
    ASSERT_TRUE(transport->waitForRequest(std::chrono::milliseconds(0)) == std::nullopt);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(client->snapshot().acceptedMotionWatermark, MotionWatermark(*MotionSnapshotSequence::make(2)));
}

// The pointer barrier ahead of a key closes the anchor of version 5 at watermark 2 with its final
// total; the key starts version 6. Snapshots of the closed anchor that come after the barrier
// (the motion lane is slower than the reliable path) are covered by it: the client refuses them
// without asking the helper, and that is no failure.
TEST_F(RuntimeInputHotPathSatelliteTest, ASnapshotThatComesAfterTheBarrierClosingItsAnchorIsNoFailure) {
    const auto total = ipc_test::pointer(30, 20);
    const auto closure = MotionAnchorClosure::make(InputStateVersion(5), MotionWatermark(2), total, {}, true).value();
    const auto barrier = PointerBarrierOperation::make(
        ipc_test::tagged(InputEvent::pointerBarrier(total), 1, 5), closure).value();
    armed();
    helperAnswers();
    activate();
    hotPath->receiveReliableInput(ReliableInputControl::pointerBarrier({barrier}));
    hotPath->receiveReliableInput(
        ReliableInputControl::batch(*ReliableEventBatch::make({ipc_test::tagged(ipc_test::keyDown(), 2, 6)})));
    ASSERT_EQ(client->snapshot().acceptedMotionWatermark, MotionWatermark(2));
    ASSERT_TRUE(failures.empty());
    const auto sent = transport->requests().size();
    hotPath->receiveMotionSnapshot(motion(1, 10));  // in flight when the key came
    hotPath->receiveMotionSnapshot(motion(2, 30));  // the closure's own total, sent as a snapshot too
    EXPECT_EQ(transport->requests().size(), sent) << "the helper was asked for motion it has";
    EXPECT_TRUE(failures.empty());

    // Motion of the key's anchor goes on to the helper.
    const auto next = ReceivedMotionSnapshot{
        MotionSnapshot::make(fence(), InputStateVersion(6), *MotionSnapshotSequence::make(3), ipc_test::pointer(1, 0),
                             std::nullopt).value(),
        ContinuousInstant{farFuture}};
    hotPath->receiveMotionSnapshot(next);
    EXPECT_EQ(transport->requests().size(), sent + 1);
    EXPECT_EQ(client->snapshot().acceptedMotionWatermark, MotionWatermark(3));
    EXPECT_TRUE(failures.empty());
}

// Motion comes over its own lane, apart from the lease's messages: a snapshot of the generation
// before can reach the client once the next one is installed. Only that one is dropped quietly.
TEST_F(RuntimeInputHotPathSatelliteTest, OnlyASnapshotOvertakenByTheNextGenerationIsDroppedWithoutAFailure) {
    struct Row {
        const char* name;
        LeaseFenceIdentity snapshotFence;
        bool failure;
    };
    const std::vector<Row> rows{
        {"the generation before", fence(3, 2), false},
        {"a generation not yet installed", fence(3, 4), true},
        {"another epoch", fence(2, 2), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SatelliteRig t;
        t.armed();  // generation 2
        t.helperAnswers();
        t.activate();
        t.apply(SatelliteHelperIntent::arm(token(), fence(3, 3), ContinuousInstant{farFuture}));
        ASSERT_EQ(t.client->snapshot().installedFence, fence(3, 3));
        const auto sent = t.transport->requests().size();
        t.hotPath->receiveMotionSnapshot(motion(1, 10, row.snapshotFence));
        EXPECT_EQ(t.transport->requests().size(), sent) << "the helper got a motion of no installed fence";
        EXPECT_EQ(t.failures.empty(), !row.failure);
    }
}

}  // namespace
}  // namespace veltrin
