#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "Toolkit/RawEnum.hpp"

namespace veltrin {

// Key-down and key-up payload. JSON: {"flags", "isAutorepeat", "keyCode"}.
struct KeyInput {
    InputKeyCode keyCode;
    InputFlags flags;
    bool isAutorepeat = false;

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<KeyInput, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const KeyInput&) const = default;
};

// Modifier key payload: the key that changed and the modifier state after it.
// JSON: {"flags", "isDown", "keyCode"}.
struct FlagsChangedInput {
    InputKeyCode keyCode;
    InputFlags flags;
    bool isDown = false;

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<FlagsChangedInput, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const FlagsChangedInput&) const = default;
};

// Mouse button payload; the click count is at least 1.
// JSON: {"button", "clickCount", "flags"}.
class MouseButtonInput {
public:
    // invalidClickCount(0) for a click count of 0.
    static std::expected<MouseButtonInput, InputModelError> make(MouseButtonNumber button, std::uint8_t clickCount,
                                                                 InputFlags flags);

    MouseButtonNumber button() const { return button_; }
    std::uint8_t clickCount() const { return clickCount_; }
    InputFlags flags() const { return flags_; }

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<MouseButtonInput, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const MouseButtonInput&) const = default;

private:
    MouseButtonInput(MouseButtonNumber button, std::uint8_t clickCount, InputFlags flags)
        : button_(button), clickCount_(clickCount), flags_(flags) {}
    MouseButtonNumber button_;
    std::uint8_t clickCount_;
    InputFlags flags_;
};

// individual: the motion of one captured event; accumulated: a running total.
enum class PointerDeltaKind : std::uint8_t { individual = 1, accumulated = 2 };
template <>
std::optional<PointerDeltaKind> enumFromRaw<PointerDeltaKind>(std::uint8_t raw);

// Magnitude of a signed component as an unsigned number (the smallest signed
// 64-bit value, whose absolute value does not fit, gives 2^63: beyond every limit).
constexpr std::uint64_t componentMagnitude(std::int64_t value) {
    return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
}

// Relative pointer motion within ±100000 (individual) or ±1000000 (accumulated).
// JSON: {"dx", "dy", "kind"}.
class PointerDelta {
public:
    static constexpr std::uint64_t componentLimit = 100000;
    static constexpr std::uint64_t accumulatedComponentLimit = 1000000;

    // invalidDelta when |dx| or |dy| exceeds the limit of the kind.
    static std::expected<PointerDelta, InputModelError> make(std::int64_t dx, std::int64_t dy, PointerDeltaKind kind);
    static std::expected<PointerDelta, InputModelError> make(std::int64_t dx, std::int64_t dy, bool accumulated) {
        return make(dx, dy, accumulated ? PointerDeltaKind::accumulated : PointerDeltaKind::individual);
    }

    std::int64_t dx() const { return dx_; }
    std::int64_t dy() const { return dy_; }
    PointerDeltaKind kind() const { return kind_; }

    json::Json toJson() const;
    static std::expected<PointerDelta, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const PointerDelta&) const = default;

private:
    PointerDelta(std::int64_t dx, std::int64_t dy, PointerDeltaKind kind) : dx_(dx), dy_(dy), kind_(kind) {}
    std::int64_t dx_;
    std::int64_t dy_;
    PointerDeltaKind kind_;
};

// Pointer motion or pointer-barrier payload. JSON: {"delta", "flags"}.
struct PointerInput {
    PointerDelta delta;
    InputFlags flags;

    std::expected<json::Json, InputModelError> toJson() const;
    static std::expected<PointerInput, ModelJsonError> fromJson(const json::Json& value);
    bool operator==(const PointerInput&) const = default;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::KeyInput> {
    std::size_t operator()(const veltrin::KeyInput& v) const noexcept;
};
template <>
struct std::hash<veltrin::FlagsChangedInput> {
    std::size_t operator()(const veltrin::FlagsChangedInput& v) const noexcept;
};
template <>
struct std::hash<veltrin::MouseButtonInput> {
    std::size_t operator()(const veltrin::MouseButtonInput& v) const noexcept;
};
template <>
struct std::hash<veltrin::PointerDelta> {
    std::size_t operator()(const veltrin::PointerDelta& v) const noexcept;
};
template <>
struct std::hash<veltrin::PointerInput> {
    std::size_t operator()(const veltrin::PointerInput& v) const noexcept;
};
