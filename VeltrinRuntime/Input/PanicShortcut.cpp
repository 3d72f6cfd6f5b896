#include "VeltrinRuntime/Input/PanicShortcut.hpp"

#include <variant>

namespace veltrin {

PanicShortcut PanicShortcut::recommended() {
    static const PanicShortcut shortcut{*InputKeyCode::make(53),
                                        InputFlags{InputFlags::control | InputFlags::alternate | InputFlags::command}};
    return shortcut;
}

std::expected<PanicShortcut, InputModelError> PanicShortcut::make(const PanicShortcutPreference& preference) {
    const PanicShortcutModifiers modifiers = preference.modifiers;
    if (!preference.isValid()) return std::unexpected(InputModelError::invalidFlags(modifiers.rawValue));
    std::uint64_t flags = 0;
    if (modifiers.contains(PanicShortcutModifiers::control)) flags |= InputFlags::control;
    if (modifiers.contains(PanicShortcutModifiers::option)) flags |= InputFlags::alternate;
    if (modifiers.contains(PanicShortcutModifiers::command)) flags |= InputFlags::command;
    if (modifiers.contains(PanicShortcutModifiers::shift)) flags |= InputFlags::shift;
    return PanicShortcut{*InputKeyCode::make(preference.keyCode), InputFlags{flags}};
}

bool PanicShortcut::matches(const CapturedInputEvent& captured) const {
    if (captured.origin != CapturedInputOrigin::hardwareLocal) return false;
    const auto* down = std::get_if<InputEvent::KeyDown>(&captured.event.value);
    if (!down || down->payload.isAutorepeat) return false;
    return down->payload.keyCode == keyCode && down->payload.flags.contains(requiredFlags.rawValue);
}

}  // namespace veltrin
