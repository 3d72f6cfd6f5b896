#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"
#include "VeltrinRuntime/Permissions/LiveInputControlPreparationProvider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/InputTestBuilders.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using test::ReadinessReportFields;
using test::session;
using Issue = InputPermissionIssue;
using Status = InputCapabilityStatus;

constexpr std::uint64_t ms = 1'000'000;

ContinuousInstant at(std::uint64_t nanoseconds) { return ContinuousInstant{nanoseconds}; }

MotionLaneStatus readyLane(const SessionID& id) {
    const auto one = MotionLaneSequence::make(1).value();
    return {id, true, MotionLaneProof{id, one, one, one}};
}

// ---- Evidence store ----

TEST(InputControlPreparationEvidenceStoreTest, GatesAtTheirAgeLimits) {
    InputControlPreparationEvidenceStore store;
    EXPECT_EQ(store.snapshot(at(0)).helper, Status::pending(Issue::peerConnectionUnavailable));

    store.beginSession(session(1));
    const std::uint64_t received = 10'000 * ms;
    store.observeReadiness(ReadinessReportFields{.selfTestAgeMilliseconds = 1000}.report(), at(received));
    store.observeMotionLane(readyLane(session(1)), at(received));

    auto s = store.snapshot(at(received + 750 * ms - 1));
    EXPECT_TRUE(s.helper.isGranted());
    EXPECT_TRUE(s.selfTest.isGranted());
    EXPECT_EQ(store.snapshot(at(received + 750 * ms)).helper, Status::error(Issue::helperUnavailable));
    EXPECT_EQ(store.snapshot(at(received + 1500 * ms)).selfTest, Status::error(Issue::selfTestFailed));
    EXPECT_TRUE(store.snapshot(at(received + 350 * ms - 1)).motionLane.isGranted());
    EXPECT_EQ(store.snapshot(at(received + 350 * ms)).motionLane, Status::pending(Issue::motionLaneUnavailable));
    EXPECT_FALSE(store.snapshot(at(received - 1)).helper.isGranted());  // received after `now`

    // The self-test age adds the report's age in whole milliseconds: 299999 holds, 300000 does not.
    store.beginSession(session(2));
    store.observeReadiness(
        ReadinessReportFields{.sessionID = session(2), .selfTestAgeMilliseconds = 299'899, .canAcquire = false,
                              .activeHealth = false}.report(),
        at(received));
    EXPECT_TRUE(store.snapshot(at(received + 100 * ms + ms - 1)).selfTest.isGranted());
    EXPECT_FALSE(store.snapshot(at(received + 101 * ms)).selfTest.isGranted());
}

TEST(InputControlPreparationEvidenceStoreTest, ObservationsOnlyMoveForward) {
    InputControlPreparationEvidenceStore store;
    const auto stale = ReadinessReportFields{.sequence = 5, .canAcquire = false, .activeHealth = false,
                                             .flags = InputReadinessFlags{}};
    store.observeReadiness(ReadinessReportFields{}.report(), at(0));  // no session yet
    store.beginSession(session(1));
    store.observeReadiness(ReadinessReportFields{.sequence = 5}.report(), at(100 * ms));
    ASSERT_TRUE(store.snapshot(at(100 * ms)).helper.isGranted());

    for (auto [sequence, receivedAt] : {std::pair<std::uint64_t, std::uint64_t>{5, 200 * ms}, {4, 200 * ms}, {6, 50 * ms}}) {
        auto report = stale;
        report.sequence = sequence;
        store.observeReadiness(report.report(), at(receivedAt));
        EXPECT_TRUE(store.snapshot(at(200 * ms)).helper.isGranted()) << sequence;
    }
    store.observeReadiness(ReadinessReportFields{.sessionID = session(2), .sequence = 9, .canAcquire = false,
                                                 .activeHealth = false, .flags = InputReadinessFlags{}}
                               .report(),
                           at(200 * ms));
    EXPECT_TRUE(store.snapshot(at(200 * ms)).helper.isGranted());

    store.observeMotionLane(readyLane(session(1)), at(100 * ms));
    store.observeMotionLane(MotionLaneStatus{session(1), false, std::nullopt}, at(99 * ms));  // older: ignored
    EXPECT_TRUE(store.snapshot(at(100 * ms)).motionLane.isGranted());
    store.observeMotionLane(readyLane(session(2)), at(500 * ms));  // another session: ignored
    EXPECT_FALSE(store.snapshot(at(500 * ms)).motionLane.isGranted());

    store.beginSession(session(1));  // the same session keeps its evidence
    EXPECT_TRUE(store.snapshot(at(100 * ms)).helper.isGranted());
    store.endSession(session(2));
    EXPECT_TRUE(store.snapshot(at(100 * ms)).helper.isGranted());
    store.endSession(std::nullopt);
    EXPECT_FALSE(store.snapshot(at(100 * ms)).sessionID);
}

// ---- Capture probe bridge ----

TEST(HostCaptureSuppressionProbeBridgeTest, InstallUninstallAndWrap) {
    HostCaptureSuppressionProbeBridge bridge;
    auto probe = [&] {
        auto f = start(bridge.checkCaptureSuppression());
        EXPECT_TRUE(finishes(f));
        return f.get();
    };
    EXPECT_EQ(probe(), Status::pending(Issue::featureUnavailable));

    auto answering = [](Status status) {
        return [status](TaskCancellation) -> asio::awaitable<Status> { co_return status; };
    };
    const auto first = bridge.install(answering(Status::granted()));
    const auto second = bridge.install(answering(Status::error(Issue::captureProbeNotObserved)));
    bridge.uninstall(first);  // not the current installation: nothing happens
    EXPECT_EQ(probe(), Status::error(Issue::captureProbeNotObserved));
    bridge.uninstall(second);
    EXPECT_EQ(probe(), Status::pending(Issue::featureUnavailable));

    bridge.setGenerationForTesting(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(bridge.install(answering(Status::granted())), 1u);
    EXPECT_EQ(probe(), Status::granted());
}

TEST(HostCaptureSuppressionProbeBridgeTest, AProbeOvertakenByInvalidationIsCancelled) {
    HostCaptureSuppressionProbeBridge bridge;
    Gate<Status> answer;
    std::atomic<bool> started{false};
    std::atomic<bool> handlerCancelled{false};
    bridge.install([&](TaskCancellation task) -> asio::awaitable<Status> {
        task.onCancel([&] { handlerCancelled = true; });
        started = true;
        co_return co_await answer.wait();
    });
    auto f = start(bridge.checkCaptureSuppression());
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    bridge.invalidate();
    ASSERT_TRUE(finishes(f));  // at once, without the handler's answer
    EXPECT_EQ(f.get(), Status::error(Issue::operationCancelled));
    EXPECT_TRUE(handlerCancelled);
    answer.open(Status::granted());
}

TEST(HostCaptureSuppressionProbeBridgeTest, TheHotPathHandlerAnswersCancelledOnceTheHotPathIsGone) {
    HostCaptureSuppressionProbeBridge bridge;
    bridge.install(HostCaptureSuppressionProbeBridge::hotPathHandler(std::weak_ptr<RuntimeInputHotPath>{}));
    auto f = start(bridge.checkCaptureSuppression());
    ASSERT_TRUE(finishes(f));
    EXPECT_EQ(f.get(), Status::error(Issue::operationCancelled));
}

// ---- Preparation provider ----

struct FixedPostEvent final : HostPostEventAccessProviding {
    Status status;
    explicit FixedPostEvent(Status s) : status(s) {}
    asio::awaitable<Status> checkPostEventAccess(bool) override { co_return status; }
};

struct FixedCapture final : HostCaptureSuppressionProviding {
    Status status;
    std::atomic<int> calls{0};
    explicit FixedCapture(Status s) : status(s) {}
    asio::awaitable<Status> checkCaptureSuppression() override {
        ++calls;
        co_return status;
    }
};

struct FixedSatellite final : SatelliteInputPermissionProviding {
    SatelliteInputPermissionState state;
    explicit FixedSatellite(SatelliteInputPermissionState s) : state(s) {}
    asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool) override { co_return state; }
    asio::awaitable<void> invalidateEvidence() override { co_return; }
};

struct PreparationFixture {
    std::shared_ptr<InputControlPreparationEvidenceStore> store = std::make_shared<InputControlPreparationEvidenceStore>();
    std::atomic<std::uint64_t> now{1'000 * ms};
    std::atomic<int> waits{0};
    std::function<void()> onWait = [] {};

    LiveInputControlPreparationProvider make(Status postEvent, std::shared_ptr<FixedCapture> capture,
                                             SatelliteInputPermissionState satellite = SatelliteInputPermissionState::pending()) {
        return LiveInputControlPreparationProvider(
            std::make_shared<FixedPostEvent>(postEvent), std::move(capture),
            std::make_shared<FixedSatellite>(satellite), store, [this] { return at(now.load()); }, 30,
            [this]() -> asio::awaitable<void> {
                ++waits;
                now += 100 * ms;
                onWait();
                co_return;
            });
    }
    InputControlPreparationGates evaluate(LiveInputControlPreparationProvider& provider, RuntimeRole role,
                                          TaskCancellation task = {}) {
        auto f = start(provider.evaluatePreparationForTask(role, true, task));
        EXPECT_TRUE(finishes(f));
        return f.get();
    }
};

TEST(LiveInputControlPreparationProviderTest, HostWithoutPostEventAccessRunsNoProbeAndDoesNotWait) {
    PreparationFixture fx;
    auto capture = std::make_shared<FixedCapture>(Status::granted());
    auto provider = fx.make(Status::deniedOrRestricted(Issue::ambiguousDenial), capture);
    const auto gates = fx.evaluate(provider, RuntimeRole::host);
    EXPECT_EQ(gates.captureSuppression, Status::deniedOrRestricted(Issue::ambiguousDenial));
    EXPECT_EQ(gates.helper, Status::pending(Issue::peerConnectionUnavailable));
    EXPECT_EQ(capture->calls, 0);
    EXPECT_EQ(fx.waits, 0);
}

TEST(LiveInputControlPreparationProviderTest, HostWaitsThirtyLooksForMissingReadiness) {
    PreparationFixture fx;
    fx.store->beginSession(session(1));
    auto provider = fx.make(Status::granted(), std::make_shared<FixedCapture>(Status::granted()));
    const auto gates = fx.evaluate(provider, RuntimeRole::host);
    EXPECT_EQ(fx.waits, 30);
    EXPECT_EQ(gates, (InputControlPreparationGates{Status::granted(), Status::error(Issue::helperUnavailable),
                                                   Status::error(Issue::selfTestFailed),
                                                   Status::pending(Issue::motionLaneUnavailable)}));
}

TEST(LiveInputControlPreparationProviderTest, HostStopsWaitingOnceEvidenceArrivesOrTheTaskIsCancelled) {
    PreparationFixture fx;
    fx.store->beginSession(session(1));
    auto provider = fx.make(Status::granted(), std::make_shared<FixedCapture>(Status::granted()));
    fx.onWait = [&] {
        if (fx.waits == 3) {
            fx.store->observeReadiness(ReadinessReportFields{}.report(), at(fx.now));
            fx.store->observeMotionLane(readyLane(session(1)), at(fx.now));
        }
    };
    EXPECT_TRUE(fx.evaluate(provider, RuntimeRole::host).allGranted());
    EXPECT_EQ(fx.waits, 3);

    fx.store->endSession(std::nullopt);
    fx.store->beginSession(session(2));
    fx.waits = 0;
    TaskCancellation task;
    fx.onWait = [&] {
        if (fx.waits == 2) task.cancel();
    };
    EXPECT_FALSE(fx.evaluate(provider, RuntimeRole::host, task).allGranted());
    EXPECT_EQ(fx.waits, 2);
}

TEST(LiveInputControlPreparationProviderTest, SatelliteGates) {
    using State = SatelliteInputPermissionState;
    const State granted{Status::granted(), Status::granted(), Status::granted(), 299'999};
    PreparationFixture fx;
    fx.store->beginSession(session(1));
    fx.store->observeMotionLane(readyLane(session(1)), at(fx.now));
    auto capture = std::make_shared<FixedCapture>(Status::granted());

    auto provider = fx.make(Status::granted(), capture, granted);
    EXPECT_TRUE(fx.evaluate(provider, RuntimeRole::satellite).allGranted());

    struct Case {
        State state;
        Status helper;
        Status selfTest;
    };
    const Case cases[] = {
        {{Status::granted(), Status::granted(), Status::granted(), 300'000}, Status::granted(),
         Status::error(Issue::selfTestFailed)},
        {{Status::granted(), Status::granted(), Status::granted(), std::nullopt}, Status::granted(),
         Status::error(Issue::selfTestFailed)},
        {State::pending(), Status::error(Issue::helperUnavailable), Status::error(Issue::selfTestFailed)},
        {{Status::granted(), Status::deniedOrRestricted(Issue::ambiguousDenial), Status::error(Issue::cleanupUncertain),
          std::nullopt},
         Status::deniedOrRestricted(Issue::ambiguousDenial), Status::error(Issue::cleanupUncertain)},
    };
    for (const Case& c : cases) {
        auto p = fx.make(Status::granted(), capture, c.state);
        const auto gates = fx.evaluate(p, RuntimeRole::satellite);
        EXPECT_EQ(gates.captureSuppression, Status::granted());
        EXPECT_EQ(gates.helper, c.helper);
        EXPECT_EQ(gates.selfTest, c.selfTest);
        EXPECT_TRUE(gates.motionLane.isGranted());
    }
    EXPECT_EQ(fx.waits, 0);

    // A stale lane is waited for, then reported missing.
    fx.now += 400 * ms;
    EXPECT_EQ(fx.evaluate(provider, RuntimeRole::satellite).motionLane, Status::pending(Issue::motionLaneUnavailable));
    EXPECT_EQ(fx.waits, 30);
    fx.store->endSession(std::nullopt);
    EXPECT_EQ(fx.evaluate(provider, RuntimeRole::satellite).motionLane,
              Status::pending(Issue::peerConnectionUnavailable));
    EXPECT_EQ(capture->calls, 0);
}

}  // namespace
}  // namespace veltrin
