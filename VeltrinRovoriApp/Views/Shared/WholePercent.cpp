#include "VeltrinRovoriApp/Views/Shared/WholePercent.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

long wholePercent(double share) {
    // Also NaN lands here: converting it to an integer would be undefined.
    if (!(share > 0)) return 0;
    return std::lround(std::min(share, 1.0) * 100);
}

}  // namespace veltrin
