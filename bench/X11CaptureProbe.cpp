// The capture suppression probe on a private Xvfb, through the whole input hot path: from
// checkCaptureSuppression() to the granted answer (the probe-mode tap starting, the private
// pointer made, the zero motion posted and swallowed). Goal: under 100 ms. Counters:
// p50_ms, max_ms; the iteration time is the probe's time to its answer.
#include <benchmark/benchmark.h>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "Platform/X11Host/X11EventTapBackend.hpp"
#include "Platform/X11Host/X11CaptureProbePoster.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

void probeToGranted(benchmark::State& state) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    const std::string name = *display;
    X11EventTapOptions options;
    options.displayName = name;
    auto hotPath = RuntimeInputHotPath::make({
        std::make_shared<HostInputRouter>(1, PanicShortcut::recommended()),
        nullptr,
        std::make_shared<X11EventTapBackend>(options),
        std::make_shared<X11HeldInputStateReader>(name),
        std::make_shared<MachContinuousTimeSource>(),
        [name] { return std::make_unique<X11CaptureProbePoster>(name); },
        nullptr,
    });
    std::vector<double> millis;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable done;
        std::optional<InputCapabilityStatus> answer;
        const auto start = Clock::now();
        const auto handle = hotPath->checkCaptureSuppression([&](const InputCapabilityStatus& status) {
            std::lock_guard guard(lock);
            answer = status;
            done.notify_all();
        });
        {
            std::unique_lock guard(lock);
            done.wait_for(guard, std::chrono::seconds(30), [&] { return answer.has_value(); });
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (answer != InputCapabilityStatus::granted()) {
            state.SkipWithError("the probe was not granted");
            break;
        }
        state.SetIterationTime(seconds);
        millis.push_back(seconds * 1000);
        // The probe's tap ends on its own thread: let it let go before the next probe.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (millis.empty()) return;
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
}
BENCHMARK(probeToGranted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
