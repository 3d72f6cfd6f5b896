#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "VeltrinRuntime/Input/PhysicalInputBaseline.hpp"

namespace veltrin {

// Pointer motion classified by the buttons held.
struct PointerDispatchKind {
    struct OtherDragged { MouseButtonNumber button; bool operator==(const OtherDragged&) const = default; };
    struct Moved { bool operator==(const Moved&) const = default; };
    struct LeftDragged { bool operator==(const LeftDragged&) const = default; };
    struct RightDragged { bool operator==(const RightDragged&) const = default; };

    using Value = std::variant<OtherDragged, Moved, LeftDragged, RightDragged>;
    enum class Case : std::uint8_t { otherDragged, moved, leftDragged, rightDragged };

    Value value;

    static PointerDispatchKind otherDragged(MouseButtonNumber button) { return {OtherDragged{button}}; }
    static PointerDispatchKind moved() { return {Moved{}}; }
    static PointerDispatchKind leftDragged() { return {LeftDragged{}}; }
    static PointerDispatchKind rightDragged() { return {RightDragged{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const PointerDispatchKind&) const = default;
};

// The modifier flags that count against neutrality: Shift, Control, Option, Command and
// Fn. Caps Lock, the numeric pad and help never count.
inline constexpr std::uint64_t physicalModifierFlags =
    InputFlags::shift | InputFlags::control | InputFlags::alternate | InputFlags::command | InputFlags::secondaryFn;

// A copy of what the physical input ledger holds (its awaited baseline entries aside).
struct PhysicalInputSnapshot {
    std::set<InputKeyCode> keysDown;
    std::set<MouseButtonNumber> buttonsDown;
    std::set<InputKeyCode> autorepeatingKeys;
    InputFlags flags;
    std::set<std::uint64_t> openScrollSegments;
    InputStateVersion inputStateVersion;
    std::optional<std::uint64_t> quarantineGeneration;
    std::optional<PhysicalInputBaselineFence> baselineFence;
    bool requiresFreshNeutralBaseline = true;

    // A baseline vouches for the state, nothing is held, no modifier flag is set and no
    // scroll segment is open.
    bool isNeutral() const;
    // Not neutral, or a return quarantine is in force.
    bool shouldDeferVoluntaryChange() const;
    // Left drag while button 1 is held, else right drag while button 2 is, else a drag of
    // the lowest held button above 2, else plain motion.
    PointerDispatchKind pointerDispatchKind() const;

    bool operator==(const PhysicalInputSnapshot&) const = default;
};

}  // namespace veltrin
