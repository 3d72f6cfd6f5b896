#include <gtest/gtest.h>

#include "PeerLink/LinkCapabilities.hpp"

namespace veltrin {
namespace {

TEST(LinkCapabilities, ValidatingAcceptsOnlyZeroOneAndThree) {
    struct Case {
        std::uint16_t raw;
        std::optional<ControlProtocolError> error;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {1, std::nullopt},
        {3, std::nullopt},
        {2, ControlProtocolError::invalidCapabilitiesCombination()},
        {4, ControlProtocolError::unknownCapabilities(4)},
        {65535, ControlProtocolError::unknownCapabilities(65535)},
    };
    for (const Case& c : cases) {
        auto made = LinkCapabilities::validating(c.raw);
        if (c.error) {
            EXPECT_EQ(made, std::unexpected(*c.error)) << c.raw;
            EXPECT_FALSE(LinkCapabilities(c.raw).toJson()) << c.raw;
            EXPECT_FALSE(LinkCapabilities::fromJson(json::Json(c.raw))) << c.raw;
        } else {
            ASSERT_TRUE(made) << c.raw;
            EXPECT_EQ(made->rawValue, c.raw);
            EXPECT_EQ(LinkCapabilities(c.raw).toJson(), json::Json(c.raw));
            EXPECT_EQ(LinkCapabilities::fromJson(json::Json(c.raw)), LinkCapabilities(c.raw));
        }
    }
    EXPECT_FALSE(LinkCapabilities::fromJson(json::Json("3")));
    EXPECT_FALSE(LinkCapabilities::fromJson(json::Json(65536)));
}

TEST(LinkCapabilities, NegotiationKeepsTheSharedBits) {
    const LinkCapabilities full = LinkCapabilities::supportedMask;
    const LinkCapabilities measuring = LinkCapabilities::measuringLink;
    EXPECT_EQ(full & measuring, measuring);
    EXPECT_TRUE(full.contains(LinkCapabilities::inputV1));
    EXPECT_FALSE((full & measuring).contains(LinkCapabilities::inputV1));
    EXPECT_EQ(measuring | LinkCapabilities::inputV1, full);
    EXPECT_EQ(ControlProtocolError::unknownCapabilities(4).description(), "unknownCapabilities");

    struct Case {
        std::uint16_t local, peer;
        std::optional<std::uint16_t> shared;
    };
    const Case cases[] = {
        {3, 3, 3}, {3, 1, 1}, {1, 3, 1},
        {3, 0, std::nullopt}, {0, 3, std::nullopt}, {3, 2, std::nullopt}, {3, 7, std::nullopt},
    };
    for (const Case& c : cases) {
        auto negotiated = LinkCapabilities::negotiated(LinkCapabilities(c.local), c.peer);
        if (c.shared) {
            EXPECT_EQ(negotiated, LinkCapabilities(*c.shared)) << c.local << "/" << c.peer;
        } else {
            EXPECT_EQ(negotiated, std::unexpected(LinkFailure::unexpectedFrame)) << c.local << "/" << c.peer;
        }
    }
}

}  // namespace
}  // namespace veltrin
