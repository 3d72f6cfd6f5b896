#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "PeerLink/LinkAppPayload.hpp"

namespace veltrin {
namespace {

GazeReport sampleReport() {
    GazeReport r;
    r.healthSeq = 12;
    r.cameraOperational = true;
    r.locked = false;
    r.ready = true;
    r.healthAgeMs = 0;
    r.score = 0.75;
    r.neutralScore = 0.125;
    r.confidence = 0.9;
    r.sampleAgeMs = 33.5;
    r.sampleSeq = 4000;
    return r;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::expected<LinkAppPayload, LinkPayloadError> decodeText(std::string_view t) {
    return LinkAppPayload::decode(asBytes(t));
}

const char* kRequiredKeys[] = {"healthSeq", "cameraOperational", "locked", "ready", "healthAgeMs",
                               "score", "neutralScore", "confidence", "sampleAgeMs", "sampleSeq"};

TEST(LinkAppPayload, ReportWithoutOptionalsHasExactlyTenKeysAndRoundTrips) {
    auto encoded = LinkAppPayload::gaze(sampleReport()).encode();
    ASSERT_TRUE(encoded);
    auto parsed = json::parse(text(*encoded));
    ASSERT_TRUE(parsed);
    const json::Json& body = (*parsed)["gaze"]["_0"];
    EXPECT_EQ(body.size(), 10u);
    for (const char* key : kRequiredKeys) EXPECT_TRUE(body.contains(key)) << key;

    auto decoded = LinkAppPayload::decode(*encoded);
    ASSERT_TRUE(decoded);
    ASSERT_NE(decoded->asGaze(), nullptr);
    EXPECT_EQ(*decoded->asGaze(), sampleReport());
    EXPECT_FALSE(decoded->asGaze()->echoPingID);
}

TEST(LinkAppPayload, FullReportAndPingRoundTrip) {
    GazeReport full = sampleReport();
    full.evidenceRunID = std::numeric_limits<std::uint64_t>::max();
    full.evidenceLowerBoundAgeMs = 250.25;
    full.echoPingID = 7;
    full.echoPingAgeMs = 0;
    for (const LinkAppPayload& value :
         {LinkAppPayload::gaze(full), LinkAppPayload::ping(PathPing{1}),
          LinkAppPayload::ping(PathPing{std::numeric_limits<std::uint64_t>::max()})}) {
        auto encoded = value.encode();
        ASSERT_TRUE(encoded);
        EXPECT_EQ(LinkAppPayload::decode(*encoded), value);
    }
    auto ping = LinkAppPayload::ping(PathPing{9}).encode();
    ASSERT_TRUE(ping);
    EXPECT_EQ(json::parse(text(*ping)), json::parse(R"({"ping":{"_0":{"id":9}}})"));
}

TEST(LinkAppPayload, NonFiniteNumbersCannotBeWritten) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        GazeReport report = sampleReport();
        report.confidence = bad;
        EXPECT_EQ(LinkAppPayload::gaze(report).encode(), std::unexpected(LinkPayloadError::nonFiniteNumber));
        report = sampleReport();
        report.echoPingAgeMs = bad;
        EXPECT_EQ(LinkAppPayload::gaze(report).encode(), std::unexpected(LinkPayloadError::nonFiniteNumber));
    }
}

// The sample report as envelope text, with `drop` left out and `extra` (raw
// "key":value text) added.
std::string reportJson(std::string_view extra = "", std::string_view drop = "") {
    json::Json body = sampleReport().toJson();
    if (!drop.empty()) body.erase(std::string(drop));
    std::string s = body.dump();
    if (!extra.empty()) s.insert(s.size() - 1, std::string(",") + std::string(extra));
    return R"({"gaze":{"_0":)" + s + "}}";
}

// The sample report with one key's value replaced by raw JSON text.
std::string reportWith(std::string_view key, std::string_view raw) {
    return reportJson("\"" + std::string(key) + "\":" + std::string(raw), key);
}

TEST(LinkAppPayload, ReadingRules) {
    struct Case {
        std::string name;
        std::string input;
        std::optional<LinkPayloadError> error;
    };
    const Case cases[] = {
        {"both cases", R"({"gaze":{"_0":{}},"ping":{"_0":{"id":1}}})", LinkPayloadError::invalidEnvelope},
        {"no case", R"({"other":{"_0":{"id":1}}})", LinkPayloadError::invalidEnvelope},
        {"no _0", R"({"ping":{"id":1}})", LinkPayloadError::invalidEnvelope},
        {"not an object", R"([1,2])", LinkPayloadError::invalidEnvelope},
        {"not json", "{\"ping\":", LinkPayloadError::invalidJson},
        {"repeated case key", R"({"ping":{"_0":{"id":1}},"ping":{"_0":{"id":2}}})", LinkPayloadError::invalidJson},
        {"repeated report key", reportJson(R"("score":0.5)"), LinkPayloadError::invalidJson},
        {"invalid utf8", "{\"ping\":{\"_0\":{\"id\":1}},\"x\":\"\xff\"}", LinkPayloadError::invalidJson},
        {"ping id negative", R"({"ping":{"_0":{"id":-1}}})", LinkPayloadError::invalidPathPing},
        {"ping id float", R"({"ping":{"_0":{"id":1.5}}})", LinkPayloadError::invalidPathPing},
        {"ping extra key", R"({"ping":{"_0":{"id":7}},"extra":true})", std::nullopt},
        {"missing sampleSeq", reportJson("", "sampleSeq"), LinkPayloadError::invalidGazeReport},
        {"missing locked", reportJson("", "locked"), LinkPayloadError::invalidGazeReport},
        {"score as integer", reportWith("score", R"(1)"), std::nullopt},
        {"score as string", reportWith("score", R"("1")"), LinkPayloadError::invalidGazeReport},
        {"bool as number", reportWith("ready", R"(1)"), LinkPayloadError::invalidGazeReport},
        {"seq negative", reportWith("healthSeq", R"(-3)"), LinkPayloadError::invalidGazeReport},
        {"echo null", reportJson(R"("echoPingID":null,"echoPingAgeMs":null)"), std::nullopt},
        {"echo wrong type", reportJson(R"("echoPingID":"7")"), LinkPayloadError::invalidGazeReport},
        {"unknown key", reportJson(R"("future":[1,2,3])"), std::nullopt},
        {"negative age passes", reportWith("healthAgeMs", R"(-5)"), std::nullopt},
    };
    for (const Case& c : cases) {
        auto decoded = decodeText(c.input);
        if (c.error) {
            EXPECT_EQ(decoded, std::unexpected(*c.error)) << c.name;
        } else {
            EXPECT_TRUE(decoded) << c.name;
        }
    }
    EXPECT_EQ(decodeText(R"({"ping":{"_0":{"id":7}},"extra":true})"), LinkAppPayload::ping(PathPing{7}));
    auto integerScore = decodeText(reportWith("score", R"(1)"));
    ASSERT_TRUE(integerScore && integerScore->asGaze());
    EXPECT_EQ(integerScore->asGaze()->score, 1.0);
    auto nullEcho = decodeText(reportJson(R"("echoPingID":null)"));
    ASSERT_TRUE(nullEcho && nullEcho->asGaze());
    EXPECT_FALSE(nullEcho->asGaze()->echoPingID);
}

TEST(LinkAppPayload, ABinaryControlMessageIsNotAPayload) {
    const Bytes control{0x01, 0x01, 0x00, 0x03};
    EXPECT_FALSE(LinkAppPayload::decode(control));
    EXPECT_FALSE(LinkAppPayload::decode(Bytes{}));
}

}  // namespace
}  // namespace veltrin
