#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "InjectorTestValues.hpp"
#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"
#include "VeltrinInputInjector/InjectorNonceSource.hpp"
#include "VeltrinInputInjector/InjectorPostCommand.hpp"
#include "VeltrinInputInjector/InjectorServiceError.hpp"
#include "VeltrinInputInjector/InjectorServiceLimits.hpp"

namespace veltrin {
namespace {

using namespace test;

TEST(InjectorServiceError, DescriptionsAreTheCaseNamesInOrder) {
    const std::vector<std::pair<InjectorServiceError, std::string_view>> cases{
        {InjectorServiceError::reliableGap(1, 3), "reliableGap"},
        {InjectorServiceError::notStarted(), "notStarted"},
        {InjectorServiceError::startupCleanupUncertain(), "startupCleanupUncertain"},
        {InjectorServiceError::cleanupUncertain(), "cleanupUncertain"},
        {InjectorServiceError::selfTestRequired(), "selfTestRequired"},
        {InjectorServiceError::busy(), "busy"},
        {InjectorServiceError::closed(), "closed"},
        {InjectorServiceError::expiredDeadline(), "expiredDeadline"},
        {InjectorServiceError::deadlineExceedsMaximumTTL(), "deadlineExceedsMaximumTTL"},
        {InjectorServiceError::fenceMismatch(), "fenceMismatch"},
        {InjectorServiceError::controllerSessionMismatch(), "controllerSessionMismatch"},
        {InjectorServiceError::closedEpoch(), "closedEpoch"},
        {InjectorServiceError::generationNotIncreasing(), "generationNotIncreasing"},
        {InjectorServiceError::pendingPosts(), "pendingPosts"},
        {InjectorServiceError::reliableSequenceOverflow(), "reliableSequenceOverflow"},
        {InjectorServiceError::queueOverflow(), "queueOverflow"},
        {InjectorServiceError::invalidEvent(), "invalidEvent"},
        {InjectorServiceError::invalidSelfTestPosition(), "invalidSelfTestPosition"},
        {InjectorServiceError::zeroNonce(), "zeroNonce"},
    };
    ASSERT_EQ(cases.size(), std::variant_size_v<InjectorServiceError::Value>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first.description(), cases[i].second);
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
    }
    EXPECT_NE(InjectorServiceError::reliableGap(1, 3), InjectorServiceError::reliableGap(1, 4));
}

TEST(InjectorPostRecords, SelfTestPositionAndPostValidate) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [x, y] : {std::pair{inf, 0.0}, {0.0, -inf}, {nan, 1.0}, {1.0, nan}}) {
        EXPECT_EQ(InjectorSelfTestPosition::make(x, y).error(), InjectorServiceError::invalidSelfTestPosition());
    }
    const auto position = must(InjectorSelfTestPosition::make(-10.5, 3.25));
    EXPECT_EQ(InjectorSelfTestPost::make(0, position).error(), InjectorServiceError::zeroNonce());
    EXPECT_EQ(must(InjectorSelfTestPost::make(9, position)).nonce(), 9u);

    // A position one bit away is another position.
    EXPECT_NE(position, must(InjectorSelfTestPosition::make(std::nextafter(-10.5, 0.0), 3.25)));

    using ProbeError = std::variant<InjectorServiceError, InjectionSelfTestFailure>;
    EXPECT_EQ(InjectionSelfTestProbe::make(0, position, 1).error(), ProbeError(InjectorServiceError::zeroNonce()));
    EXPECT_EQ(InjectionSelfTestProbe::make(1, position, 0).error(), ProbeError(InjectionSelfTestFailure::invalidProbe()));
    EXPECT_EQ(InjectionSelfTestProbe::make(1, position, 1'000'000'001).error(),
              ProbeError(InjectionSelfTestFailure::invalidProbe()));
    EXPECT_TRUE(InjectionSelfTestProbe::make(1, position, 1'000'000'000).has_value());
}

TEST(InjectorPostRecords, PointerPostSortsHeldButtons) {
    InjectorPointerMotionPost post(1, 2, InputFlags{}, {button(5), button(2), button(3)});
    EXPECT_EQ(post.heldButtons(), (std::vector{button(2), button(3), button(5)}));
}

TEST(InjectorServiceLimits, ProductionValuesAndNonPositiveLimitsStopTheProcess) {
    const auto production = InjectorServiceLimits::production();
    EXPECT_EQ(production.maximumQueuedPosts(), 256);
    EXPECT_EQ(production.maximumQueuedBytes(), 65536);
    EXPECT_EQ(production.maximumPostsPerTurn(), 32);
    EXPECT_EQ(production.maximumTurnNanoseconds(), 2'000'000u);
    EXPECT_DEATH(InjectorServiceLimits(0, 1, 1, 1), "every limit must be positive");
    EXPECT_DEATH(InjectorServiceLimits(1, -1, 1, 1), "every limit must be positive");
    EXPECT_DEATH(InjectorServiceLimits(1, 1, 0, 1), "every limit must be positive");
    EXPECT_DEATH(InjectorServiceLimits(1, 1, 1, 0), "every limit must be positive");
}

TEST(SystemInjectorNonceSource, NeverAnswersZeroOrRepeatsInPractice) {
    SystemInjectorNonceSource source;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i) {
        const auto nonce = source.nextNonce();
        EXPECT_GE(nonce, 1u);
        seen.insert(nonce);
    }
    EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace veltrin
