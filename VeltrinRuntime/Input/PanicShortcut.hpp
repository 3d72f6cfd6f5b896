#pragma once

#include <expected>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/Input/CapturedInputEvent.hpp"

namespace veltrin {

// The key combination that takes input back to the host at once: a key and the modifier
// flags that must all be held with it (more may be held).
struct PanicShortcut {
    InputKeyCode keyCode;
    InputFlags requiredFlags;

    // Escape with Control, Option and Command.
    static PanicShortcut recommended();

    // The shortcut of a valid preference; invalidFlags(modifier raw value) for any
    // invalid one, a key code of 128 or more included.
    static std::expected<PanicShortcut, InputModelError> make(const PanicShortcutPreference& preference);

    // A physical, first (not repeated) key-down of the key with every required flag.
    bool matches(const CapturedInputEvent& captured) const;

    bool operator==(const PanicShortcut&) const = default;
};

}  // namespace veltrin
