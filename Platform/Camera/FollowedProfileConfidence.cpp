#include "Platform/Camera/FollowedProfileConfidence.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

double profileDoubt(const ProfileEvidence& evidence) {
    const double frontal = std::max(evidence.frontalWindows, 0);
    const double profile = std::max(evidence.profileWindows, 0);
    const double score = std::isfinite(evidence.frontalScore) ? std::max(evidence.frontalScore, kWeakestFrontalScore)
                                                              : kWeakestFrontalScore;
    return frontal / (frontal + profile + kProfileWindowPrior) + kFrontalScoreDoubt * (score - kWeakestFrontalScore);
}

void FollowedProfileConfidence::restart() {
    measured_ = 0;
    sure_ = false;
    confidence_ = kDoubtfulProfileConfidence;
}

double FollowedProfileConfidence::add(const ProfileEvidence& evidence) {
    frames_[measured_ % frames_.size()] = Frame{.doubt = profileDoubt(evidence), .bothCascades = evidence.profileCascades >= 2};
    ++measured_;
    const std::size_t count = std::min(measured_, frames_.size());
    double doubt = 0;
    std::size_t both = 0;
    for (std::size_t i = 0; i < count; ++i) {
        doubt += frames_[i].doubt;
        both += frames_[i].bothCascades ? 1 : 0;
    }
    // The frames not yet measured count as undecided, midway between the lines.
    doubt = (doubt + static_cast<double>(frames_.size() - count) * (kSureProfileDoubt + kDoubtfulProfileDoubt) / 2) /
            static_cast<double>(frames_.size());
    sure_ = sure_ ? doubt < kDoubtfulProfileDoubt : doubt <= kSureProfileDoubt;
    if (!sure_) {
        confidence_ = kDoubtfulProfileConfidence;
    } else {
        confidence_ = kSureProfileConfidence + kProfileEvidenceBonus * (1.0 - doubt / kSureProfileDoubt) +
                      (2 * both > count ? kBothCascadesBonus : 0.0);
    }
    return confidence_;
}

}  // namespace veltrin
