#include "Platform/Camera/FaceConfidence.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {

constexpr double kScoreMidpoint = -0.085;
constexpr double kScoreSlope = 3.0;
constexpr double kFullTrustError = 0.05;
constexpr double kNoTrustError = 0.15;

}  // namespace

double faceConfidence(double detectionScore, double reprojectionErrorPixels, double faceWidthPixels) {
    if (!std::isfinite(detectionScore) || !std::isfinite(reprojectionErrorPixels) ||
        !std::isfinite(faceWidthPixels) || reprojectionErrorPixels < 0 || faceWidthPixels <= 0) {
        return 0;
    }
    const double detection = 1.0 / (1.0 + std::exp(-kScoreSlope * (detectionScore - kScoreMidpoint)));
    const double relativeError = reprojectionErrorPixels / faceWidthPixels;
    const double gate = std::clamp((kNoTrustError - relativeError) / (kNoTrustError - kFullTrustError), 0.0, 1.0);
    return detection * gate;
}

}  // namespace veltrin
