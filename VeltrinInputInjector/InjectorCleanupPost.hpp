#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "LeaseModel/InputControl.hpp"

namespace veltrin {

// One action of a cleanup: the core builds the sequence (scroll cancels, then the
// releases of the plan, then one probe last), the sink posts it.
struct InjectorCleanupPost {
    struct KeyUp {
        InputKeyCode keyCode;
        bool operator==(const KeyUp&) const = default;
    };
    struct ButtonUp {
        MouseButtonNumber button;
        bool operator==(const ButtonUp&) const = default;
    };
    // Ends a scroll gesture; the token of the cancelled segment, absent for the
    // unconditional cancel of a sweep.
    struct ScrollCancel {
        std::optional<std::uint64_t> segmentToken;
        bool operator==(const ScrollCancel&) const = default;
    };
    // A marked event that proves the releases before it went through.
    struct Probe {
        std::uint64_t nonce;
        bool operator==(const Probe&) const = default;
    };

    using Value = std::variant<KeyUp, ButtonUp, ScrollCancel, Probe>;
    enum class Case : std::uint8_t { keyUp, buttonUp, scrollCancel, probe };

    Value value;

    static InjectorCleanupPost keyUp(InputKeyCode code) { return {KeyUp{code}}; }
    static InjectorCleanupPost buttonUp(MouseButtonNumber button) { return {ButtonUp{button}}; }
    static InjectorCleanupPost scrollCancel(std::optional<std::uint64_t> segmentToken) {
        return {ScrollCancel{segmentToken}};
    }
    static InjectorCleanupPost probe(std::uint64_t nonce) { return {Probe{nonce}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const InjectorCleanupPost&) const = default;
};

}  // namespace veltrin
