#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ScrollInput.hpp"
#include "VeltrinRuntime/Input/ScrollSignature.hpp"

namespace veltrin {

// The ten amounts of a scroll: integer, 16.16 fixed-point and point delta of each of
// the three axes, and the scroll count. Sums and differences detect 64-bit overflow.
struct ScrollValues {
    std::int64_t axis1Integer = 0;
    std::int64_t axis1Fixed = 0;
    std::int64_t axis1Point = 0;
    std::int64_t axis2Integer = 0;
    std::int64_t axis2Fixed = 0;
    std::int64_t axis2Point = 0;
    std::int64_t axis3Integer = 0;
    std::int64_t axis3Fixed = 0;
    std::int64_t axis3Point = 0;
    std::int64_t scrollCount = 0;

    static ScrollValues of(const ScrollInput& scroll);

    bool isZero() const { return *this == ScrollValues{}; }
    // Nothing when any amount overflows.
    std::optional<ScrollValues> adding(const ScrollValues& other) const;
    std::optional<ScrollValues> subtracting(const ScrollValues& other) const;

    // A scroll of these amounts with axes of `kind`, the canonical wheel count, the
    // signature's metadata and no boundary reason; the input model's error when the
    // amounts exceed the kind's limits.
    std::expected<ScrollInput, InputModelError> scroll(ScrollDeltaKind kind, const ScrollSignature& signature) const;

    bool operator==(const ScrollValues&) const = default;
};

}  // namespace veltrin
