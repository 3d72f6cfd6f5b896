#pragma once

#include <cstdint>
#include <variant>

namespace veltrin {

// The peer authentication error (a value with equality and no text of its own).
class InjectorIPCAuthenticationError {
public:
    // Reading the running program's own identity failed; carries the system's error number.
    struct CodeSigningStatus { std::int32_t status; bool operator==(const CodeSigningStatus&) const = default; };
    struct EffectiveUserIdentifierMismatch {
        std::uint32_t expected;
        std::uint32_t actual;
        bool operator==(const EffectiveUserIdentifierMismatch&) const = default;
    };
    struct MissingTeamIdentifier { bool operator==(const MissingTeamIdentifier&) const = default; };
    struct InvalidTeamIdentifier { bool operator==(const InvalidTeamIdentifier&) const = default; };
    struct InvalidBundleIdentifier { bool operator==(const InvalidBundleIdentifier&) const = default; };
    struct AlreadyStarted { bool operator==(const AlreadyStarted&) const = default; };
    struct NotConnected { bool operator==(const NotConnected&) const = default; };
    struct ControllerAlreadyConnected { bool operator==(const ControllerAlreadyConnected&) const = default; };

    using Value = std::variant<CodeSigningStatus, EffectiveUserIdentifierMismatch, MissingTeamIdentifier,
                               InvalidTeamIdentifier, InvalidBundleIdentifier, AlreadyStarted, NotConnected,
                               ControllerAlreadyConnected>;

    enum class Case : std::uint8_t {
        codeSigningStatus, effectiveUserIdentifierMismatch, missingTeamIdentifier, invalidTeamIdentifier,
        invalidBundleIdentifier, alreadyStarted, notConnected, controllerAlreadyConnected,
    };

    Value value;

    static InjectorIPCAuthenticationError codeSigningStatus(std::int32_t status) { return {CodeSigningStatus{status}}; }
    static InjectorIPCAuthenticationError effectiveUserIdentifierMismatch(std::uint32_t expected,
                                                                          std::uint32_t actual) {
        return {EffectiveUserIdentifierMismatch{expected, actual}};
    }
    static InjectorIPCAuthenticationError missingTeamIdentifier() { return {MissingTeamIdentifier{}}; }
    static InjectorIPCAuthenticationError invalidTeamIdentifier() { return {InvalidTeamIdentifier{}}; }
    static InjectorIPCAuthenticationError invalidBundleIdentifier() { return {InvalidBundleIdentifier{}}; }
    static InjectorIPCAuthenticationError alreadyStarted() { return {AlreadyStarted{}}; }
    static InjectorIPCAuthenticationError notConnected() { return {NotConnected{}}; }
    static InjectorIPCAuthenticationError controllerAlreadyConnected() { return {ControllerAlreadyConnected{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }

    bool operator==(const InjectorIPCAuthenticationError&) const = default;
};

}  // namespace veltrin
