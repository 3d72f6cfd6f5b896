#pragma once

#include <cstdint>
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

}  // namespace veltrin
