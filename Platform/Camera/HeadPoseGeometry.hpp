#pragma once

#include <array>
#include <span>

namespace veltrin {

// Yaw and pitch of a head in degrees, in the sign convention of FacePose: yaw positive
// when the head turns to the person's right (towards the image's left), pitch positive
// when it tilts up.
struct HeadAngles {
    double yawDeg = 0;
    double pitchDeg = 0;
};

// A point of the generic face: the index of its landmark in the 68-point scheme and its
// position in millimetres. The face's frame is the camera's for a frontal face: x to the
// image's right, y down, z away from the camera, origin at the nose tip.
struct GenericFacePoint {
    int landmark = 0;
    double x = 0;
    double y = 0;
    double z = 0;
};

// An average adult face: nose tip and bridge, chin, eye corners, mouth corners, nostrils.
std::span<const GenericFacePoint> genericFace();

// Yaw and pitch of the direction the face points, for the rotation R (row-major) that
// takes the generic face's frame into the camera's (x_camera = R x_face + t).
// Only R's third column, the face's depth axis, is used: the facing direction is that
// axis reversed, so roll never enters and a frontal face (R = identity) reads 0 and 0,
// whatever the rotation's Euler decomposition would say about roll.
// Nothing sensible exists for a face pointing away from the camera; the caller checks
// facesCamera() first.
HeadAngles headAnglesFromRotation(const std::array<double, 9>& rotation);

// Whether the face's front points towards the camera (the facing direction has a
// component towards the camera).
bool facesCamera(const std::array<double, 9>& rotation);

// The rotation Ry(yaw) · Rx(pitch) · Rz(roll) in the convention of headAnglesFromRotation:
// a head turned by yawDeg, tilted by pitchDeg and rolled by rollDeg. Inverse of
// headAnglesFromRotation for |pitch| < 90.
std::array<double, 9> headRotation(double yawDeg, double pitchDeg, double rollDeg);

}  // namespace veltrin
