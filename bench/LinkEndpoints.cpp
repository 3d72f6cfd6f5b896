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

#include "tests/PeerLink/LinkTestValues.hpp"
#include "tests/PeerLink/Support/LinkEndpointPair.hpp"

namespace {

using namespace veltrin;
using namespace veltrin::testing;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// A linked pair with the periodic traffic of a running link in the background.
struct LinkedPair {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    std::atomic<bool> running{true};
    std::thread background;
    std::optional<SessionID> session;

    LinkedPair() {
        satellite.dialer->connect("127.0.0.1", host.port);
        if (!satellite.contexts.waitForCount(1) || !host.contexts.waitForCount(1)) return;
        session = satellite.contexts.values()[0].sessionID();
        background = std::thread([this] {
            std::uint64_t seq = 0;
            while (running) {
                GazeReport report;
                report.healthSeq = report.sampleSeq = ++seq;
                satellite.dialer->send(report, std::nullopt);
                host.listener->sendPing(seq);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~LinkedPair() {
        running = false;
        if (background.joinable()) background.join();
    }
};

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
