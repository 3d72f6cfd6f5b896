// Captured event records, as any X client can shape them, fed to one tap callback in either
// mode with a decision that answers anything: never crash; the probe mode never raises an
// emergency and swallows only the probe; in active control a tap-disabled notice passes and
// raises the guard, once an emergency was raised every later event is swallowed, another
// program's event is never decided, and a decided event passes only when decided passLocal.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "VeltrinRuntime/Input/EventTapCallbackContext.hpp"

namespace {

using namespace veltrin;

constexpr std::array<std::uint32_t, 17> eventTypes{1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 22, 25, 26, 27, 9,
                                                   0xFFFFFFFE, 0xFFFFFFFF};
const VeltrinPrivateProbeIdentity probe{7, 99, 0xABCDEF};

std::int64_t field(FuzzedDataProvider& data) {
    switch (data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return data.ConsumeIntegralInRange<std::int64_t>(-2, 130);
        case 1: return data.ConsumeIntegralInRange<std::int64_t>(-100001, 100001);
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
    r.scrollFixedPointDelta1 = field(data);
    r.scrollPhase = field(data);
    r.momentumPhase = field(data);
    switch (data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: r.sourceStateID = 1; break;  // hardware
        case 1:
            r.sourceStateID = probe.sourceStateID;
            r.sourceUnixProcessID = probe.sourceUnixProcessID;
            r.sourceUserData = probe.userData;
            break;
        default:
            r.sourceStateID = field(data);
            r.sourceUnixProcessID = field(data);
            r.sourceUserData = data.ConsumeIntegral<std::uint64_t>();
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const auto mode =
        data.ConsumeBool() ? EventTapOperatingMode::activeControl : EventTapOperatingMode::preparingControlProbe;
    const bool active = mode == EventTapOperatingMode::activeControl;
    ManualContinuousTimeSource clock(ContinuousInstant{1'000'000});
    int emergencies = 0;
    bool decidedPass = false;
    std::optional<CapturedInputOrigin> lastOrigin;
    int probesSeen = 0;
    auto context = std::make_shared<EventTapCallbackContext>(
        mode, CapturedEventCodec(probe), clock, std::make_shared<EventTapActivationFence>(),
        [&](const CapturedInputEvent& captured) {
            lastOrigin = captured.origin;
            return decidedPass ? HostInputRouteDecision::passLocal()
                               : HostInputRouteDecision::consumeDrop(HostInputDropReason::consumeOnly);
        },
        [&](EventTapEmergencyReason) { ++emergencies; },
        [&](const CapturedInputEvent& captured) {
            if (captured.origin != CapturedInputOrigin::veltrinPrivateProbe) std::abort();
            ++probesSeen;
        });
    while (data.remaining_bytes() > 0) {
        decidedPass = data.ConsumeBool();
        lastOrigin.reset();
        const int probesBefore = probesSeen;
        const bool guardBefore = context->consumeOnlyGuard.load();
        const CapturedEventRecord event = record(data);
        const bool notice = event.type >= 0xFFFFFFFE;
        const bool passes = veltrinInputTapCallback(context.get(), event);
        if (!active) {
            if (emergencies != 0 || context->consumeOnlyGuard.load()) std::abort();
            if (!passes && probesSeen != probesBefore + 1) std::abort();
            continue;
        }
        if (notice) {
            if (!passes || !context->consumeOnlyGuard.load()) std::abort();
            continue;
        }
        if (guardBefore && passes) std::abort();
        if (emergencies > 0 && !context->consumeOnlyGuard.load()) std::abort();
        if (lastOrigin && *lastOrigin == CapturedInputOrigin::otherSynthetic) std::abort();  // never decided
        if (passes && lastOrigin && !decidedPass) std::abort();
    }
    return 0;
}
