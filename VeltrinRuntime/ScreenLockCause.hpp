#pragma once

#include <cstdint>
#include <optional>

namespace veltrin {

// What says this computer's screen is locked.
enum class ScreenLockCause : std::uint8_t {
    // The login session is locked (logind's LockedHint).
    sessionLocked,
    // logind asked for a lock and nothing else confirmed it: it stands while the locker that
    // answered runs (lockers under xss-lock, loginctl lock-session).
    lockRequested,
    // A session screen saver service is active.
    screenSaverService,
    // The X screen saver is on.
    xScreenSaver,
};

// The screen lock as a monitor reports it: its cause while locked, none while unlocked.
using ScreenLockState = std::optional<ScreenLockCause>;

}  // namespace veltrin
