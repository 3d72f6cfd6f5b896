#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

namespace veltrin {

// A point on the continuous monotonic clock (CLOCK_BOOTTIME here: it keeps
// counting while the machine sleeps), in nanoseconds from the clock's own origin.
// It has no JSON form of its own: messages carry `nanoseconds` as a plain number.
struct ContinuousInstant {
    std::uint64_t nanoseconds = 0;

    // nanoseconds + milliseconds × 1,000,000, or nothing when that does not fit.
    std::optional<ContinuousInstant> advanced(std::uint64_t byMilliseconds) const;
    // (this − earlier) ÷ 1,000,000 rounded down, or nothing when this is before `earlier`.
    std::optional<std::uint64_t> elapsedMilliseconds(ContinuousInstant since) const;

    auto operator<=>(const ContinuousInstant&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::ContinuousInstant> {
    std::size_t operator()(const veltrin::ContinuousInstant& i) const noexcept {
        return std::hash<std::uint64_t>{}(i.nanoseconds);
    }
};
