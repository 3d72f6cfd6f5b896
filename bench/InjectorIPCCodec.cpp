// Encode and decode of a 128-event reliable batch request (goal: well under 100 µs each).
#include <benchmark/benchmark.h>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"

namespace {

using namespace veltrin;

InjectorIPCRequestFrame batchFrame() {
    SessionID::Storage bytes;
    bytes.fill(0x5A);
    const LeaseFenceIdentity fence{SessionID(bytes), EpochID::make(12).value(), LeaseGeneration::make(3).value()};
    std::vector<TaggedInputEvent> events;
    for (std::uint64_t i = 0; i < 128; ++i) {
        const KeyInput key{InputKeyCode::make(static_cast<std::uint16_t>(i % 128)).value(), InputFlags{0x20000}, false};
        events.push_back(TaggedInputEvent{fence, ReliableSequence::make(1000 + i).value(), InputStateVersion(500 + i),
                                          i % 2 == 0 ? InputEvent::keyDown(key) : InputEvent::keyUp(key)});
    }
    return InjectorIPCRequestFrame::make(77, InjectorIPCRequest::reliableBatch(std::move(events))).value();
}

void encodeReliableBatch(benchmark::State& state) {
    const auto frame = batchFrame();
    for (auto _ : state) {
        auto bytes = InjectorIPCCodec::encode(frame);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(encodeReliableBatch)->Unit(benchmark::kMicrosecond);

void decodeReliableBatch(benchmark::State& state) {
    const auto bytes = InjectorIPCCodec::encode(batchFrame()).value();
    for (auto _ : state) {
        auto frame = InjectorIPCCodec::decodeRequest(bytes);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeReliableBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
