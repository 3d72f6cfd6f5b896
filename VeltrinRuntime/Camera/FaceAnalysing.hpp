#pragma once

#include <optional>
#include <vector>

#include "VeltrinRuntime/Camera/CameraImage.hpp"

namespace veltrin {

// A face's bounding box in image pixels (origin top left, y growing down).
struct FaceBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const FaceBox&) const = default;
};

// A face found by detection, before its pose is measured.
struct FaceObservation {
    FaceBox box;
    double detectionScore = 0;

    bool operator==(const FaceObservation&) const = default;
};

// The measured head pose of one face. Yaw is positive when the head turns to the
// person's right (towards the left of an unmirrored camera image), pitch positive when
// the head tilts up; both in degrees. `confidence` lies in 0...1.
struct FacePose {
    double yawDeg = 0;
    double pitchDeg = 0;
    double confidence = 0;

    bool operator==(const FacePose&) const = default;
};

// Face analysis of camera frames. One instance serves one camera: it may remember where
// the last face was to search near it first. Not thread-safe; the camera's capture queue
// is its only caller.
class FaceAnalysing {
public:
    virtual ~FaceAnalysing() = default;

    // The faces in the image, in detection order.
    virtual std::vector<FaceObservation> detectFaces(const CameraImage& image) = 0;

    // The head pose of a face that detectFaces found in the same image; nothing when the
    // face cannot be measured.
    virtual std::optional<FacePose> measurePose(const CameraImage& image, const FaceObservation& face) = 0;
};

}  // namespace veltrin
