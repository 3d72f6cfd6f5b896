#include <gtest/gtest.h>

#include <unordered_set>

#include "LinkTestValues.hpp"
#include "PeerLink/MotionLaneStatus.hpp"

namespace veltrin {
namespace {

using namespace testvalues;

TEST(MotionLaneValues, SequencesAreNeverZero) {
    EXPECT_EQ(MotionLaneSequence::make(0), std::unexpected(ControlProtocolError::zeroMotionSequence()));
    EXPECT_LT(laneSeq(1), laneSeq(2));
    EXPECT_EQ(laneSeq(9).toJson(), json::Json(9));
    EXPECT_EQ(MotionLaneSequence::fromJson(json::Json(9)), laneSeq(9));
    EXPECT_FALSE(MotionLaneSequence::fromJson(json::Json(0)));
    EXPECT_FALSE(MotionLaneSequence::fromJson(json::Json(-1)));
}

TEST(MotionLaneValues, OfferNeedsAPortAndALimitUpTo1200) {
    struct Case {
        std::uint16_t port, limit;
        bool valid;
    };
    const Case cases[] = {{5000, 1200, true}, {5000, 1, true}, {5000, 1201, false}, {5000, 0, false}, {0, 1200, false}};
    for (const Case& c : cases) {
        auto offer = MotionLaneOffer::make(session(), laneSeq(1), c.port, c.limit);
        if (c.valid) {
            ASSERT_TRUE(offer) << c.port << " " << c.limit;
            EXPECT_EQ(offer->datagramByteLimit(), c.limit);
        } else {
            EXPECT_EQ(offer, std::unexpected(ControlProtocolError::invalidMotionOffer())) << c.port << " " << c.limit;
        }
    }
}

TEST(MotionLaneValues, ReadyHealthNeedsCreditAndProbe) {
    using S = MotionLaneHealthStatus;
    struct Case {
        S status;
        bool credit, probe, valid;
    };
    const Case cases[] = {
        {S::ready, true, true, true},      {S::ready, true, false, false}, {S::ready, false, true, false},
        {S::degraded, false, false, true}, {S::preparing, true, false, true}, {S::closed, false, false, true},
    };
    for (const Case& c : cases) {
        auto health = MotionLaneHealth::make(session(), laneSeq(1), laneSeq(2), c.status,
                                             c.credit ? std::optional(laneSeq(3)) : std::nullopt,
                                             c.probe ? std::optional(laneSeq(4)) : std::nullopt);
        EXPECT_EQ(health.has_value(), c.valid) << static_cast<int>(c.status);
        if (!c.valid) {
            EXPECT_EQ(health.error(), ControlProtocolError::invalidMotionHealth());
        }
    }
    for (std::uint8_t raw : {0, 5, 255}) EXPECT_FALSE(enumFromRaw<MotionLaneHealthStatus>(raw));
    for (auto status : allMotionLaneHealthStatuses) EXPECT_EQ(enumFromRaw<MotionLaneHealthStatus>(rawValue(status)), status);
}

TEST(MotionLaneValues, StatusEqualityAndHashingFollowEveryField) {
    const MotionLaneProof proof{session(), laneSeq(1), laneSeq(2), laneSeq(3)};
    const MotionLaneStatus base{session(), true, proof};
    const MotionLaneStatus variants[] = {
        {session(), false, proof},
        {session(), true, MotionLaneProof{session(), laneSeq(1), laneSeq(2), laneSeq(4)}},
        {session(), true, MotionLaneProof{session(), laneSeq(1), laneSeq(5), laneSeq(3)}},
        {session(), true, std::nullopt},
        {session(0x01), true, proof},
    };
    std::unordered_set<MotionLaneStatus> set{base};
    for (const MotionLaneStatus& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    EXPECT_EQ(set.size(), 1 + std::size(variants));
    EXPECT_EQ(base, (MotionLaneStatus{session(), true, proof}));
    EXPECT_TRUE(set.contains(MotionLaneStatus{session(), true, proof}));
}

}  // namespace
}  // namespace veltrin
