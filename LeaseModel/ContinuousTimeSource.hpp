#pragma once

#include <cstdint>

#include "LeaseModel/ContinuousInstant.hpp"

namespace veltrin {

// The clock of lease and injector deadlines, shared by both programs.
class ContinuousTimeSource {
public:
    virtual ~ContinuousTimeSource() = default;
    virtual ContinuousInstant now() const = 0;
};

// ticks × numerator ÷ denominator, rounded down, computed on the exact 128-bit
// product. When the quotient cannot fit in 64 bits (the product's high 64 bits
// are not below the denominator, which includes a denominator of 0) the result
// saturates at the largest unsigned 64-bit value.
std::uint64_t scaleContinuousTicks(std::uint64_t ticks, std::uint32_t numerator, std::uint32_t denominator);

// The production clock: clock_gettime(CLOCK_BOOTTIME), which keeps counting
// through suspend. Its ticks are nanoseconds (timebase 1/1); a clock that cannot
// be read is treated like a failed timebase query (0/0) and saturates.
class MachContinuousTimeSource final : public ContinuousTimeSource {
public:
    MachContinuousTimeSource() = default;
    ContinuousInstant now() const override;
};

// A clock fixed at one instant, for callers that need a fixed time.
class ManualContinuousTimeSource final : public ContinuousTimeSource {
public:
    explicit ManualContinuousTimeSource(ContinuousInstant instant) : instant_(instant) {}
    // milliseconds × 1,000,000 ns, saturating at the largest value.
    static ManualContinuousTimeSource fromMilliseconds(std::uint64_t milliseconds);

    ContinuousInstant instant() const { return instant_; }
    ContinuousInstant now() const override { return instant_; }

private:
    ContinuousInstant instant_;
};

}  // namespace veltrin
