#pragma once

#include <cmath>

namespace veltrin {

// Three-way comparison of doubles that is a strict weak order even with NaN: numbers in
// their usual order (−0 equal to 0), every NaN after them and equal to every other NaN.
// Sorting with a plain `<` over values that may hold NaN is undefined behaviour.
inline int compareDoubles(double a, double b) {
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace veltrin
