// One-way latency of a reliable key batch across the link endpoints over loopback,
// while gaze reports (satellite to host) and path pings (host to satellite) flow every
// 200 ms, batches leaving at random moments between them. Goal: p99 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "LinkBenchSupport.hpp"
#include "tests/PeerLink/LinkTestValues.hpp"
#include "tests/PeerLink/Support/LinkEndpointPair.hpp"

namespace {

using namespace veltrin;
using namespace veltrin::testing;
using Clock = std::chrono::steady_clock;

template <typename Send, typename Received>
void measureBatches(benchmark::State& state, LinkedPair& pair, Send send, Received& received) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gapMicros(0, 60000);
    std::vector<double> micros;
    std::uint64_t seq = 0;
    const LeaseFenceIdentity fence{*pair.session, testvalues::epoch(1), testvalues::generation(1)};
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(gapMicros(random)));
        const auto batch = ReliableInputControl::batch(
            testvalues::must(ReliableEventBatch::make({testvalues::keyEvent(++seq, fence)})));
        const std::size_t before = received.size();
        state.ResumeTiming();
        const auto start = Clock::now();
        send(batch);
        if (!received.waitForCount(before + 1)) {
            state.SkipWithError("batch not delivered");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
}

void BM_ReliableBatchDialerToListener(benchmark::State& state) {
    LinkedPair pair;
    if (!pair.session) {
        state.SkipWithError("the link did not come up");
        return;
    }
    measureBatches(
        state, pair, [&](const ReliableInputControl& batch) { pair.satellite.dialer->sendReliableInput(batch, {}); },
        pair.host.reliable);
}
BENCHMARK(BM_ReliableBatchDialerToListener)->Iterations(400)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReliableBatchListenerToDialer(benchmark::State& state) {
    LinkedPair pair;
    if (!pair.session) {
        state.SkipWithError("the link did not come up");
        return;
    }
    measureBatches(
        state, pair, [&](const ReliableInputControl& batch) { pair.host.listener->sendReliableInput(batch, {}); },
        pair.satellite.reliable);
}
BENCHMARK(BM_ReliableBatchListenerToDialer)->Iterations(400)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
