// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "VeltrinRuntime/RuntimeEvent.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LeaseModel/TestValues.hpp"
#include "Support/MainExecutorDriving.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/RuntimeEventFunnel.hpp"

namespace veltrin {
namespace {

LinkSessionContext context(std::uint8_t sessionFill) {
    return test::must(LinkSessionContext::make(test::session(sessionFill), PeerRole::host,
                                               *PeerID::fromUuidString("11111111-2222-4333-8444-555555555555"),
                                               LinkCapabilities::supportedMask));
}

GazeReport gazeReport(std::uint64_t healthSeq) {
    GazeReport report;
    report.healthSeq = healthSeq;
    return report;
}

SatelliteHelperCompletion closed(std::uint64_t sequence) {
    const auto fence = test::fence(1, 1, 1);
    return SatelliteHelperCompletion::closed(
        test::must(SatelliteHelperOperationToken::make(fence.sessionID, fence.epoch, sequence)), CleanupResult::clean);
}

// One event of every case, in declaration order.
std::vector<RuntimeEvent> oneOfEach(std::uint64_t generation) {
    return {
        RuntimeEvent::cameraSample(PoseSample{1, 2}, 0.9, 100, generation),
        RuntimeEvent::cameraLost(100, generation),
        RuntimeEvent::cameraPreview(CameraPreviewUpdate::unavailable(4), generation),
        RuntimeEvent::report(gazeReport(3), 100, generation),
        RuntimeEvent::linkState(true, generation),
        RuntimeEvent::sessionContext(context(1), generation),
        RuntimeEvent::control(ControlMessage::capabilities(LinkCapabilities::supportedMask), ContinuousInstant{5'000'000}, generation),
        RuntimeEvent::controlSendCompleted(false, generation, 7),
        RuntimeEvent::satelliteHelperCompleted(closed(1), generation, 7),
        RuntimeEvent::localNetwork(LocalNetworkObservation::pathSatisfied(), generation),
        RuntimeEvent::connectivity(TransportConnectivityEvent::ready(), generation),
    };
}

TEST(RuntimeEvent, EqualOnlyByCaseAndPayloadWithTheProducersGeneration) {
    const auto events = oneOfEach(2);
    const std::vector<std::string> names{"cameraSample",        "cameraLost",           "cameraPreview",
                                         "report",              "linkState",            "sessionContext",
                                         "control",             "controlSendCompleted", "satelliteHelperCompleted",
                                         "localNetwork",        "connectivity"};
    ASSERT_EQ(events.size(), names.size());
    const auto stale = oneOfEach(1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(events[i].kind()), i);
        EXPECT_EQ(events[i].description(), names[i]);
        EXPECT_EQ(events[i], oneOfEach(2)[i]) << names[i];
        EXPECT_NE(events[i], stale[i]) << names[i] << ": another producer generation";
        for (std::size_t j = 0; j < events.size(); ++j) {
            if (j != i) {
                EXPECT_NE(events[i], events[j]) << names[i] << " and " << names[j];
            }
        }
    }

    // Payloads count, and the completions' two generations are not interchangeable.
    const auto fence = test::fence(1, 1, 1);
    const struct {
        RuntimeEvent a, b;
    } different[] = {
        {RuntimeEvent::cameraSample(PoseSample{1, 2}, 0.9, 100, 2), RuntimeEvent::cameraSample(std::nullopt, 0.9, 100, 2)},
        {RuntimeEvent::cameraSample(PoseSample{1, 2}, 0.9, 100, 2), RuntimeEvent::cameraSample(PoseSample{1, 2}, 0.9, 101, 2)},
        {RuntimeEvent::linkState(true, 2), RuntimeEvent::linkState(false, 2)},
        {RuntimeEvent::sessionContext(context(1), 2), RuntimeEvent::sessionContext(context(2), 2)},
        {RuntimeEvent::control(ControlMessage::capabilities(LinkCapabilities::supportedMask), ContinuousInstant{5'000'000}, 2),
         RuntimeEvent::control(ControlMessage::capabilities(LinkCapabilities::supportedMask), ContinuousInstant{6'000'000}, 2)},
        {RuntimeEvent::controlSendCompleted(false, 2, 7), RuntimeEvent::controlSendCompleted(false, 7, 2)},
        {RuntimeEvent::satelliteHelperCompleted(closed(1), 2, 7), RuntimeEvent::satelliteHelperCompleted(closed(1), 7, 2)},
        {RuntimeEvent::satelliteHelperCompleted(closed(1), 2, 7),
         RuntimeEvent::satelliteHelperCompleted(
             SatelliteHelperCompletion::failed(test::must(SatelliteHelperOperationToken::make(fence.sessionID, fence.epoch, 1))),
             2, 7)},
        {RuntimeEvent::localNetwork(LocalNetworkObservation::pathSatisfied(), 2),
         RuntimeEvent::localNetwork(LocalNetworkObservation::pathUnavailable(), 2)},
    };
    for (const auto& c : different) EXPECT_NE(c.a, c.b) << c.a.description();
}

// Producers on threads of their own, each capturing the generation it was made under; the
// funnel delivers every event, stale ones included: judging them is the consumer's work.
TEST(RuntimeEventFunnelConcurrency, DeliversEveryProducersEventsInOrderWithTheirGenerations) {
    ManualRuntimeScheduler main;
    auto funnel = std::make_shared<RuntimeEventFunnel>();
    std::vector<RuntimeEvent> taken;
    std::atomic<bool> ended{false};
    std::atomic<bool> offMain{false};
    asio::co_spawn(
        MainExecutorAsioAdapter(main),
        [&, funnel]() -> asio::awaitable<void> {
            while (auto event = co_await funnel->next()) {
                if (!main.isCurrent()) offMain = true;
                taken.push_back(std::move(*event));
            }
            ended = true;
        },
        asio::detached);

    constexpr int perProducer = 500;
    constexpr std::uint64_t staleCamera = 1, camera = 2, link = 5;
    auto cameraProducer = [funnel](std::uint64_t generation) {
        return [funnel, generation] {
            for (int i = 0; i < perProducer; ++i) funnel->emit(RuntimeEvent::cameraSample(std::nullopt, 0, i, generation));
        };
    };
    std::vector<std::thread> producers;
    producers.emplace_back(cameraProducer(staleCamera));
    producers.emplace_back(cameraProducer(camera));
    producers.emplace_back([funnel] {
        for (int i = 0; i < perProducer; ++i) funnel->emit(RuntimeEvent::report(gazeReport(std::uint64_t(i)), 0, link));
    });
    main.runDue();
    for (auto& producer : producers) producer.join();
    funnel->finish();
    funnel->emit(RuntimeEvent::linkState(false, link));  // after finish: dropped
    ASSERT_TRUE(test_support::runDueUntil(main, [&] { return ended.load(); }));

    ASSERT_EQ(taken.size(), std::size_t{3 * perProducer});
    std::map<std::uint64_t, int> nextCameraSample{{staleCamera, 0}, {camera, 0}};
    std::uint64_t nextReport = 0;
    for (const RuntimeEvent& event : taken) {
        if (const auto* sample = std::get_if<RuntimeEvent::CameraSample>(&event.value)) {
            ASSERT_TRUE(nextCameraSample.contains(sample->generation));
            ASSERT_EQ(sample->capturedAtMs, nextCameraSample[sample->generation]++);
        } else {
            const auto& report = std::get<RuntimeEvent::Report>(event.value);
            ASSERT_EQ(report.generation, link);
            ASSERT_EQ(report.report.healthSeq, nextReport++);
        }
    }
    EXPECT_FALSE(offMain.load());
}

}  // namespace
}  // namespace veltrin
