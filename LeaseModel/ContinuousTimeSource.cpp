#include "LeaseModel/ContinuousTimeSource.hpp"

#include <time.h>

#include <limits>

namespace veltrin {

namespace {
constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t scaleContinuousTicks(std::uint64_t ticks, std::uint32_t numerator, std::uint32_t denominator) {
    const unsigned __int128 product = static_cast<unsigned __int128>(ticks) * numerator;
    if (static_cast<std::uint64_t>(product >> 64) >= denominator) return maximum;
    return static_cast<std::uint64_t>(product / denominator);
}

ContinuousInstant MachContinuousTimeSource::now() const {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    std::uint64_t ticks = 0;
    timespec reading{};
    if (clock_gettime(CLOCK_BOOTTIME, &reading) == 0 && reading.tv_sec >= 0 && reading.tv_nsec >= 0) {
        numerator = 1;
        denominator = 1;
        const unsigned __int128 total =
            static_cast<unsigned __int128>(reading.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(reading.tv_nsec);
        ticks = total > maximum ? maximum : static_cast<std::uint64_t>(total);
    }
    return ContinuousInstant{scaleContinuousTicks(ticks, numerator, denominator)};
}

ManualContinuousTimeSource ManualContinuousTimeSource::fromMilliseconds(std::uint64_t milliseconds) {
    std::uint64_t nanoseconds = 0;
    if (__builtin_mul_overflow(milliseconds, std::uint64_t{1'000'000}, &nanoseconds)) nanoseconds = maximum;
    return ManualContinuousTimeSource(ContinuousInstant{nanoseconds});
}

}  // namespace veltrin
