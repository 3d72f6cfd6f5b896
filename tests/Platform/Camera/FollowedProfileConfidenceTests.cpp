#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ArbiterCore/ArbiterConfig.hpp"
#include "Platform/Camera/FollowedProfileConfidence.hpp"

namespace veltrin {
namespace {

// Evidence as the analyser measured it over faces of the wide set under a live camera's noise.
constexpr ProfileEvidence kFarProfile{.profileWindows = 25, .profileCascades = 1, .frontalWindows = 0, .frontalScore = -1.0};
constexpr ProfileEvidence kNearFrontal{.profileWindows = 9, .profileCascades = 2, .frontalWindows = 9, .frontalScore = -0.14};
// One of its frames where fewer frontal windows land on it: alone, it would pass for a far profile.
constexpr ProfileEvidence kNearFrontalGlimpse{.profileWindows = 10, .profileCascades = 1, .frontalWindows = 6, .frontalScore = -0.05};
// A face turned 72 degrees that shows much of its front: near the line, frame by frame on
// either side of it.
constexpr ProfileEvidence kFarButFrontalLooking{
    .profileWindows = 13, .profileCascades = 1, .frontalWindows = 12, .frontalScore = -0.75};
constexpr ProfileEvidence kFarButFrontalLookingLess{
    .profileWindows = 11, .profileCascades = 1, .frontalWindows = 8, .frontalScore = -0.64};

const double kSwitch = ArbiterConfig{}.minSwitchConfidence;

std::vector<double> confidences(const std::vector<ProfileEvidence>& frames) {
    FollowedProfileConfidence confidence;
    confidence.restart();
    std::vector<double> out;
    for (const ProfileEvidence& frame : frames) out.push_back(confidence.add(frame));
    return out;
}

std::string sureness(const std::vector<double>& values) {
    std::string out;
    for (const double value : values) out += value >= kSwitch ? 'S' : (value >= 0.5 ? 'd' : '?');
    return out;
}

TEST(FollowedProfileConfidence, DecidesOnTheEvidenceOfSeveralFramesWithAMarginAroundTheLine) {
    struct Case {
        const char* what;
        std::vector<ProfileEvidence> frames;
        std::string expected;  // S sure (at least the switch's confidence), d doubtful but present
    };
    const ProfileEvidence far = kFarProfile, near = kNearFrontal, glimpse = kNearFrontalGlimpse, edge = kFarButFrontalLooking,
                          lessEdge = kFarButFrontalLookingLess;
    const Case cases[] = {
        {"a far profile is sure from its first frame", {far, far, far, far, far, far}, "SSSSSS"},
        {"a face turned little stays doubtful", {near, near, near, near, near, near}, "dddddd"},
        {"one frame that looks far does not make a face turned little sure", {near, glimpse, near, glimpse, near}, "ddddd"},
        {"nor does a first frame that looks far", {glimpse, near, near}, "ddd"},
        {"one frame that looks frontal does not make a far profile doubtful", {far, near, far, far, far}, "SSSSS"},
        {"frame after frame of frontal evidence does", {far, near, near, near, near, near, near}, "SSSSSdd"},
        {"and frame after frame of far evidence makes it sure again", {near, near, far, far, far, far}, "ddSSSS"},
        {"evidence between the lines starts doubtful", {edge, edge, edge, edge}, "dddd"},
        {"and turns sure as clearer frames come", {edge, lessEdge, lessEdge, far}, "ddSS"},
        {"a sure profile wavering about the line stays sure", {far, lessEdge, edge, edge, edge, edge, lessEdge, edge}, "SSSSSSSS"},
    };
    for (const Case& c : cases) EXPECT_EQ(sureness(confidences(c.frames)), c.expected) << c.what;
}

TEST(FollowedProfileConfidence, ASureProfileIsGradedByItsEvidence) {
    const auto sureAfter = [](ProfileEvidence evidence) { return confidences({evidence, evidence, evidence}).back(); };
    const double far = sureAfter(kFarProfile);
    ProfileEvidence withFrontalWindows = kFarProfile;
    withFrontalWindows.frontalWindows = 4;
    ProfileEvidence withHogScore = kFarProfile;
    withHogScore.frontalScore = 0.2;
    ProfileEvidence fewerWindows = kFarProfile;
    fewerWindows.profileWindows = 8;
    fewerWindows.frontalWindows = 2;
    ProfileEvidence bothCascades = fewerWindows;
    bothCascades.profileCascades = 2;
    const double frontal = sureAfter(withFrontalWindows), hog = sureAfter(withHogScore), fewer = sureAfter(fewerWindows),
                 both = sureAfter(bothCascades);
    // Each is still a profile to switch on, but less sure the more of a frontal face is seen.
    for (const double value : {far, frontal, hog, fewer, both}) EXPECT_GE(value, kSwitch);
    EXPECT_LT(frontal, far);
    EXPECT_LT(hog, far);
    EXPECT_LT(fewer, far);
    // The two profile cascades agreeing weigh more than one of them alone.
    EXPECT_GT(both, fewer);
    // Doubtful is a face there, not a look away.
    const double doubtful = sureAfter(kNearFrontal);
    EXPECT_GE(doubtful, 0.5);
    EXPECT_LT(doubtful, kSwitch);
}

TEST(FollowedProfileConfidence, ANewFindForgetsTheFramesBeforeAndStartsDoubtful) {
    FollowedProfileConfidence confidence;
    EXPECT_LT(confidence.confidence(), kSwitch);
    for (int frame = 0; frame < 5; ++frame) confidence.add(kFarProfile);
    EXPECT_GE(confidence.confidence(), kSwitch);
    EXPECT_TRUE(confidence.settled());
    confidence.restart();
    EXPECT_FALSE(confidence.settled());
    EXPECT_LT(confidence.confidence(), kSwitch);
    // The far frames before do not carry a face turned little over the line.
    EXPECT_LT(confidence.add(kNearFrontal), kSwitch);
}

TEST(FollowedProfileConfidence, NegativeCountsAndAnUnreadableScoreCountAsNone) {
    const ProfileEvidence nothing{};
    EXPECT_EQ(profileDoubt(ProfileEvidence{.profileWindows = -5, .frontalWindows = -3}), profileDoubt(nothing));
    EXPECT_EQ(profileDoubt(ProfileEvidence{.frontalScore = std::numeric_limits<double>::quiet_NaN()}), profileDoubt(nothing));
    EXPECT_EQ(profileDoubt(ProfileEvidence{.frontalScore = -7}), profileDoubt(nothing));
    // Nothing seen either way is no doubt: the cascades' own find stands.
    EXPECT_GE(confidences({nothing}).back(), kSwitch);
}

}  // namespace
}  // namespace veltrin
