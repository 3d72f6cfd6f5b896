#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"
#include "VeltrinRuntime/Permissions/PreparationReadinessPublisher.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"
#include "VeltrinRuntime/Support/InputTestBuilders.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using test::session;

struct HealthyEvidence final : SatellitePreparationEvidenceProviding {
    asio::awaitable<SatelliteInputPermissionState> cachedPreparationEvidence() override {
        co_return SatelliteInputPermissionState{InputCapabilityStatus::granted(), InputCapabilityStatus::granted(),
                                                InputCapabilityStatus::granted(), 1};
    }
    asio::awaitable<SatelliteInputPermissionState> refreshPreparationEvidence() override {
        co_return co_await cachedPreparationEvidence();
    }
};

TEST(PreparationEvidenceConcurrencyTest, PublicationsKeepIncreasingSequencesWhileSessionsAndLanesChange) {
    std::atomic<std::uint64_t> now{0};
    PreparationReadinessPublisher publisher(std::make_shared<HealthyEvidence>(),
                                            [&] { return ContinuousInstant{now.load()}; });
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; i < 200; ++i) {
            publisher.beginSession(session(static_cast<std::uint8_t>(1 + i % 3)), ContinuousInstant{now.load()});
            publisher.observeMotionLane({session(1), true, std::nullopt}, ContinuousInstant{now.load()});
            if (i % 7 == 0) publisher.endSession(std::nullopt);
            std::this_thread::yield();
        }
        done = true;
    });
    std::map<std::uint8_t, std::uint64_t> lastSequence;
    bool increasing = true;
    while (!done) {
        now += 250'000'000;
        auto f = start(publisher.publicationIfDue(true));
        ASSERT_TRUE(finishes(f));
        if (auto report = f.get()) {
            const std::uint8_t fill = report->sessionID().view()[0];
            const std::uint64_t sequence = report->sequence().rawValue();
            // A new session starts again at 1; within one it only grows.
            if (sequence != 1 && sequence <= lastSequence[fill]) increasing = false;
            lastSequence[fill] = sequence;
        }
    }
    switcher.join();
    EXPECT_TRUE(increasing);
}

TEST(PreparationEvidenceConcurrencyTest, TheStoreIsWrittenAndReadFromSeveralThreads) {
    InputControlPreparationEvidenceStore store;
    store.beginSession(session(1));
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (std::uint64_t i = 1; i <= 300; ++i) {
                store.observeReadiness(test::ReadinessReportFields{.sequence = i * 3 + t}.report(),
                                       ContinuousInstant{i * 1000});
                store.observeMotionLane({session(1), true, std::nullopt}, ContinuousInstant{i * 1000});
            }
        });
    }
    for (int i = 0; i < 300; ++i) (void)store.snapshot(ContinuousInstant{static_cast<std::uint64_t>(i) * 1000});
    for (auto& w : writers) w.join();
    EXPECT_TRUE(store.snapshot(ContinuousInstant{300 * 1000 + 1}).helper.isGranted());
}

}  // namespace
}  // namespace veltrin
