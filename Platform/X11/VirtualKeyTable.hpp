#pragma once

#include <cstdint>
#include <optional>

#include "LeaseModel/InputControl.hpp"

namespace veltrin {

// The system's virtual key codes (0...127) name physical key positions. Linux names the
// same positions with input (evdev) key codes. This one table translates between them, in
// both directions: the helper posts by it, host capture reads by it. Keyboard layouts
// play no part (nothing goes through characters or keysyms).
//
// The correspondence is the USB HID usage both sides stand for; notably the ISO key
// between left Shift and Z is KEY_102ND and the key left of 1 is KEY_GRAVE, the
// clear key of the numeric keypad is KEY_NUMLOCK and the help key is KEY_INSERT.
// Codes without a key (0x34, 0x42, 0x44, 0x46, 0x4D, 0x6C, 0x70, 0x7F) have no entry.
namespace virtual_key_table {

// The Linux input key code at the virtual code's position, if it has a key.
std::optional<std::uint16_t> evdevKeyCode(InputKeyCode code);

// The virtual key code of a Linux input key code, if the table has it.
std::optional<InputKeyCode> virtualKeyCode(std::uint16_t evdevCode);

}  // namespace virtual_key_table
}  // namespace veltrin
