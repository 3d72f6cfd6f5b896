// A simulated lease epoch on the host's input hot path, in memory: stage and commit the
// first route, three renewals that each hold keys while the lease is renewed, a return
// quarantine and the settlement. The link answers every send and fence change at once, and
// each renewal is committed as soon as its drain is reported. Counters: peak_hold_queue,
// the most events the router held at once; renewal_latency_p50_ns / _max_ns, from the
// capture of the last key held by a renewal to that key reaching the link, which is what a
// renewal adds to a held key; epoch time is the iteration time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {
namespace {

using Clock = std::chrono::steady_clock;
using Intent = HostInputRouteIntent;
constexpr std::uint64_t epochNow = 1'000'000'000;
constexpr std::uint64_t epochFarFuture = std::numeric_limits<std::uint64_t>::max() / 2;
constexpr int heldKeysPerRenewal = 16;

class EpochClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return ContinuousInstant{epochNow}; }
};

SessionID epochSession() {
    SessionID::Storage bytes{};
    bytes.fill(1);
    return SessionID(bytes);
}

LeaseFenceIdentity epochFence(std::uint64_t generation) {
    return LeaseFenceIdentity{epochSession(), *EpochID::make(1), *LeaseGeneration::make(generation)};
}

HostRoutePermit epochPermit(HostRouteAuthorityState authority, std::uint64_t resourceGeneration,
                            const LeaseFenceIdentity& fence) {
    const auto proof = *MotionRouteProof::make(fence.sessionID, 1, 1, 1, ContinuousInstant{epochFarFuture},
                                               resourceGeneration);
    return *HostRoutePermit::make(fence, ContinuousInstant{epochFarFuture}, authority, proof, resourceGeneration);
}

CapturedInputEvent epochKey(std::uint16_t code, bool down) {
    const KeyInput key{*InputKeyCode::make(code), InputFlags{}, false};
    return {down ? InputEvent::keyDown(key) : InputEvent::keyUp(key), CapturedInputOrigin::hardwareLocal,
            ContinuousInstant{epochNow}};
}

void BM_RenewalEpoch(benchmark::State& state) {
    std::vector<double> latencies;
    std::int64_t peakHold = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto router = std::make_shared<HostInputRouter>(1, PanicShortcut::recommended());
        const auto baseline = *router->beginPhysicalInputBaseline(1);
        (void)router->installPhysicalInputBaseline(*PhysicalInputBaseline::make(baseline, {}, {}, InputFlags{}));
        auto hotPath = RuntimeInputHotPath::make({router, nullptr, nullptr, nullptr, std::make_shared<EpochClock>(), {}, nullptr});
        std::size_t sent = 0;
        bool drained = false;
        hotPath->setHandlers({}, [&](const SessionID&, const LeaseFenceIdentity&, std::uint64_t, const std::string&) {
            drained = true;
        }, {});
        const auto context = *LinkSessionContext::make(epochSession(), PeerRole::host,
                                                       *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                                       LinkCapabilities::supportedMask);
        hotPath->activate(
            context,
            [&](const ReliableInputControl&, RuntimeInputHotPath::SendCompletion done) {
                ++sent;
                done(true);
            },
            [](const MotionSnapshot&, RuntimeInputHotPath::SendCompletion done) { done(true); },
            [](const std::optional<LeaseFenceIdentity>&, RuntimeInputHotPath::SendCompletion done) { done(true); });

        bool ok = true;
        const auto apply = [&](const Intent& intent) {
            hotPath->applyHostRouteIntent(intent, ContinuousInstant{epochNow},
                                          [&](const Intent&, bool applied) { ok = ok && applied; });
        };
        std::uint64_t generation = 2;
        apply(Intent::installInitial(epochPermit(HostRouteAuthorityState::routeSatellite, generation, epochFence(1))));
        for (std::uint64_t renewal = 0; renewal < 3; ++renewal) {
            const auto fence = epochFence(renewal + 2);
            drained = false;
            apply(Intent::beginRenewalHold(epochPermit(HostRouteAuthorityState::holdDuringRenewal, generation + 1, fence)));
            Clock::time_point lastCapture;
            for (int i = 0; i < heldKeysPerRenewal; ++i) {
                lastCapture = Clock::now();
                (void)hotPath->routeHostInput(epochKey(static_cast<std::uint16_t>(i / 2), i % 2 == 0),
                                              ContinuousInstant{epochNow});
            }
            peakHold = std::max(peakHold, router->safetyProjection().holdQueueCount);
            const auto before = sent;
            if (drained) {
                apply(Intent::commitRenewal(epochPermit(HostRouteAuthorityState::routeSatellite, generation + 2, fence)));
            }
            if (sent != before + heldKeysPerRenewal) ok = false;
            latencies.push_back(std::chrono::duration<double, std::nano>(Clock::now() - lastCapture).count());
            generation += 2;
        }
        const auto lastFence = epochFence(4);
        apply(Intent::beginReturnQuarantine(epochPermit(HostRouteAuthorityState::quarantineReturn, generation + 1,
                                                        lastFence)));
        apply(Intent::settleHost(generation + 2, {generation + 1, lastFence, HostReturnSettlementBasis::cleanRevocation}));
        if (!ok || router->state().kind() != HostRouteState::Case::hostLocal) {
            state.SkipWithError("the simulated epoch did not run through");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["peak_hold_queue"] = static_cast<double>(peakHold);
    state.counters["renewal_latency_p50_ns"] = latencies[latencies.size() / 2];
    state.counters["renewal_latency_max_ns"] = latencies.back();
}
BENCHMARK(BM_RenewalEpoch)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltrin
