#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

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

// The runtime's tests compare whole completions: each case and every field of its payload
// must tell two values apart.
TEST(SatelliteHelperValues, IntentsAndCompletionsDifferInEveryCaseAndField) {
    const auto token = [](std::uint64_t sequence, std::uint8_t fill = 1) {
        return *SatelliteHelperOperationToken::make(session(fill), *EpochID::make(3), sequence);
    };
    const LeaseFenceIdentity fence{session(1), *EpochID::make(3), *LeaseGeneration::make(2)};
    const LeaseFenceIdentity nextFence{session(1), *EpochID::make(3), *LeaseGeneration::make(3)};
    const std::vector<SatelliteHelperIntent> intents = {
        SatelliteHelperIntent::arm(token(7), fence, ContinuousInstant{5}),
        SatelliteHelperIntent::arm(token(8), fence, ContinuousInstant{5}),
        SatelliteHelperIntent::arm(token(7, 2), fence, ContinuousInstant{5}),
        SatelliteHelperIntent::arm(token(7), nextFence, ContinuousInstant{5}),
        SatelliteHelperIntent::arm(token(7), fence, ContinuousInstant{6}),
        SatelliteHelperIntent::close(token(7)),
        SatelliteHelperIntent::close(token(8)),
    };
    const std::vector<SatelliteHelperCompletion> completions = {
        SatelliteHelperCompletion::armed(token(7), fence, ContinuousInstant{5}),
        SatelliteHelperCompletion::armed(token(8), fence, ContinuousInstant{5}),
        SatelliteHelperCompletion::armed(token(7), nextFence, ContinuousInstant{5}),
        SatelliteHelperCompletion::armed(token(7), fence, ContinuousInstant{6}),
        SatelliteHelperCompletion::closed(token(7), CleanupResult::clean),
        SatelliteHelperCompletion::closed(token(7), CleanupResult::uncertain),
        SatelliteHelperCompletion::closed(token(8), CleanupResult::clean),
        SatelliteHelperCompletion::failed(token(7)),
        SatelliteHelperCompletion::failed(token(8)),
    };
    const auto allDistinct = [](const auto& values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto copy = values[i];
            EXPECT_EQ(values[i], copy) << i;
            for (std::size_t j = i + 1; j < values.size(); ++j) EXPECT_NE(values[i], values[j]) << i << " " << j;
        }
    };
    allDistinct(intents);
    allDistinct(completions);
}

}  // namespace
}  // namespace veltrin
