#pragma once

namespace veltrin {

// The confidence of a measured face, in 0...1.
//
// dlib's HOG detector scores a face by its margin above the detection threshold: 0 at
// the threshold, about 1 for a clear frontal face, 2 to 3 for an excellent one, with no
// upper bound. The system's thresholds expect a probability-like value (0.5 to calibrate
// and to count as present, 0.6 to switch), so the score goes through a logistic curve
// with its midpoint at score 0.2 and slope 3:
//     detection = 1 / (1 + exp(-3 · (score − 0.2)))
// which gives 0.35 at the threshold, 0.5 at 0.2, 0.71 at 0.5, 0.92 at 1 and 0.99 at 2.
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

// The confidence of a face only the profile cascades find. Its yaw is a fixed guess for
// the profile's side and its pitch unknown, so it counts the face as present (0.5) but
// stays below what switches (0.6).
inline constexpr double kProfileFaceConfidence = 0.55;

}  // namespace veltrin
