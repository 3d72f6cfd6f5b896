#pragma once

#include <functional>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace veltrin {

// Which input devices are the person's hardware: decides what the event tap grabs and
// what the HID state reader reads.
using X11PhysicalDevicePredicate = std::function<bool(Display*, const XIDeviceInfo&)>;

// The default: a slave keyboard or pointer, attached or floating, without the server's
// "XTEST Device" property. XTEST slaves carry every program's synthetic input.
bool isPhysicalX11InputDevice(Display* display, const XIDeviceInfo& device);

struct X11InputDevice {
    int deviceID = 0;
    int use = 0;         // XISlaveKeyboard, XISlavePointer or XIFloatingSlave
    int attachment = 0;  // the master of an attached slave
    bool hasPointer = false;
    // Axes 0 and 1 report positions, over these spans of units (0 when not absolute).
    bool absolute = false;
    double axisSpanX = 0;
    double axisSpanY = 0;
};

// The physical devices now present, by `isPhysical`.
std::vector<X11InputDevice> physicalX11InputDevices(Display* display, const X11PhysicalDevicePredicate& isPhysical);

}  // namespace veltrin
