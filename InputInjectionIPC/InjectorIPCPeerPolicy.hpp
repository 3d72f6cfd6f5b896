#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCAuthenticationError.hpp"
#include "InputInjectionIPC/InjectorIPCContract.hpp"

namespace veltrin {

// The signing team of the running program.
class InjectorTeamIdentifierProviding {
public:
    virtual ~InjectorTeamIdentifierProviding() = default;
    virtual std::expected<std::string, InjectorIPCAuthenticationError> teamIdentifier() const = 0;
};

// Builds the requirement a peer's code must satisfy.
class InjectorCodeSigningRequirementBuilding {
public:
    virtual ~InjectorCodeSigningRequirementBuilding() = default;
    virtual std::expected<std::string, InjectorIPCAuthenticationError> requirement(
        std::string_view bundleIdentifier, std::string_view teamIdentifier) const = 0;
};

// Decides whether a peer's effective user id is acceptable.
class InjectorEffectiveUserIdentifierValidating {
public:
    virtual ~InjectorEffectiveUserIdentifierValidating() = default;
    virtual bool accepts(std::uint32_t actual, std::uint32_t expected) const = 0;
};

// Validates both identifiers (bundle identifier first) and returns the requirement text
// `anchor apple generic and identifier "B" and certificate leaf[subject.OU] = "T"`.
// On Linux the peer transport reads this text as: the peer's executable carries an embedded
// identity naming bundle identifier B and team T (see ExecutableIdentity.hpp).
class ExactInjectorCodeSigningRequirementBuilder final : public InjectorCodeSigningRequirementBuilding {
public:
    std::expected<std::string, InjectorIPCAuthenticationError> requirement(
        std::string_view bundleIdentifier, std::string_view teamIdentifier) const override;

    static bool isValidBundleIdentifier(std::string_view bundleIdentifier);
    static bool isValidTeamIdentifier(std::string_view teamIdentifier);
};

// Accepts exactly when `actual` equals `expected`.
class ExactInjectorEffectiveUserIdentifierValidator final : public InjectorEffectiveUserIdentifierValidating {
public:
    bool accepts(std::uint32_t actual, std::uint32_t expected) const override { return actual == expected; }
};

// Who the peer must be: its program (role), its effective user id and the requirement its code must meet.
struct InjectorIPCPeerPolicy {
    InjectorIPCPeerRole expectedPeerRole;
    std::uint32_t expectedEffectiveUserIdentifier;
    std::string codeSigningRequirement;

    friend bool operator==(const InjectorIPCPeerPolicy&, const InjectorIPCPeerPolicy&) = default;

    // Stores role and user id and asks the builder for the requirement of the role's bundle
    // identifier and the given team; the builder's error passes through unchanged.
    static std::expected<InjectorIPCPeerPolicy, InjectorIPCAuthenticationError> make(
        InjectorIPCPeerRole expectedPeerRole, std::uint32_t expectedEffectiveUserIdentifier,
        std::string_view teamIdentifier, const InjectorCodeSigningRequirementBuilding& requirementBuilder);

    // The policy for a peer of `expecting` that runs under the caller's own effective user id:
    // reads geteuid(), then the own team (its error passes through and the builder is not asked),
    // then builds the requirement (its error passes through).
    static std::expected<InjectorIPCPeerPolicy, InjectorIPCAuthenticationError> currentUser(
        InjectorIPCPeerRole expecting, const InjectorTeamIdentifierProviding& teamIdentifierProvider,
        const InjectorCodeSigningRequirementBuilding& requirementBuilder);

    // effectiveUserIdentifierMismatch{expected, actual} unless the validator accepts `actual`.
    std::expected<void, InjectorIPCAuthenticationError> validateEffectiveUserIdentifier(
        std::uint32_t actual, const InjectorEffectiveUserIdentifierValidating& validator) const;
};

}  // namespace veltrin
