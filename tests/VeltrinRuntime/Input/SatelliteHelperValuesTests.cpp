#include <gtest/gtest.h>

#include <unordered_set>

#include "VeltrinRuntime/Input/SatelliteHelperCompletion.hpp"
#include "VeltrinRuntime/Input/SatelliteHelperIntent.hpp"

namespace veltrin {
namespace {

SessionID session(std::uint8_t fill) {
    SessionID::Storage bytes{};
    bytes.fill(fill);
    return SessionID(bytes);
}

TEST(SatelliteHelperValues, TokensRefuseSequenceZeroAndTellOperationsApart) {
    EXPECT_EQ(SatelliteHelperOperationToken::make(session(1), *EpochID::make(1), 0).error(),
              InputModelError::zeroIdentifier());
    const auto first = *SatelliteHelperOperationToken::make(session(1), *EpochID::make(1), 1);
    const auto again = *SatelliteHelperOperationToken::make(session(1), *EpochID::make(1), 1);
    const std::unordered_set<SatelliteHelperOperationToken> tokens = {
        first, again, *SatelliteHelperOperationToken::make(session(1), *EpochID::make(1), 2),
        *SatelliteHelperOperationToken::make(session(1), *EpochID::make(2), 1),
        *SatelliteHelperOperationToken::make(session(2), *EpochID::make(1), 1)};
    EXPECT_EQ(tokens.size(), 4u);
}

TEST(SatelliteHelperValues, IntentsAndCompletionsCarryTheirToken) {
    const auto token = *SatelliteHelperOperationToken::make(session(1), *EpochID::make(3), 7);
    const LeaseFenceIdentity fence{session(1), *EpochID::make(3), *LeaseGeneration::make(2)};
    const auto arm = SatelliteHelperIntent::arm(token, fence, ContinuousInstant{5});
    EXPECT_EQ(arm.kind(), SatelliteHelperIntent::Case::arm);
    EXPECT_EQ(arm.token(), token);
    EXPECT_NE(arm, SatelliteHelperIntent::close(token));
    EXPECT_EQ(SatelliteHelperCompletion::closed(token, CleanupResult::uncertain).token(), token);
    EXPECT_NE(SatelliteHelperCompletion::closed(token, CleanupResult::clean),
              SatelliteHelperCompletion::closed(token, CleanupResult::uncertain));
    EXPECT_EQ(SatelliteHelperCompletion::failed(token).kind(), SatelliteHelperCompletion::Case::failed);
}

}  // namespace
}  // namespace veltrin
