#pragma once

namespace veltrin {

// What the cascades see over a face only the profile cascades find, in the find's
// surroundings scaled as a followed profile's are and turned as it was found: every single
// window (no neighbours asked for) of about the find's size that shares more than half of the
// smaller box with it.
struct ProfileEvidence {
    int profileWindows = 0;  // of both profile cascades, on the side it was found on
    int frontalWindows = 0;  // of OpenCV's frontal face cascade
};

// The confidence of such a find, in 0...1. Over a far profile the profile cascades see many
// windows and the frontal cascade few; over a face turned little that the profile cascades
// take for a profile, the frontal cascade's windows outnumber theirs. The share of frontal
// windows among all, counting kProfileWindowPrior profile windows more than were seen (so a
// handful of windows either way decides nothing):
//     doubt = frontal / (frontal + profile + kProfileWindowPrior)
// Above kDoubtfulFrontalShare the find is a face (the user counts as present, 0.5) but where
// it looks is too doubtful to switch on (0.6): kDoubtfulProfileConfidence. Otherwise it is
// kProfileFaceConfidence. Negative counts count as none.
double profileConfidence(const ProfileEvidence& evidence);

inline constexpr double kProfileWindowPrior = 10.0;

// The share fitted to the profile finds on the labelled wide faces, as photographed and
// mirrored, and those the analyser makes following a head that turns to them: the midpoint
// between the highest share over a face turned 45 degrees or more (to the side found, 0.34)
// and the next over a face turned less than 30 read more than 30 degrees off (0.56). Fitted
// with one photograph and its mirror left out, for each in turn, it lowers 25 of the 37 such
// near-frontal finds and none of the 157 far ones.
inline constexpr double kDoubtfulFrontalShare = 0.45;

inline constexpr double kDoubtfulProfileConfidence = 0.5;

}  // namespace veltrin
