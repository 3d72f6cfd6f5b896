#pragma once

#include <array>
#include <cstddef>

#include "Platform/Camera/ProfileEvidence.hpp"

namespace veltrin {

// How doubtful one frame's evidence makes a profile find, from 0 (a far profile: the profile
// cascades' windows alone, the HOG detector sees nothing there) up. Over a far profile the
// profile cascades see many windows and the frontal cascade few; over a face turned little
// that the profile cascades take for a profile, the frontal cascade's windows outnumber
// theirs, and the HOG detector scores the box higher. The share of frontal windows among all,
// counting kProfileWindowPrior profile windows more than were seen (so a handful of windows
// either way decides nothing), plus kFrontalScoreDoubt for each unit the HOG detector's score
// there lies above kWeakestFrontalScore:
//     doubt = frontal / (frontal + profile + kProfileWindowPrior) + kFrontalScoreDoubt · (score − weakest)
// Negative counts count as none; a score below the weakest as the weakest.
double profileDoubt(const ProfileEvidence& evidence);

inline constexpr double kProfileWindowPrior = 10.0;
inline constexpr double kFrontalScoreDoubt = 0.1;

// The line between far profiles and faces turned little, fitted to the analyser's profile
// finds over the wide faces, as photographed and mirrored, held still and as a live camera
// gives them: the mean doubt over five frames is at most 0.34 over every face turned 45
// degrees or more, and at least 0.40 over the one face turned under 30 degrees that the
// cascades find with a frontal face's evidence (turned 25, either way). The other such face
// (turned 13) shows them a far profile's evidence: the analyser doubts it for the frontal
// reading it gave on the same picture, not for its evidence.
inline constexpr double kSureProfileDoubt = 0.35;
inline constexpr double kDoubtfulProfileDoubt = 0.39;

inline constexpr double kDoubtfulProfileConfidence = 0.5;
inline constexpr double kSureProfileConfidence = 0.65;
inline constexpr double kProfileEvidenceBonus = 0.1;
inline constexpr double kBothCascadesBonus = 0.05;

// The confidence of a followed profile, from the evidence over it on the last few frames it was
// measured on (kProfileEvidenceFrames), never from one frame's alone: a live camera's noise and
// a head never quite still move the windows the cascades see from frame to frame, and one
// frame's count can make a face turned little look like a far profile.
//
// The mean doubt over those frames decides, with a margin either side of the line between
// the faces turned far and those turned little (hysteresis): a profile is sure (a look away
// to switch on) once the mean is at most kSureProfileDoubt, and stays sure until it reaches
// kDoubtfulProfileDoubt; a doubtful one stays doubtful until the mean falls to
// kSureProfileDoubt again. A new find starts doubtful, and the frames it has not been measured
// on yet count as undecided (midway between the two), so its first frame is sure only if its
// evidence is clearly a far profile's, and one frame's glimpse of one does not carry it.
//
// A doubtful profile is a face there (the user counts as present, 0.5) but too doubtful to
// switch on (0.6): kDoubtfulProfileConfidence. A sure one is graded by its evidence: from
// kSureProfileConfidence at the sure line up by kProfileEvidenceBonus as the mean doubt falls
// to 0, and by kBothCascadesBonus more where both profile cascades saw it on most frames.
class FollowedProfileConfidence {
public:
    static constexpr std::size_t kProfileEvidenceFrames = 5;

    // A new profile find: the evidence before was another face's.
    void restart();

    // The evidence over the followed profile on one more frame; the confidence from then on.
    double add(const ProfileEvidence& evidence);

    double confidence() const { return confidence_; }

    // Whether it has the evidence of kProfileEvidenceFrames frames.
    bool settled() const { return measured_ >= kProfileEvidenceFrames; }

private:
    struct Frame {
        double doubt = 0;
        bool bothCascades = false;
    };
    std::array<Frame, kProfileEvidenceFrames> frames_{};
    std::size_t measured_ = 0;
    bool sure_ = false;
    double confidence_ = kDoubtfulProfileConfidence;
};

}  // namespace veltrin
