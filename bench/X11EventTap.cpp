// The X11 event tap on a private Xvfb, for input that stays on the host, p50 and p99 in
// microseconds: from a key press of the stand-in keyboard to a client, with no tap (the
// floor), with the tap watching while control is home (goal: within 1.2x the floor), and
// with the tap holding the devices, where it posts what passes again (goal for that
// pass-through: p99 under 1 ms); with a tap, also from the press to the tap's decision.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "Platform/X11Host/X11EventTapBackend.hpp"
#include "VeltrinRuntime/Input/EventTapSource.hpp"
#include "X11TapFixture.hpp"
#include "XInputRecorder.hpp"
#include "XvfbBenchmarkDisplay.hpp"
#include "XvfbServer.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

constexpr unsigned xKeyB = 56;

void setPercentiles(benchmark::State& state, const char* name, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) return;
    state.counters[std::string(name) + "_p50_us"] = micros[micros.size() / 2];
    state.counters[std::string(name) + "_p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

enum class TapUse { none, home, holding };

void hostKey(benchmark::State& state, TapUse use) {
    const auto& display = testing_x11::benchmarkDisplay(state);
    if (!display) return;
    testing_x11::X11TapFixture person(*display);
    if (!person.ready()) return state.SkipWithError("no stand-in devices");

    std::atomic<std::int64_t> decidedAt{0};
    MachContinuousTimeSource clock;
    EventTapSource::Parameters p;
    p.codecFactory = [] { return CapturedEventCodec(); };
    p.hidStateReader = std::make_shared<X11HeldInputStateReader>(*display, &testing_x11::X11TapFixture::isPhysical);
    p.physicalBaselineHooks = EventTapPhysicalBaselineHooks{
        [](std::uint64_t g) -> std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> {
            return *PhysicalInputBaselineFence::make(1, g, 0);
        },
        [](const PhysicalInputBaseline&) -> std::expected<void, HostInputRouterFailure> { return {}; }};
    p.clock = &clock;
    auto backend = std::make_shared<X11EventTapBackend>(
        X11EventTapOptions{*display, &testing_x11::X11TapFixture::isPhysical});
    p.backend = backend;
    p.decide = [&decidedAt](const CapturedInputEvent&) {
        decidedAt.store(Clock::now().time_since_epoch().count());
        return HostInputRouteDecision::passLocal();
    };
    p.emergency = [](EventTapEmergencyReason) {};
    auto source = EventTapSource::make(std::move(p));
    if (use != TapUse::none) {
        source->start(EventTapOperatingMode::activeControl);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!source->isRunning() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!source->isRunning()) return state.SkipWithError("the tap did not start");
    }
    if (use == TapUse::holding) {
        std::atomic<int> answer{0};
        source->holdDevices(true, [&answer](bool held) { answer.store(held ? 1 : 2); });
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (answer.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (answer.load() != 1) return state.SkipWithError("the tap did not hold the devices");
    }

    testing_x11::XInputRecorder recorder(*display);
    std::vector<double> toDecision;
    std::vector<double> toClient;
    std::vector<double> pressToClient;
    std::size_t seen = 0;
    bool ok = true;
    for (auto _ : state) {
        for (const bool down : {true, false}) {
            decidedAt.store(0);
            const auto start = Clock::now();
            person.key(xKeyB, down);
            XFlush(person.display());
            const auto recorded = recorder.collect([&](const auto& r) { return r.size() > seen; },
                                                   std::chrono::seconds(2));
            const auto arrived = Clock::now();
            ok = ok && recorded.size() == seen + 1;
            seen = recorded.size();
            if (down) pressToClient.push_back(std::chrono::duration<double, std::micro>(arrived - start).count());
            const Clock::time_point decided{Clock::duration{decidedAt.load()}};
            if (!down || decidedAt.load() == 0 || use != TapUse::holding) continue;
            toDecision.push_back(std::chrono::duration<double, std::micro>(decided - start).count());
            toClient.push_back(std::chrono::duration<double, std::micro>(arrived - decided).count());
        }
    }
    const auto generation = source->generation();
    source->stop();
    // The run ends on its own thread: let it finish before the process may end.
    while (backend->clientResourceForTesting(generation)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    setPercentiles(state, "pressToClient", pressToClient);
    setPercentiles(state, "pressToDecision", toDecision);
    setPercentiles(state, "decisionToClient", toClient);
    if (!ok) state.SkipWithError("a key did not arrive once");
}
BENCHMARK_CAPTURE(hostKey, floor, TapUse::none)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK_CAPTURE(hostKey, home, TapUse::home)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK_CAPTURE(hostKey, passThrough, TapUse::holding)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
