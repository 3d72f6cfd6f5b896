#include "Platform/X11Host/DisplayIdentifiers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace veltrin {
namespace {

// A base block of one monitor model, the identity serial field left 0 as cheap panels do;
// `serial` fills a serial-number descriptor when given.
EdidIdentity edid(const char* serial = nullptr) {
    std::vector<std::uint8_t> block(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(block.data(), header, sizeof header);
    const std::uint8_t identity[] = {0x10, 0xAC, 0x40, 0xA0, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(block.data() + 8, identity, sizeof identity);
    const std::uint8_t nameDescriptor[] = {0x00, 0x00, 0x00, 0xFC, 0x00, 'O', 'F', 'F', 'I', 'C', 'E', '\n'};
    std::memcpy(block.data() + 108, nameDescriptor, sizeof nameDescriptor);
    if (serial) {
        const std::uint8_t serialDescriptor[] = {0x00, 0x00, 0x00, 0xFF, 0x00};
        std::memcpy(block.data() + 90, serialDescriptor, sizeof serialDescriptor);
        std::memcpy(block.data() + 95, serial, std::min<std::size_t>(13, std::strlen(serial)));
    }
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
    block[127] = static_cast<std::uint8_t>(0x100 - sum);
    return *EdidIdentity::parse(block);
}

TEST(DisplayIdentifiersTest, ReadsTheSerialDescriptor) {
    EXPECT_EQ(edid("CN0ABC123\n").serialNumber, "CN0ABC123");
    EXPECT_EQ(edid().serialNumber, std::nullopt);
    EXPECT_EQ(edid("CN0ABC123\n").monitorName, "OFFICE");
}

TEST(DisplayIdentifiersTest, IdenticalMonitorsGetDistinctIdentifiersThatStayTheSame) {
    const auto plain = edid();
    struct Case {
        const char* what;
        std::vector<DisplayIdentitySource> sources;
    };
    const Case cases[] = {
        {"same model, no serial anywhere", {{plain, "DP-1"}, {plain, "HDMI-1"}}},
        {"same model, distinct serial descriptors", {{edid("A1\n"), "DP-1"}, {edid("B2\n"), "DP-2"}}},
        {"same model, equal serial descriptors", {{edid("A1\n"), "DP-1"}, {edid("A1\n"), "DP-2"}}},
        {"same model, one serial missing", {{edid("A1\n"), "DP-1"}, {plain, "DP-2"}}},
        {"three of a model and one without EDID", {{plain, "DP-1"}, {plain, "DP-2"}, {plain, "DP-3"}, {std::nullopt, "Virtual-1"}}},
    };
    for (const auto& [what, sources] : cases) {
        SCOPED_TRACE(what);
        const auto first = displayIdentifiers(sources);
        ASSERT_EQ(first.size(), sources.size());
        std::set<std::string> distinct;
        for (const auto& identifier : first) {
            ASSERT_TRUE(identifier.has_value());
            EXPECT_FALSE(identifier->empty());
            distinct.insert(*identifier);
        }
        EXPECT_EQ(distinct.size(), sources.size());
        // A restart reads the same setup again.
        EXPECT_EQ(displayIdentifiers(sources), first);
    }
}

TEST(DisplayIdentifiersTest, AUniqueMonitorKeepsItsIdentifierAndTheRuleIsFixed) {
    const auto plain = edid();
    const std::vector<DisplayIdentitySource> one{{plain, "DP-1"}, {std::nullopt, "HDMI-1"}, {std::nullopt, ""}};
    const auto identifiers = displayIdentifiers(one);
    EXPECT_EQ(identifiers[0], plain.stableIdentifier());
    EXPECT_EQ(identifiers[1], "HDMI-1");
    EXPECT_EQ(identifiers[2], std::nullopt);
    // The told-apart identifiers follow the serial descriptor or the connector, not the order.
    const std::vector<DisplayIdentitySource> pair{{plain, "DP-1"}, {plain, "HDMI-1"}};
    const std::vector<DisplayIdentitySource> swapped{{plain, "HDMI-1"}, {plain, "DP-1"}};
    EXPECT_EQ(displayIdentifiers(pair)[0], displayIdentifiers(swapped)[1]);
    EXPECT_EQ(displayIdentifiers(pair)[0], "fcb02550-d1e7-5ca9-b88d-7ae29d882aa0");
    const std::vector<DisplayIdentitySource> serials{{edid("A1\n"), "DP-1"}, {edid("B2\n"), "DP-2"}};
    const std::vector<DisplayIdentitySource> moved{{edid("B2\n"), "DP-1"}, {edid("A1\n"), "DP-2"}};
    EXPECT_EQ(displayIdentifiers(serials)[0], displayIdentifiers(moved)[1]);
}

}  // namespace
}  // namespace veltrin
