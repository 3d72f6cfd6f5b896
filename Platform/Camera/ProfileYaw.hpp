#pragma once

namespace veltrin {

// The lowest score DlibFaceAnalyser::frontalScore reports: that far below the HOG
// detector's threshold, or nothing there.
inline constexpr double kWeakestFrontalScore = -1.0;

// The yaw, in degrees to its side, of a face only the profile cascades find. The 68
// landmarks fall back towards a frontal shape on a profile and cannot say how far it is
// turned; what still says it is how much of a frontal face the HOG detector sees there
// (DlibFaceAnalyser::frontalScore, from kWeakestFrontalScore up): a face turned 45
// degrees still scores close to the detector's threshold, one turned 80 or more nothing.
// A straight line in that score, fitted by least squares to the profile finds of the
// labelled wide faces and held to the cascades' range, 45 to 90 degrees. Left out of the
// fit one face at a time, it misses each by 12.8 degrees on average where a constant 65
// misses by 13.5, and a near-frontal face the cascades take for a profile reads as
// turned about 45 rather than 65.
struct ProfileYawLine {
    double atWeakestDeg;  // the yaw at kWeakestFrontalScore
    double perScoreDeg;   // its change per unit of score
    double minDeg;
    double maxDeg;

    double yawDeg(double frontalScore) const;
};

inline constexpr ProfileYawLine kProfileYaw{.atWeakestDeg = 70.0, .perScoreDeg = -20.4, .minDeg = 45.0, .maxDeg = 90.0};

}  // namespace veltrin
