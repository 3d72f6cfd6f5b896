#include <gtest/gtest.h>
#include <unistd.h>

#include "InputInjectionIPC/InjectorXPCPeerPolicy.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using E = InjectorXPCAuthenticationError;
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
    explicit FixedTeam(std::expected<std::string, InjectorXPCAuthenticationError> r) : result(std::move(r)) {}
    std::expected<std::string, InjectorXPCAuthenticationError> result;
    std::expected<std::string, InjectorXPCAuthenticationError> teamIdentifier() const override { return result; }
};

struct CountingBuilder final : InjectorCodeSigningRequirementBuilding {
    mutable int calls = 0;
    std::expected<std::string, InjectorXPCAuthenticationError> requirement(std::string_view bundle,
                                                                           std::string_view team) const override {
        ++calls;
        return ExactInjectorCodeSigningRequirementBuilder{}.requirement(bundle, team);
    }
};

TEST(InjectorXPCPeerPolicy, CurrentUserBuildsThePolicyOfTheOwnEffectiveUser) {
    FixedTeam team{std::string("ABCDE12345")};
    CountingBuilder counting;
    auto policy = InjectorXPCPeerPolicy::currentUser(InjectorXPCPeerRole::helper, team, counting);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->expectedPeerRole, InjectorXPCPeerRole::helper);
    EXPECT_EQ(policy->expectedEffectiveUserIdentifier, static_cast<std::uint32_t>(geteuid()));
    EXPECT_EQ(policy->codeSigningRequirement,
              builder.requirement(InjectorXPCContract::helperBundleIdentifier, "ABCDE12345").value());
    EXPECT_EQ(counting.calls, 1);
}

TEST(InjectorXPCPeerPolicy, ErrorsPassThroughAndAFailingProviderSkipsTheBuilder) {
    FixedTeam failing{std::unexpected(E::codeSigningStatus(-67062))};
    CountingBuilder counting;
    auto policy = InjectorXPCPeerPolicy::currentUser(InjectorXPCPeerRole::helper, failing, counting);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error(), (E::codeSigningStatus(-67062)));
    EXPECT_EQ(counting.calls, 0);

    FixedTeam lowercase{std::string("abcde12345")};
    EXPECT_EQ(InjectorXPCPeerPolicy::currentUser(InjectorXPCPeerRole::app, lowercase, builder).error(),
              (E::invalidTeamIdentifier()));
}

TEST(InjectorXPCPeerPolicy, EqualityCoversEveryField) {
    const auto a = InjectorXPCPeerPolicy::make(InjectorXPCPeerRole::app, 501, "ABCDE12345", builder).value();
    const auto b = InjectorXPCPeerPolicy::make(InjectorXPCPeerRole::app, 501, "ABCDE12346", builder).value();
    EXPECT_EQ(a, InjectorXPCPeerPolicy::make(InjectorXPCPeerRole::app, 501, "ABCDE12345", builder).value());
    EXPECT_NE(a, b);
    EXPECT_NE(a, InjectorXPCPeerPolicy::make(InjectorXPCPeerRole::app, 502, "ABCDE12345", builder).value());
    EXPECT_EQ(a.codeSigningRequirement,
              builder.requirement(InjectorXPCContract::appBundleIdentifier, "ABCDE12345").value());
}

TEST(InjectorXPCPeerPolicy, EffectiveUserIdentifierValidation) {
    const ExactInjectorEffectiveUserIdentifierValidator validator;
    EXPECT_TRUE(validator.accepts(501, 501));
    EXPECT_FALSE(validator.accepts(501, 502));
    const auto policy = InjectorXPCPeerPolicy::make(InjectorXPCPeerRole::app, 501, "ABCDE12345", builder).value();
    EXPECT_TRUE(policy.validateEffectiveUserIdentifier(501, validator));
    EXPECT_EQ(policy.validateEffectiveUserIdentifier(502, validator).error(),
              (E::effectiveUserIdentifierMismatch(501, 502)));
}

TEST(InjectorXPCContract, ServiceNameIsTheHelperBundleIdentifierAndBothAreValid) {
    EXPECT_EQ(InjectorXPCContract::machServiceName, InjectorXPCContract::helperBundleIdentifier);
    EXPECT_NE(InjectorXPCContract::appBundleIdentifier, InjectorXPCContract::helperBundleIdentifier);
    EXPECT_EQ(InjectorXPCContract::protocolVersion, 2);
    EXPECT_EQ(bundleIdentifier(InjectorXPCPeerRole::app), InjectorXPCContract::appBundleIdentifier);
    EXPECT_TRUE(ExactInjectorCodeSigningRequirementBuilder::isValidBundleIdentifier(
        InjectorXPCContract::helperBundleIdentifier));
    EXPECT_TRUE(ExactInjectorCodeSigningRequirementBuilder::isValidBundleIdentifier(
        InjectorXPCContract::appBundleIdentifier));
    EXPECT_TRUE(
        ExactInjectorCodeSigningRequirementBuilder::isValidTeamIdentifier(InjectorXPCContract::buildTeamIdentifier));
}

}  // namespace
}  // namespace veltrin
