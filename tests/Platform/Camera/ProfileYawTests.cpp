#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Camera/ProfileYaw.hpp"

namespace veltrin {
namespace {

TEST(ProfileYaw, FollowsItsLineWithinTheCascadesRange) {
    const ProfileYawLine line{.atWeakestDeg = 70, .perScoreDeg = -20, .minDeg = 45, .maxDeg = 90};
    struct Case {
        double score, yawDeg;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const auto [score, yawDeg] : {Case{-1, 70}, Case{-0.5, 60}, Case{0, 50},
                                       // Nothing below the weakest score, nothing outside the range.
                                       Case{-3, 70}, Case{1, 45}, Case{nan, 70}, Case{infinity, 70}, Case{-infinity, 70}}) {
        EXPECT_DOUBLE_EQ(line.yawDeg(score), yawDeg) << score;
    }
    const ProfileYawLine steep{.atWeakestDeg = 70, .perScoreDeg = 100, .minDeg = 45, .maxDeg = 90};
    EXPECT_DOUBLE_EQ(steep.yawDeg(0), 90);
}

}  // namespace
}  // namespace veltrin
