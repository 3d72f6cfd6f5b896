#pragma once

#include <cstdint>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCLimits.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"


// The signing team is a build setting of the project (CMake cache variable VELTRIN_TEAM_IDENTIFIER).
#ifndef VELTRIN_TEAM_IDENTIFIER
#error "VELTRIN_TEAM_IDENTIFIER must be defined by the build"
#endif

namespace veltrin {

// Constants both programs share about their one connection.
namespace InjectorIPCContract {
inline constexpr std::string_view helperBundleIdentifier = VELTRIN_HELPER_BUNDLE_IDENTIFIER;
// The local service the helper publishes and the application connects to.
inline constexpr std::string_view machServiceName = helperBundleIdentifier;
inline constexpr std::string_view appBundleIdentifier = VELTRIN_APP_BUNDLE_IDENTIFIER;
inline constexpr std::uint16_t protocolVersion = InjectorIPCLimits::protocolVersion;
// The team this build embeds in both programs' executable identity.
inline constexpr std::string_view buildTeamIdentifier = VELTRIN_TEAM_IDENTIFIER;
}  // namespace InjectorIPCContract

// Which program a peer must be.
enum class InjectorIPCPeerRole { app, helper };

constexpr std::string_view bundleIdentifier(InjectorIPCPeerRole role) {
    return role == InjectorIPCPeerRole::app ? InjectorIPCContract::appBundleIdentifier
                                            : InjectorIPCContract::helperBundleIdentifier;
}

// "app" or "helper".
constexpr std::string_view description(InjectorIPCPeerRole role) {
    return role == InjectorIPCPeerRole::app ? "app" : "helper";
}

}  // namespace veltrin
