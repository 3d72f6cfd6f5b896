#pragma once

#include <cstdint>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCLimits.hpp"
#include "Toolkit/BundleIdentifiers.hpp"


// The signing team is a build setting of the project (CMake cache variable VELTRIN_TEAM_IDENTIFIER).
#ifndef VELTRIN_TEAM_IDENTIFIER
#error "VELTRIN_TEAM_IDENTIFIER must be defined by the build"
#endif

namespace veltrin {

// Constants both programs share about their one connection.
namespace InjectorXPCContract {
inline constexpr std::string_view helperBundleIdentifier = VELTRIN_HELPER_BUNDLE_IDENTIFIER;
// The local service the helper publishes and the application connects to.
inline constexpr std::string_view machServiceName = helperBundleIdentifier;
inline constexpr std::string_view appBundleIdentifier = VELTRIN_APP_BUNDLE_IDENTIFIER;
inline constexpr std::uint16_t protocolVersion = InjectorIPCLimits::protocolVersion;
// The team this build embeds in both programs' executable identity.
inline constexpr std::string_view buildTeamIdentifier = VELTRIN_TEAM_IDENTIFIER;
}  // namespace InjectorXPCContract

// Which program a peer must be.
enum class InjectorXPCPeerRole { app, helper };

constexpr std::string_view bundleIdentifier(InjectorXPCPeerRole role) {
    return role == InjectorXPCPeerRole::app ? InjectorXPCContract::appBundleIdentifier
                                            : InjectorXPCContract::helperBundleIdentifier;
}

// "app" or "helper".
constexpr std::string_view description(InjectorXPCPeerRole role) {
    return role == InjectorXPCPeerRole::app ? "app" : "helper";
}

}  // namespace veltrin
