// The runtime's journal writer appending one switch entry to a journal of 100 000 lines,
// as the host does for every gaze switch of a long measurement. The caller waits for the
// writer's queue, so each sample is the whole call: the hop, the torn-tail check and the
// write. Goal: p99 under 1 ms (counters p50_us, p99_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SwitchJournal.hpp"
#include "VeltrinRuntime/FileJournalWriter.hpp"

namespace {

using namespace veltrin;

JournalEntry switchAt(double tsMs) {
    return JournalEntry(tsMs, JournalEntry::Kind::switchDecision, "6f1c2b1e-8a3d-4c55-9e0f-2d7b7a1c9e42", "host",
                        "satellite", 180.5, false);
}

void appendSwitchToLongJournal(benchmark::State& state) {
    const bench::TemporaryJournal journal(100'000, [](std::size_t i) { return switchAt(static_cast<double>(i)); });
    if (!journal.made()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const auto file = journal.file();
    FileJournalWriter writer(file);
    std::vector<double> latenciesUs;
    double ts = 100'000;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto appended = writer.append(switchAt(ts++));
        const auto end = std::chrono::steady_clock::now();
        if (!appended) state.SkipWithError("append failed");
        latenciesUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (!latenciesUs.empty()) {
        std::sort(latenciesUs.begin(), latenciesUs.end());
        auto percentile = [&](double p) {
            return latenciesUs[std::min(latenciesUs.size() - 1, std::size_t(p * double(latenciesUs.size())))];
        };
        state.counters["p50_us"] = percentile(0.50);
        state.counters["p99_us"] = percentile(0.99);
    }
}
BENCHMARK(appendSwitchToLongJournal)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
