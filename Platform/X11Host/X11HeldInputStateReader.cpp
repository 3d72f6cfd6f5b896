#include "Platform/X11Host/X11HeldInputStateReader.hpp"

#include <set>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "LeaseModel/InputFlags.hpp"
#include "Platform/X11/X11InputMapping.hpp"
#include "Platform/X11Host/X11CaptureRecordMapper.hpp"

namespace veltrin {

namespace {
// Button indexes 0 to 4 (left, right, middle, back, forward) are X buttons 1, 3, 2, 8, 9.
constexpr int xButtonOfIndex[5] = {1, 3, 2, 8, 9};
}  // namespace

X11HeldInputStateReader::X11HeldInputStateReader(std::string displayName, X11PhysicalDevicePredicate isPhysical)
    : displayName_(std::move(displayName)), isPhysical_(std::move(isPhysical)) {}

X11Connection* X11HeldInputStateReader::connection() const {
    if (connection_ && connection_->isBroken()) connection_.reset();
    if (!connection_) {
        connection_ = X11Connection::open(displayName_);
        if (connection_) {
            int major = 2;
            int minor = 2;
            if (XIQueryVersion(connection_->display(), &major, &minor) != Success) connection_.reset();
        }
    }
    return connection_.get();
}

bool X11HeldInputStateReader::keymapBit(X11Connection&, const char (&keys)[32], std::uint16_t virtualCode) const {
    const auto code = InputKeyCode::make(virtualCode);
    if (!code) return false;
    const auto keycode = x11_input_mapping::keyCode(*code);
    if (!keycode) return false;
    return (keys[*keycode / 8] & (1 << (*keycode % 8))) != 0;
}

bool X11HeldInputStateReader::keyState(std::uint16_t keyCode) const {
    std::lock_guard guard(lock_);
    auto* c = connection();
    if (!c) return false;
    char keys[32] = {};
    XQueryKeymap(c->display(), keys);
    if (!c->sync()) return false;
    return keymapBit(*c, keys, keyCode);
}

std::bitset<16> X11HeldInputStateReader::heldXButtons(Display* display) const {
    std::bitset<16> held;
    // The server answers for a master or a floating slave: an attached pointer is read
    // through its master (which also holds what the master's other slaves hold).
    std::set<int> queried;
    for (const auto& device : physicalX11InputDevices(display, isPhysical_)) {
        if (!device.hasPointer) continue;
        const int target = device.use == XIFloatingSlave ? device.deviceID : device.attachment;
        if (!queried.insert(target).second) continue;
        Window root = 0;
        Window child = 0;
        double rootX = 0, rootY = 0, winX = 0, winY = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        if (!XIQueryPointer(display, target, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY,
                            &buttons, &mods, &group)) {
            continue;
        }
        for (std::size_t button = 0; button < held.size(); ++button) {
            if (static_cast<int>(button) < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button)) held[button] = true;
        }
        if (buttons.mask) XFree(buttons.mask);
    }
    return held;
}

std::uint64_t X11HeldInputStateReader::flagsOf(X11Connection& connection, const char (&keys)[32],
                                                 const XkbStateRec& state) const {
    std::uint64_t flags = (state.locked_mods & LockMask) != 0 ? InputFlags::alphaShift : 0;
    for (std::uint16_t code = 0x36; code <= 0x3F; ++code) {
        if (keymapBit(connection, keys, code)) flags |= X11CaptureRecordMapper::modifierFlag(code);
    }
    return flags;
}

bool X11HeldInputStateReader::buttonState(std::uint32_t buttonIndex) const {
    if (buttonIndex >= 5) return false;
    std::lock_guard guard(lock_);
    auto* c = connection();
    if (!c) return false;
    return heldXButtons(c->display())[xButtonOfIndex[buttonIndex]];
}

std::uint64_t X11HeldInputStateReader::flagsState() const {
    std::lock_guard guard(lock_);
    auto* c = connection();
    if (!c) return unreadableFlags;
    char keys[32] = {};
    XQueryKeymap(c->display(), keys);
    XkbStateRec state{};
    const bool haveState = XkbGetState(c->display(), XkbUseCoreKbd, &state) == Success;
    if (!c->sync() || !haveState) return unreadableFlags;
    return flagsOf(*c, keys, state);
}

HeldInputStateReading::State X11HeldInputStateReader::readState() const {
    State result;
    std::lock_guard guard(lock_);
    auto* c = connection();
    if (!c) {
        result.flags = unreadableFlags;
        return result;
    }
    char keys[32] = {};
    XQueryKeymap(c->display(), keys);
    XkbStateRec state{};
    const bool haveState = XkbGetState(c->display(), XkbUseCoreKbd, &state) == Success;
    const std::bitset<16> buttons = heldXButtons(c->display());
    if (!c->sync() || !haveState) {
        result.flags = unreadableFlags;
        return result;
    }
    for (std::uint16_t key = 0; key < result.keys.size(); ++key) result.keys[key] = keymapBit(*c, keys, key);
    for (std::size_t index = 0; index < result.buttons.size(); ++index) {
        result.buttons[index] = buttons[xButtonOfIndex[index]];
    }
    result.flags = flagsOf(*c, keys, state);
    return result;
}

}  // namespace veltrin
