#pragma once

#include <atomic>
#include <cstdint>

#include "LeaseModel/ContinuousTimeSource.hpp"

namespace veltrin::runtime_test {

// A continuous clock the test sets; any thread may read it.
class SettableContinuousTimeSource final : public ContinuousTimeSource {
public:
    explicit SettableContinuousTimeSource(std::uint64_t nanoseconds = 1'000'000'000) : nanoseconds_(nanoseconds) {}

    ContinuousInstant now() const override { return ContinuousInstant{nanoseconds_.load()}; }
    void set(std::uint64_t nanoseconds) { nanoseconds_.store(nanoseconds); }

private:
    std::atomic<std::uint64_t> nanoseconds_;
};

}  // namespace veltrin::runtime_test
