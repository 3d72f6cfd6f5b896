// The satellite's input control plane through steady lease renewals, as the runtime
// drives it on the main thread: each round is a renewal (acknowledged), its commit (the
// helper armed), the helper's answer (committed, with a readiness report) and a timer
// tick, 250 ms of virtual time apart. Goal: a whole round well under 50 µs, so the
// plane never delays the main thread's other work. A round that does not confirm its
// generation stops the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "VeltrinRuntime/Input/InputControlPlane.hpp"

namespace {

using namespace veltrin;

SessionID benchSession(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}

[[noreturn]] void failed(const char* step) {
    std::fprintf(stderr, "input control plane: %s\n", step);
    std::abort();
}

const SatelliteHelperIntent::Arm* armOf(const InputControlPlane::Outputs& outputs) {
    for (const auto& output : outputs) {
        if (const auto* helper = output.get<InputControlPlaneOutput::SatelliteHelper>()) {
            return std::get_if<SatelliteHelperIntent::Arm>(&helper->intent.value);
        }
    }
    return nullptr;
}

bool sends(const InputControlPlane::Outputs& outputs, ControlMessage::Case kind) {
    for (const auto& output : outputs) {
        const auto* send = output.get<InputControlPlaneOutput::Send>();
        if (send && send->message.kind() == kind) return true;
    }
    return false;
}

void renewalRound(benchmark::State& state) {
    const SessionID link = benchSession(1);
    InputControlPlane plane(SatelliteReadinessObservation{benchSession(9), InputReadinessFlags::supportedMask, 0, true,
                                                          true, CleanupResult::clean});
    std::uint64_t nowMs = 1'000'000;
    const auto at = [&](std::uint64_t offset) { return ContinuousInstant{(nowMs + offset) * 1'000'000}; };
    const auto context = LinkSessionContext::make(link, PeerRole::satellite, PeerID(UuidBytes{}),
                                                  LinkCapabilities::supportedMask);
    if (!context) failed("context");
    plane.startSession(*context, std::nullopt, at(0));
    const auto epoch = *EpochID::make(1);
    if (!sends(plane.receive(ControlMessage::beginEpoch({link, epoch, *plane.satelliteReadinessSequence()}), at(1)),
               ControlMessage::Case::epochReady)) {
        failed("beginEpoch refused");
    }
    std::uint64_t generation = 0;
    std::size_t outputCount = 0;
    for (auto _ : state) {
        nowMs += 250;
        const LeaseFenceIdentity fence{link, epoch, *LeaseGeneration::make(++generation)};
        auto outputs = plane.receive(ControlMessage::leaseRenewal(*LeaseRenewal::make(fence, LeaseOwner::satellite)),
                                     at(0));
        if (!sends(outputs, ControlMessage::Case::leaseAcknowledgement)) failed("renewal not acknowledged");
        outputCount += outputs.size();
        outputs = plane.receive(ControlMessage::leaseCommit({fence}), at(5));
        const auto* arm = armOf(outputs);
        if (!arm) failed("commit not armed");
        outputCount += outputs.size();
        outputs = plane.completeSatelliteHelper(SatelliteHelperCompletion::armed(arm->token, arm->fence, arm->expiresAt),
                                                at(10));
        if (!sends(outputs, ControlMessage::Case::leaseCommitted)) failed("arm not confirmed");
        outputCount += outputs.size();
        outputs = plane.tick(at(200));
        outputCount += outputs.size();
        benchmark::DoNotOptimize(outputs);
    }
    state.counters["outputsPerRound"] =
        benchmark::Counter(static_cast<double>(outputCount) / static_cast<double>(state.iterations()));
}
BENCHMARK(renewalRound);

}  // namespace
