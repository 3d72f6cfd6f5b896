#include "LeaseModel/ContinuousInstant.hpp"

namespace veltrin {

namespace {
constexpr std::uint64_t nanosecondsPerMillisecond = 1'000'000;
}

std::optional<ContinuousInstant> ContinuousInstant::advanced(std::uint64_t byMilliseconds) const {
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(byMilliseconds, nanosecondsPerMillisecond, &offset)) return std::nullopt;
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(nanoseconds, offset, &sum)) return std::nullopt;
    return ContinuousInstant{sum};
}

std::optional<std::uint64_t> ContinuousInstant::elapsedMilliseconds(ContinuousInstant since) const {
    if (nanoseconds < since.nanoseconds) return std::nullopt;
    return (nanoseconds - since.nanoseconds) / nanosecondsPerMillisecond;
}

}  // namespace veltrin
