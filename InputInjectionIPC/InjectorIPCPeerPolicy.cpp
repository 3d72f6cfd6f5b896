#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"

#include <unistd.h>

#include <algorithm>

namespace veltrin {

namespace {
using E = InjectorIPCAuthenticationError;

constexpr std::string_view bundleCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
constexpr std::string_view teamCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool onlyFrom(std::string_view text, std::string_view allowed) {
    return std::ranges::all_of(text, [&](char c) { return allowed.find(c) != std::string_view::npos; });
}
}  // namespace

bool ExactInjectorCodeSigningRequirementBuilder::isValidBundleIdentifier(std::string_view bundleIdentifier) {
    // Every allowed character is ASCII, so checking bytes checks Unicode scalars: any byte of a
    // non-ASCII scalar is outside the set.
    return !bundleIdentifier.empty() && onlyFrom(bundleIdentifier, bundleCharacters) &&
           bundleIdentifier.find("..") == std::string_view::npos;
}

bool ExactInjectorCodeSigningRequirementBuilder::isValidTeamIdentifier(std::string_view teamIdentifier) {
    // All-ASCII text has as many user-perceived characters as bytes.
    return teamIdentifier.size() == 10 && onlyFrom(teamIdentifier, teamCharacters);
}

std::expected<std::string, InjectorIPCAuthenticationError> ExactInjectorCodeSigningRequirementBuilder::requirement(
    std::string_view bundleIdentifier, std::string_view teamIdentifier) const {
    if (!isValidBundleIdentifier(bundleIdentifier)) return std::unexpected(E::invalidBundleIdentifier());
    if (!isValidTeamIdentifier(teamIdentifier)) return std::unexpected(E::invalidTeamIdentifier());
    std::string text = "anchor apple generic and identifier \"";
    text += bundleIdentifier;
    text += "\" and certificate leaf[subject.OU] = \"";
    text += teamIdentifier;
    text += '"';
    return text;
}

std::expected<InjectorIPCPeerPolicy, InjectorIPCAuthenticationError> InjectorIPCPeerPolicy::make(
    InjectorIPCPeerRole expectedPeerRole, std::uint32_t expectedEffectiveUserIdentifier,
    std::string_view teamIdentifier, const InjectorCodeSigningRequirementBuilding& requirementBuilder) {
    auto requirement = requirementBuilder.requirement(bundleIdentifier(expectedPeerRole), teamIdentifier);
    if (!requirement) return std::unexpected(requirement.error());
    return InjectorIPCPeerPolicy{expectedPeerRole, expectedEffectiveUserIdentifier, std::move(*requirement)};
}

std::expected<InjectorIPCPeerPolicy, InjectorIPCAuthenticationError> InjectorIPCPeerPolicy::currentUser(
    InjectorIPCPeerRole expecting, const InjectorTeamIdentifierProviding& teamIdentifierProvider,
    const InjectorCodeSigningRequirementBuilding& requirementBuilder) {
    const auto euid = static_cast<std::uint32_t>(::geteuid());
    auto team = teamIdentifierProvider.teamIdentifier();
    if (!team) return std::unexpected(team.error());
    return make(expecting, euid, *team, requirementBuilder);
}

std::expected<void, InjectorIPCAuthenticationError> InjectorIPCPeerPolicy::validateEffectiveUserIdentifier(
    std::uint32_t actual, const InjectorEffectiveUserIdentifierValidating& validator) const {
    if (validator.accepts(actual, expectedEffectiveUserIdentifier)) return {};
    return std::unexpected(E::effectiveUserIdentifierMismatch(expectedEffectiveUserIdentifier, actual));
}

}  // namespace veltrin
