// Publishing the runtime's snapshot on a host whose in-memory journal holds 1 000, 10 000 and
// 100 000 entries, as happens after every tick, event and user operation. Goal: under 50 µs at
// 100 000 entries; the gate report is kept between publications and computed again only after
// the journal changed. "AfterJournalChange" adds one entry before each publication, for the
// cost of that recomputation.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "SwitchJournal.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct RuntimeSnapshotBenchTag;

template <>
struct RovoriRuntimeTestAccess<RuntimeSnapshotBenchTag> {
    static MeasurementJournalReport& journal(RovoriRuntimeCore& runtime) { return runtime.journalReport; }
    static void publish(RovoriRuntimeCore& runtime) { runtime.publishSnapshot(); }
};

}  // namespace veltrin

namespace {

using veltrin::JournalEntry;
using Access = veltrin::RovoriRuntimeTestAccess<veltrin::RuntimeSnapshotBenchTag>;

struct Rig {
    std::shared_ptr<veltrin::ManualRuntimeScheduler> scheduler = std::make_shared<veltrin::ManualRuntimeScheduler>();
    std::shared_ptr<veltrin::RovoriRuntimeCore> runtime;
    std::size_t published = 0;

    explicit Rig(std::size_t entries) {
        veltrin::RuntimeDependencies dependencies;
        dependencies.clock = [s = scheduler.get()] { return s->now(); };
        dependencies.scheduler = scheduler;
        veltrin::ActiveConfig config;
        config.role = veltrin::RuntimeRole::host;
        runtime = veltrin::RovoriRuntimeCore::make(*scheduler, veltrin::RuntimeMode::measuring(config),
                                               veltrin::PeerID::random(), config, nullptr, dependencies,
                                               std::nullopt);
        runtime->setOnSnapshot([this](const veltrin::RuntimeSnapshot&) { ++published; });
        veltrin::GateReportAccumulator loaded;
        for (const JournalEntry& entry : veltrin::bench::switchJournalOf(entries)) loaded.add(entry);
        Access::journal(*runtime).replace(std::move(loaded));
    }
    ~Rig() {
        runtime.reset();
        scheduler->runDue();  // lets the ended consumer finish
    }
};

void BM_PublishSnapshot(benchmark::State& state) {
    Rig rig(static_cast<std::size_t>(state.range(0)));
    Access::publish(*rig.runtime);
    for (auto _ : state) {
        Access::publish(*rig.runtime);
        benchmark::DoNotOptimize(rig.runtime->snapshot().gateReport);
    }
    state.counters["published"] = static_cast<double>(rig.published);
}
BENCHMARK(BM_PublishSnapshot)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_PublishSnapshotAfterJournalChange(benchmark::State& state) {
    Rig rig(static_cast<std::size_t>(state.range(0)));
    double ms = 1e12;
    for (auto _ : state) {
        Access::journal(*rig.runtime).append(JournalEntry(ms, JournalEntry::Kind::heartbeat));
        ms += 1;
        Access::publish(*rig.runtime);
        benchmark::DoNotOptimize(rig.runtime->snapshot().gateReport);
    }
}
BENCHMARK(BM_PublishSnapshotAfterJournalChange)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
