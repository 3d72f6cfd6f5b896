// Loopback latency of the link's motion path, and how long a lane takes from its
// offer to active health. Goal: p99 under 1 ms on loopback.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "tests/PeerLink/Support/LoopbackLanes.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

void BM_MotionSendToPeerDelivery(benchmark::State& state) {
    veltrin::testing::LoopbackLanes lanes;
    if (!lanes.establish()) {
        state.SkipWithError("lanes did not become healthy");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        int before = 0;
        {
            std::lock_guard lock(lanes.satelliteEvents.mutex);
            before = lanes.satelliteEvents.motionData;
        }
        const auto start = Clock::now();
        if (!lanes.host->sendMotion({1, 2, 3}, lanes.fence, nullptr)) {
            state.SkipWithError("lane refused motion");
            return;
        }
        lanes.satelliteEvents.waitFor([&](auto& e) { return e.motionData > before; });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_MotionSendToPeerDelivery)->Iterations(2000)->UseRealTime();

void BM_LaneOfferToActiveHealth(benchmark::State& state) {
    for (auto _ : state) {
        veltrin::testing::LoopbackLanes lanes;
        const auto start = Clock::now();
        if (!lanes.establish()) {
            state.SkipWithError("lanes did not become healthy");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_LaneOfferToActiveHealth)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
