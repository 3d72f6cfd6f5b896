// Motion snapshots and anchor closures from the other machine, fed to a receiver in
// sequences built from the fuzz bytes: nothing crashes, and every application's chunks
// sum exactly to the difference it applies, up to the accumulated limits (fixed-point
// included). The chunking of arbitrary 64-bit amounts, INT64_MIN included, is checked
// by its shares, since the chunks themselves would be too many to list.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "VeltrinRuntime/Input/MotionChunking.hpp"
#include "VeltrinRuntime/Input/MotionSnapshotReceiver.hpp"
#include "VeltrinRuntime/Input/ScrollValues.hpp"

namespace {

using namespace veltrin;

void require(bool condition) {
    if (!condition) std::abort();
}

std::int64_t amount(FuzzedDataProvider& in, std::int64_t limit) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return limit;
        case 1: return -limit;
        case 2: return in.ConsumeIntegralInRange<std::int64_t>(-3, 3);
        default: return in.ConsumeIntegralInRange<std::int64_t>(-limit, limit);
    }
}

LeaseFenceIdentity fenceOf(std::uint8_t session, std::uint64_t epoch, std::uint64_t generation) {
    SessionID::Storage bytes{};
    bytes.fill(session);
    return LeaseFenceIdentity{SessionID(bytes), *EpochID::make(epoch), *LeaseGeneration::make(generation)};
}

std::optional<PointerInput> pointerTotal(FuzzedDataProvider& in) {
    const std::int64_t limit = PointerDelta::accumulatedComponentLimit;
    auto delta = PointerDelta::make(amount(in, limit), amount(in, limit), PointerDeltaKind::accumulated);
    if (!delta) return std::nullopt;
    return PointerInput{*delta, InputFlags{in.ConsumeBool() ? InputFlags::shift : 0}};
}

std::optional<ScrollInput> scrollTotal(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    const std::int64_t limit = ScrollAxisValues::accumulatedComponentLimit;
    const std::int64_t fixed = ScrollAxisValues::accumulatedFixedPointComponentLimit;
    const ScrollValues values{amount(in, limit), amount(in, fixed), amount(in, limit), amount(in, limit),
                              amount(in, fixed), amount(in, limit), amount(in, limit), amount(in, fixed),
                              amount(in, limit), amount(in, limit)};
    const ScrollSignature signature{ScrollUnit::pixel, InputFlags{0}, true,
                                    in.ConsumeBool() ? ScrollPhase::changed : ScrollPhase::none, MomentumPhase::none,
                                    in.ConsumeIntegralInRange<std::uint64_t>(1, 2)};
    auto scroll = values.scroll(ScrollDeltaKind::accumulated, signature);
    if (!scroll) return std::nullopt;
    return *scroll;
}

// What the receiver has applied in the current anchor, summed from its chunks.
struct Model {
    std::int64_t x = 0;
    std::int64_t y = 0;
    ScrollValues scroll;

    void reset() { *this = Model(); }

    void check(const MotionReceiveResult& result, const PointerInput& pointer,
               const std::optional<ScrollInput>& scrollTotal) {
        if (!result.application()) return;
        for (const PointerInput& chunk : result.application()->pointerDeltas) {
            require(chunk.delta.kind() == PointerDeltaKind::individual);
            x += chunk.delta.dx();
            y += chunk.delta.dy();
        }
        for (const ScrollInput& chunk : result.application()->scrollDeltas) {
            require(chunk.deltaKind() == ScrollDeltaKind::individual);
            scroll = *scroll.adding(ScrollValues::of(chunk));
        }
        require(x == pointer.delta.dx() && y == pointer.delta.dy());
        require(scroll == (scrollTotal ? ScrollValues::of(*scrollTotal) : ScrollValues{}));
    }
};

void checkShares(std::int64_t value) {
    const std::uint64_t count = pointerChunkCount(value, 0);
    if (count == 0) {
        require(value == 0);
        return;
    }
    const std::int64_t first = chunkComponent(value, count, 0);
    const std::int64_t last = chunkComponent(value, count, count - 1);
    require(componentMagnitude(first) <= PointerDelta::componentLimit);
    const std::uint64_t larger = first == last ? count : componentMagnitude(value) % count;
    const __int128 sum = static_cast<__int128>(first) * larger + static_cast<__int128>(last) * (count - larger);
    require(sum == static_cast<__int128>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::uint64_t generation = 2;
    std::uint64_t version = 0;
    MotionSnapshotReceiver receiver(fenceOf(1, 1, generation), InputStateVersion(version));
    Model model;
    std::optional<MotionSnapshot> retained;  // the future snapshot kept, to check what an advance applies
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {  // a snapshot
                const LeaseFenceIdentity fence =
                    in.ConsumeBool() ? fenceOf(1, 1, generation)
                                     : fenceOf(in.ConsumeIntegralInRange<std::uint8_t>(1, 2),
                                               in.ConsumeIntegralInRange<std::uint64_t>(1, 2),
                                               in.ConsumeIntegralInRange<std::uint64_t>(1, 3));
                const std::uint64_t v = version + in.ConsumeIntegralInRange<std::uint64_t>(0, 2) -
                                        (version > 0 && in.ConsumeBool() ? 1 : 0);
                auto sequence = MotionSnapshotSequence::make(in.ConsumeBool()
                                                                 ? in.ConsumeIntegralInRange<std::uint64_t>(1, 40)
                                                                 : in.ConsumeIntegral<std::uint64_t>());
                auto pointer = pointerTotal(in);
                auto scroll = scrollTotal(in);
                if (!sequence || !pointer) break;
                auto snapshot = MotionSnapshot::make(fence, InputStateVersion(v), *sequence, *pointer, scroll);
                if (!snapshot) break;
                auto result = receiver.receive(*snapshot);
                if (!result) break;
                if (result->kind() == MotionReceiveResult::Case::applied) model.check(*result, *pointer, scroll);
                if (result->kind() == MotionReceiveResult::Case::retainedFutureVersion ||
                    result->kind() == MotionReceiveResult::Case::replacedRetainedFutureVersion) {
                    retained = *snapshot;
                }
                break;
            }
            case 1: {  // a closure
                const std::uint64_t v = version + (in.ConsumeBool() ? 0 : 1);
                auto pointer = pointerTotal(in);
                auto scroll = scrollTotal(in);
                if (!pointer) break;
                auto closure = MotionAnchorClosure::make(InputStateVersion(v),
                                                         MotionWatermark(in.ConsumeIntegralInRange<std::uint64_t>(0, 50)),
                                                         *pointer, scroll, true);
                if (!closure) break;
                auto result = receiver.apply(*closure);
                if (!result) break;
                if (result->kind() == MotionReceiveResult::Case::applied) model.check(*result, *pointer, scroll);
                break;
            }
            case 2: {  // the reliable stream moves on
                const std::uint64_t v = version + in.ConsumeIntegralInRange<std::uint64_t>(1, 2);
                auto result = receiver.advanceReliableState(InputStateVersion(v));
                if (!result) break;
                version = v;
                model.reset();
                if (*result && (*result)->application()) {
                    // The retained snapshot of this version, applied from zero.
                    require(retained && retained->inputStateVersion() == InputStateVersion(v) &&
                            (*result)->application()->watermark == MotionWatermark(retained->sequence()));
                    model.check(**result, retained->pointerTotal(), retained->scrollTotal());
                }
                break;
            }
            case 3: {  // a renewal
                const std::uint64_t g = in.ConsumeIntegralInRange<std::uint64_t>(1, 4);
                if (receiver.renewFence(fenceOf(1, 1, g))) generation = g;
                break;
            }
            default:
                checkShares(in.ConsumeIntegral<std::int64_t>());
                checkShares(std::numeric_limits<std::int64_t>::min());
                break;
        }
    }
    return 0;
}
