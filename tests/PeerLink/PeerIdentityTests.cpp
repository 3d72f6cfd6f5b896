#include <gtest/gtest.h>

#include <unordered_set>

#include "PeerLink/PeerID.hpp"
#include "PeerLink/PeerRole.hpp"

namespace veltrin {
namespace {

constexpr std::string_view kLower = "00112233-4455-6677-8899-aabbccddeeff";
constexpr std::string_view kUpper = "00112233-4455-6677-8899-AABBCCDDEEFF";

TEST(PeerID, CanonicalisesEveryWayIn) {
    auto lower = PeerID::fromUuidString(kLower);
    auto upper = PeerID::fromUuidString(kUpper);
    auto mixed = PeerID::fromUuidString("00112233-4455-6677-8899-AaBbCcDdEeFf");
    ASSERT_TRUE(lower && upper && mixed);
    EXPECT_EQ(upper->value(), kLower);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(*lower, *mixed);
    EXPECT_EQ(std::hash<PeerID>{}(*lower), std::hash<PeerID>{}(*upper));
    EXPECT_EQ(upper->description(), kLower);

    UuidBytes raw{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(PeerID(raw), *lower);
    EXPECT_EQ(lower->rfc4122Bytes(), raw);
    EXPECT_EQ(lower->utf8Bytes().size(), 36u);

    auto decoded = PeerID::fromJson(json::Json{{"value", std::string(kUpper)}, {"other", 1}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value(), kLower);
}

TEST(PeerID, RefusesTextThatIsNotAUuid) {
    for (std::string_view text : {"", "00112233445566778899aabbccddeeff", "{00112233-4455-6677-8899-aabbccddeeff}",
                                  " 00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-aabbccddeefg",
                                  "00112233-4455-6677-8899-aabbccddeef"}) {
        EXPECT_FALSE(PeerID::fromUuidString(text)) << text;
    }
}

TEST(PeerID, RandomIdentitiesAreCanonicalAndDistinct) {
    std::unordered_set<PeerID> seen;
    for (int i = 0; i < 32; ++i) {
        PeerID id = PeerID::random();
        EXPECT_EQ(PeerID::fromUuidString(id.value()), id);
        EXPECT_EQ(id.utf8Bytes().size(), 36u);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 32u);
}

TEST(PeerID, JsonRoundTripsWithOneKey) {
    PeerID id = *PeerID::fromUuidString(kLower);
    json::Json encoded = id.toJson();
    EXPECT_EQ(encoded.size(), 1u);
    EXPECT_EQ(json::write(encoded).value(), R"({"value":"00112233-4455-6677-8899-aabbccddeeff"})");
    EXPECT_EQ(PeerID::fromJson(encoded), id);
}

TEST(PeerID, JsonDecodingErrors) {
    using Kind = PeerIDDecodingError::Kind;
    struct Case {
        json::Json input;
        Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {json::Json{{"value", "banana"}}, Kind::dataCorrupted, "PeerID no es un UUID válido: banana"},
        {json::Json{{"value", ""}}, Kind::dataCorrupted, "PeerID no es un UUID válido: "},
        {json::Json{{"value", 7}}, Kind::typeMismatch, "typeMismatch"},
        {json::Json{{"other", std::string(kLower)}}, Kind::keyNotFound, "keyNotFound"},
        {json::Json(std::string(kLower)), Kind::keyNotFound, "keyNotFound"},
    };
    for (const auto& c : cases) {
        auto result = PeerID::fromJson(c.input);
        ASSERT_FALSE(result) << c.input.dump();
        EXPECT_EQ(result.error().kind, c.kind) << c.input.dump();
        EXPECT_EQ(result.error().description(), c.description);
    }
}

TEST(PeerRole, TextValuesAreExact) {
    EXPECT_EQ(peerRoleFromRawValue("host"), PeerRole::host);
    EXPECT_EQ(peerRoleFromRawValue("satellite"), PeerRole::satellite);
    for (std::string_view text : {"Host", "Satellite", "HOST", " host", "satellite ", ""}) {
        EXPECT_FALSE(peerRoleFromRawValue(text)) << text;
    }
    EXPECT_EQ(rawValue(PeerRole::satellite), "satellite");
    EXPECT_EQ(peerRoleToJson(PeerRole::host), json::Json("host"));
    EXPECT_EQ(peerRoleFromJson(json::Json("satellite")), PeerRole::satellite);
    EXPECT_FALSE(peerRoleFromJson(json::Json("Satellite")));
    EXPECT_FALSE(peerRoleFromJson(json::Json(1)));
}

}  // namespace
}  // namespace veltrin
