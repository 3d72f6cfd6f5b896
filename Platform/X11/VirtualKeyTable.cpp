#include "Platform/X11/VirtualKeyTable.hpp"

#include <array>
#include <utility>

namespace veltrin::virtual_key_table {
namespace {

// Linux input key codes (linux/input-event-codes.h) used below.
enum : std::uint16_t {
    KEY_ESC = 1, KEY_1 = 2, KEY_2 = 3, KEY_3 = 4, KEY_4 = 5, KEY_5 = 6, KEY_6 = 7, KEY_7 = 8, KEY_8 = 9,
    KEY_9 = 10, KEY_0 = 11, KEY_MINUS = 12, KEY_EQUAL = 13, KEY_BACKSPACE = 14, KEY_TAB = 15, KEY_Q = 16,
    KEY_W = 17, KEY_E = 18, KEY_R = 19, KEY_T = 20, KEY_Y = 21, KEY_U = 22, KEY_I = 23, KEY_O = 24, KEY_P = 25,
    KEY_LEFTBRACE = 26, KEY_RIGHTBRACE = 27, KEY_ENTER = 28, KEY_LEFTCTRL = 29, KEY_A = 30, KEY_S = 31,
    KEY_D = 32, KEY_F = 33, KEY_G = 34, KEY_H = 35, KEY_J = 36, KEY_K = 37, KEY_L = 38, KEY_SEMICOLON = 39,
    KEY_APOSTROPHE = 40, KEY_GRAVE = 41, KEY_LEFTSHIFT = 42, KEY_BACKSLASH = 43, KEY_Z = 44, KEY_X = 45,
    KEY_C = 46, KEY_V = 47, KEY_B = 48, KEY_N = 49, KEY_M = 50, KEY_COMMA = 51, KEY_DOT = 52, KEY_SLASH = 53,
    KEY_RIGHTSHIFT = 54, KEY_KPASTERISK = 55, KEY_LEFTALT = 56, KEY_SPACE = 57, KEY_CAPSLOCK = 58,
    KEY_F1 = 59, KEY_F2 = 60, KEY_F3 = 61, KEY_F4 = 62, KEY_F5 = 63, KEY_F6 = 64, KEY_F7 = 65, KEY_F8 = 66,
    KEY_F9 = 67, KEY_F10 = 68, KEY_NUMLOCK = 69, KEY_KP7 = 71, KEY_KP8 = 72, KEY_KP9 = 73, KEY_KPMINUS = 74,
    KEY_KP4 = 75, KEY_KP5 = 76, KEY_KP6 = 77, KEY_KPPLUS = 78, KEY_KP1 = 79, KEY_KP2 = 80, KEY_KP3 = 81,
    KEY_KP0 = 82, KEY_KPDOT = 83, KEY_102ND = 86, KEY_F11 = 87, KEY_F12 = 88, KEY_RO = 89, KEY_KPENTER = 96,
    KEY_RIGHTCTRL = 97, KEY_KPSLASH = 98, KEY_RIGHTALT = 100, KEY_HOME = 102, KEY_UP = 103, KEY_PAGEUP = 104,
    KEY_LEFT = 105, KEY_RIGHT = 106, KEY_END = 107, KEY_DOWN = 108, KEY_PAGEDOWN = 109, KEY_INSERT = 110,
    KEY_DELETE = 111, KEY_MUTE = 113, KEY_VOLUMEDOWN = 114, KEY_VOLUMEUP = 115, KEY_KPEQUAL = 117,
    KEY_KPCOMMA = 121, KEY_HANGEUL = 122, KEY_HANJA = 123, KEY_YEN = 124, KEY_LEFTMETA = 125,
    KEY_RIGHTMETA = 126, KEY_COMPOSE = 127, KEY_F13 = 183, KEY_F14 = 184, KEY_F15 = 185, KEY_F16 = 186,
    KEY_F17 = 187, KEY_F18 = 188, KEY_F19 = 189, KEY_F20 = 190, KEY_FN = 0x1d0,
};

constexpr std::uint16_t none = 0;

// Indexed by virtual key code; 0 where the code has no key.
constexpr std::array<std::uint16_t, 128> toEvdev{
    /* 0x00 A */ KEY_A, /* 0x01 S */ KEY_S, /* 0x02 D */ KEY_D, /* 0x03 F */ KEY_F,
    /* 0x04 H */ KEY_H, /* 0x05 G */ KEY_G, /* 0x06 Z */ KEY_Z, /* 0x07 X */ KEY_X,
    /* 0x08 C */ KEY_C, /* 0x09 V */ KEY_V, /* 0x0A ISO section */ KEY_102ND, /* 0x0B B */ KEY_B,
    /* 0x0C Q */ KEY_Q, /* 0x0D W */ KEY_W, /* 0x0E E */ KEY_E, /* 0x0F R */ KEY_R,
    /* 0x10 Y */ KEY_Y, /* 0x11 T */ KEY_T, /* 0x12 1 */ KEY_1, /* 0x13 2 */ KEY_2,
    /* 0x14 3 */ KEY_3, /* 0x15 4 */ KEY_4, /* 0x16 6 */ KEY_6, /* 0x17 5 */ KEY_5,
    /* 0x18 = */ KEY_EQUAL, /* 0x19 9 */ KEY_9, /* 0x1A 7 */ KEY_7, /* 0x1B - */ KEY_MINUS,
    /* 0x1C 8 */ KEY_8, /* 0x1D 0 */ KEY_0, /* 0x1E ] */ KEY_RIGHTBRACE, /* 0x1F O */ KEY_O,
    /* 0x20 U */ KEY_U, /* 0x21 [ */ KEY_LEFTBRACE, /* 0x22 I */ KEY_I, /* 0x23 P */ KEY_P,
    /* 0x24 return */ KEY_ENTER, /* 0x25 L */ KEY_L, /* 0x26 J */ KEY_J, /* 0x27 ' */ KEY_APOSTROPHE,
    /* 0x28 K */ KEY_K, /* 0x29 ; */ KEY_SEMICOLON, /* 0x2A \ */ KEY_BACKSLASH, /* 0x2B , */ KEY_COMMA,
    /* 0x2C / */ KEY_SLASH, /* 0x2D N */ KEY_N, /* 0x2E M */ KEY_M, /* 0x2F . */ KEY_DOT,
    /* 0x30 tab */ KEY_TAB, /* 0x31 space */ KEY_SPACE, /* 0x32 ` */ KEY_GRAVE, /* 0x33 delete */ KEY_BACKSPACE,
    /* 0x34 */ none, /* 0x35 escape */ KEY_ESC, /* 0x36 right command */ KEY_RIGHTMETA, /* 0x37 command */ KEY_LEFTMETA,
    /* 0x38 shift */ KEY_LEFTSHIFT, /* 0x39 caps lock */ KEY_CAPSLOCK, /* 0x3A option */ KEY_LEFTALT,
    /* 0x3B control */ KEY_LEFTCTRL,
    /* 0x3C right shift */ KEY_RIGHTSHIFT, /* 0x3D right option */ KEY_RIGHTALT,
    /* 0x3E right control */ KEY_RIGHTCTRL, /* 0x3F function */ KEY_FN,
    /* 0x40 F17 */ KEY_F17, /* 0x41 keypad . */ KEY_KPDOT, /* 0x42 */ none, /* 0x43 keypad * */ KEY_KPASTERISK,
    /* 0x44 */ none, /* 0x45 keypad + */ KEY_KPPLUS, /* 0x46 */ none, /* 0x47 keypad clear */ KEY_NUMLOCK,
    /* 0x48 volume up */ KEY_VOLUMEUP, /* 0x49 volume down */ KEY_VOLUMEDOWN, /* 0x4A mute */ KEY_MUTE,
    /* 0x4B keypad / */ KEY_KPSLASH,
    /* 0x4C keypad enter */ KEY_KPENTER, /* 0x4D */ none, /* 0x4E keypad - */ KEY_KPMINUS, /* 0x4F F18 */ KEY_F18,
    /* 0x50 F19 */ KEY_F19, /* 0x51 keypad = */ KEY_KPEQUAL, /* 0x52 keypad 0 */ KEY_KP0, /* 0x53 keypad 1 */ KEY_KP1,
    /* 0x54 keypad 2 */ KEY_KP2, /* 0x55 keypad 3 */ KEY_KP3, /* 0x56 keypad 4 */ KEY_KP4, /* 0x57 keypad 5 */ KEY_KP5,
    /* 0x58 keypad 6 */ KEY_KP6, /* 0x59 keypad 7 */ KEY_KP7, /* 0x5A F20 */ KEY_F20, /* 0x5B keypad 8 */ KEY_KP8,
    /* 0x5C keypad 9 */ KEY_KP9, /* 0x5D JIS yen */ KEY_YEN, /* 0x5E JIS underscore */ KEY_RO,
    /* 0x5F JIS keypad comma */ KEY_KPCOMMA,
    /* 0x60 F5 */ KEY_F5, /* 0x61 F6 */ KEY_F6, /* 0x62 F7 */ KEY_F7, /* 0x63 F3 */ KEY_F3,
    /* 0x64 F8 */ KEY_F8, /* 0x65 F9 */ KEY_F9, /* 0x66 JIS eisu */ KEY_HANJA, /* 0x67 F11 */ KEY_F11,
    /* 0x68 JIS kana */ KEY_HANGEUL, /* 0x69 F13 */ KEY_F13, /* 0x6A F16 */ KEY_F16, /* 0x6B F14 */ KEY_F14,
    /* 0x6C */ none, /* 0x6D F10 */ KEY_F10, /* 0x6E contextual menu */ KEY_COMPOSE, /* 0x6F F12 */ KEY_F12,
    /* 0x70 */ none, /* 0x71 F15 */ KEY_F15, /* 0x72 help */ KEY_INSERT, /* 0x73 home */ KEY_HOME,
    /* 0x74 page up */ KEY_PAGEUP, /* 0x75 forward delete */ KEY_DELETE, /* 0x76 F4 */ KEY_F4, /* 0x77 end */ KEY_END,
    /* 0x78 F2 */ KEY_F2, /* 0x79 page down */ KEY_PAGEDOWN, /* 0x7A F1 */ KEY_F1, /* 0x7B left */ KEY_LEFT,
    /* 0x7C right */ KEY_RIGHT, /* 0x7D down */ KEY_DOWN, /* 0x7E up */ KEY_UP, /* 0x7F */ none,
};

constexpr std::uint16_t evdevLimit = KEY_FN + 1;

// The reverse table, built once from the forward one (which the tests show is one to one).
constexpr std::array<std::uint8_t, evdevLimit> buildReverse() {
    std::array<std::uint8_t, evdevLimit> reverse{};
    reverse.fill(0xFF);
    for (std::size_t code = 0; code < toEvdev.size(); ++code) {
        if (toEvdev[code] != none) reverse[toEvdev[code]] = static_cast<std::uint8_t>(code);
    }
    return reverse;
}
constexpr auto fromEvdev = buildReverse();

}  // namespace

std::optional<std::uint16_t> evdevKeyCode(InputKeyCode code) {
    if (code.rawValue() >= toEvdev.size()) return std::nullopt;
    const std::uint16_t evdev = toEvdev[code.rawValue()];
    if (evdev == none) return std::nullopt;
    return evdev;
}

std::optional<InputKeyCode> virtualKeyCode(std::uint16_t evdevCode) {
    if (evdevCode >= fromEvdev.size() || fromEvdev[evdevCode] == 0xFF) return std::nullopt;
    auto made = InputKeyCode::make(fromEvdev[evdevCode]);
    if (!made) return std::nullopt;
    return *made;
}

}  // namespace veltrin::virtual_key_table
