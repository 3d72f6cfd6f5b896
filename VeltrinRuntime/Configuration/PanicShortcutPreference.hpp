#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "Toolkit/Json.hpp"

namespace veltrin {

// The modifier keys of the panic shortcut, one unsigned 8-bit raw value. Construction
// stores any raw value; `isValid` says whether only the four supported bits are set.
// JSON: the bare raw number.
struct PanicShortcutModifiers {
    std::uint8_t rawValue = 0;

    static constexpr std::uint8_t control = 1;
    static constexpr std::uint8_t option = 2;
    static constexpr std::uint8_t command = 4;
    static constexpr std::uint8_t shift = 8;
    static constexpr std::uint8_t supportedMask = 15;

    bool isValid() const { return rawValue <= supportedMask; }
    bool contains(std::uint8_t members) const { return (rawValue & members) == members; }
    void insert(std::uint8_t members) { rawValue = static_cast<std::uint8_t>(rawValue | members); }
    void remove(std::uint8_t members) { rawValue = static_cast<std::uint8_t>(rawValue & ~members); }
    PanicShortcutModifiers operator|(PanicShortcutModifiers other) const {
        return {static_cast<std::uint8_t>(rawValue | other.rawValue)};
    }
    PanicShortcutModifiers operator&(PanicShortcutModifiers other) const {
        return {static_cast<std::uint8_t>(rawValue & other.rawValue)};
    }

    bool operator==(const PanicShortcutModifiers&) const = default;
};

// Why a panic shortcut preference could not be written or read: the encoder's invalid
// value, or the decoder's missing key, wrong type (a number that does not fit included)
// or corrupted data. `key` names the member the error is reported at.
struct PanicShortcutCodingError {
    enum class Kind : std::uint8_t { invalidValue, keyNotFound, typeMismatch, dataCorrupted };

    Kind kind;
    std::string_view key;
    std::string_view text;  // the description of invalidValue and dataCorrupted

    // The text for invalidValue and dataCorrupted, else the case name.
    std::string_view description() const;
    bool operator==(const PanicShortcutCodingError&) const = default;
};

// The user's panic shortcut: a virtual key code and the modifiers held with it. Fields
// are stored unchecked; `isValid` is the one rule every component applies, and writing or
// reading JSON refuses an invalid value, so a stored preference is always valid.
// JSON: {"keyCode": n, "modifiers": raw}; other keys are ignored on reading.
struct PanicShortcutPreference {
    std::uint16_t keyCode = 53;
    PanicShortcutModifiers modifiers{7};

    static constexpr std::uint16_t supportedKeyCodeMinimum = 0;
    static constexpr std::uint16_t supportedKeyCodeMaximum = 127;

    static constexpr std::string_view unsupportedModifierBitsText = "unsupported panic-shortcut modifier bits";
    static constexpr std::string_view invalidShortcutText = "invalid panic shortcut";
    static constexpr std::string_view unsupportedShortcutText =
        "panic shortcut requires a supported key and at least two modifiers";

    // Escape with Control, Option and Command.
    static PanicShortcutPreference defaultValue() { return {}; }

    // A key code in 0...127, valid modifiers, and at least two of them.
    bool isValid() const;

    std::expected<json::Json, PanicShortcutCodingError> toJson() const;
    static std::expected<PanicShortcutPreference, PanicShortcutCodingError> fromJson(const json::Json& value);

    bool operator==(const PanicShortcutPreference&) const = default;
};

namespace panic_shortcut_modifiers {
// The raw number; invalidValue for a raw value above 15.
std::expected<json::Json, PanicShortcutCodingError> toJson(PanicShortcutModifiers modifiers);
// An unsigned 8-bit number (else typeMismatch), below 16 (else dataCorrupted).
std::expected<PanicShortcutModifiers, PanicShortcutCodingError> fromJson(const json::Json& value);
}  // namespace panic_shortcut_modifiers

}  // namespace veltrin

template <>
struct std::hash<veltrin::PanicShortcutModifiers> {
    std::size_t operator()(const veltrin::PanicShortcutModifiers& m) const noexcept {
        return std::hash<std::uint8_t>{}(m.rawValue);
    }
};
template <>
struct std::hash<veltrin::PanicShortcutPreference> {
    std::size_t operator()(const veltrin::PanicShortcutPreference& p) const noexcept;
};
