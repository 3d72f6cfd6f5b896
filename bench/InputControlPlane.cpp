// The satellite's input control plane through steady lease renewals, as the runtime
// drives it on the main thread: each round is a renewal (acknowledged), its commit (the
// helper armed), the helper's answer (committed, with a readiness report) and a timer
// tick, 250 ms of virtual time apart. Goal: a whole round well under 50 µs, so the
// plane never delays the main thread's other work. A round that does not confirm its
// generation stops the program.
//
// The host's plane while the satellite holds input (stableSatellite): a timer tick, a
// received readiness report and the router's evidence, each at a new instant within one
// renewal period. Goal: each under 2 µs, as they run on every tick, report and router
// change. A plane that leaves stableSatellite stops the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "VeltrinRuntime/Input/InputControlPlane.hpp"
#include "VeltrinRuntime/Input/MotionRouteProof.hpp"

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

template <typename Message>
std::optional<Message> sentMessage(const InputControlPlane::Outputs& outputs) {
    for (const auto& output : outputs) {
        if (const auto* send = output.get<InputControlPlaneOutput::Send>()) {
            if (const auto* message = send->message.get<Message>()) return *message;
        }
    }
    return std::nullopt;
}

// A host plane whose satellite holds a committed, routed lease.
struct HostInControl {
    SessionID link = benchSession(1);
    InputControlPlane plane{std::nullopt};
    std::uint64_t nowNs = 1'000'000ULL * 1'000'000;
    std::uint64_t readinessSequence = 0;
    LeaseFenceIdentity fence{link, *EpochID::make(1), *LeaseGeneration::make(1)};
    HostInputControlEvidence evidence;

    ContinuousInstant at() const { return ContinuousInstant{nowNs}; }

    ControlMessage report(bool active) {
        auto made = InputReadiness::make(link, *ReadinessSequence::make(++readinessSequence), 0, !active, true,
                                         InputReadinessFlags::supportedMask,
                                         active ? std::optional(fence) : std::nullopt);
        if (!made) failed("readiness report");
        return ControlMessage::inputReadiness(*made);
    }

    HostInControl() {
        const auto context =
            LinkSessionContext::make(link, PeerRole::host, PeerID(UuidBytes{}), LinkCapabilities::supportedMask);
        if (!context) failed("context");
        plane.startSession(*context, std::nullopt, at());
        evidence.resourceGeneration = 1;
        evidence.ledgerNeutral = evidence.quarantineNeutral = true;
        evidence.tapActive = evidence.captureVerified = evidence.postPermission = true;
        evidence.secureInputInactive = evidence.hostUnlocked = true;
        auto proof = MotionRouteProof::make(link, 1, 1, 1, ContinuousInstant{nowNs + 3'600'000'000'000ULL}, 1);
        if (!proof) failed("motion proof");
        evidence.motionProof = *proof;
        plane.observeHostEvidence(evidence, at());
        plane.receive(report(false), at());
        const auto begin = sentMessage<BeginEpoch>(plane.requestOwner(LeaseOwner::satellite, at()));
        if (!begin) failed("beginEpoch not sent");
        const auto renewal = sentMessage<LeaseRenewal>(
            plane.receive(ControlMessage::epochReady({link, begin->epoch, begin->readinessSequence, benchSession(9)}), at()));
        if (!renewal) failed("renewal not sent");
        fence = renewal->fence();
        if (!sentMessage<LeaseCommit>(plane.receive(ControlMessage::leaseAcknowledgement({fence}), at()))) {
            failed("commit not sent");
        }
        plane.receive(report(true), at());
        std::optional<HostInputRouteIntent> install;
        for (const auto& output : plane.receive(ControlMessage::leaseCommitted({fence}), at())) {
            if (const auto* route = output.get<InputControlPlaneOutput::HostRoute>()) install = route->intent;
        }
        if (!install) failed("route not installed");
        evidence.resourceGeneration = std::get<HostInputRouteIntent::InstallInitial>(install->value).permit.resourceGeneration();
        plane.observeHostEvidence(evidence, at());
        plane.completeHostRouteActivation(*install, true, at());
        check();
    }

    void check() const {
        if (plane.lastTransition()->transferState != InputTransferState::stableSatellite()) failed("left stableSatellite");
    }
};

void hostTick(benchmark::State& state) {
    HostInControl host;
    for (auto _ : state) {
        ++host.nowNs;
        benchmark::DoNotOptimize(host.plane.tick(host.at()));
    }
    host.check();
}
BENCHMARK(hostTick);

void hostReceiveReadiness(benchmark::State& state) {
    HostInControl host;
    for (auto _ : state) {
        ++host.nowNs;
        benchmark::DoNotOptimize(host.plane.receive(host.report(true), host.at()));
    }
    host.check();
}
BENCHMARK(hostReceiveReadiness);

void hostObserveEvidence(benchmark::State& state) {
    HostInControl host;
    for (auto _ : state) {
        ++host.nowNs;
        benchmark::DoNotOptimize(host.plane.observeHostEvidence(host.evidence, host.at()));
    }
    host.check();
}
BENCHMARK(hostObserveEvidence);

}  // namespace
