// Host capture cost per event: the codec's decode plus the physical input ledger's
// observe, which run for every captured event on the capture thread under the router's
// lock. Goal: well under a microsecond each for a key, a pointer move and a scroll.
#include <benchmark/benchmark.h>

#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"
#include "VeltrinRuntime/Input/PhysicalInputLedger.hpp"

namespace {

using namespace veltrin;
namespace type = captured_event_type;

CapturedEventRecord physical(std::uint32_t eventType) {
    CapturedEventRecord record;
    record.type = eventType;
    record.sourceStateID = 1;
    return record;
}

PhysicalInputLedger neutralLedger() {
    PhysicalInputLedger ledger;
    ledger.installBaseline(*PhysicalInputBaseline::make(*PhysicalInputBaselineFence::make(1, 1, 0), {}, {}, InputFlags{}));
    return ledger;
}

void decodeAndObserve(benchmark::State& state, CapturedEventCodec& codec, PhysicalInputLedger& ledger,
                      const CapturedEventRecord& record) {
    auto decoded = codec.decode(record, ContinuousInstant{1});
    if (!decoded) {
        state.SkipWithError("event refused");
        return;
    }
    auto version = ledger.observe(decoded->event);
    benchmark::DoNotOptimize(version);
}

// A key pressed and released: two events per iteration.
void BM_KeyDecodeObserve(benchmark::State& state) {
    CapturedEventCodec codec;
    PhysicalInputLedger ledger = neutralLedger();
    CapturedEventRecord down = physical(type::keyDown);
    down.keyCode = 0x00;
    CapturedEventRecord up = down;
    up.type = type::keyUp;
    for (auto _ : state) {
        decodeAndObserve(state, codec, ledger, down);
        decodeAndObserve(state, codec, ledger, up);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyDecodeObserve);

void BM_MoveDecodeObserve(benchmark::State& state) {
    CapturedEventCodec codec;
    PhysicalInputLedger ledger = neutralLedger();
    CapturedEventRecord move = physical(type::mouseMoved);
    move.deltaX = 3;
    move.deltaY = -2;
    for (auto _ : state) decodeAndObserve(state, codec, ledger, move);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveDecodeObserve);

// A trackpad scroll delta within an open segment.
void BM_ScrollDecodeObserve(benchmark::State& state) {
    CapturedEventCodec codec;
    PhysicalInputLedger ledger = neutralLedger();
    CapturedEventRecord scroll = physical(type::scrollWheel);
    scroll.scrollIsContinuous = 1;
    scroll.scrollPointDelta1 = -4;
    scroll.scrollFixedPointDelta1 = -26214;
    scroll.scrollPhase = 1;  // began
    decodeAndObserve(state, codec, ledger, scroll);
    scroll.scrollPhase = 2;  // changed
    for (auto _ : state) decodeAndObserve(state, codec, ledger, scroll);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollDecodeObserve);

}  // namespace
