#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/RuntimeClock.hpp"

namespace veltrin::test {

// The continuous instant at a runtime-clock time: milliseconds × 1,000,000 ns, rounded
// to the nearest nanosecond; 0 below 0, the largest instant beyond it.
inline ContinuousInstant continuousInstantAtMilliseconds(double milliseconds) {
    const double nanoseconds = std::round(milliseconds * 1'000'000.0);
    if (!(nanoseconds > 0)) return ContinuousInstant{0};
    if (nanoseconds >= 18446744073709551616.0) return ContinuousInstant{std::numeric_limits<std::uint64_t>::max()};
    return ContinuousInstant{static_cast<std::uint64_t>(nanoseconds)};
}

// A continuous clock that moves with a ManualRuntimeScheduler: it reads the scheduler's
// milliseconds, so the runtime clock and the continuous clock never drift apart in a
// test. (ManualContinuousTimeSource holds one fixed instant instead.)
class SchedulerContinuousTimeSource final : public ContinuousTimeSource {
public:
    explicit SchedulerContinuousTimeSource(const ManualRuntimeScheduler& scheduler) : clock_(scheduler.clock()) {}

    ContinuousInstant now() const override { return continuousInstantAtMilliseconds(clock_()); }

private:
    RuntimeClock clock_;
};

}  // namespace veltrin::test
