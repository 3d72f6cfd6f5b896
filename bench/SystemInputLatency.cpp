// The person's input from key press (or pointer motion) sent into an X server until another
// client sees it: the loopback floor, from one Xvfb to itself, which every path between two
// computers pays twice (capture on the host's server, posting on the satellite's).
// Each iteration is one event; the p50 / p95 / p99 of the run are printed and kept as counters.
// The bare relay (`BareRelay`, shared with the system test) is the shape of the path between the
// two computers with none of our work in it; its ratio to the floor (measured in the same run) is
// what this machine's scheduling alone costs that path.
// VELTRIN_SYSTEM_BENCH_EVENTS sets the events per run (default 500; the smoke run uses fewer).
// The system test measures the path between the two computers of its rig in the same way.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "System/BareRelay.hpp"
#include "System/InputLatency.hpp"
#include "XvfbServer.hpp"

namespace {

using namespace veltrin::testing_system;
using namespace std::chrono_literals;

int eventsPerRun() {
    const char* text = std::getenv("VELTRIN_SYSTEM_BENCH_EVENTS");
    const int events = text != nullptr ? std::atoi(text) : 0;
    return events > 0 ? events : 500;
}

void report(benchmark::State& state, const std::string& path, const std::vector<double>& latencies) {
    const LatencySummary summary = summarize(latencies);
    state.counters["p50_ms"] = summary.p50;
    state.counters["p95_ms"] = summary.p95;
    state.counters["p99_ms"] = summary.p99;
    std::fputs(latencyTable({{path, summary}}).c_str(), stderr);
}

template <bool keys>
void loopback(benchmark::State& state) {
    auto& server = veltrin::testing_x11::XvfbServer::shared();
    if (!server.displayName()) {
        if (veltrin::testing_x11::XvfbServer::required()) {
            std::fprintf(stderr, "no X server, and CI is set: %s\n", server.unavailableReason().c_str());
            std::exit(1);
        }
        state.SkipWithError(("no X server: " + server.unavailableReason()).c_str());
        return;
    }
    PersonInput person(*server.displayName());
    InputObserver observer(*server.displayName());
    if (!person.ready() || !observer.ready()) {
        state.SkipWithError("the server has no Xvfb devices or XInput2");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto one = keys ? keyLatencies(person, observer, 1, 38, 2s) : motionLatencies(person, observer, 1, 2s);
        if (!one) {
            state.SkipWithError(one.error().c_str());
            return;
        }
        latencies.push_back(one->front());
    }
    report(state, keys ? "key press, one X server to itself" : "pointer motion, one X server to itself", latencies);
}

void BM_BareRelayKeyPress(benchmark::State& state) {
    auto& first = veltrin::testing_x11::XvfbServer::shared();
    veltrin::testing_x11::XvfbServer second;
    for (const auto* server : {&first, &second}) {
        if (server->displayName()) continue;
        if (veltrin::testing_x11::XvfbServer::required()) {
            std::fprintf(stderr, "no X server, and CI is set: %s\n", server->unavailableReason().c_str());
            std::exit(1);
        }
        state.SkipWithError(("no X server: " + server->unavailableReason()).c_str());
        return;
    }
    PersonInput person(*first.displayName());
    InputObserver there(*second.displayName());
    PersonInput floorPerson(*second.displayName());
    BareRelay relay(*first.displayName(), *second.displayName());
    if (!person.ready() || !there.ready() || !floorPerson.ready() || !relay.ready()) {
        state.SkipWithError("the servers have no Xvfb devices or XInput2, or the relay could not start");
        return;
    }
    const auto floor = keyLatencies(floorPerson, there, eventsPerRun(), 38, 2s);
    if (!floor) {
        state.SkipWithError(floor.error().c_str());
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto one = keyLatencies(person, there, 1, 38, 2s);
        if (!one) {
            state.SkipWithError(one.error().c_str());
            return;
        }
        latencies.push_back(one->front());
    }
    const LatencySummary floorSummary = summarize(*floor);
    const LatencySummary relaySummary = summarize(latencies);
    state.counters["floor_p50_ms"] = floorSummary.p50;
    state.counters["ratio_p50"] = floorSummary.p50 > 0 ? relaySummary.p50 / floorSummary.p50 : 0.0;
    report(state, "key press, bare relay between two X servers", latencies);
    std::fputs(latencyTable({{"key press, the second X server to itself", floorSummary}}).c_str(), stderr);
}

void BM_LoopbackKeyPress(benchmark::State& state) { loopback<true>(state); }
void BM_LoopbackPointerMotion(benchmark::State& state) { loopback<false>(state); }

}  // namespace

BENCHMARK(BM_LoopbackKeyPress)->Iterations(eventsPerRun())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackPointerMotion)->Iterations(eventsPerRun())->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRelayKeyPress)->Iterations(eventsPerRun())->Unit(benchmark::kMillisecond);
