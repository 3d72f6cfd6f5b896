#pragma once

#include "Platform/Camera/ProfileYaw.hpp"

namespace veltrin {

// What the detectors see over a face only the profile cascades find, in the find's
// surroundings scaled as a followed profile's are and turned as it was found: every single
// window (no neighbours asked for) of about the find's size that shares more than half of the
// smaller box with it, and the HOG detector's best score there.
struct ProfileEvidence {
    int profileWindows = 0;   // of both profile cascades, on the side it was found on
    int profileCascades = 0;  // how many of the two saw a window there
    int frontalWindows = 0;   // of OpenCV's frontal face cascade
    double frontalScore = kWeakestFrontalScore;  // DlibFaceAnalyser::frontalScore
};

}  // namespace veltrin
