#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/RuntimeError.hpp"
#include "VeltrinRuntime/RuntimeSnapshot.hpp"

namespace veltrin {

// The menu's status line: "Iniciando" without a snapshot, an error before any state.
std::string menuStatusText(const std::optional<RuntimeSnapshot>& snapshot);
// The line under the automatic-control option.
std::string automaticInputControlStatusText(const std::optional<RuntimeSnapshot>& snapshot);
// The spoken text of a new runtime error.
std::string runtimeErrorMessage(const RuntimeError& error);
// "Esc", "F12", "F13", "F14" for their virtual key codes, else "Tecla " and the code.
std::string panicKeyLabel(std::uint16_t keyCode);
// The modifiers in the order Control, Option, Shift, Command as a Linux keyboard prints
// them ("Ctrl", "Alt", "Mayús", "Super"), each followed by "+", then the key label.
std::string describePanicShortcut(const PanicShortcutPreference& preference);

}  // namespace veltrin
