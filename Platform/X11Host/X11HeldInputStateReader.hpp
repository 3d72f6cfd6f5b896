#pragma once

#include <bitset>
#include <memory>
#include <mutex>
#include <string>

#include <X11/XKBlib.h>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11Host/X11PhysicalDevices.hpp"
#include "VeltrinRuntime/Input/HeldInputStateReading.hpp"

namespace veltrin {

// The held keys, buttons and modifier flags as the X server reports them, over a
// connection of its own (opened on first use and again after it was lost; any thread).
// Keys: XQueryKeymap through the shared virtual key table (X keycode − 8 is the Linux
// input code). Buttons: XIQueryPointer of each physical pointer. Flags: the modifier keys
// held by position (as captured events carry them) and the Caps Lock lock state.
//
// When the server cannot be read, keys and buttons read as up and the flags carry a bit
// no flag set holds, so a baseline taken from them is refused instead of being taken as
// neutral.
class X11HeldInputStateReader final : public HeldInputStateReading {
public:
    static constexpr std::uint64_t unreadableFlags = std::uint64_t{1} << 63;

    explicit X11HeldInputStateReader(std::string displayName = {},
                                       X11PhysicalDevicePredicate isPhysical = isPhysicalX11InputDevice);

    bool keyState(std::uint16_t keyCode) const override;
    bool buttonState(std::uint32_t buttonIndex) const override;
    std::uint64_t flagsState() const override;
    // One keymap, one keyboard state and one pointer query per master, then one round trip.
    State readState() const override;

private:
    // Under lock_: the buttons held on the physical pointers' masters, by X button number.
    std::bitset<16> heldXButtons(Display* display) const;
    std::uint64_t flagsOf(X11Connection& connection, const char (&keys)[32], const XkbStateRec& state) const;
    // Under lock_: the connection, opened if needed; nothing when the server is out of reach.
    X11Connection* connection() const;
    bool keymapBit(X11Connection& connection, const char (&keys)[32], std::uint16_t virtualCode) const;

    std::string displayName_;
    X11PhysicalDevicePredicate isPhysical_;
    mutable std::mutex lock_;
    mutable std::unique_ptr<X11Connection> connection_;
};

}  // namespace veltrin
