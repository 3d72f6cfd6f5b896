#include "GazeCore/CalibrationFitter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace veltrin {
namespace {

using Samples = std::vector<PoseSample>;
using Anchors = std::vector<Samples>;

Samples repeat(PoseSample pose, int count) { return Samples(static_cast<std::size_t>(count), pose); }

void expectBox(const ZoneBox& box, double yawMin, double yawMax, double pitchMin, double pitchMax) {
    EXPECT_NEAR(box.yawMin, yawMin, 1e-9);
    EXPECT_NEAR(box.yawMax, yawMax, 1e-9);
    EXPECT_NEAR(box.pitchMin, pitchMin, 1e-9);
    EXPECT_NEAR(box.pitchMax, pitchMax, 1e-9);
}

TEST(CalibrationFitterStatistics, PopulationDeviationMedianAndRobustDispersion) {
    const std::vector<double> two{0, 2};
    EXPECT_DOUBLE_EQ(CalibrationFitter::meanStd(two).centre, 1);
    EXPECT_DOUBLE_EQ(CalibrationFitter::meanStd(two).dispersion, 1);  // divided by n, not n − 1
    const std::vector<double> one{7};
    EXPECT_DOUBLE_EQ(CalibrationFitter::meanStd(one).dispersion, 0);
    const std::vector<double> even{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(CalibrationFitter::median(even), 2.5);
    const std::vector<double> outlier{1, 2, 100, 3, 4};
    EXPECT_DOUBLE_EQ(CalibrationFitter::robustSummary(outlier).centre, 3);
    EXPECT_DOUBLE_EQ(CalibrationFitter::robustSummary(outlier).dispersion, 1.4826);
}

TEST(CalibrationFitterTwoZone, FitsBoxesFromMeanAndDeviation) {
    auto calibration = CalibrationFitter::fit(repeat({10, 0}, 10), repeat({0, -20}, 10), 10, 4.0, 2.0);
    ASSERT_TRUE(calibration.has_value());
    expectBox(calibration->myScreens, 6, 14, -4, 4);
    expectBox(calibration->neutral, -4, 4, -24, -16);
    EXPECT_TRUE(calibration->myScreenRegions.empty());
    EXPECT_FALSE(calibration->layout.has_value());

    // Yaw 0 and 2 alternating: deviation 1, widened by a multiplier of 5 beyond the minimum.
    Samples spread;
    for (int i = 0; i < 10; ++i) spread.push_back({i % 2 == 0 ? 20.0 : 22.0, 0});
    expectBox(CalibrationFitter::fit(spread, repeat({0, -20}, 10), 10, 4.0, 5.0)->myScreens, 16, 26, -4, 4);
}

TEST(CalibrationFitterTwoZone, Failures) {
    struct Case {
        const char* name;
        Samples screens, keyboard;
        CalibrationError error;
    } cases[] = {
        {"short screens", repeat({10, 0}, 9), repeat({0, -20}, 10), CalibrationError::tooFewSamples("myScreens")},
        {"short keyboard", repeat({10, 0}, 10), repeat({0, -20}, 9), CalibrationError::tooFewSamples("neutral")},
        {"both short", repeat({10, 0}, 9), repeat({0, -20}, 9), CalibrationError::tooFewSamples("myScreens")},
        // Screen centre (4, -16) on the neutral box's corner.
        {"centre on the border", repeat({4, -16}, 10), repeat({0, -20}, 10), CalibrationError::zonesTooClose()},
    };
    for (const Case& c : cases) {
        auto calibration = CalibrationFitter::fit(c.screens, c.keyboard, 10, 4.0, 2.0);
        ASSERT_FALSE(calibration.has_value()) << c.name;
        EXPECT_EQ(calibration.error(), c.error) << c.name;
    }
    EXPECT_EQ(CalibrationFitter::fit({}, {}, 0, 4.0, 2.0).error(), CalibrationError::tooFewSamples("myScreens"));
}

Anchors cornerAnchors(double yawOffset = 0, int samples = 4) {
    return {repeat({-20 + yawOffset, 10}, samples), repeat({20 + yawOffset, 10}, samples), repeat({0 + yawOffset, 0}, samples),
            repeat({-20 + yawOffset, -10}, samples), repeat({20 + yawOffset, -10}, samples)};
}

auto anchorFit(const std::vector<Anchors>& displays, const Samples& keyboard) {
    return CalibrationFitter::fit(displays, keyboard, 5, 4, 10, 4.0, 2.0, 2.0);
}

TEST(CalibrationFitterAnchors, EnvelopeOfTheAnchorBoxes) {
    auto calibration = anchorFit({cornerAnchors()}, repeat({0, -30}, 10));
    ASSERT_TRUE(calibration.has_value());
    ASSERT_EQ(calibration->myScreenRegions.size(), 1u);
    expectBox(calibration->myScreenRegions[0], -22, 22, -12, 12);
    expectBox(calibration->myScreens, -22, 22, -12, 12);
    expectBox(calibration->neutral, -4, 4, -34, -26);

    // All anchors at one point: the 2-degree anchor margin is raised to the 4-degree minimum.
    Anchors same(5, repeat({0, 0}, 4));
    expectBox(anchorFit({same}, repeat({0, -30}, 10))->myScreenRegions[0], -4, 4, -4, 4);
}

TEST(CalibrationFitterAnchors, StraySamplesDoNotWidenTheRegion) {
    // Yaw 1, 2, 3, 4, 100: centre 3, half-width 2 × 1.4826 = 2.9652.
    Anchors anchors{{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {100, 0}}};
    auto calibration = CalibrationFitter::fit({anchors}, repeat({0, -30}, 10), 1, 4, 10, 1.0, 2.0, 2.0);
    ASSERT_TRUE(calibration.has_value());
    expectBox(calibration->myScreenRegions[0], 3 - 2.9652, 3 + 2.9652, -2, 2);

    // The keyboard box is robust as well: one stray sample leaves it where the others are.
    Samples keyboard = repeat({0, -30}, 9);
    keyboard.push_back({40, 30});
    expectBox(anchorFit({cornerAnchors()}, keyboard)->neutral, -4, 4, -34, -26);
}

TEST(CalibrationFitterAnchors, RegionsFollowDisplayOrderAndTheUnionSpansTheGap) {
    // Display 0 around yaw −17.5, display 1 around yaw 17.5.
    Anchors left(5, repeat({-17.5, 0}, 4));
    left[0] = repeat({-28, 0}, 4);
    left[1] = repeat({-7, 0}, 4);
    Anchors right(5, repeat({17.5, 0}, 4));
    right[0] = repeat({7, 0}, 4);
    right[1] = repeat({28, 0}, 4);
    auto calibration = anchorFit({left, right}, repeat({0, -30}, 10));
    ASSERT_TRUE(calibration.has_value());
    ASSERT_EQ(calibration->myScreenRegions.size(), 2u);
    expectBox(calibration->myScreenRegions[0], -30, -5, -4, 4);
    expectBox(calibration->myScreenRegions[1], 5, 30, -4, 4);
    expectBox(calibration->myScreens, -30, 30, -4, 4);
}

TEST(CalibrationFitterAnchors, FailuresInCheckOrder) {
    Anchors fourAnchors = cornerAnchors();
    fourAnchors.pop_back();
    Anchors shortAnchor = cornerAnchors();
    shortAnchor[2] = repeat({0, 0}, 3);
    Anchors nearKeyboard = cornerAnchors(60);
    nearKeyboard[3] = repeat({0, -29}, 4);  // its median lies in the neutral box

    struct Case {
        const char* name;
        std::vector<Anchors> displays;
        Samples keyboard;
        CalibrationError error;
    } cases[] = {
        {"no displays", {}, repeat({0, -30}, 10), CalibrationError::tooFewSamples("myScreens")},
        {"second display has four anchors", {cornerAnchors(), fourAnchors}, repeat({0, -30}, 10),
         CalibrationError::tooFewSamples("myScreens[1].anchors")},
        {"first display's short anchor comes first", {shortAnchor, fourAnchors}, repeat({0, -30}, 10),
         CalibrationError::tooFewSamples("myScreens[0].anchors[2]")},
        {"displays before keyboard", {cornerAnchors(), shortAnchor}, repeat({0, -30}, 3),
         CalibrationError::tooFewSamples("myScreens[1].anchors[2]")},
        {"short keyboard", {cornerAnchors()}, repeat({0, -30}, 9), CalibrationError::tooFewSamples("neutral")},
        {"one anchor inside neutral", {nearKeyboard}, repeat({0, -30}, 10), CalibrationError::zonesTooClose()},
        {"keyboard at a screen anchor", {cornerAnchors()}, repeat({20, 10}, 10), CalibrationError::zonesTooClose()},
    };
    for (const Case& c : cases) {
        auto calibration = anchorFit(c.displays, c.keyboard);
        ASSERT_FALSE(calibration.has_value()) << c.name;
        EXPECT_EQ(calibration.error(), c.error) << c.name;
    }
    EXPECT_EQ(CalibrationError::zonesTooClose().description(), "zonesTooClose");
    EXPECT_EQ(CalibrationError::tooFewSamples("neutral").description(), "tooFewSamples");
}

}  // namespace
}  // namespace veltrin
