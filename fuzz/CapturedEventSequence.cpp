// Sequences of captured event records, as any X client can shape them through XTest, fed
// to one codec: never crash; a refused event leaves the active scroll segment as it was
// and uses at most the one segment token it took; whatever decodes, the physical input
// ledger and the panic shortcut take without complaint.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "VeltrinRuntime/Input/CapturedEventCodec.hpp"
#include "VeltrinRuntime/Input/PanicShortcut.hpp"
#include "VeltrinRuntime/Input/PhysicalInputLedger.hpp"

namespace {

using namespace veltrin;

constexpr std::array<std::uint32_t, 15> eventTypes{1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 22, 25, 26, 27, 9};

// Mostly small values near the edges the codec checks, sometimes anything.
std::int64_t field(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return data.ConsumeIntegralInRange<std::int64_t>(-2, 5);
        case 1: return data.ConsumeIntegralInRange<std::int64_t>(-300, 300);
        case 2: return data.ConsumeIntegralInRange<std::int64_t>(-7000000000, 7000000000);
        default: return data.ConsumeIntegral<std::int64_t>();
    }
}

CapturedEventRecord record(FuzzedDataProvider& data) {
    CapturedEventRecord r;
    r.type = data.ConsumeBool() ? eventTypes[data.ConsumeIntegralInRange<std::size_t>(0, eventTypes.size() - 1)]
                                : data.ConsumeIntegral<std::uint32_t>();
    r.flags = data.ConsumeBool() ? (data.ConsumeIntegral<std::uint64_t>() & InputFlags::supportedMask)
                                 : data.ConsumeIntegral<std::uint64_t>();
    r.clickState = field(data);
    r.buttonNumber = field(data);
    r.deltaX = field(data);
    r.deltaY = field(data);
    r.keyboardAutorepeat = field(data);
    r.keyCode = field(data);
    r.keyIsDown = data.ConsumeBool();
    r.scrollIsContinuous = field(data);
    r.scrollIntegerDelta1 = field(data);
    r.scrollIntegerDelta2 = field(data);
    r.scrollIntegerDelta3 = field(data);
    r.scrollFixedPointDelta1 = field(data);
    r.scrollFixedPointDelta2 = field(data);
    r.scrollFixedPointDelta3 = field(data);
    r.scrollPointDelta1 = field(data);
    r.scrollPointDelta2 = field(data);
    r.scrollPointDelta3 = field(data);
    r.scrollPhase = data.ConsumeBool() ? std::int64_t{1} << data.ConsumeIntegralInRange<int>(0, 8) : field(data);
    r.scrollCount = field(data);
    r.momentumPhase = field(data);
    r.sourceStateID = field(data);
    r.sourceUnixProcessID = field(data);
    r.sourceUserData = data.ConsumeBool() ? 0 : data.ConsumeIntegral<std::uint64_t>();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t firstToken = data.ConsumeBool() ? 1 : last - data.ConsumeIntegralInRange<std::uint64_t>(0, 2);
    std::optional<VeltrinPrivateProbeIdentity> probe;
    if (data.ConsumeBool()) probe = VeltrinPrivateProbeIdentity{field(data), field(data), 0x5EED};
    CapturedEventCodec codec(probe, firstToken);

    PhysicalInputLedger ledger;
    ledger.installBaseline(*PhysicalInputBaseline::make(*PhysicalInputBaselineFence::make(1, 1, 0), {}, {}, InputFlags{}));
    const PanicShortcut shortcut = PanicShortcut::recommended();

    while (data.remaining_bytes() > 0) {
        const CapturedEventRecord event = record(data);
        const auto activeBefore = codec.activeScrollSegment();
        const std::uint64_t tokenBefore = codec.nextScrollSegmentToken();
        const auto decoded = codec.decode(event, ContinuousInstant{1});
        const std::uint64_t tokenAfter = codec.nextScrollSegmentToken();
        const bool tokenUnchanged = tokenAfter == tokenBefore;
        const bool oneTokenTaken = tokenBefore != 0 && tokenAfter == (tokenBefore == last ? 0 : tokenBefore + 1);
        if (!tokenUnchanged && (!oneTokenTaken || event.type != captured_event_type::scrollWheel)) std::abort();
        if (!decoded) {
            if (codec.activeScrollSegment() != activeBefore) std::abort();
            continue;
        }
        if (!decoded->event.validateSemantics()) std::abort();
        if (const ScrollInput* scroll = decoded->event.scroll(); scroll && scroll->segmentToken() == 0) std::abort();
        if (decoded->origin == CapturedInputOrigin::veltrinPrivateProbe && !probe) std::abort();
        (void)shortcut.matches(*decoded);
        if (!ledger.observe(decoded->event)) std::abort();  // the version cannot reach its end here
    }
    return 0;
}
