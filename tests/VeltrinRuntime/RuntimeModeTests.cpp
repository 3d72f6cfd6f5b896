#include <gtest/gtest.h>

#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"
#include "VeltrinRuntime/RuntimeMode.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

TEST(RuntimeMode, EqualOnlyWithEqualCaseAndPayload) {
    auto draft = OnboardingDraft::fresh();
    ActiveConfig active;
    EXPECT_EQ(RuntimeMode::paused(PauseContext::user), RuntimeMode::paused(PauseContext::user));
    EXPECT_NE(RuntimeMode::paused(PauseContext::user), RuntimeMode::paused(PauseContext::journalFailure));
    EXPECT_NE(RuntimeMode::calibrating(CalibrationContext::draft(draft)),
              RuntimeMode::calibrating(CalibrationContext::active(active)));
    auto otherDraft = draft;
    otherDraft.port += 1;
    EXPECT_NE(RuntimeMode::onboarding(draft), RuntimeMode::onboarding(otherDraft));
    EXPECT_EQ(RuntimeMode::stopping(), RuntimeMode::stopping());

    EXPECT_EQ(RuntimeMode::onboarding(draft).description(), "onboarding");
    EXPECT_EQ(*RuntimeMode::calibrating(CalibrationContext::draft(draft)).onboardingDraft(), draft);
    EXPECT_EQ(RuntimeMode::calibrating(CalibrationContext::active(active)).onboardingDraft(), nullptr);
    EXPECT_EQ(RuntimeMode::measuring(active).onboardingDraft(), nullptr);
}

TEST(RuntimeLinkConfiguration, WithoutAnAttemptProviderEveryAttemptGetsItsOwnValues) {
    int invalidations = 0;
    const std::vector<CredentialOffer> offers{CredentialOffer::stored(Bytes(16, 1))};
    const RuntimeLinkConfiguration configuration(configuration_test::peerA(), offers, configuration_test::peerB(),
                                                 nullptr, nullptr, std::nullopt, [&] { ++invalidations; });
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<HandshakeAttemptConfiguration> resolved;
        configuration.attemptConfigurationProvider().resolve([&](auto answer) { resolved = std::move(answer); });
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->offers(), offers);
        EXPECT_EQ(resolved->expectedPeerID(), configuration_test::peerB());
    }
    configuration.invalidateAuthority();
    EXPECT_EQ(invalidations, 1);
}

}  // namespace
}  // namespace veltrin
