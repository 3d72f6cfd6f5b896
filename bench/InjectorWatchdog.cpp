// How late the dead-man watchdog calls back after its deadline, with the production 10 ms poll
// interval: p50 and p99 of (callback time - deadline) over deadlines spread across the poll
// period (goal: p99 late by at most one poll plus 2 ms, 12 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "VeltrinInputInjector/ContinuousInjectorWatchdog.hpp"

namespace {

using namespace veltrin;

void watchdogLateness(benchmark::State& state) {
    auto clock = std::make_shared<MachContinuousTimeSource>();
    ContinuousInjectorWatchdog watchdog(clock, ContinuousInjectorWatchdog::productionPollIntervalNanoseconds,
                                        std::make_shared<SerialQueue>("bench.deadman"));
    std::mutex mutex;
    std::condition_variable fired;
    std::vector<double> lateMicros;
    std::uint64_t offset = 0;
    for (auto _ : state) {
        // Deadlines 1 ... 20 ms ahead, in 0.7 ms steps, so they fall anywhere in the poll period.
        offset = offset % 20'000'000 + 700'000;
        const ContinuousInstant deadline{clock->now().nanoseconds + offset};
        bool done = false;
        std::uint64_t firedAt = 0;
        watchdog.arm(deadline, [&] {
            std::lock_guard lock(mutex);
            firedAt = clock->now().nanoseconds;
            done = true;
            fired.notify_one();
        });
        std::unique_lock lock(mutex);
        fired.wait(lock, [&] { return done; });
        lateMicros.push_back(static_cast<double>(firedAt - deadline.nanoseconds) / 1000.0);
    }
    std::sort(lateMicros.begin(), lateMicros.end());
    if (!lateMicros.empty()) {
        state.counters["late_p50_us"] = lateMicros[lateMicros.size() / 2];
        state.counters["late_p99_us"] = lateMicros[std::min(lateMicros.size() - 1, lateMicros.size() * 99 / 100)];
    }
}
BENCHMARK(watchdogLateness)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
