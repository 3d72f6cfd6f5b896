#include <gtest/gtest.h>
#include <unistd.h>

#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using E = InjectorIPCAuthenticationError;
const ExactInjectorCodeSigningRequirementBuilder builder;

TEST(ExactInjectorCodeSigningRequirementBuilder, BundleIdentifierCharset) {
    struct Case {
        std::string bundle;
        bool valid;
    };
    const std::vector<Case> cases{
        {"", false},
        {"com.example_app", false},
        {"com.example app", false},
        {"com.ex\"ample", false},
        {"com.caf\xC3\xA9", false},  // non-ASCII letter
        {"com..example", false},
        {"com.example\n", false},
        {"com.example", true},
        {".com.example.", true},
        {"com.ex-ample.App9", true},
        {"a", true},
    };
    for (const auto& c : cases) {
        auto result = builder.requirement(c.bundle, "ABCDE12345");
        if (c.valid) {
            EXPECT_TRUE(result) << c.bundle;
        } else {
            ASSERT_FALSE(result) << c.bundle;
            EXPECT_EQ(result.error(), (E::invalidBundleIdentifier())) << c.bundle;
        }
    }
}

TEST(ExactInjectorCodeSigningRequirementBuilder, TeamIdentifierCharsetAndLength) {
    for (std::string team : {"ABCDE1234", "ABCDE123456", "ABCDe12345", "ABCDE-2345", "ABCDE 2345", "",
                             "ABCD\xC3\x89" "2345"}) {
        auto result = builder.requirement("com.example", team);
        ASSERT_FALSE(result) << team;
        EXPECT_EQ(result.error(), (E::invalidTeamIdentifier())) << team;
    }
    EXPECT_EQ(builder.requirement("", "bad").error(), (E::invalidBundleIdentifier()));
}

TEST(ExactInjectorCodeSigningRequirementBuilder, RequirementTextIsExact) {
    EXPECT_EQ(builder.requirement("com.example.helper", "ABCDE12345").value(),
              "anchor apple generic and identifier \"com.example.helper\" and certificate leaf[subject.OU] = "
              "\"ABCDE12345\"");
}

struct FixedTeam final : InjectorTeamIdentifierProviding {
    explicit FixedTeam(std::expected<std::string, InjectorIPCAuthenticationError> r) : result(std::move(r)) {}
    std::expected<std::string, InjectorIPCAuthenticationError> result;
    std::expected<std::string, InjectorIPCAuthenticationError> teamIdentifier() const override { return result; }
};

struct CountingBuilder final : InjectorCodeSigningRequirementBuilding {
    mutable int calls = 0;
    std::expected<std::string, InjectorIPCAuthenticationError> requirement(std::string_view bundle,
                                                                           std::string_view team) const override {
        ++calls;
        return ExactInjectorCodeSigningRequirementBuilder{}.requirement(bundle, team);
    }
};

TEST(InjectorIPCPeerPolicy, CurrentUserBuildsThePolicyOfTheOwnEffectiveUser) {
    FixedTeam team{std::string("ABCDE12345")};
    CountingBuilder counting;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, team, counting);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->expectedPeerRole, InjectorIPCPeerRole::helper);
    EXPECT_EQ(policy->expectedEffectiveUserIdentifier, static_cast<std::uint32_t>(geteuid()));
    EXPECT_EQ(policy->codeSigningRequirement,
              builder.requirement(InjectorIPCContract::helperBundleIdentifier, "ABCDE12345").value());
    EXPECT_EQ(counting.calls, 1);
}

TEST(InjectorIPCPeerPolicy, ErrorsPassThroughAndAFailingProviderSkipsTheBuilder) {
    FixedTeam failing{std::unexpected(E::codeSigningStatus(-67062))};
    CountingBuilder counting;
    auto policy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, failing, counting);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error(), (E::codeSigningStatus(-67062)));
    EXPECT_EQ(counting.calls, 0);

    FixedTeam lowercase{std::string("abcde12345")};
    EXPECT_EQ(InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::app, lowercase, builder).error(),
              (E::invalidTeamIdentifier()));
}

TEST(InjectorIPCPeerPolicy, EqualityCoversEveryField) {
    const auto a = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::app, 501, "ABCDE12345", builder).value();
    const auto b = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::app, 501, "ABCDE12346", builder).value();
    EXPECT_EQ(a, InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::app, 501, "ABCDE12345", builder).value());
    EXPECT_NE(a, b);
    EXPECT_NE(a, InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::app, 502, "ABCDE12345", builder).value());
    EXPECT_EQ(a.codeSigningRequirement,
              builder.requirement(InjectorIPCContract::appBundleIdentifier, "ABCDE12345").value());
}

TEST(InjectorIPCPeerPolicy, EffectiveUserIdentifierValidation) {
    const ExactInjectorEffectiveUserIdentifierValidator validator;
    EXPECT_TRUE(validator.accepts(501, 501));
    EXPECT_FALSE(validator.accepts(501, 502));
    const auto policy = InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::app, 501, "ABCDE12345", builder).value();
    EXPECT_TRUE(policy.validateEffectiveUserIdentifier(501, validator));
    EXPECT_EQ(policy.validateEffectiveUserIdentifier(502, validator).error(),
              (E::effectiveUserIdentifierMismatch(501, 502)));
}

TEST(InjectorIPCContract, ServiceNameIsTheHelperBundleIdentifierAndBothAreValid) {
    EXPECT_EQ(InjectorIPCContract::machServiceName, InjectorIPCContract::helperBundleIdentifier);
    EXPECT_NE(InjectorIPCContract::appBundleIdentifier, InjectorIPCContract::helperBundleIdentifier);
    EXPECT_EQ(InjectorIPCContract::protocolVersion, 2);
    EXPECT_EQ(bundleIdentifier(InjectorIPCPeerRole::app), InjectorIPCContract::appBundleIdentifier);
    EXPECT_TRUE(ExactInjectorCodeSigningRequirementBuilder::isValidBundleIdentifier(
        InjectorIPCContract::helperBundleIdentifier));
    EXPECT_TRUE(ExactInjectorCodeSigningRequirementBuilder::isValidBundleIdentifier(
        InjectorIPCContract::appBundleIdentifier));
    EXPECT_TRUE(
        ExactInjectorCodeSigningRequirementBuilder::isValidTeamIdentifier(InjectorIPCContract::buildTeamIdentifier));
}

}  // namespace
}  // namespace veltrin
