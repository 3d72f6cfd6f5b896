// Link message codecs on the hot paths: a motion datagram through its codec
// (header, context and envelope) and control messages carrying reliable input.
#include <benchmark/benchmark.h>

#include <vector>

#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/MotionDatagramCodec.hpp"

namespace veltrin {
namespace {

SessionID sessionID() {
    SessionID::Storage bytes;
    bytes.fill(0x5A);
    return SessionID(bytes);
}

// Argument: the whole datagram size (54 to 1200 bytes).
void BM_MotionDatagramSealOpen(benchmark::State& state) {
    const Bytes psk(32, 1), session(32, 2), transcript(32, 3);
    auto host = MotionDatagramCodec::forExporter(SessionKeyExporter::make(psk, session, transcript, PeerRole::host, 0, 0).value());
    auto satellite =
        MotionDatagramCodec::forExporter(SessionKeyExporter::make(psk, session, transcript, PeerRole::satellite, 0, 0).value());
    const Bytes payload(static_cast<std::size_t>(state.range(0)) - MotionDatagramCodec::minimumDatagramBytes, 0x5A);
    for (auto _ : state) {
        auto datagram = host->seal(MotionDatagramKind::motionData, 1, 2, 3, payload);
        auto opened = satellite->open(*datagram);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_MotionDatagramSealOpen)->Arg(54)->Arg(1200);

// Argument: key events in the batch.
void BM_ControlBatchEncodeDecode(benchmark::State& state) {
    const LeaseFenceIdentity fence{sessionID(), EpochID::make(3).value(), LeaseGeneration::make(4).value()};
    std::vector<TaggedInputEvent> events;
    for (std::int64_t i = 1; i <= state.range(0); ++i) {
        const auto seq = static_cast<std::uint64_t>(i);
        events.push_back(TaggedInputEvent{fence, ReliableSequence::make(seq).value(), InputStateVersion(seq),
                                          InputEvent::keyDown(KeyInput{InputKeyCode::make(4).value(), InputFlags{}, false})});
    }
    const ControlMessage message = ControlMessage::reliableEventBatch(ReliableEventBatch::make(events).value());
    for (auto _ : state) {
        auto bytes = ControlCodec::encode(message);
        auto decoded = ControlCodec::decode(*bytes);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_ControlBatchEncodeDecode)->Arg(1)->Arg(128);

}  // namespace
}  // namespace veltrin
