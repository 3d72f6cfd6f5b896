#include <gtest/gtest.h>

#include "Toolkit/Base64.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {
namespace {

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, Rfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(text(plain)), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, text(plain));
    }
}

TEST(Base64Test, StrictDecodingRefusesNonCanonicalText) {
    for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zg==Zg==",
                                 "=Zg=", "Zm8=Zm9v"}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
}

TEST(Base64Test, UrlSafeWithoutPadding) {
    const Bytes data = {0xfb, 0xff, 0xbf, 0x01};
    EXPECT_EQ(base64Encode(data), "+/+/AQ==");
    EXPECT_EQ(base64UrlEncode(data), "-_-_AQ");
    EXPECT_EQ(base64UrlDecode("-_-_AQ"), data);
    for (std::string_view bad : {"-_-_AQ==", "+/+/AQ", "-_-_A", "-_-_AR"}) {
        EXPECT_FALSE(base64UrlDecode(bad)) << bad;
    }
}

TEST(UuidTest, RandomUuidsAreLowercaseVersion4) {
    const std::string a = makeLowercaseUuid();
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(canonicalUuid(a), a);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(a, makeLowercaseUuid());
}

TEST(UuidTest, StrictParsing) {
    EXPECT_EQ(canonicalUuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    for (std::string_view bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                                 "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c-495a-93fc-0c247a3e6e5g",
                                 "e621e1f8-c36c-495a-93fc_0c247a3e6e5f", " e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
        EXPECT_FALSE(parseUuid(bad)) << bad;
    }
}

TEST(BytesTest, BigEndianRoundTripAndBounds) {
    ByteWriter w;
    w.u8(0x01);
    w.u16(0x0203);
    w.u32(0x04050607);
    w.u64(0x08090a0b0c0d0e0f);
    w.i64(-2);
    EXPECT_EQ(w.bytes()[1], 0x02);
    EXPECT_EQ(w.bytes()[3], 0x04);

    Bytes bytes = std::move(w).take();
    ByteReader r(bytes);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u32(), 0x04050607u);
    EXPECT_EQ(r.u64(), 0x08090a0b0c0d0e0full);
    EXPECT_EQ(r.i64(), -2);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.u8());

    ByteReader shortReader(ByteView(bytes).first(3));
    EXPECT_EQ(shortReader.u8(), 0x01);
    EXPECT_FALSE(shortReader.u32());
    EXPECT_EQ(shortReader.remaining(), 2u);  // a failed read consumes nothing
    EXPECT_FALSE(shortReader.raw(3));
}

}  // namespace
}  // namespace veltrin
