#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputModelError.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "LeaseModel/ModelJson.hpp"
#include "LeaseModel/ScrollInput.hpp"

namespace veltrin {

// One validated input event. Every payload is held inline, so an event is a
// fixed-size, trivially copyable value that the event-capture thread builds and
// copies without allocating. JSON: {"<caseName>":{"_0":payload}}.
struct InputEvent {
    struct KeyDown { KeyInput payload; bool operator==(const KeyDown&) const = default; };
    struct KeyUp { KeyInput payload; bool operator==(const KeyUp&) const = default; };
    struct FlagsChanged { FlagsChangedInput payload; bool operator==(const FlagsChanged&) const = default; };
    struct MouseMoved { PointerInput payload; bool operator==(const MouseMoved&) const = default; };
    struct MouseButtonDown { MouseButtonInput payload; bool operator==(const MouseButtonDown&) const = default; };
    struct MouseButtonUp { MouseButtonInput payload; bool operator==(const MouseButtonUp&) const = default; };
    struct ScrollDelta { ScrollInput payload; bool operator==(const ScrollDelta&) const = default; };
    struct ScrollBoundary { ScrollInput payload; bool operator==(const ScrollBoundary&) const = default; };
    struct PointerBarrier { PointerInput payload; bool operator==(const PointerBarrier&) const = default; };

    using Value = std::variant<KeyDown, KeyUp, FlagsChanged, MouseMoved, MouseButtonDown, MouseButtonUp, ScrollDelta,
                               ScrollBoundary, PointerBarrier>;

    enum class Case : std::uint8_t {
        keyDown, keyUp, flagsChanged, mouseMoved, mouseButtonDown, mouseButtonUp, scrollDelta, scrollBoundary,
        pointerBarrier,
    };

    Value value;

    static InputEvent keyDown(KeyInput p) { return {KeyDown{p}}; }
    static InputEvent keyUp(KeyInput p) { return {KeyUp{p}}; }
    static InputEvent flagsChanged(FlagsChangedInput p) { return {FlagsChanged{p}}; }
    static InputEvent mouseMoved(PointerInput p) { return {MouseMoved{p}}; }
    static InputEvent mouseButtonDown(MouseButtonInput p) { return {MouseButtonDown{p}}; }
    static InputEvent mouseButtonUp(MouseButtonInput p) { return {MouseButtonUp{p}}; }
    static InputEvent scrollDelta(ScrollInput p) { return {ScrollDelta{p}}; }
    static InputEvent scrollBoundary(ScrollInput p) { return {ScrollBoundary{p}}; }
    static InputEvent pointerBarrier(PointerInput p) { return {PointerBarrier{p}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    // The case name ("keyDown" ... "pointerBarrier"); never the payload.
    std::string_view description() const;

    // A scrollDelta must be a valid coalescible delta and a scrollBoundary a valid
    // boundary (invalidScrollSemantics); every other case passes.
    std::expected<void, InputModelError> validateSemantics() const;

    // The event carries the next held-input state version.
    bool changesReliableState() const;
    // The event travels on the reliable path rather than as motion snapshots.
    bool isReliableLaneEvent() const;
    // The event may ride in a reliable event batch.
    bool isReliableBatchEvent() const;

    struct ControlTransition {
        InputControl control;
        bool isDown;
        bool operator==(const ControlTransition&) const = default;
    };
    std::optional<ControlTransition> controlTransition() const;

    // The scroll payload of a scrollDelta or scrollBoundary, else nothing.
    const ScrollInput* scroll() const;

    std::expected<json::Json, InputModelError> toJson() const;
    // Does not run validateSemantics(); the places that admit events do.
    static std::expected<InputEvent, ModelJsonError> fromJson(const json::Json& value);

    bool operator==(const InputEvent&) const = default;
};

static_assert(std::is_trivially_copyable_v<InputEvent>);

}  // namespace veltrin

template <>
struct std::hash<veltrin::InputEvent> {
    std::size_t operator()(const veltrin::InputEvent& e) const noexcept;
};
