#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingCameraSource.hpp"
#include "VeltrinRovoriApp/CameraTestState.hpp"

namespace veltrin {
namespace {

using testing::RecordingCameraSource;

struct Fixture {
    std::vector<std::string> lines;
    RecordingCameraSource source;
    CameraTestState state{[this](std::string_view line) { lines.emplace_back(line); }};

    std::string record(std::optional<PoseSample> pose, double confidence, double atMs) {
        state.record(pose, confidence, atMs, source);
        return lines.back();
    }
};

TEST(CameraTestStateTest, PhasesFollowTheTimeSinceTheFirstSample) {
    Fixture f;
    EXPECT_EQ(f.record(PoseSample{.yawDeg = 3.14159, .pitchDeg = -12.5}, 0.876, 5000),
              "@ 5000  activo  yaw   +3.14°  pitch  -12.50°  conf 0.88  fps 0.0");
    EXPECT_TRUE(f.source.takeCalls().empty());

    EXPECT_EQ(f.record(std::nullopt, 0, 14999.9), "@ 15000  activo  sin cara  fps 0.0");
    EXPECT_TRUE(f.source.takeCalls().empty());

    EXPECT_EQ(f.record(std::nullopt, 0, 15000), "@ 15000  reposo  sin cara  fps 10000.0");
    EXPECT_EQ(f.source.takeCalls(), std::vector<std::string>{"setIdle(true)"});
    f.record(std::nullopt, 0, 24999);
    EXPECT_EQ(f.source.takeCalls(), std::vector<std::string>{"setIdle(true)"});

    EXPECT_EQ(f.record(PoseSample{.yawDeg = -45, .pitchDeg = 0}, 1, 25000),
              "@ 25000  override-activo  yaw  -45.00°  pitch   +0.00°  conf 1.00  fps 1000.0");
    EXPECT_EQ(f.source.takeCalls(), std::vector<std::string>{"setActiveOverride(true)"});
    f.record(std::nullopt, 0, 90000);
    EXPECT_EQ(f.source.takeCalls(), std::vector<std::string>{"setActiveOverride(true)"});
}

TEST(CameraTestStateTest, FrameRateOverTheLastTwoSecondsCountsSamplesWithoutAFace) {
    Fixture f;
    // Ten samples 100 ms apart, every other one without a face: 9 intervals over 900 ms.
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0) {
            f.record(std::nullopt, 0, 1000 + 100 * i);
        } else {
            f.record(PoseSample{}, 0.5, 1000 + 100 * i);
        }
    }
    EXPECT_EQ(f.lines.back(), "@ 1900  activo  yaw   +0.00°  pitch   +0.00°  conf 0.50  fps 10.0");

    // A sample exactly 2000 ms old stays in the window: 1000 ms and 3000 ms give 11 samples
    // over 2000 ms; half a millisecond later the first drops out (and printf rounds the
    // time half to even).
    EXPECT_EQ(f.record(std::nullopt, 0, 3000), "@ 3000  activo  sin cara  fps 5.0");
    EXPECT_EQ(f.record(std::nullopt, 0, 3000.5), "@ 3000  activo  sin cara  fps 5.3");
}

}  // namespace
}  // namespace veltrin
