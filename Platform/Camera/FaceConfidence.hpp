#pragma once

namespace veltrin {

// The confidence of a measured face, in 0...1.
//
// dlib's HOG detector scores a face by its margin above the detection threshold: 0 at
// the threshold, about 1 for a clear frontal face, 2 to 3 for an excellent one, with no
// upper bound. The system's thresholds expect a probability-like value (0.5 to calibrate
// and to count as present, 0.6 to switch), and a face the detector finds is a face whose
// direction the landmarks give, turned or not: on the labelled faces every find but the
// weakest scores 0.09 or more, turned faces (30 to 65 degrees) among the weaker ones. So
// the detector counts as unsure only within kUnsureDetectionScore of its threshold, and
// the score goes through a logistic curve that reaches 0.6 there, with slope 3:
//     detection = 1 / (1 + exp(-3 · (score + 0.085)))
// which gives 0.56 at the threshold, 0.6 at 0.05, 0.76 at 0.3, 0.96 at 1 and 1.0 at 2.
//
// The pose comes from fitting the generic face to the 68 landmarks; when the landmarks
// do not look like a face the fit is poor and the angles are not to be trusted. The
// fit's root-mean-square reprojection error, relative to the face box's width, gates the
// confidence: up to 0.05 it keeps it whole, from 0.05 to 0.15 it scales it down linearly,
// and from 0.15 on the confidence is 0.
//     confidence = detection · gate
//
// Non-finite or negative inputs, or a face width that is not positive, give 0.
double faceConfidence(double detectionScore, double reprojectionErrorPixels, double faceWidthPixels);

// A HOG score below this is the detector unsure that a face is there.
inline constexpr double kUnsureDetectionScore = 0.05;

// The confidence of a face only the profile cascades find comes from what the detectors see
// over it on the frames it is followed: FollowedProfileConfidence.

}  // namespace veltrin
