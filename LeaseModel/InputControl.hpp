#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <variant>

#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ModelJson.hpp"

namespace veltrin {

// Virtual key code of the keyboard, 0...127. JSON: the bare number.
class InputKeyCode {
public:
    static constexpr std::uint16_t supportedMinimum = 0;
    static constexpr std::uint16_t supportedMaximum = 127;

    // invalidKeyCode(value) above 127.
    static std::expected<InputKeyCode, InputModelError> make(std::uint16_t value);
    std::uint16_t rawValue() const { return rawValue_; }

    json::Json toJson() const { return rawValue_; }
    static std::expected<InputKeyCode, ModelJsonError> fromJson(const json::Json& value);

    auto operator<=>(const InputKeyCode&) const = default;

private:
    explicit InputKeyCode(std::uint16_t value) : rawValue_(value) {}
    std::uint16_t rawValue_;
};

// Mouse button number 1...5: the platform's button number plus one (1 left, 2 right).
class MouseButtonNumber {
public:
    static constexpr std::uint8_t supportedMinimum = 1;
    static constexpr std::uint8_t supportedMaximum = 5;

    // invalidMouseButton(value) outside 1...5.
    static std::expected<MouseButtonNumber, InputModelError> make(std::uint8_t value);
    std::uint8_t rawValue() const { return rawValue_; }

    json::Json toJson() const { return rawValue_; }
    static std::expected<MouseButtonNumber, ModelJsonError> fromJson(const json::Json& value);

    auto operator<=>(const MouseButtonNumber&) const = default;

private:
    explicit MouseButtonNumber(std::uint8_t value) : rawValue_(value) {}
    std::uint8_t rawValue_;
};

// One holdable control: a key or a mouse button. Every key orders before every
// button; keys by code, buttons by number. JSON: {"key":{"_0":n}} / {"button":{"_0":n}}.
struct InputControl {
    std::variant<InputKeyCode, MouseButtonNumber> value;

    static InputControl key(InputKeyCode code) { return {code}; }
    static InputControl button(MouseButtonNumber number) { return {number}; }

    bool isKey() const { return value.index() == 0; }
    bool isButton() const { return value.index() == 1; }

    json::Json toJson() const;
    static std::expected<InputControl, ModelJsonError> fromJson(const json::Json& value);

    auto operator<=>(const InputControl&) const = default;
    bool operator==(const InputControl&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::InputKeyCode> {
    std::size_t operator()(const veltrin::InputKeyCode& k) const noexcept { return std::hash<std::uint16_t>{}(k.rawValue()); }
};
template <>
struct std::hash<veltrin::MouseButtonNumber> {
    std::size_t operator()(const veltrin::MouseButtonNumber& b) const noexcept { return std::hash<std::uint8_t>{}(b.rawValue()); }
};
template <>
struct std::hash<veltrin::InputControl> {
    std::size_t operator()(const veltrin::InputControl& c) const noexcept {
        return std::hash<std::variant<veltrin::InputKeyCode, veltrin::MouseButtonNumber>>{}(c.value);
    }
};
