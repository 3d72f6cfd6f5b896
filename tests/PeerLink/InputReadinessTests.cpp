#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "LinkTestValues.hpp"
#include "PeerLink/InputReadiness.hpp"
#include "PeerLink/LinkSessionContext.hpp"

namespace veltrin {
namespace {

using namespace testvalues;

constexpr std::uint64_t kNoSelfTest = std::numeric_limits<std::uint64_t>::max();

TEST(InputReadiness, ConstructorEnforcesTheReportRules) {
    struct Case {
        const char* name;
        std::uint64_t age;
        bool canAcquire, activeHealth;
        std::uint16_t flags;
        std::optional<LeaseFenceIdentity> fence;
        bool valid;
    };
    const Case cases[] = {
        {"acquire without health", 0, true, false, 63, std::nullopt, false},
        {"healthy without helperReachable", 0, false, true, 62, std::nullopt, false},
        {"healthy at 299999", 299999, false, true, 63, std::nullopt, true},
        {"healthy at 300000", 300000, false, true, 63, std::nullopt, false},
        {"acquire when healthy", 10, true, true, 63, std::nullopt, true},
        {"acquire with fence", 10, true, true, 63, fence(), false},
        {"fence of this session", kNoSelfTest, false, false, 17, fence(), true},
        {"fence of another session", kNoSelfTest, false, false, 17, fence(3, 4, 0x11), false},
        {"nothing known", kNoSelfTest, false, false, 0, std::nullopt, true},
        {"flags above 63", kNoSelfTest, false, false, 64, std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto made = InputReadiness::make(session(), readiness(1), c.age, c.canAcquire, c.activeHealth,
                                         InputReadinessFlags(c.flags), c.fence);
        if (c.valid) {
            ASSERT_TRUE(made) << c.name;
            EXPECT_EQ(made->flags().rawValue, c.flags);
            EXPECT_EQ(made->activeFence(), c.fence);
        } else {
            EXPECT_EQ(made, std::unexpected(ControlProtocolError::invalidReadiness())) << c.name;
        }
    }
}

TEST(InputReadiness, EqualityAndHashingCoverEveryField) {
    auto base = [](std::optional<LeaseFenceIdentity> f, std::uint64_t seq = 1) {
        return InputReadiness::make(session(), readiness(seq), 5, false, false, InputReadinessFlags(3), f).value();
    };
    EXPECT_EQ(base(std::nullopt), base(std::nullopt));
    EXPECT_NE(base(std::nullopt), base(fence()));
    EXPECT_NE(base(fence(3, 4)), base(fence(3, 5)));
    EXPECT_NE(base(std::nullopt), base(std::nullopt, 2));
    std::unordered_set<InputReadiness> set{base(std::nullopt), base(fence()), base(std::nullopt)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(InputReadinessFlags, RefusesUnknownBits) {
    EXPECT_EQ(InputReadinessFlags::validating(64), std::unexpected(ControlProtocolError::unknownReadinessFlags(64)));
    EXPECT_EQ(InputReadinessFlags(64).toJson(), std::unexpected(ControlProtocolError::unknownReadinessFlags(64)));
    EXPECT_FALSE(InputReadinessFlags::fromJson(json::Json(64)));
    EXPECT_EQ(InputReadinessFlags::fromJson(json::Json(63)), InputReadinessFlags::supportedMask);
    EXPECT_EQ(InputReadinessFlags(63).toJson(), json::Json(63));
    const auto all = InputReadinessFlags::helperReachable | InputReadinessFlags::helperSignatureValid |
                     InputReadinessFlags::accessibilityAllowed | InputReadinessFlags::selfTestFresh |
                     InputReadinessFlags::peerUnlocked | InputReadinessFlags::motionLaneReady;
    EXPECT_EQ(all, InputReadinessFlags::supportedMask);
}

TEST(LinkSessionContext, RefusesInvalidCapabilities) {
    const PeerID peer = PeerID::fromUuidString("00112233-4455-6677-8899-aabbccddeeff").value();
    EXPECT_EQ(LinkSessionContext::make(session(), PeerRole::host, peer, LinkCapabilities(2)),
              std::unexpected(ControlProtocolError::invalidCapabilitiesCombination()));
    EXPECT_EQ(LinkSessionContext::make(session(), PeerRole::host, peer, LinkCapabilities(8)),
              std::unexpected(ControlProtocolError::unknownCapabilities(8)));
    auto context = LinkSessionContext::make(session(), PeerRole::satellite, peer, LinkCapabilities(0));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->localRole(), PeerRole::satellite);
    EXPECT_EQ(context->remotePeerID(), peer);
    EXPECT_NE(*context, LinkSessionContext::make(session(), PeerRole::satellite, peer, LinkCapabilities(1)).value());
}

}  // namespace
}  // namespace veltrin
