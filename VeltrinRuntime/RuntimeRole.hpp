#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// Which of the two computers this installation is; taken once, during onboarding.
// Stored and sent as its text, "host" or "satellite".
enum class RuntimeRole : std::uint8_t {
    host,
    satellite,
};

inline constexpr std::array<RuntimeRole, 2> allRuntimeRoles{RuntimeRole::host, RuntimeRole::satellite};

// The stored text, which is also the case name.
std::string_view rawValue(RuntimeRole role);
std::string_view description(RuntimeRole role);
// Exactly "host" or "satellite" (no other letter case, no white space); nothing otherwise.
std::optional<RuntimeRole> runtimeRoleFromRawValue(std::string_view raw);

}  // namespace veltrin
