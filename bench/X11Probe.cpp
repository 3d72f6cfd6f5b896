// Round trip of the zero-motion probe on a private Xvfb: from posting it through XTest to seeing
// it come back as XInput2 raw motion, with p50 and p99 (goal: p99 under 5 ms); the benchmark's own
// time also holds starting the watch and reading the pointer. Also the whole
// cleanup probe of the event sink (watch, read the pointer, post, wait, check the pointer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/X11/XTestEventPostSink.hpp"
#include "Platform/X11/X11PointerProbe.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"

namespace {

using namespace veltrin;

void setPercentiles(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void probeRoundTrip(benchmark::State& state) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    X11EventPoster poster(*display);
    X11RawMotionObserver observer(*display);
    MachContinuousTimeSource clock;
    std::vector<double> micros;
    bool ok = true;
    for (auto _ : state) {
        X11PointerProbe probe(poster, observer);
        ok = ok && probe.begin() == X11PointerProbe::Begin::ready;
        const auto start = std::chrono::steady_clock::now();
        ok = ok && probe.post() == X11PointerProbe::Post::posted && probe.await(clock, 150'000'000);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    setPercentiles(state, micros);
    if (!ok) state.SkipWithError("a probe was not seen");
}
BENCHMARK(probeRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void sinkCleanupProbe(benchmark::State& state) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    XTestEventPostSink sink(std::make_shared<MachContinuousTimeSource>(), *display);
    const auto probe = InjectorSinkEffect::post(InjectorPostCommand::cleanup(InjectorCleanupPost::probe(42)));
    std::vector<double> micros;
    bool ok = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ok = ok && sink.perform(probe) == InjectorSinkResult::probeObserved;
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    setPercentiles(state, micros);
    if (!ok) state.SkipWithError("a probe was not seen");
}
BENCHMARK(sinkCleanupProbe)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
