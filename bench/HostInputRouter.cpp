// The host input router's cost per captured event on the capture thread: beginCallback,
// route and finishCallback, uncontended. Goal: p99 under 1 µs. Each benchmark reports
// the 99th percentile of single events as the counter "p99_ns".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "VeltrinRuntime/Input/HostInputRouter.hpp"

namespace {

using namespace veltrin;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t farFuture = std::numeric_limits<std::uint64_t>::max() / 2;

LeaseFenceIdentity leaseFence() {
    SessionID::Storage bytes{};
    bytes.fill(1);
    return LeaseFenceIdentity{SessionID(bytes), *EpochID::make(1), *LeaseGeneration::make(1)};
}

HostInputRouter& readyRouter(HostInputRouter& router, bool remote) {
    const auto fence = *router.beginPhysicalInputBaseline(1);
    (void)router.installPhysicalInputBaseline(*PhysicalInputBaseline::make(fence, {}, {}, InputFlags{}));
    if (remote) {
        const auto f = leaseFence();
        const auto proof = *MotionRouteProof::make(f.sessionID, 1, 1, 1, ContinuousInstant{farFuture}, 2);
        (void)router.publishRemote(*HostRoutePermit::make(f, ContinuousInstant{farFuture},
                                                          HostRouteAuthorityState::routeSatellite, proof, 2));
    }
    return router;
}

void reportP99(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    const auto index = static_cast<std::size_t>(static_cast<double>(samples.size() - 1) * 0.99);
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    state.counters["p99_ns"] = samples[index];
}

// Key presses and releases, alternately; routed ones are completed outside the timing,
// as the link would.
void runEvents(benchmark::State& state, bool remote) {
    HostInputRouter router(1, PanicShortcut::recommended());
    readyRouter(router, remote);
    const auto key = *InputKeyCode::make(0);
    const CapturedInputEvent down{InputEvent::keyDown(KeyInput{key, InputFlags{}, false}), CapturedInputOrigin::hardwareLocal,
                                  ContinuousInstant{1000}};
    CapturedInputEvent up = down;
    up.event = InputEvent::keyUp(KeyInput{key, InputFlags{}, false});
    std::vector<double> samples;
    samples.reserve(1 << 20);
    bool pressed = false;
    for (auto _ : state) {
        const auto& event = pressed ? up : down;
        pressed = !pressed;
        const auto start = Clock::now();
        const auto ticket = router.beginCallback();
        const auto decision = router.route(event, *ticket, ContinuousInstant{2000});
        router.finishCallback(*ticket);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(decision);
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if (samples.size() < samples.capacity()) samples.push_back(seconds * 1e9);
        if (const auto* routed = std::get_if<HostInputRouteDecision::ConsumeEnqueue>(&decision.value)) {
            router.completeEnqueue(routed->routed.routeID);
        } else if (remote) {
            state.SkipWithError("event not routed");
            return;
        }
    }
    reportP99(state, samples);
    state.SetItemsProcessed(state.iterations());
}

void BM_RouteToSatellite(benchmark::State& state) { runEvents(state, true); }
void BM_PassLocal(benchmark::State& state) { runEvents(state, false); }

BENCHMARK(BM_RouteToSatellite)->UseManualTime();
BENCHMARK(BM_PassLocal)->UseManualTime();

}  // namespace
