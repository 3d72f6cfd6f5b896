#include "Platform/X11Host/X11CaptureRecordMapper.hpp"

#include <cmath>

#include <X11/X.h>

#include "LeaseModel/InputFlags.hpp"
#include "LeaseModel/InputPayloads.hpp"
#include "Platform/X11/VirtualKeyTable.hpp"
#include "Platform/X11/X11InputMapping.hpp"

namespace veltrin {

namespace {

namespace type = captured_event_type;

// X keycodes are Linux input codes plus 8.

std::uint64_t modifierFlagOf(std::uint16_t code) {
    switch (code) {
        case 0x38: case 0x3C: return InputFlags::shift;
        case 0x3B: case 0x3E: return InputFlags::control;
        case 0x3A: case 0x3D: return InputFlags::alternate;
        case 0x37: case 0x36: return InputFlags::command;
        default: return 0;
    }
}

// Keys that report their changes as modifier changes: the eight above, Caps Lock and Fn.
bool isModifierKey(std::uint16_t code) { return code >= 0x36 && code <= 0x3F; }

bool isKeypadKey(std::uint16_t code) {
    switch (code) {
        case 0x41: case 0x43: case 0x45: case 0x47: case 0x4B: case 0x4C: case 0x4E: case 0x51: case 0x52:
        case 0x53: case 0x54: case 0x55: case 0x56: case 0x57: case 0x58: case 0x59: case 0x5B: case 0x5C:
            return true;
        default: return false;
    }
}

// The whole part of `remainder + value` (towards zero); the fraction stays in `remainder`.
// No move reaches beyond what one pointer delta may carry: a device with a huge range (or a
// position taken for a move) would otherwise make an event the codec refuses.
std::int64_t takeWholeMotion(double& remainder, double value) {
    if (!std::isfinite(value)) value = 0;
    constexpr auto limit = static_cast<double>(PointerDelta::componentLimit);
    const double sum = std::fmax(-limit, std::fmin(limit, remainder + value));
    const double whole = std::trunc(sum);
    remainder = sum - whole;
    return static_cast<std::int64_t>(whole);
}

}  // namespace

std::uint64_t X11CaptureRecordMapper::modifierFlag(std::uint16_t virtualCode) { return modifierFlagOf(virtualCode); }

void X11CaptureRecordMapper::addGrabbedDevice(int device, std::optional<X11AbsolutePointer> absolute) {
    sources_.grabbedDevices.insert(device);
    if (absolute) {
        absolutePointers_[device] = AbsoluteTrack{*absolute, {}};
    } else {
        absolutePointers_.erase(device);
    }
}

void X11CaptureRecordMapper::removeGrabbedDevice(int device) {
    sources_.grabbedDevices.erase(device);
    motionRemainders_.erase(device);
    absolutePointers_.erase(device);
    std::erase_if(heldModifiers_, [device](const auto& held) { return held.first == device; });
}

std::uint64_t X11CaptureRecordMapper::currentFlags() const {
    std::uint64_t flags = capsLockLocked_ ? InputFlags::alphaShift : 0;
    for (const auto& [device, code] : heldModifiers_) flags |= modifierFlagOf(code);
    return flags;
}

void X11CaptureRecordMapper::stampSource(CapturedEventRecord& record, int sourceDevice) const {
    if (sources_.grabbedDevices.contains(sourceDevice)) {
        record.sourceStateID = 1;
        record.sourceUnixProcessID = 0;
        record.sourceUserData = 0;
    } else if (sourceDevice == sources_.probeDevice) {
        record.sourceStateID = sourceDevice;
        record.sourceUnixProcessID = sources_.processID;
        record.sourceUserData = sources_.pendingProbeMarker;
    } else {
        // Another client's device (XTest or an ungrabbed device): the poster is unknown.
        record.sourceStateID = sourceDevice;
        record.sourceUnixProcessID = -1;
        record.sourceUserData = 0;
    }
}

std::optional<CapturedEventRecord> X11CaptureRecordMapper::record(const XIDeviceEvent& event) {
    // The server reports the Lock modifier with every device event; remember it for the
    // events that carry none.
    capsLockLocked_ = (event.mods.locked & LockMask) != 0;
    // A touch or a pen put down starts anew: the distance from where it was lifted is no move.
    if (event.evtype == XI_ButtonPress) {
        if (auto found = absolutePointers_.find(event.sourceid); found != absolutePointers_.end()) {
            for (auto& last : found->second.last) last.reset();
        }
    }
    switch (event.evtype) {
        case XI_KeyPress:
        case XI_KeyRelease: return keyRecord(event);
        case XI_ButtonPress:
        case XI_ButtonRelease: return buttonRecord(event);
        default: return std::nullopt;
    }
}

std::optional<CapturedEventRecord> X11CaptureRecordMapper::keyRecord(const XIDeviceEvent& event) {
    if (event.detail < static_cast<int>(x11_input_mapping::evdevKeycodeOffset) || event.detail > 255) return std::nullopt;
    const auto code = virtual_key_table::virtualKeyCode(static_cast<std::uint16_t>(event.detail - x11_input_mapping::evdevKeycodeOffset));
    if (!code) return std::nullopt;
    const std::uint16_t virtualCode = code->rawValue();
    const bool isPress = event.evtype == XI_KeyPress;

    CapturedEventRecord record;
    stampSource(record, event.sourceid);
    record.keyCode = virtualCode;
    record.keyIsDown = isPress;
    if (isModifierKey(virtualCode)) {
        record.type = type::flagsChanged;
        if (sources_.grabbedDevices.contains(event.sourceid) && modifierFlagOf(virtualCode) != 0) {
            if (isPress) {
                heldModifiers_.insert({event.sourceid, virtualCode});
            } else {
                heldModifiers_.erase({event.sourceid, virtualCode});
            }
        }
    } else {
        record.type = isPress ? type::keyDown : type::keyUp;
        record.keyboardAutorepeat = isPress && (event.flags & XIKeyRepeat) != 0 ? 1 : 0;
    }
    record.flags = currentFlags() | (isKeypadKey(virtualCode) ? InputFlags::numericPad : 0);
    return record;
}

std::optional<CapturedEventRecord> X11CaptureRecordMapper::buttonRecord(const XIDeviceEvent& event) const {
    const bool isPress = event.evtype == XI_ButtonPress;
    CapturedEventRecord record;
    stampSource(record, event.sourceid);
    record.flags = currentFlags();

    // Wheel buttons: one line per press, axis 1 up (4) and down (5), axis 2 left (6) and
    // right (7). The release carries nothing.
    if (event.detail >= 4 && event.detail <= 7) {
        if (!isPress) return std::nullopt;
        const std::int64_t step = event.detail == 4 || event.detail == 6 ? 1 : -1;
        record.type = type::scrollWheel;
        if (event.detail <= 5) {
            record.scrollIntegerDelta1 = step;
            record.scrollFixedPointDelta1 = step * 65536;
        } else {
            record.scrollIntegerDelta2 = step;
            record.scrollFixedPointDelta2 = step * 65536;
        }
        return record;
    }

    // Buttons left, right, middle, back and forward are X buttons 1, 3, 2, 8 and 9.
    std::int64_t field = 0;
    switch (event.detail) {
        case 1: field = 0; break;
        case 3: field = 1; break;
        case 2: field = 2; break;
        case 8: field = 3; break;
        case 9: field = 4; break;
        default: return std::nullopt;
    }
    record.buttonNumber = field;
    record.clickState = 1;  // X clients count clicks themselves
    if (field == 0) {
        record.type = isPress ? type::leftMouseDown : type::leftMouseUp;
    } else if (field == 1) {
        record.type = isPress ? type::rightMouseDown : type::rightMouseUp;
    } else {
        record.type = isPress ? type::otherMouseDown : type::otherMouseUp;
    }
    return record;
}

std::optional<CapturedEventRecord> X11CaptureRecordMapper::record(const XIRawEvent& event) {
    if (event.evtype == XI_RawKeyPress || event.evtype == XI_RawKeyRelease || event.evtype == XI_RawButtonPress ||
        event.evtype == XI_RawButtonRelease) {
        // A raw key or button reads as the device event it stands for; it carries no modifier
        // state, so the Caps Lock state stays as last reported.
        XIDeviceEvent device{};
        device.evtype = event.evtype == XI_RawKeyPress       ? XI_KeyPress
                        : event.evtype == XI_RawKeyRelease   ? XI_KeyRelease
                        : event.evtype == XI_RawButtonPress  ? XI_ButtonPress
                                                             : XI_ButtonRelease;
        device.deviceid = event.deviceid;
        device.sourceid = event.sourceid;
        device.detail = event.detail;
        device.flags = event.flags;
        device.mods.locked = capsLockLocked_ ? LockMask : 0;
        return record(device);
    }
    if (event.evtype != XI_RawMotion) return std::nullopt;
    double axis[2] = {0, 0};
    const double* value = event.valuators.values;
    for (int bit = 0; bit < event.valuators.mask_len * 8 && value; ++bit) {
        if (!XIMaskIsSet(event.valuators.mask, bit)) continue;
        if (bit < 2) axis[bit] = *value;
        ++value;
    }
    // An absolute device reports where it is: its move is the change since its last report,
    // in screen pixels.
    if (auto found = absolutePointers_.find(event.sourceid); found != absolutePointers_.end()) {
        AbsoluteTrack& track = found->second;
        const double unitsPerPixel[2] = {track.pointer.unitsPerPixelX, track.pointer.unitsPerPixelY};
        double position[2] = {std::nan(""), std::nan("")};
        for (int bit = 0, index = 0; bit < event.valuators.mask_len * 8 && event.valuators.values; ++bit) {
            if (!XIMaskIsSet(event.valuators.mask, bit)) continue;
            if (bit < 2) position[bit] = event.valuators.values[index];
            ++index;
        }
        for (int a = 0; a < 2; ++a) {
            if (std::isnan(position[a])) {
                axis[a] = 0;
                continue;
            }
            axis[a] = track.last[a] && unitsPerPixel[a] > 0 ? (position[a] - *track.last[a]) / unitsPerPixel[a] : 0;
            track.last[a] = position[a];
        }
    }
    CapturedEventRecord record;
    record.type = type::mouseMoved;
    stampSource(record, event.sourceid);
    record.flags = currentFlags();
    // Only the grabbed devices' motion carries its fraction over to their own next motion.
    std::pair<double, double> other{0, 0};
    auto& remainder =
        sources_.grabbedDevices.contains(event.sourceid) ? motionRemainders_[event.sourceid] : other;
    record.deltaX = takeWholeMotion(remainder.first, axis[0]);
    record.deltaY = takeWholeMotion(remainder.second, axis[1]);
    return record;
}

}  // namespace veltrin
