#include "Platform/Camera/ProfileEvidence.hpp"

#include <algorithm>

#include "Platform/Camera/FaceConfidence.hpp"

namespace veltrin {

double profileConfidence(const ProfileEvidence& evidence) {
    const double frontal = std::max(evidence.frontalWindows, 0);
    const double profile = std::max(evidence.profileWindows, 0);
    const double doubt = frontal / (frontal + profile + kProfileWindowPrior);
    return doubt > kDoubtfulFrontalShare ? kDoubtfulProfileConfidence : kProfileFaceConfidence;
}

}  // namespace veltrin
