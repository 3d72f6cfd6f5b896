#include <gtest/gtest.h>

#include <cmath>

#include "Toolkit/Json.hpp"

namespace veltrin::json {
namespace {

Json parsed(std::string_view text) {
    auto v = parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(Json());
}

TEST(JsonTest, WritesCompactSortedKeysWithoutEscapingSlash) {
    Json v = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"y", true}, {"x", nullptr}}}};
    EXPECT_EQ(write(v).value(), R"({"alpha":"a/b","mid":{"x":null,"y":true},"zeta":1})");
    EXPECT_EQ(writePretty(Json{{"b", 1}, {"a", 2}}).value(), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

TEST(JsonTest, WriterRefusesNonFiniteNumbersAndInvalidUtf8) {
    EXPECT_EQ(write(Json{{"a", {1.0, NAN}}}).error(), JsonWriteError::nonFiniteNumber);
    EXPECT_EQ(write(Json(INFINITY)).error(), JsonWriteError::nonFiniteNumber);
    EXPECT_EQ(write(Json{{"name", std::string("caf\xC3", 4)}}).error(), JsonWriteError::invalidUtf8);
}

TEST(JsonTest, TaggedUnions) {
    EXPECT_EQ(write(tagged("keyDown", Json{{"keyCode", 4}})).value(), R"({"keyDown":{"_0":{"keyCode":4}}})");
    EXPECT_EQ(write(taggedEmpty("stableHost")).value(), R"({"stableHost":{}})");

    const Json panic = parsed(R"({"panic":{"_0":7}})");
    auto c = readTagged(panic);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "panic");
    ASSERT_NE(c->payload, nullptr);
    EXPECT_EQ(readUInt64(*c->payload), 7u);

    const Json stable = parsed(R"({"stableHost":{}})");
    auto empty = readTagged(stable);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->payload, nullptr);

    for (std::string_view bad : {R"({})", R"({"a":{},"b":{}})", R"({"a":1})", R"([{"a":{}}])", R"("a")"}) {
        EXPECT_FALSE(readTagged(parsed(bad))) << bad;
    }
}

TEST(JsonTest, StrictNumberReaders) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> u64;
        std::optional<std::int64_t> i64;
        std::optional<std::uint8_t> u8;
    };
    const Case cases[] = {
        {"0", 0, 0, 0},
        {"255", 255, 255, 255},
        {"256", 256, 256, std::nullopt},
        {"-1", std::nullopt, -1, std::nullopt},
        {"1.0", std::nullopt, std::nullopt, std::nullopt},
        {"1e2", std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt},
        {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
        {"18446744073709551615", UINT64_MAX, std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"-9223372036854775808", std::nullopt, INT64_MIN, std::nullopt},
    };
    for (const auto& c : cases) {
        Json v = parsed(c.text);
        EXPECT_EQ(readUInt64(v), c.u64) << c.text;
        EXPECT_EQ(readInt64(v), c.i64) << c.text;
        EXPECT_EQ(readUnsigned<std::uint8_t>(v), c.u8) << c.text;
    }
    EXPECT_EQ(readSigned<std::int8_t>(parsed("-128")), std::int8_t{-128});
    EXPECT_FALSE(readSigned<std::int8_t>(parsed("-129")));
    EXPECT_EQ(readDouble(parsed("2")), 2.0);
    EXPECT_EQ(readDouble(parsed("-0.5")), -0.5);
    EXPECT_FALSE(readDouble(parsed("\"1\"")));
    EXPECT_FALSE(readDouble(Json(NAN)));
}

TEST(JsonTest, ParserNeverThrowsAndBoundsNesting) {
    for (std::string_view bad : {"", "{", "{\"a\":}", "[1,]", "nul", "\"\xff\"", "1e400", "{\"a\":1}x"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
    EXPECT_TRUE(parse(std::string(60, '[') + std::string(60, ']')));
    EXPECT_FALSE(parse(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(JsonTest, StrictParserRefusesRepeatedKeysAtAnyDepth) {
    const std::string tooDeep = std::string(70, '[') + "1" + std::string(70, ']');
    for (std::string_view bad : {std::string_view(R"({"a":1,"a":1})"), std::string_view(R"({"a":1,"b":{"c":1,"c":2}})"),
                                 std::string_view(R"([{"x":[{"y":1,"y":1}]}])"), std::string_view("{"),
                                 std::string_view(tooDeep)}) {
        EXPECT_FALSE(parseStrict(bad)) << bad;
    }
    // The same key in sibling or nested objects is fine.
    auto ok = parseStrict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}],"c":{}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["b"][1]["a"], 2);
    EXPECT_TRUE(parse(R"({"a":1,"a":2})"));  // the plain parser keeps its behaviour
}

TEST(JsonTest, MemberLookup) {
    Json v = parsed(R"({"a":{"b":2}})");
    ASSERT_NE(member(v, "a"), nullptr);
    EXPECT_EQ(readMember(*member(v, "a"), "b", readUInt64), 2u);
    EXPECT_EQ(member(v, "missing"), nullptr);
    EXPECT_EQ(member(Json::array(), "a"), nullptr);
    EXPECT_FALSE(readMember(v, "missing", readUInt64));
}

}  // namespace
}  // namespace veltrin::json
