// Reading the live display layout on a private Xvfb with 1, 2 and 4 monitors set through
// RandR: the whole `currentLayout(previous:)` with the previous layout (monitors, root
// height, names, EDID, checks, order). It runs on the main executor. Goal: p99 under 2 ms
// (counters p50_us and p99_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/X11Host/X11CalibrationScreenSource.hpp"
#include "VeltrinRovoriApp/LiveCalibrationLayoutProvider.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace veltrin;

// `count` side-by-side monitors across the 1280-wide root; the first holds the server's
// output (so the server's own monitor gives way) and is primary. Deleted at the end.
class BenchmarkMonitors {
public:
    BenchmarkMonitors(const std::string& name, int count) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        XRRScreenResources* resources = XRRGetScreenResources(display_, root);
        RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : 0;
        if (resources) XRRFreeScreenResources(resources);
        const int width = 1280 / count;
        for (int i = 0; i < count; ++i) {
            XRRMonitorInfo monitor{};
            monitor.name = XInternAtom(display_, ("VELTRIN-BENCH-" + std::to_string(i)).c_str(), False);
            monitor.primary = i == 0;
            monitor.x = i * width;
            monitor.width = width;
            monitor.height = 1024;
            monitor.mwidth = width / 4;
            monitor.mheight = 256;
            monitor.noutput = i == 0 && output ? 1 : 0;
            monitor.outputs = i == 0 && output ? &output : nullptr;
            XRRSetMonitor(display_, root, &monitor);
            names_.push_back(monitor.name);
        }
        XSync(display_, False);
    }
    ~BenchmarkMonitors() {
        if (!display_) return;
        for (const Atom name : names_) XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
        XSync(display_, False);
        XCloseDisplay(display_);
    }

private:
    Display* display_;
    std::vector<Atom> names_;
};

void currentLayout(benchmark::State& state) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    const int count = static_cast<int>(state.range(0));
    BenchmarkMonitors monitors(*display, count);
    std::shared_ptr<X11CalibrationScreenSource> source = X11CalibrationScreenSource::open(*display);
    if (!source) {
        state.SkipWithError("cannot connect to the X server");
        return;
    }
    LiveCalibrationLayoutProvider provider(source);
    auto first = provider.currentLayout(std::nullopt);
    if (!first || static_cast<int>(first->displays.size()) != count) {
        state.SkipWithError("the monitors set were not read");
        return;
    }
    const std::optional<CalibrationLayout> previous = *first;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto layout = provider.currentLayout(previous);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!layout) {
            state.SkipWithError("a reading failed");
            return;
        }
        benchmark::DoNotOptimize(layout);
    }
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(currentLayout)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
