#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "LeaseModel/TestValues.hpp"
#include "VeltrinRuntime/Input/MotionCoalescerError.hpp"

namespace veltrin::test {

inline ContinuousInstant atMs(std::uint64_t milliseconds) { return ContinuousInstant{milliseconds * 1'000'000}; }
inline ContinuousInstant atNs(std::uint64_t nanoseconds) { return ContinuousInstant{nanoseconds}; }
inline InputStateVersion version(std::uint64_t raw) { return InputStateVersion(raw); }

inline PointerInput move(std::int64_t dx, std::int64_t dy, std::uint64_t flags = 0) {
    return PointerInput{must(PointerDelta::make(dx, dy, PointerDeltaKind::individual)), InputFlags{flags}};
}
inline PointerInput total(std::int64_t dx, std::int64_t dy, std::uint64_t flags = 0) {
    return PointerInput{must(PointerDelta::make(dx, dy, PointerDeltaKind::accumulated)), InputFlags{flags}};
}

// A continuous scroll on axis 1 (and axis 2 when `y` is not zero); by default a
// coalescible individual delta of segment 7.
struct ScrollFields {
    std::int64_t y = 1;
    std::int64_t x = 0;
    std::int64_t fixedY = 65536;
    std::int64_t count = 1;
    ScrollDeltaKind kind = ScrollDeltaKind::individual;
    std::uint64_t segmentToken = 7;
    ScrollPhase phase = ScrollPhase::changed;
    bool isContinuous = true;
    std::optional<ScrollBoundaryReason> boundaryReason = std::nullopt;
    std::uint64_t flags = 0;

    ScrollInput scroll() const {
        const auto axis1 = must(ScrollAxisValues::make(y, fixedY, y, kind));
        const auto axis2 = must(ScrollAxisValues::make(x, x * 65536, x, kind));
        const auto axis3 = must(ScrollAxisValues::make(0, 0, 0, kind));
        return must(ScrollInput::make(ScrollInput::Fields{
            .wheelCount = ScrollInput::canonicalWheelCount(axis1, axis2, axis3),
            .unit = ScrollUnit::pixel,
            .flags = InputFlags{flags},
            .axis1 = axis1,
            .axis2 = axis2,
            .axis3 = axis3,
            .scrollCount = count,
            .isContinuous = isContinuous,
            .phase = phase,
            .momentumPhase = MomentumPhase::none,
            .segmentToken = segmentToken,
            .boundaryReason = boundaryReason,
        }));
    }
};

inline MotionCoalescerFailure failure(MotionCoalescerError error) { return MotionCoalescerFailure(error); }

}  // namespace veltrin::test
