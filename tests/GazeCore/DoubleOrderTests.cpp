#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "GazeCore/CalibrationFitter.hpp"
#include "GazeCore/DoubleOrder.hpp"

namespace veltrin {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(DoubleOrder, NumbersInOrderThenEveryNaNEqualToEveryOther) {
    struct Case {
        double a, b;
        int expected;
    };
    const Case cases[] = {
        {1, 2, -1}, {2, 1, 1}, {-0.0, 0.0, 0}, {-inf, inf, -1},
        {inf, nan, -1}, {nan, -inf, 1}, {nan, nan, 0}, {nan, -nan, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareDoubles(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

// Sorting with a plain `<` over a list holding NaN is undefined; with this order the
// numbers come out sorted and the NaNs last, and the median of a list with a NaN
// among many numbers stays a number.
TEST(DoubleOrder, SortsAndTakesMediansOfListsHoldingNaN) {
    std::vector<double> values{3, nan, -1, 2, nan, 0, 5, nan, 1};
    std::sort(values.begin(), values.end(), [](double a, double b) { return compareDoubles(a, b) < 0; });
    const std::vector<double> numbers(values.begin(), values.begin() + 6);
    EXPECT_EQ(numbers, (std::vector<double>{-1, 0, 1, 2, 3, 5}));
    EXPECT_TRUE(std::all_of(values.begin() + 6, values.end(), [](double v) { return std::isnan(v); }));

    const std::vector<double> mostlyNumbers{4, nan, 1, 3, 2};
    EXPECT_EQ(CalibrationFitter::median(mostlyNumbers), 3);
}

}  // namespace
}  // namespace veltrin
