// One host decision tick while measuring, with 100 000 entries in the in-memory journal and
// about ten pings outstanding, as it runs ten times a second on the main executor. Goal: under
// 20 µs. Each iteration moves the clock on by 100 ms and records a fresh satellite report and
// a fresh local window first (a few assignments), so every tick steps the arbiter over
// current evidence, pings every second tick and prunes what is older than 2 s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "SwitchJournal.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

namespace veltrin {

struct HostDecisionTickBenchTag;

template <>
struct RovoriRuntimeTestAccess<HostDecisionTickBenchTag> {
    static void prepare(RovoriRuntimeCore& r, std::shared_ptr<JournalWriting> journal, std::vector<JournalEntry> entries) {
        r.journal = std::move(journal);
        GateReportAccumulator loaded;
        for (const JournalEntry& entry : entries) loaded.add(entry);
        r.journalReport.replace(std::move(loaded));
        r.linkUp = true;
        r.localCameraOK = true;
        for (int i = 0; i < 5; ++i) r.scorer.add(GazeClass::myScreens, 0.9);
        // Ten pings sent 200 ms apart, all still within their 2 s.
        for (std::uint64_t id = 1; id <= 10; ++id) r.pingSentAt[id] = r.deps.clock() - 2000 + 200.0 * id;
        r.nextPingID = 10;
        r.lastPingAtMs = r.deps.clock();
    }
    static void freshEvidence(RovoriRuntimeCore& r, std::uint64_t sequence) {
        GazeReport report;
        report.healthSeq = sequence;
        report.sampleSeq = sequence;
        report.cameraOperational = true;
        report.ready = true;
        report.score = 0.0;
        report.confidence = 0.9;
        r.remote.apply(report, r.deps.clock(), 0.0);
        r.lastSampleAtMs = r.deps.clock();
    }
    static void tick(RovoriRuntimeCore& r) { r.hostTick(); }
    static std::size_t pings(RovoriRuntimeCore& r) { return r.pingSentAt.size(); }
};

}  // namespace veltrin

namespace {

using veltrin::JournalEntry;
using Access = veltrin::RovoriRuntimeTestAccess<veltrin::HostDecisionTickBenchTag>;

class DiscardingJournal final : public veltrin::JournalWriting {
public:
    std::expected<void, veltrin::JournalError> append(const JournalEntry&) override { return {}; }
};

void BM_HostDecisionTick(benchmark::State& state) {
    auto scheduler = std::make_shared<veltrin::ManualRuntimeScheduler>(1'000'000);
    veltrin::RuntimeDependencies dependencies;
    dependencies.clock = [s = scheduler.get()] { return s->now(); };
    dependencies.continuousClock = [s = scheduler.get()] {
        return veltrin::ContinuousInstant{static_cast<std::uint64_t>(s->now() * 1'000'000.0)};
    };
    dependencies.scheduler = scheduler;
    dependencies.msSinceLastKeyEvent = [] { return 60'000.0; };
    dependencies.isSecureInputEnabled = [] { return false; };
    veltrin::ActiveConfig config;
    config.role = veltrin::RuntimeRole::host;
    config.calibration = veltrin::GazeCalibration{veltrin::ZoneBox{-30, 30, -10, 20}, veltrin::ZoneBox{-20, 20, -40, -15},
                                                  {veltrin::ZoneBox{-30, 0, -10, 20}, veltrin::ZoneBox{0, 30, -10, 20}},
                                                  std::nullopt};
    auto runtime = veltrin::RovoriRuntimeCore::make(*scheduler, veltrin::RuntimeMode::measuring(config),
                                                veltrin::PeerID::random(), config, nullptr, dependencies, std::nullopt);
    std::size_t published = 0;
    runtime->setOnSnapshot([&](const veltrin::RuntimeSnapshot&) { ++published; });
    Access::prepare(*runtime, std::make_shared<DiscardingJournal>(),
                    veltrin::bench::switchJournalOf(static_cast<std::size_t>(state.range(0))));
    std::uint64_t sequence = 0;
    Access::freshEvidence(*runtime, ++sequence);
    Access::tick(*runtime);  // the gate report is computed once, as after the journal's load

    for (auto _ : state) {
        scheduler->advance(100);
        Access::freshEvidence(*runtime, ++sequence);
        Access::tick(*runtime);
    }
    state.counters["outstandingPings"] = static_cast<double>(Access::pings(*runtime));
    state.counters["published"] = static_cast<double>(published);
    runtime.reset();
    scheduler->runDue();
}
BENCHMARK(BM_HostDecisionTick)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
