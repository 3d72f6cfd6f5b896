#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// Why a user's input-control operation was refused; each case has a fixed text for the user.
enum class ManualInputControlError : std::uint8_t {
    hostOnly,
    controlUnavailable,
    activeSessionUnavailable,
    acquisitionRequirementsNotReady,
    panicLatched,
    panicNotLatched,
    automaticControlRequiresStableHost,
    calibrationTopologyChanged,
    invalidPanicShortcut,
    configurationChanged,
    settlementTimedOut,
    cursorRestorationFailed,
};

// The text the user sees.
std::string_view userFacingErrorDescription(ManualInputControlError error);

// The case name.
std::string_view description(ManualInputControlError error);
// The text the user sees, as the error's user-facing text (every case has one).
std::optional<std::string> localizedDescription(ManualInputControlError error);

}  // namespace veltrin
