#include "Platform/Camera/HeadPoseGeometry.hpp"

#include <cmath>
#include <numbers>

namespace veltrin {

namespace {

constexpr double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
constexpr double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Millimetres, from anthropometric averages of adult faces.
constexpr std::array<GenericFacePoint, 12> kGenericFace{{
    {30, 0, 0, 0},         // nose tip
    {27, 0, -48, 22},      // nose bridge between the eyes
    {8, 0, 78, 38},        // chin
    {36, -46, -34, 45},    // outer eye corner, image left
    {45, 46, -34, 45},     // outer eye corner, image right
    {39, -14, -32, 32},    // inner eye corner, image left
    {42, 14, -32, 32},     // inner eye corner, image right
    {48, -25, 32, 33},     // mouth corner, image left
    {54, 25, 32, 33},      // mouth corner, image right
    {31, -13, 10, 17},     // nostril wing, image left
    {35, 13, 10, 17},      // nostril wing, image right
    {33, 0, 12, 16},       // base of the nose
}};

}  // namespace

std::span<const GenericFacePoint> genericFace() { return kGenericFace; }

HeadAngles headAnglesFromRotation(const std::array<double, 9>& r) {
    // The face looks along its negative z axis; in camera coordinates that is -R·e_z.
    const double fx = -r[2];
    const double fy = -r[5];
    const double fz = -r[8];
    // Turning to the person's right moves the facing direction to the image's left
    // (negative x); tilting up moves it up (negative y, as y grows down).
    return HeadAngles{
        .yawDeg = degrees(std::atan2(-fx, -fz)),
        .pitchDeg = degrees(std::atan2(-fy, std::hypot(fx, fz))),
    };
}

bool facesCamera(const std::array<double, 9>& r) { return -r[8] < 0; }

std::array<double, 9> headRotation(double yawDeg, double pitchDeg, double rollDeg) {
    const double y = radians(yawDeg);
    // A positive pitch lifts the facing direction, which with y pointing down is a
    // negative rotation about x.
    const double p = radians(pitchDeg);
    const double z = radians(rollDeg);
    const double cy = std::cos(y), sy = std::sin(y);
    const double cp = std::cos(p), sp = std::sin(p);
    const double cz = std::cos(z), sz = std::sin(z);
    // Turning right (positive yaw) swings the facing direction -e_z towards -x.
    const std::array<double, 9> ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const std::array<double, 9> rx{1, 0, 0, 0, cp, sp, 0, -sp, cp};
    const std::array<double, 9> rz{cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    auto multiply = [](const std::array<double, 9>& a, const std::array<double, 9>& b) {
        std::array<double, 9> out{};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += a[i * 3 + k] * b[k * 3 + j];
                out[i * 3 + j] = sum;
            }
        }
        return out;
    };
    return multiply(multiply(ry, rx), rz);
}

}  // namespace veltrin
