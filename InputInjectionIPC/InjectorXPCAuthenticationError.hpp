#pragma once

#include <cstdint>
#include <variant>

namespace veltrin {

// Cases of the peer authentication error (a value with equality and no text of its own).
namespace InjectorXPCAuthenticationErrorCase {
// Reading the running program's own identity failed; carries the system's error number.
struct codeSigningStatus {
    std::int32_t status;
    friend bool operator==(const codeSigningStatus&, const codeSigningStatus&) = default;
};
struct effectiveUserIdentifierMismatch {
    std::uint32_t expected;
    std::uint32_t actual;
    friend bool operator==(const effectiveUserIdentifierMismatch&, const effectiveUserIdentifierMismatch&) = default;
};
struct missingTeamIdentifier { friend bool operator==(const missingTeamIdentifier&, const missingTeamIdentifier&) = default; };
struct invalidTeamIdentifier { friend bool operator==(const invalidTeamIdentifier&, const invalidTeamIdentifier&) = default; };
struct invalidBundleIdentifier {
    friend bool operator==(const invalidBundleIdentifier&, const invalidBundleIdentifier&) = default;
};
struct alreadyStarted { friend bool operator==(const alreadyStarted&, const alreadyStarted&) = default; };
struct notConnected { friend bool operator==(const notConnected&, const notConnected&) = default; };
struct controllerAlreadyConnected {
    friend bool operator==(const controllerAlreadyConnected&, const controllerAlreadyConnected&) = default;
};
}  // namespace InjectorXPCAuthenticationErrorCase

using InjectorXPCAuthenticationError = std::variant<
    InjectorXPCAuthenticationErrorCase::codeSigningStatus,
    InjectorXPCAuthenticationErrorCase::effectiveUserIdentifierMismatch,
    InjectorXPCAuthenticationErrorCase::missingTeamIdentifier, InjectorXPCAuthenticationErrorCase::invalidTeamIdentifier,
    InjectorXPCAuthenticationErrorCase::invalidBundleIdentifier, InjectorXPCAuthenticationErrorCase::alreadyStarted,
    InjectorXPCAuthenticationErrorCase::notConnected, InjectorXPCAuthenticationErrorCase::controllerAlreadyConnected>;

}  // namespace veltrin
