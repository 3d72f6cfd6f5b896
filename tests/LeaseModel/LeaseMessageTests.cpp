#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>
#include <vector>

#include "LeaseModel/LeaseMessages.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;

TEST(LeaseRenewal, TimeToLiveMustBe750) {
    const LeaseFenceIdentity fence = test::fence(1, 2, 3);
    EXPECT_EQ(LeaseRenewal::make(fence, LeaseOwner::satellite, 749).error(), LeaseWireError::invalidTTL(749));
    EXPECT_EQ(LeaseRenewal::make(fence, LeaseOwner::satellite, 751).error(), LeaseWireError::invalidTTL(751));
    const LeaseRenewal renewal = must(LeaseRenewal::make(fence, LeaseOwner::satellite, 750));
    EXPECT_EQ(renewal.ttlMilliseconds(), 750);

    const std::string text = test::writeJson(renewal.toJson());
    EXPECT_EQ(text, R"({"fence":{"epoch":2,"generation":3,"sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},)"
                    R"("owner":2,"ttlMilliseconds":750})");
    EXPECT_EQ(must(LeaseRenewal::fromJson(test::parseJson(text))), renewal);
    std::string other = text;
    other.replace(other.find("750"), 3, "749");
    EXPECT_EQ(LeaseRenewal::fromJson(test::parseJson(other)).error(), ModelJsonError(LeaseWireError::invalidTTL(749)));
    std::string badOwner = text;
    badOwner.replace(badOwner.find("\"owner\":2"), 9, "\"owner\":3");
    EXPECT_TRUE(std::holds_alternative<JsonDataError>(LeaseRenewal::fromJson(test::parseJson(badOwner)).error()));
}

TEST(LeaseMessages, JsonFormsRoundTrip) {
    const EpochReady ready{test::session(1), test::epoch(4), test::readiness(9), test::session(2)};
    EXPECT_EQ(test::writeJson(ready.toJson()),
              R"({"epoch":4,"helperInstanceID":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=","readinessSequence":9,)"
              R"("sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})");
    EXPECT_EQ(must(EpochReady::fromJson(ready.toJson())), ready);

    const BeginEpoch begin{test::session(1), test::epoch(4), test::readiness(9)};
    EXPECT_EQ(must(BeginEpoch::fromJson(begin.toJson())), begin);
    const RevokeLease revoke{test::session(1), test::epoch(4)};
    EXPECT_EQ(test::writeJson(revoke.toJson()), R"({"epoch":4,"sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})");
    EXPECT_EQ(must(RevokeLease::fromJson(revoke.toJson())), revoke);
    const LeaseAcknowledgement ack{test::fence(1, 2, 3)};
    EXPECT_EQ(must(LeaseAcknowledgement::fromJson(ack.toJson())), ack);
    EXPECT_EQ(must(LeaseCommit::fromJson(LeaseCommit{ack.fence}.toJson())).fence, ack.fence);
    EXPECT_EQ(must(LeaseCommitted::fromJson(LeaseCommitted{ack.fence}.toJson())).fence, ack.fence);

    // Keys other than the fields are ignored; a missing one is refused.
    EXPECT_EQ(must(RevokeLease::fromJson(test::parseJson(
                  R"({"epoch":4,"extra":true,"sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})"))),
              revoke);
    EXPECT_TRUE(std::holds_alternative<JsonDataError>(RevokeLease::fromJson(test::parseJson(R"({"epoch":4})")).error()));
}

TEST(LeaseRevoked, CleanupIsItsRawNumber) {
    const LeaseRevoked revoked{test::session(1), test::epoch(4), CleanupResult::uncertain};
    const std::string text = test::writeJson(revoked.toJson());
    EXPECT_EQ(text, R"({"cleanup":2,"epoch":4,"sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})");
    EXPECT_EQ(must(LeaseRevoked::fromJson(test::parseJson(text))), revoked);
    std::string three = text;
    three.replace(three.find("\"cleanup\":2"), 11, "\"cleanup\":3");
    EXPECT_TRUE(std::holds_alternative<JsonDataError>(LeaseRevoked::fromJson(test::parseJson(three)).error()));
    EXPECT_EQ(enumFromRaw<CleanupResult>(0), std::nullopt);
}

// The last posted sequence is written only when present and read with or without its key;
// a value that is no reliable sequence refuses the whole message.
TEST(LeaseRevoked, LastPostedSequenceIsOptionalAndStrict) {
    const std::string session = R"("sessionID":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=")";
    const auto withPosted = [&](std::string value) {
        return R"({"cleanup":1,"epoch":4,"lastPostedSequence":)" + value + "," + session + "}";
    };
    struct Row {
        const char* name;
        std::string text;
        std::expected<LeaseRevoked, ModelJsonError> expected;
    };
    const auto revoked = [](std::optional<std::uint64_t> posted) {
        return LeaseRevoked{test::session(1), test::epoch(4), CleanupResult::clean,
                            posted ? std::optional(test::reliable(*posted)) : std::nullopt};
    };
    const auto dataError = [](const ModelJsonError& e) { return std::holds_alternative<JsonDataError>(e); };
    const std::vector<Row> rows{
        {"absent", R"({"cleanup":1,"epoch":4,)" + session + "}", revoked(std::nullopt)},
        {"present", withPosted("17"), revoked(17)},
        {"largest", withPosted("18446744073709551615"), revoked(std::numeric_limits<std::uint64_t>::max())},
        {"zero", withPosted("0"), std::unexpected(ModelJsonError(InputModelError::zeroIdentifier()))},
        {"negative", withPosted("-1"), std::unexpected(ModelJsonError(JsonDataError{}))},
        {"text", withPosted(R"("17")"), std::unexpected(ModelJsonError(JsonDataError{}))},
        {"null", withPosted("null"), std::unexpected(ModelJsonError(JsonDataError{}))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = LeaseRevoked::fromJson(test::parseJson(row.text));
        if (row.expected) {
            EXPECT_EQ(read, row.expected);
            EXPECT_EQ(test::writeJson(row.expected->toJson()), row.text);
        } else if (dataError(row.expected.error())) {
            ASSERT_FALSE(read.has_value());
            EXPECT_TRUE(dataError(read.error()));
        } else {
            EXPECT_EQ(read, row.expected);
        }
    }

    // Equality and hashing see the field.
    std::unordered_set<LeaseRevoked> set{revoked(std::nullopt), revoked(17), revoked(18), revoked(17)};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_NE(revoked(std::nullopt), revoked(17));
}

TEST(LeaseMessages, EqualityCoversEveryField) {
    const EpochReady a{test::session(1), test::epoch(4), test::readiness(9), test::session(2)};
    EpochReady b = a;
    b.helperInstanceID = test::session(3);
    EXPECT_NE(a, b);
    std::unordered_set<EpochReady> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace veltrin
