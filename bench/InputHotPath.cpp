// The input hot path's cost per captured event on the tap's thread: routeHostInput with the
// submission of the routed item to an in-memory link that answers at once (keys, and pointer
// motion through the coalescer). Goal: p99 under 50 µs. Counters: p50_ns, p99_ns, max_ns of
// single events; hot_lock_wait_p99_ns and router_lock_wait_p99_ns, the wait to take each mutex
// just before the event. "Contended": another thread holds the hot-path mutex, then the
// router's, as a route intent does, every 250 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

struct RuntimeInputHotPathTestAccess {
    static void route(RuntimeInputHotPath& hotPath, const HostRoutePermit& permit, ContinuousInstant now) {
        std::lock_guard guard(hotPath.lock_);
        (void)hotPath.coordinator_.stageInitialRoute(permit);
        (void)hotPath.coordinator_.apply(HostInputRouteIntent::installInitial(permit), now);
        hotPath.motionCoalescer_.emplace(permit.fence(), InputStateVersion(0));
    }
    // What an intent holds: the hot-path mutex and, inside it, the router's for one operation.
    static void intentStandIn(RuntimeInputHotPath& hotPath) {
        std::lock_guard guard(hotPath.lock_);
        benchmark::DoNotOptimize(hotPath.router_->safetyProjection());
        benchmark::DoNotOptimize(hotPath.coordinator_.renewalIsDrained(hotPath.motionCoalescer_->status().fence.value(), 2));
    }
    static double hotLockWaitNs(RuntimeInputHotPath& hotPath) {
        const auto start = std::chrono::steady_clock::now();
        std::lock_guard guard(hotPath.lock_);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    static double routerLockWaitNs(RuntimeInputHotPath& hotPath) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(hotPath.router_->state());
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t farFuture = std::numeric_limits<std::uint64_t>::max() / 2;
constexpr std::uint64_t benchNow = 1'000'000'000;

class FixedClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return ContinuousInstant{benchNow}; }
};

SessionID benchSession() {
    SessionID::Storage bytes{};
    bytes.fill(1);
    return SessionID(bytes);
}

double percentile(std::vector<double>& samples, double p) {
    const auto index = static_cast<std::size_t>(static_cast<double>(samples.size() - 1) * p);
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

void runHotPath(benchmark::State& state, bool contended) {
    auto router = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
    const auto baseline = *router->beginPhysicalInputBaseline(1);
    (void)router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(baseline, {}, {}, InputFlags{}));
    auto hotPath = RuntimeInputHotPath::make({router, nullptr, nullptr, nullptr, std::make_shared<FixedClock>(), {}, nullptr});
    const auto context = *LinkSessionContext::make(benchSession(), PeerRole::host,
                                                   *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                                   LinkCapabilities::supportedMask);
    hotPath->activate(
        context, [](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) { done(true); },
        [](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) { done(true); },
        [](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) { done(true); });
    const LeaseFenceIdentity fence{benchSession(), *EpochID::make(1), *LeaseGeneration::make(1)};
    const auto proof = *MotionRouteProof::make(fence.sessionID, 1, 1, 1, ContinuousInstant{farFuture}, 2);
    RuntimeInputHotPathTestAccess::route(
        *hotPath,
        *HostRoutePermit::make(fence, ContinuousInstant{farFuture}, HostRouteAuthorityState::routeSatellite, proof, 2),
        ContinuousInstant{benchNow});

    const auto key = *InputKeyCode::make(0);
    const std::vector<InputEvent> events{
        InputEvent::keyDown(KeyInput{key, InputFlags{}, false}),
        InputEvent::mouseMoved(PointerInput{*PointerDelta::make(3, 4, PointerDeltaKind::individual), InputFlags{}}),
        InputEvent::keyUp(KeyInput{key, InputFlags{}, false}),
        InputEvent::mouseMoved(PointerInput{*PointerDelta::make(-2, 1, PointerDeltaKind::individual), InputFlags{}}),
    };

    std::atomic<bool> stop = false;
    std::thread intents;
    if (contended) {
        intents = std::thread([&] {
            while (!stop.load()) {
                RuntimeInputHotPathTestAccess::intentStandIn(*hotPath);
                for (int i = 0; i < 25 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }

    std::vector<double> samples, hotWaits, routerWaits;
    samples.reserve(1 << 20);
    hotWaits.reserve(1 << 20);
    routerWaits.reserve(1 << 20);
    std::size_t n = 0;
    for (auto _ : state) {
        const CapturedInputEvent captured{events[n++ % events.size()], CapturedInputOrigin::hardwareLocal,
                                          ContinuousInstant{benchNow}};
        const bool sample = samples.size() < samples.capacity();
        if (sample) {
            hotWaits.push_back(RuntimeInputHotPathTestAccess::hotLockWaitNs(*hotPath));
            routerWaits.push_back(RuntimeInputHotPathTestAccess::routerLockWaitNs(*hotPath));
        }
        const auto start = Clock::now();
        const auto decision = hotPath->routeHostInput(captured, captured.capturedAt);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(decision);
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if (sample) samples.push_back(seconds * 1e9);
        if (decision.kind() != HostInputRouteDecision::Case::consumeEnqueue) {
            state.SkipWithError("event not routed");
            break;
        }
    }
    stop.store(true);
    if (intents.joinable()) intents.join();
    if (samples.empty()) return;
    state.counters["p50_ns"] = percentile(samples, 0.50);
    state.counters["p99_ns"] = percentile(samples, 0.99);
    state.counters["max_ns"] = *std::max_element(samples.begin(), samples.end());
    state.counters["hot_lock_wait_p99_ns"] = percentile(hotWaits, 0.99);
    state.counters["router_lock_wait_p99_ns"] = percentile(routerWaits, 0.99);
    state.SetItemsProcessed(state.iterations());
}

void BM_HotPathUncontended(benchmark::State& state) { runHotPath(state, false); }
void BM_HotPathWithIntents(benchmark::State& state) { runHotPath(state, true); }

BENCHMARK(BM_HotPathUncontended)->UseManualTime();
BENCHMARK(BM_HotPathWithIntents)->UseManualTime()->MinTime(1.0);

}  // namespace
}  // namespace veltrin
