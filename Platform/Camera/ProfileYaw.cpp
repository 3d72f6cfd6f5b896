#include "Platform/Camera/ProfileYaw.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

double ProfileYawLine::yawDeg(double frontalScore) const {
    const double score = std::isfinite(frontalScore) ? std::max(frontalScore, kWeakestFrontalScore) : kWeakestFrontalScore;
    return std::clamp(atWeakestDeg + perScoreDeg * (score - kWeakestFrontalScore), minDeg, maxDeg);
}

}  // namespace veltrin
