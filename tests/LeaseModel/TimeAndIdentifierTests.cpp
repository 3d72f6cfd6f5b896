#include <gtest/gtest.h>

#include <time.h>

#include <limits>
#include <unordered_set>

#include "LeaseModel/ContinuousInstant.hpp"
#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/LeaseOwner.hpp"
#include "LeaseModel/SessionID.hpp"
#include "TestValues.hpp"

namespace veltrin {
namespace {

using test::must;
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

TEST(ContinuousInstant, AdvancedIsExactOrAbsent) {
    const ContinuousInstant start{5};
    EXPECT_EQ(start.advanced(0), start);
    EXPECT_EQ(start.advanced(750), ContinuousInstant{750'000'005});
    // Less than one millisecond below the largest value: one more millisecond does not fit.
    EXPECT_EQ(ContinuousInstant{maxU64 - 999'999}.advanced(1), std::nullopt);
    EXPECT_EQ(ContinuousInstant{maxU64 - 1'000'000}.advanced(1), ContinuousInstant{maxU64});
    // The product alone overflows, from any instant.
    EXPECT_EQ(ContinuousInstant{0}.advanced(18'446'744'073'710), std::nullopt);
    EXPECT_EQ(ContinuousInstant{0}.advanced(18'446'744'073'709), ContinuousInstant{18'446'744'073'709'000'000ULL});
}

TEST(ContinuousInstant, ElapsedRoundsDownAndRefusesNegative) {
    const ContinuousInstant earlier{1'000};
    EXPECT_EQ(ContinuousInstant{1'000 + 1'999'999}.elapsedMilliseconds(earlier), 1u);
    EXPECT_EQ(earlier.elapsedMilliseconds(earlier), 0u);
    EXPECT_EQ(earlier.elapsedMilliseconds(ContinuousInstant{1'001}), std::nullopt);
    EXPECT_EQ(ContinuousInstant{maxU64}.elapsedMilliseconds(ContinuousInstant{0}), maxU64 / 1'000'000);
    EXPECT_LT(ContinuousInstant{1}, ContinuousInstant{2});
}

TEST(ContinuousTimeSource, ScalingSaturatesWhenTheQuotientCannotFit) {
    struct Case {
        std::uint64_t ticks;
        std::uint32_t numerator;
        std::uint32_t denominator;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1'000, 1, 1, 1'000},
        {1'000, 125, 3, 41'666},                  // rounded down
        {7, 0, 0, maxU64},                        // failed timebase query
        {0, 0, 0, maxU64},                        // a zero denominator always saturates
        {maxU64, 1, 1, maxU64},                   // high half 0 < 1: fits exactly
        {maxU64, 2, 1, maxU64},                   // high half 1 is not below 1
        {maxU64, 2, 2, maxU64},                   // high half 1 < 2: exact (2^64-1)·2/2
        {maxU64, 3, 2, maxU64},                   // high half 2 is not below 2
        {1ULL << 63, 3, 4, (1ULL << 63) / 4 * 3}, // 128-bit product, then the division
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaleContinuousTicks(c.ticks, c.numerator, c.denominator), c.expected)
            << c.ticks << " × " << c.numerator << " ÷ " << c.denominator;
    }
}

TEST(ContinuousTimeSource, MachSourceReadsTheBootTimeClock) {
    MachContinuousTimeSource source;
    timespec before{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &before), 0);
    const ContinuousInstant first = source.now();
    const ContinuousInstant second = source.now();
    timespec after{};
    ASSERT_EQ(clock_gettime(CLOCK_BOOTTIME, &after), 0);
    const auto toNs = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    EXPECT_LE(toNs(before), first.nanoseconds);
    EXPECT_LE(first, second);
    EXPECT_LE(second.nanoseconds, toNs(after));
}

TEST(ContinuousTimeSource, ManualSourceIsFixedAndSaturates) {
    const ManualContinuousTimeSource fixed(ContinuousInstant{42});
    EXPECT_EQ(fixed.now(), ContinuousInstant{42});
    EXPECT_EQ(fixed.now(), fixed.instant());
    EXPECT_EQ(ManualContinuousTimeSource::fromMilliseconds(18'446'744'073'709).now(),
              ContinuousInstant{18'446'744'073'709'000'000ULL});
    EXPECT_EQ(ManualContinuousTimeSource::fromMilliseconds(18'446'744'073'710).now(), ContinuousInstant{maxU64});
}

TEST(InputIdentifiers, ZeroIsRefusedAndIncrementNeverWraps) {
    EXPECT_EQ(EpochID::make(0).error(), InputModelError::zeroIdentifier());
    EXPECT_EQ(ReliableSequence::make(0).error(), InputModelError::zeroIdentifier());
    EXPECT_EQ(ReadinessSequence::make(0).error(), InputModelError::zeroIdentifier());
    EXPECT_EQ(must(EpochID::make(1).value().incremented()).rawValue(), 2u);
    EXPECT_EQ(LeaseGeneration::make(maxU64).value().incremented().error(), InputModelError::identifierOverflow());

    EXPECT_EQ(must(InputStateVersion(0).incremented()), InputStateVersion(1));
    EXPECT_EQ(InputStateVersion(maxU64).incremented().error(), InputModelError::identifierOverflow());
    EXPECT_LT(test::epoch(3), test::epoch(4));
}

TEST(InputIdentifiers, JsonIsTheBareNumberAndAppliesConstructionRules) {
    EXPECT_EQ(test::writeJson(test::epoch(7).toJson()), "7");
    EXPECT_EQ(must(EpochID::fromJson(test::parseJson("18446744073709551615"))).rawValue(), maxU64);
    EXPECT_EQ(std::get<InputModelError>(EpochID::fromJson(test::parseJson("0")).error()),
              InputModelError::zeroIdentifier());
    EXPECT_EQ(must(InputStateVersion::fromJson(test::parseJson("0"))), InputStateVersion(0));
    // Wrong JSON types and out-of-range numbers are the reader's data errors.
    for (const char* text : {"-1", "1.5", "\"3\"", "true", "18446744073709551616"}) {
        auto read = LeaseGeneration::fromJson(test::parseJson(text));
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(std::holds_alternative<JsonDataError>(read.error())) << text;
    }
}

TEST(SessionID, RequiresExactly32Bytes) {
    for (std::size_t count : {0u, 31u, 33u}) {
        const Bytes bytes(count, 0xAB);
        EXPECT_EQ(SessionID::make(bytes).error(), InputModelError::invalidSessionIDLength(static_cast<std::int64_t>(count)));
    }
    const Bytes good(32, 0xAB);
    EXPECT_EQ(must(SessionID::make(good)), test::session(0xAB));
    EXPECT_NE(test::session(1), test::session(2));
    EXPECT_EQ(std::hash<SessionID>{}(test::session(9)), std::hash<SessionID>{}(must(SessionID::make(Bytes(32, 9)))));
}

TEST(SessionID, JsonIsPaddedBase64Of32Bytes) {
    const json::Json written = test::session(0).toJson();
    EXPECT_EQ(test::writeJson(written), "\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"");
    EXPECT_EQ(must(SessionID::fromJson(written)), test::session(0));

    // 16 decoded bytes: the model's length error with the decoded count.
    auto sixteen = SessionID::fromJson(json::Json("AAAAAAAAAAAAAAAAAAAAAA=="));
    EXPECT_EQ(std::get<InputModelError>(sixteen.error()), InputModelError::invalidSessionIDLength(16));
    // Not Base64 at all, or not a string: the reader's data error.
    for (const json::Json& bad : {json::Json("not base64!"), json::Json(32), json::Json("AAAA AAAA")}) {
        auto read = SessionID::fromJson(bad);
        ASSERT_FALSE(read);
        EXPECT_TRUE(std::holds_alternative<JsonDataError>(read.error()));
    }
}

TEST(LeaseFenceIdentity, EqualityHashingAndJson) {
    const LeaseFenceIdentity a = test::fence(1, 2, 3);
    EXPECT_EQ(a, test::fence(1, 2, 3));
    EXPECT_NE(a, test::fence(1, 2, 4));  // differs only in generation
    EXPECT_NE(a, test::fence(2, 2, 3));
    std::unordered_set<LeaseFenceIdentity> set{a, test::fence(1, 2, 3), test::fence(1, 2, 4)};
    EXPECT_EQ(set.size(), 2u);

    const std::string text = test::writeJson(a.toJson());
    EXPECT_EQ(text, "{\"epoch\":2,\"generation\":3,\"sessionID\":\"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\"}");
    EXPECT_EQ(must(LeaseFenceIdentity::fromJson(test::parseJson(text))), a);

    auto zeroEpoch = LeaseFenceIdentity::fromJson(
        test::parseJson("{\"epoch\":0,\"generation\":3,\"sessionID\":\"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\"}"));
    EXPECT_EQ(std::get<InputModelError>(zeroEpoch.error()), InputModelError::zeroIdentifier());
    auto missing = LeaseFenceIdentity::fromJson(test::parseJson("{\"epoch\":2,\"sessionID\":\"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\"}"));
    EXPECT_TRUE(std::holds_alternative<JsonDataError>(missing.error()));
}

TEST(LeaseOwner, RawValues) {
    EXPECT_EQ(enumFromRaw<LeaseOwner>(1), LeaseOwner::host);
    EXPECT_EQ(enumFromRaw<LeaseOwner>(2), LeaseOwner::satellite);
    EXPECT_EQ(enumFromRaw<LeaseOwner>(0), std::nullopt);
    EXPECT_EQ(enumFromRaw<LeaseOwner>(3), std::nullopt);
    auto bad = model_json::readEnum<LeaseOwner>(json::Json(3), "owner");
    EXPECT_TRUE(std::holds_alternative<JsonDataError>(bad.error()));
}

TEST(InputModelError, DescriptionIsTheCaseName) {
    EXPECT_EQ(InputModelError::invalidSessionIDLength(31).description(), "invalidSessionIDLength");
    EXPECT_EQ(InputModelError::invalidScrollBoundary().description(), "invalidScrollBoundary");
    EXPECT_EQ(InputModelError::invalidKeyCode(128).kind(), InputModelError::Case::invalidKeyCode);
    EXPECT_NE(InputModelError::invalidKeyCode(128), InputModelError::invalidKeyCode(129));
}

}  // namespace
}  // namespace veltrin
