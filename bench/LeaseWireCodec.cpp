// Lease wire codec cost: every renewal, reliable boundary and motion snapshot
// crosses the link through it. Encode and decode are timed apart for each kind.
// Goal: each encode+decode well under a microsecond.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "LeaseModel/LeaseWireCodec.hpp"

namespace {

using namespace veltrin;

LeaseFenceIdentity benchFence() {
    SessionID::Storage bytes{};
    bytes.fill(0x5A);
    return LeaseFenceIdentity{SessionID(bytes), EpochID::make(3).value(), LeaseGeneration::make(41).value()};
}

ScrollInput scroll(bool accumulated, std::optional<ScrollBoundaryReason> reason, ScrollPhase phase) {
    const auto axis = [accumulated](std::int64_t v) { return ScrollAxisValues::make(v, v * 65536, v * 10, accumulated).value(); };
    return ScrollInput::make({2, ScrollUnit::pixel, InputFlags{InputFlags::shift}, axis(-4), axis(2), axis(0), 3, true,
                              phase, MomentumPhase::none, 1234, reason})
        .value();
}

LeaseWirePayload renewal() { return LeaseRenewal::make(benchFence(), LeaseOwner::satellite).value(); }

LeaseWirePayload scrollBoundary() {
    const TaggedInputEvent event{benchFence(), ReliableSequence::make(17).value(), InputStateVersion(9),
                                 InputEvent::scrollBoundary(scroll(false, ScrollBoundaryReason::phaseTransition, ScrollPhase::ended))};
    const auto closure = MotionAnchorClosure::make(InputStateVersion(8), MotionWatermark(55),
                                                   PointerInput{PointerDelta::make(120, -30, true).value(), InputFlags{}},
                                                   scroll(true, std::nullopt, ScrollPhase::changed), true)
                             .value();
    return ScrollBoundaryOperation::make(event, closure).value();
}

LeaseWirePayload motionSnapshot() {
    return MotionSnapshot::make(benchFence(), InputStateVersion(8), MotionSnapshotSequence::make(55).value(),
                                PointerInput{PointerDelta::make(120, -30, true).value(), InputFlags{}},
                                scroll(true, std::nullopt, ScrollPhase::changed))
        .value();
}

using MakePayload = LeaseWirePayload (*)();

void encode(benchmark::State& state, MakePayload make) {
    const LeaseWirePayload payload = make();
    for (auto _ : state) {
        auto bytes = LeaseWireCodec::encode(payload);
        benchmark::DoNotOptimize(bytes);
    }
}

void decode(benchmark::State& state, MakePayload make) {
    const Bytes bytes = LeaseWireCodec::encode(make()).value();
    for (auto _ : state) {
        auto decoded = LeaseWireCodec::decode(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}

// Each kind is timed encoding and decoding on its own: <Kind>Encode and <Kind>Decode.
[[maybe_unused]] const bool registered = [] {
    const std::pair<const char*, MakePayload> kinds[] = {
        {"Renewal", renewal}, {"ScrollBoundary", scrollBoundary}, {"MotionSnapshot", motionSnapshot}};
    for (const auto& [name, make] : kinds) {
        benchmark::RegisterBenchmark((std::string("BM_") + name + "Encode").c_str(), encode, make);
        benchmark::RegisterBenchmark((std::string("BM_") + name + "Decode").c_str(), decode, make);
    }
    return true;
}();

}  // namespace
