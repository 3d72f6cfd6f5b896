#include "Platform/X11Host/EdidIdentity.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace veltrin {
namespace {

// A base block of a "DELL U2720Q" with its checksum; `name` fills the last descriptor.
std::vector<std::uint8_t> edidBlock(const char* name = "DELL U2720Q\n  ") {
    std::vector<std::uint8_t> block(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(block.data(), header, sizeof header);
    const std::uint8_t identity[] = {0x10, 0xAC, 0x40, 0xA0, 0x4C, 0x33, 0x30, 0x30};
    std::memcpy(block.data() + 8, identity, sizeof identity);
    block[54] = 0x01;  // a detailed timing first, not a name
    block[55] = 0x1D;
    const std::uint8_t nameDescriptor[] = {0x00, 0x00, 0x00, 0xFC, 0x00};
    std::memcpy(block.data() + 108, nameDescriptor, sizeof nameDescriptor);
    std::memcpy(block.data() + 113, name, std::min<std::size_t>(13, std::strlen(name)));
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + block[i]);
    block[127] = static_cast<std::uint8_t>(0x100 - sum);
    return block;
}

TEST(EdidIdentityTest, ReadsTheIdentityAndNameOfAValidBlock) {
    auto bytes = edidBlock();
    bytes.resize(256, 0x55);  // an extension block is ignored
    const auto identity = EdidIdentity::parse(bytes);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->identityBytes, (std::array<std::uint8_t, 8>{0x10, 0xAC, 0x40, 0xA0, 0x4C, 0x33, 0x30, 0x30}));
    EXPECT_EQ(identity->monitorName, "DELL U2720Q");
    // The identifier rule is fixed: stored calibrations are keyed by it.
    EXPECT_EQ(identity->stableIdentifier(), "a9457e26-6b9e-5c96-8657-0bf6e51c8fe6");
}

TEST(EdidIdentityTest, ABadBlockCountsAsAbsent) {
    const auto good = edidBlock();
    auto shortBlock = good;
    shortBlock.pop_back();
    auto badHeader = good;
    badHeader[0] = 0x01;
    badHeader[127] = static_cast<std::uint8_t>(badHeader[127] - 1);  // checksum still right
    auto badChecksum = good;
    badChecksum[20] ^= 0x01;
    for (const auto& [what, bytes] : {std::pair{"127 bytes", shortBlock}, std::pair{"header", badHeader},
                                      std::pair{"checksum", badChecksum}, std::pair{"empty", std::vector<std::uint8_t>{}}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(EdidIdentity::parse(bytes), std::nullopt);
    }
}

TEST(EdidIdentityTest, NamesStayPlainTextAndBlankNamesAreAbsent) {
    EXPECT_EQ(EdidIdentity::parse(edidBlock("   \n"))->monitorName, std::nullopt);
    EXPECT_EQ(EdidIdentity::parse(edidBlock("A\x1b[2J\x7f" "B\n"))->monitorName, "A[2JB");
    // Another serial is another display.
    auto other = edidBlock();
    other[12] ^= 0x01;
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + other[i]);
    other[127] = static_cast<std::uint8_t>(0x100 - sum);
    ASSERT_TRUE(EdidIdentity::parse(other).has_value());
    EXPECT_NE(EdidIdentity::parse(other)->stableIdentifier(), EdidIdentity::parse(edidBlock())->stableIdentifier());
}

}  // namespace
}  // namespace veltrin
