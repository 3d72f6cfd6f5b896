#include "GazeCore/GazeCalibration.hpp"
#include "GazeCore/GazeClassifier.hpp"
#include "GazeCore/GazeScorer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace veltrin {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ZoneBox, EdgesAreInsideAndNaNIsOutside) {
    const ZoneBox box{-10, 10, -5, 5};
    struct Case {
        double yaw, pitch;
        bool inside;
    } cases[] = {
        {0, 0, true},    {-10, 0, true}, {10, 0, true},  {0, -5, true},   {0, 5, true},   {10, 5, true},
        {10.0001, 0, false}, {0, -5.0001, false}, {-11, 6, false}, {nan, 0, false}, {0, nan, false}, {nan, nan, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.contains(PoseSample{c.yaw, c.pitch}), c.inside) << c.yaw << ", " << c.pitch;
    }
}

TEST(PoseSample, JsonKeysAndStrictReading) {
    const PoseSample pose{12.5, -3};
    EXPECT_EQ(pose.toJson(), (json::Json{{"yawDeg", 12.5}, {"pitchDeg", -3.0}}));
    EXPECT_EQ(PoseSample::fromJson(pose.toJson()), pose);
    EXPECT_EQ(PoseSample::fromJson(json::Json{{"yawDeg", 1}}).error(), CalibrationCodingError::keyNotFound);
    EXPECT_EQ(PoseSample::fromJson(json::Json{{"yawDeg", 1}, {"pitchDeg", true}}).error(), CalibrationCodingError::typeMismatch);
}

TEST(GazeClass, RawValuesRoundTripAndOtherTextGivesNoClass) {
    for (GazeClass cls : {GazeClass::myScreens, GazeClass::notMyScreens, GazeClass::neutral}) {
        EXPECT_EQ(gazeClassFromRawValue(rawValue(cls)), cls);
    }
    EXPECT_EQ(rawValue(GazeClass::notMyScreens), "notMyScreens");
    EXPECT_EQ(gazeClassFromRawValue("MyScreens"), std::nullopt);
    EXPECT_EQ(gazeClassFromRawValue(""), std::nullopt);
}

TEST(GazeClassifier, NeutralWinsThenRegionsOrTheScreensBox) {
    const ZoneBox screens{-30, 30, -10, 20};
    const ZoneBox neutral{-5, 5, -25, -5};
    const GazeClassifier withoutRegions(GazeCalibration{screens, neutral, {}, std::nullopt});
    const GazeClassifier withRegions(GazeCalibration{screens, neutral, {ZoneBox{-30, -5, -10, 20}, ZoneBox{5, 30, -10, 20}}, std::nullopt});

    struct Case {
        PoseSample pose;
        GazeClass withoutRegions, withRegions;
    } cases[] = {
        {{0, -7}, GazeClass::neutral, GazeClass::neutral},             // in neutral and in the screens box
        {{-5, -5}, GazeClass::neutral, GazeClass::neutral},            // on the edges of neutral and a region
        {{0, 10}, GazeClass::myScreens, GazeClass::notMyScreens},      // in the gap between the regions
        {{-20, 0}, GazeClass::myScreens, GazeClass::myScreens},        // first region
        {{30, 20}, GazeClass::myScreens, GazeClass::myScreens},        // corner of the second region
        {{40, 0}, GazeClass::notMyScreens, GazeClass::notMyScreens},   // outside everything
        {{nan, 0}, GazeClass::notMyScreens, GazeClass::notMyScreens},  // no box contains NaN
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutRegions.classify(c.pose), c.withoutRegions) << c.pose.yawDeg << ", " << c.pose.pitchDeg;
        EXPECT_EQ(withRegions.classify(c.pose), c.withRegions) << c.pose.yawDeg << ", " << c.pose.pitchDeg;
    }
}

TEST(GazeScorer, KeepsTheLastEntriesAndGivesShares) {
    GazeScorer scorer(5);
    EXPECT_EQ(scorer.myScreensFraction(), 0);
    EXPECT_EQ(scorer.confidence(), 0);

    scorer.add(GazeClass::notMyScreens, 0.1);  // pushed out by the sixth entry
    scorer.add(GazeClass::myScreens, 0.9);
    scorer.add(GazeClass::myScreens, 0.8);
    scorer.add(GazeClass::neutral, 0.7);
    scorer.add(std::nullopt, 0.0);
    scorer.add(GazeClass::myScreens, 0.6);

    EXPECT_DOUBLE_EQ(scorer.myScreensFraction(), 0.6);
    EXPECT_DOUBLE_EQ(scorer.notMyScreensFraction(), 0);
    EXPECT_DOUBLE_EQ(scorer.neutralFraction(), 0.2);
    EXPECT_DOUBLE_EQ(scorer.confidence(), (0.9 + 0.8 + 0.7 + 0.0 + 0.6) / 5);
}

TEST(GazeScorer, WindowOfZeroOrLessStaysEmpty) {
    for (int size : {0, -3}) {
        GazeScorer scorer(size);
        scorer.add(GazeClass::myScreens, 1);
        EXPECT_EQ(scorer.myScreensFraction(), 0);
        EXPECT_EQ(scorer.confidence(), 0);
    }
}

CalibrationLayout oneDisplayLayout() {
    return *CalibrationLayout::make({CalibrationDisplay{"d1", "Pantalla", {0, 0, 1000, 500}, true}}, {500, 540});
}

TEST(GazeCalibrationJson, WritesSortedKeysWithRegionsAlwaysAndLayoutOnlyWhenPresent) {
    const GazeCalibration calibration{{6, 14, -4, 4}, {-4, 4, -24, -16}, {}, std::nullopt};
    EXPECT_EQ(*calibration.encode(),
              R"({"myScreenRegions":[],"myScreens":{"pitchMax":4.0,"pitchMin":-4.0,"yawMax":14.0,"yawMin":6.0},)"
              R"("neutral":{"pitchMax":-16.0,"pitchMin":-24.0,"yawMax":4.0,"yawMin":-4.0}})");

    const GazeCalibration full{{-22, 22, -12, 12}, {-4, 4, -24, -16}, {ZoneBox{-22, 22, -12, 12}}, oneDisplayLayout()};
    const std::string text = *full.encode();
    EXPECT_NE(text.find(R"("layout":{"camera":{"x":500.0,"y":540.0},"displays":[)"), std::string::npos) << text;
    EXPECT_EQ(GazeCalibration::decode(text), full);
}

TEST(GazeCalibrationJson, MissingRegionsReadAsEmptyAndClassifyByTheScreensBox) {
    auto calibration = GazeCalibration::decode(
        R"({"myScreens":{"yawMin":-30,"yawMax":30,"pitchMin":-10,"pitchMax":20},)"
        R"("neutral":{"yawMin":-5,"yawMax":5,"pitchMin":-25,"pitchMax":-5},"extra":true})");
    ASSERT_TRUE(calibration.has_value());
    EXPECT_TRUE(calibration->myScreenRegions.empty());
    EXPECT_FALSE(calibration->layout.has_value());
    EXPECT_EQ(GazeClassifier(*calibration).classify({0, 10}), GazeClass::myScreens);
}

TEST(GazeCalibrationJson, RefusesBadInput) {
    const std::string box = R"({"yawMin":0,"yawMax":1,"pitchMin":0,"pitchMax":1})";
    const std::string twoDisplaysSameID =
        R"({"displays":[{"id":"a","name":"A","frame":{"x":0,"y":0,"width":10,"height":10},"isMain":true},)"
        R"({"id":" a","name":"B","frame":{"x":10,"y":0,"width":10,"height":10},"isMain":false}],"camera":{"x":0,"y":0}})";
    struct Case {
        std::string text;
        CalibrationDecodeError error;
    } cases[] = {
        {"{", CalibrationCodingError::invalidJson},
        {"[]", CalibrationCodingError::typeMismatch},
        {R"({"neutral":)" + box + "}", CalibrationCodingError::keyNotFound},
        {R"({"myScreens":)" + box + "}", CalibrationCodingError::keyNotFound},
        {R"({"myScreens":{"yawMin":0,"yawMax":1,"pitchMin":0},"neutral":)" + box + "}", CalibrationCodingError::keyNotFound},
        {R"({"myScreens":{"yawMin":"0","yawMax":1,"pitchMin":0,"pitchMax":1},"neutral":)" + box + "}",
         CalibrationCodingError::typeMismatch},
        {R"({"myScreens":)" + box + R"(,"neutral":)" + box + R"(,"myScreenRegions":{}})", CalibrationCodingError::typeMismatch},
        {R"({"myScreens":)" + box + R"(,"neutral":)" + box + R"(,"myScreenRegions":[1]})", CalibrationCodingError::typeMismatch},
        {R"({"myScreens":)" + box + R"(,"neutral":)" + box + R"(,"layout":)" + twoDisplaysSameID + "}",
         CalibrationLayoutError::duplicateDisplay},
    };
    for (const Case& c : cases) {
        auto decoded = GazeCalibration::decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}

TEST(GazeCalibrationJson, RefusesToWriteNonFiniteNumbers) {
    const GazeCalibration calibration{{nan, 1, 0, 1}, {0, 1, 0, 1}, {}, std::nullopt};
    EXPECT_EQ(calibration.encode(), std::unexpected(json::JsonWriteError::nonFiniteNumber));
}

}  // namespace
}  // namespace veltrin
