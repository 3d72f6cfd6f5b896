// The runtime's event funnel: producers on their own threads emit runtime events into it (camera
// samples, the most frequent case; each variant the size of the largest case), and one consumer
// task on a SerialQueue main executor takes them.
// Goals: above one million events per second from four producers, and an emit-to-consume
// p99 under 50 µs while the consumer is idle (counters p50_us and p99_us). The floor, sampled
// the same way in the same run, is a bare SerialQueue::async to the idle queue: the wake of a
// sleeping thread, which dominates on a loaded machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>

#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "VeltrinRuntime/RuntimeEventFunnel.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A camera sample whose capture time is the emit time, in milliseconds.
RuntimeEvent sampleEmittedNow(std::uint64_t generation) {
    return RuntimeEvent::cameraSample(PoseSample{1, 2}, 0.9, double(nowNs()) / 1e6, generation);
}

std::int64_t latencyNs(const RuntimeEvent& event) {
    return nowNs() - std::int64_t(std::get<RuntimeEvent::CameraSample>(event.value).capturedAtMs * 1e6);
}

void fourProducers(benchmark::State& state) {
    constexpr int producers = 4;
    const int perProducer = static_cast<int>(state.range(0));
    SerialQueue queue("bench.main");
    SerialQueueMainExecutor main(queue);
    std::int64_t total = 0;
    for (auto _ : state) {
        auto funnel = std::make_shared<RuntimeEventFunnel>();
        // The task's completion, not its last statement, tells that it is over: only then has
        // it stopped using the executor, which ends with this function.
        std::int64_t count = 0;
        std::promise<void> consumed;
        auto consumerEnded = consumed.get_future();
        asio::co_spawn(
            MainExecutorAsioAdapter(main),
            [funnel, &count]() -> asio::awaitable<void> {
                while (auto event = co_await funnel->next()) count += event->kind() == RuntimeEvent::Case::cameraSample ? 1 : 0;
            },
            [&consumed](std::exception_ptr) { consumed.set_value(); });
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([funnel, p, perProducer] {
                for (int i = 0; i < perProducer; ++i) {
                    funnel->emit(RuntimeEvent::cameraSample(PoseSample{double(i), 1.0}, 0.9, double(i), std::uint64_t(p) + 1));
                }
            });
        }
        for (auto& t : threads) t.join();
        funnel->finish();
        consumerEnded.wait();
        if (count != std::int64_t{producers} * perProducer) state.SkipWithError("events lost");
        total += count;
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(fourProducers)->Arg(50'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void reportPercentiles(benchmark::State& state, std::vector<double>& latenciesUs) {
    if (latenciesUs.empty()) return;
    std::sort(latenciesUs.begin(), latenciesUs.end());
    auto percentile = [&](double p) {
        return latenciesUs[std::min(latenciesUs.size() - 1, std::size_t(p * double(latenciesUs.size())))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
}

void idleSerialQueueFloor(benchmark::State& state) {
    SerialQueue queue("bench.main");
    std::atomic<std::int64_t> lastLatencyNs{-1};
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        lastLatencyNs = -1;
        state.ResumeTiming();
        queue.async([&lastLatencyNs, emittedAt = nowNs()] { lastLatencyNs = nowNs() - emittedAt; });
        std::int64_t latency;
        while ((latency = lastLatencyNs.load()) < 0) {
        }
        latenciesUs.push_back(double(latency) / 1000.0);
    }
    reportPercentiles(state, latenciesUs);
}
BENCHMARK(idleSerialQueueFloor)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void idleConsumerLatency(benchmark::State& state) {
    SerialQueue queue("bench.main");
    SerialQueueMainExecutor main(queue);
    auto funnel = std::make_shared<RuntimeEventFunnel>();
    std::atomic<std::int64_t> lastLatencyNs{-1};
    std::promise<void> ended;
    asio::co_spawn(
        MainExecutorAsioAdapter(main),
        [funnel, &lastLatencyNs]() -> asio::awaitable<void> {
            while (auto event = co_await funnel->next()) lastLatencyNs = latencyNs(*event);
        },
        [&ended](std::exception_ptr) { ended.set_value(); });
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        // Let the consumer fall idle, waiting in the funnel.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        lastLatencyNs = -1;
        state.ResumeTiming();
        funnel->emit(sampleEmittedNow(1));
        std::int64_t latency;
        while ((latency = lastLatencyNs.load()) < 0) {
        }
        latenciesUs.push_back(double(latency) / 1000.0);
    }
    funnel->finish();
    ended.get_future().wait();
    reportPercentiles(state, latenciesUs);
}
BENCHMARK(idleConsumerLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
