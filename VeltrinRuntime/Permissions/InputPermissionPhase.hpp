#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// How far a permission or capability check has come. Stored as its case name.
enum class InputPermissionPhase : std::uint8_t {
    pending,             // not yet known; nothing has run, or no check applies now
    checking,            // a check is running
    granted,             // the capability is available
    deniedOrRestricted,  // the system or the user refused it
    error,               // the check failed for another reason
};

inline constexpr std::array<InputPermissionPhase, 5> allInputPermissionPhases{
    InputPermissionPhase::pending, InputPermissionPhase::checking, InputPermissionPhase::granted,
    InputPermissionPhase::deniedOrRestricted, InputPermissionPhase::error};

// The stored text, which is the case name.
std::string_view rawValue(InputPermissionPhase phase);
// Exactly one of the five case names; nothing for any other text (letter case included).
std::optional<InputPermissionPhase> inputPermissionPhaseFromRawValue(std::string_view raw);

}  // namespace veltrin
