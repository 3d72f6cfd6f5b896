// The host's journal at the start of measuring and after it: the runtime's writer reads the file
// into the gate report the runtime keeps (no entries), then every append adds one entry to it and
// the next snapshot reads the report. Compares an empty journal with ones of 100 000 and a million
// lines, each switch with an identifier of its own. Goals: the long journal costs the host under
// 30 MB more than the empty one (held_MiB and load_peak_MiB, heap counted as the journal tests
// count it; rss_growth_MiB, the process's resident memory across the load), and an append costs
// no more at a million lines than at 100 000 (append_p50_us, append_p99_us: the writer's append,
// the report's add, the report).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RovoriMetrics/HeapUse.hpp"
#include "SwitchJournal.hpp"
#include "VeltrinRuntime/FileJournalWriter.hpp"
#include "VeltrinRuntime/MeasurementJournalReport.hpp"

namespace {

using namespace veltrin;

// The process's resident memory in KiB, from /proc.
double residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}

void BM_LoadJournalThenAppend(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const bench::TemporaryJournal journal(lines, bench::switchJournalEntry);
    if (!journal.made()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const auto file = journal.file();

    std::size_t held = 0;
    std::size_t loadPeak = 0;
    double rssGrowthKiB = 0;
    std::vector<double> appendUs;
    for (auto _ : state) {
        const std::size_t before = test::liveHeapBytes();
        const double rssBefore = residentKiB();
        auto writer = std::make_shared<FileJournalWriter>(file);
        MeasurementJournalReport report;
        {
            const test::HeapPeak peak;
            auto read = writer->readGateReport();
            if (!read) {
                state.SkipWithError("the journal did not read back");
                break;
            }
            report.replace(std::move(*read));
            loadPeak = std::max(loadPeak, peak.bytes());
        }
        held = std::max(held, test::liveHeapBytes() - before);
        rssGrowthKiB = std::max(rssGrowthKiB, residentKiB() - rssBefore);
        const auto written = std::filesystem::file_size(file);
        if (report.size() != lines) {
            state.SkipWithError("the report did not take every line");
            break;
        }
        // A measuring day's appends: switches and their marks, heartbeats.
        for (std::size_t i = 0; i < 400; ++i) {
            const JournalEntry entry = bench::switchJournalEntry(lines + 1 + i % 38);
            const auto start = std::chrono::steady_clock::now();
            if (!writer->append(entry)) {
                state.SkipWithError("append failed");
                break;
            }
            report.append(entry);
            benchmark::DoNotOptimize(report.gateReport());
            const auto took = std::chrono::steady_clock::now() - start;
            appendUs.push_back(std::chrono::duration<double, std::micro>(took).count());
        }
        // Back to the journal as written, for the next load.
        std::filesystem::resize_file(file, written);
    }
    std::ranges::sort(appendUs);
    auto percentile = [&](double p) {
        if (appendUs.empty()) return 0.0;
        const auto rank = static_cast<std::size_t>(p * static_cast<double>(appendUs.size()));
        return appendUs[std::min(appendUs.size() - 1, rank)];
    };
    state.counters["held_MiB"] = static_cast<double>(held) / (1024.0 * 1024.0);
    state.counters["load_peak_MiB"] = static_cast<double>(loadPeak) / (1024.0 * 1024.0);
    state.counters["rss_growth_MiB"] = rssGrowthKiB / 1024.0;
    state.counters["append_p50_us"] = percentile(0.5);
    state.counters["append_p99_us"] = percentile(0.99);
}
BENCHMARK(BM_LoadJournalThenAppend)->Arg(0)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
