#include "GazeCore/CalibrationFractionSnapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrin {
namespace {

TEST(CalibrationFractionSnapping, SnapsToTheStepWithinTheInnerRangeOrClampsWithout) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double u;
        std::optional<double> step;
        double expected;
    } cases[] = {
        {0.33, 0.05, std::round(0.33 / 0.05) * 0.05},
        {0.0, 0.05, 0.05},
        {1.0, 0.05, 0.95},
        {19 * 0.05, 0.05, 0.95},  // above 0.95 before the clamp
        {-3, 0.05, 0.05},
        {nan, 0.05, 0.05},
        {0.33, std::nullopt, 0.33},
        {1.7, std::nullopt, 1.0},
        {-0.2, std::nullopt, 0.0},
        {nan, std::nullopt, 0.0},
        {0.33, 0.0, 0.33},  // an unusable step counts as none
        {0.33, -0.05, 0.33},
        {0.33, inf, 0.33},
        {0.33, nan, 0.33},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snappedCalibrationFraction(c.u, c.step), c.expected) << c.u;
    }
    // Every grid position k gives exactly round(k) * 0.05, the value a slider position names.
    for (int k = 1; k <= 19; ++k) {
        EXPECT_EQ(snappedCalibrationFraction(k * 0.05, 0.05), std::min(0.95, k * 0.05)) << k;
    }
}

}  // namespace
}  // namespace veltrin
