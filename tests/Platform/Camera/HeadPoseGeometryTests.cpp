#include <gtest/gtest.h>

#include "Platform/Camera/FaceConfidence.hpp"
#include "Platform/Camera/HeadPoseGeometry.hpp"

#include <cmath>
#include <limits>

namespace veltrin {
namespace {

TEST(HeadPoseGeometry, RecoversYawAndPitchWhateverTheRoll) {
    struct Case { double yaw, pitch, roll; };
    const Case cases[] = {
        {0, 0, 0}, {0, 0, 180}, {0, 0, -179}, {2, -3, 175},   // near frontal, rolled far
        {30, 0, 0}, {-45, 10, 20}, {10, -35, -90}, {70, 25, 5},
        {-80, -15, 120}, {0, 60, 0}, {0, -60, 45},
    };
    for (const Case& c : cases) {
        const HeadAngles angles = headAnglesFromRotation(headRotation(c.yaw, c.pitch, c.roll));
        EXPECT_NEAR(angles.yawDeg, c.yaw, 1e-9) << c.yaw << "/" << c.pitch << "/" << c.roll;
        EXPECT_NEAR(angles.pitchDeg, c.pitch, 1e-9) << c.yaw << "/" << c.pitch << "/" << c.roll;
        EXPECT_TRUE(facesCamera(headRotation(c.yaw, c.pitch, c.roll)));
    }
}

TEST(HeadPoseGeometry, SignsFollowTheHeadNotTheImage) {
    // A frontal face is the identity: the generic face's frame is the camera's.
    const HeadAngles frontal = headAnglesFromRotation({1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(frontal.yawDeg, 0);
    EXPECT_EQ(frontal.pitchDeg, 0);
    // Turning right swings the face's direction to the image's left (negative x).
    const auto right = headRotation(20, 0, 0);
    EXPECT_LT(-right[2], 0);
    // Tilting up lifts it (negative y: image rows grow downwards).
    const auto up = headRotation(0, 20, 0);
    EXPECT_LT(-up[5], 0);
    // A face seen from behind does not face the camera.
    EXPECT_FALSE(facesCamera(headRotation(180, 0, 0)));
    EXPECT_FALSE(facesCamera({-1, 0, 0, 0, 1, 0, 0, 0, -1}));
}

TEST(FaceConfidence, MapsTheUnboundedScoreIntoZeroToOneAndGatesOnTheFit) {
    struct Case { double score, errorPixels, widthPixels, expected; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {-0.085, 0, 100, 0.5},                       // the midpoint
        {0.0, 0, 100, 1 / (1 + std::exp(-0.255))},   // dlib's own threshold: 0.56
        {kUnsureDetectionScore, 0, 100, 0.6},        // the least sure find that switches
        {1.0, 0, 100, 1 / (1 + std::exp(-3.255))},   // a clear face: 0.96
        {50.0, 0, 100, 1.0},                         // saturates, never above 1
        {-50.0, 0, 100, 0.0},
        {1.0, 5, 100, 1 / (1 + std::exp(-3.255))},     // error 0.05 of the width: whole
        {1.0, 10, 100, 0.5 / (1 + std::exp(-3.255))},  // 0.10: halved
        {1.0, 15, 100, 0.0},                         // 0.15: nothing
        {1.0, 40, 100, 0.0},
        {nan, 0, 100, 0.0}, {1.0, nan, 100, 0.0}, {1.0, 0, nan, 0.0},
        {inf, 0, 100, 0.0}, {1.0, -1, 100, 0.0}, {1.0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        const double confidence = faceConfidence(c.score, c.errorPixels, c.widthPixels);
        EXPECT_NEAR(confidence, c.expected, c.score == kUnsureDetectionScore ? 1e-3 : 1e-12) << c.score << " " << c.errorPixels << " " << c.widthPixels;
        EXPECT_GE(confidence, 0.0);
        EXPECT_LE(confidence, 1.0);
    }
    // Any find the detector is sure of passes the switching threshold (0.6), one barely over
    // its threshold does not, nor does a poor fit.
    EXPECT_GT(faceConfidence(kUnsureDetectionScore + 0.01, 3, 120), 0.6);
    EXPECT_LT(faceConfidence(0.0, 3, 120), 0.6);
    EXPECT_LT(faceConfidence(1.0, 12, 100), 0.6);
}

}  // namespace
}  // namespace veltrin
