#include <gtest/gtest.h>

#include <set>

#include "PeerLink/LinkFailure.hpp"
#include "PeerLink/LinkLabels.hpp"

namespace veltrin {
namespace {

TEST(LinkLabels, HaveTheirFixedLengthsAndAreDistinctAscii) {
    namespace L = linklabels;
    const std::pair<std::string_view, std::size_t> labels[] = {
        {L::sessionInfo, 18},           {L::finishedPrefix, 19},        {L::tagInfo, 25},
        {L::channelHostToSatellite, 11}, {L::channelSatelliteToHost, 11}, {L::motionExporter, 27},
        {L::motionHostToSatellite, 41},  {L::motionSatelliteToHost, 41},  {L::motionAssociatedData, 27},
        {L::legacyFinished, 23},        {L::helloKey, 20},              {L::helloProof, 22},
    };
    std::set<std::string_view> distinct;
    for (auto [label, length] : labels) {
        EXPECT_EQ(label.size(), length) << label;
        for (char c : label) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << label;
        distinct.insert(label);
    }
    EXPECT_EQ(distinct.size(), std::size(labels));
}

TEST(LinkFailure, DescriptionIsTheCaseName) {
    EXPECT_EQ(description(LinkFailure::invalidHello), "invalidHello");
    EXPECT_EQ(description(LinkFailure::finishedVerificationFailed), "finishedVerificationFailed");
    EXPECT_EQ(description(LinkFailure::timeout), "timeout");
}

}  // namespace
}  // namespace veltrin
