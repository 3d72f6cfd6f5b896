// Reading a measurement journal and computing its gate report, as the "metrics" command and the
// live status do. Goal: a million-line journal in well under a second. Reports the peak heap the
// read and the computation need on top of what was allocated before (counted by the tests'
// replacement of the global allocation functions, HeapUse.cpp).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <algorithm>
#include <utility>
#include <string>

#include "RovoriMetrics/GateCalculator.hpp"
#include "RovoriMetrics/GateReportAccumulator.hpp"
#include "RovoriMetrics/Journal.hpp"
#include "RovoriMetrics/JournalGateReport.hpp"
#include "RovoriMetrics/HeapUse.hpp"

#include <simdjson.h>
#include <time.h>

namespace {

using veltrin::JournalEntry;
using Kind = JournalEntry::Kind;

std::filesystem::path journalPath(std::size_t lines, bool distinct) {
    return std::filesystem::temp_directory_path() / ("gate-report-bench-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(lines) + (distinct ? "-distinct" : "") + ".jsonl");
}

// A journal of `lines` lines shaped like a long measuring period: sessions of 1000 lines with
// heartbeats, switches with identifiers and latencies, some false marks and authority changes.
// `distinct`: every line inside a session a switch of its own identifier, with a latency to a
// microsecond, and a false mark now and then.
const std::filesystem::path& journalOf(std::size_t lines, bool distinct = false) {
    static std::map<std::pair<std::size_t, bool>, std::filesystem::path> files;
    auto [it, inserted] = files.try_emplace({lines, distinct});
    if (!inserted) return it->second;
    it->second = journalPath(lines, distinct);
    std::ofstream out(it->second, std::ios::binary | std::ios::trunc);
    double t = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        t += 1234.5;
        JournalEntry e(t, Kind::heartbeat);
        const std::size_t slot = i % 1000;
        char id[48];
        std::snprintf(id, sizeof id, "6f1c2b1e-8a3d-4c55-9e0f-%012zx", distinct ? i : i - i % 20);
        if (distinct && slot != 0 && slot != 999) {
            char marked[48];
            std::snprintf(marked, sizeof marked, "6f1c2b1e-8a3d-4c55-9e0f-%012zx", i - 1);
            e = slot % 97 == 0 ? JournalEntry(t, Kind::falseMark, marked)
                               : JournalEntry(t, Kind::switchDecision, id, "host", "satellite",
                                              150.0 + static_cast<double>((i * 7919) % 1850000) / 1000.0, i % 3 == 0);
        } else if (slot == 0) {
            e.kind = Kind::sessionStart;
        } else if (slot == 999) {
            e.kind = Kind::sessionEnd;
        } else if (i % 20 == 0) {
            e = JournalEntry(t, Kind::switchDecision, id, "host", "satellite", 250.0 + static_cast<double>(i % 700),
                             i % 3 == 0);
        } else if (i % 20 == 7) {
            e = JournalEntry(t, Kind::falseMark, id);
        } else if (i % 5 == 1) {
            e = JournalEntry(t, Kind::inputAuthority, std::nullopt, "idle", "active", std::nullopt, std::nullopt,
                             JournalEntry::InputAuthorityReason::committed);
        } else if (i % 2 == 0) {
            e = JournalEntry(t, Kind::switchDecision, id, "satellite", "host", 180.0 + static_cast<double>(i % 900),
                             false);
        }
        out << veltrin::encodeJournalLine(e).value() << '\n';
    }
    return it->second;
}

void BM_ReadJournalAndComputeGateReport(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path& file = journalOf(lines);
    std::size_t peak = 0;
    for (auto _ : state) {
        const veltrin::test::HeapPeak heap;
        auto entries = veltrin::Journal::read(file);
        if (!entries || entries->size() != lines) {
            state.SkipWithError("journal did not read back");
            break;
        }
        benchmark::DoNotOptimize(veltrin::GateCalculator::compute(*entries));
        peak = std::max(peak, heap.bytes());
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadJournalAndComputeGateReport)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What "metrics" does: the report computed while the journal is read, holding no list of entries.
void BM_StreamJournalIntoGateReport(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path& file = journalOf(lines);
    std::size_t peak = 0;
    for (auto _ : state) {
        const veltrin::test::HeapPeak heap;
        veltrin::GateReportAccumulator accumulator;
        std::size_t seen = 0;
        auto read = veltrin::Journal::forEachEntry(file, [&](JournalEntry&& entry) {
            accumulator.add(entry);
            ++seen;
        });
        if (!read || seen != lines) {
            state.SkipWithError("journal did not read back");
            break;
        }
        benchmark::DoNotOptimize(accumulator.report());
        peak = std::max(peak, heap.bytes());
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamJournalIntoGateReport)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What "metrics" reads on a journal of a million distinct switches, each mark close after its
// switch, their latencies drawn to the microsecond over 150–2,000 ms: one pass, and a second for
// the percentiles' steps.
// Goal: the peak does not grow with the switches (the whole "metrics" process under 12 MB).
void BM_ReadGateReportOfDistinctSwitches(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path& file = journalOf(lines, true);
    std::size_t peak = 0;
    for (auto _ : state) {
        const veltrin::test::HeapPeak heap;
        auto read = veltrin::readJournalGateReport(file);
        if (!read) {
            state.SkipWithError("journal did not read back");
            break;
        }
        benchmark::DoNotOptimize(read->report());
        peak = std::max(peak, heap.bytes());
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadGateReportOfDistinctSwitches)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor "metrics" is held to: the file loaded and parsed by simdjson, every field's value
// read, nothing kept. Returns the CPU seconds it took this thread, or nothing if it failed.
std::optional<double> plainSimdjsonParse(const std::filesystem::path& file) {
    timespec start{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    simdjson::padded_string text;
    if (simdjson::padded_string::load(file.string()).get(text) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::parser parser;
    simdjson::dom::document_stream lines;
    if (parser.parse_many(text).get(lines) != simdjson::SUCCESS) return std::nullopt;
    std::size_t values = 0;
    for (auto line : lines) {
        simdjson::dom::object object;
        if (line.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
        for (const auto field : object) {
            values += field.key.size();
            std::string_view s;
            double d = 0;
            bool b = false;
            if (field.value.get_string().get(s) == simdjson::SUCCESS) {
                values += s.size();
            } else if (field.value.get_double().get(d) == simdjson::SUCCESS) {
                values += d > 0;
            } else if (field.value.get_bool().get(b) == simdjson::SUCCESS) {
                values += b;
            }
        }
    }
    benchmark::DoNotOptimize(values);
    timespec end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

#ifdef VELTRIN_APP_PROGRAM
// The command a person runs, as a whole process: `VeltrinRovoriApp metrics` over a journal in a
// private home. Wall time per run, the process's peak resident memory and its CPU time, next to
// the CPU time of a plain simdjson parse of the same file run between the commands.
// Goal: under 12 MB (a run above it is marked failed) and within 1.3 times the parse's CPU on a
// million distinct switches.
void BM_MetricsCommand(benchmark::State& state) {
    const auto lines = static_cast<std::size_t>(state.range(0));
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("gate-report-home-" + std::to_string(::getpid()));
    const std::filesystem::path dataHome = home / ".local" / "share";
    std::filesystem::create_directories(dataHome / "Veltrin");
    const std::filesystem::path journal = dataHome / "Veltrin" / "journal.jsonl";
    std::filesystem::copy_file(journalOf(lines, state.range(1) != 0), journal,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> environment{"HOME=" + home.string(), "XDG_DATA_HOME=" + dataHome.string(),
                                         "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // GNU time reports the command's own peak and CPU: a process spawned straight from this
    // one would count this one's resident memory as its peak.
    const std::filesystem::path measured = home / "time.txt";
    std::vector<std::string> words{"/usr/bin/time", "-f", "%M %U %S", "-o", measured.string(), VELTRIN_APP_PROGRAM,
                                   "metrics"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    double peakKiB = 0;
    std::vector<double> commandCpu;
    std::vector<double> parseCpu;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        double kiB = 0, user = 0, system = 0;
        std::ifstream times(measured);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(times >> kiB >> user >> system)) {
            state.SkipWithError("metrics failed");
            break;
        }
        peakKiB = std::max(peakKiB, kiB);
        commandCpu.push_back(user + system);
        const auto parse = plainSimdjsonParse(journal);
        if (!parse) {
            state.SkipWithError("simdjson did not parse the journal");
            break;
        }
        parseCpu.push_back(*parse);
    }
    // Medians: a busy machine stretches single runs of either.
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
        return v[v.size() / 2];
    };
    state.counters["peak_rss_MiB"] = peakKiB / 1024.0;
    if (peakKiB * 1024.0 > 12e6) state.SkipWithError("metrics held more than 12 MB");
    state.counters["cpu_ms"] = median(commandCpu) * 1e3;
    state.counters["simdjson_cpu_ms"] = median(parseCpu) * 1e3;
    state.counters["cpu_vs_simdjson"] = median(parseCpu) > 0 ? median(commandCpu) / median(parseCpu) : 0;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_MetricsCommand)->Args({1000000, 0})->Args({1000000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

void BM_ComputeGateReport(benchmark::State& state) {
    const auto entries = veltrin::Journal::read(journalOf(static_cast<std::size_t>(state.range(0)))).value();
    for (auto _ : state) benchmark::DoNotOptimize(veltrin::GateCalculator::compute(entries));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ComputeGateReport)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Removes the generated journals once the benchmarks have run.
struct Cleanup {
    ~Cleanup() {
        std::error_code ignored;
        for (std::size_t lines : {100000u, 1000000u}) {
            for (bool distinct : {false, true}) std::filesystem::remove(journalPath(lines, distinct), ignored);
        }
    }
} cleanup;

}  // namespace
