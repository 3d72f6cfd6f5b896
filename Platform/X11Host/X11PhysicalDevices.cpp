#include "Platform/X11Host/X11PhysicalDevices.hpp"

#include <X11/Xatom.h>

namespace veltrin {

bool isPhysicalX11InputDevice(Display* display, const XIDeviceInfo& device) {
    if (device.use != XISlaveKeyboard && device.use != XISlavePointer && device.use != XIFloatingSlave) return false;
    const Atom xtestProperty = XInternAtom(display, "XTEST Device", True);
    if (xtestProperty == None) return true;  // the server has no XTEST devices at all
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Status status = XIGetProperty(display, device.deviceid, xtestProperty, 0, 1, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data);
    if (data) XFree(data);
    return status == Success && type == None;
}

std::vector<X11InputDevice> physicalX11InputDevices(Display* display, const X11PhysicalDevicePredicate& isPhysical) {
    std::vector<X11InputDevice> found;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if (!isPhysical(display, device)) continue;
        X11InputDevice entry{device.deviceid, device.use, device.attachment, device.use == XISlavePointer};
        for (int c = 0; c < device.num_classes; ++c) {
            const XIAnyClassInfo* info = device.classes[c];
            if (info->type == XIButtonClass || info->type == XIValuatorClass) entry.hasPointer = true;
            if (info->type != XIValuatorClass) continue;
            const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(info);
            if (valuator->mode != XIModeAbsolute || valuator->number > 1) continue;
            entry.absolute = true;
            (valuator->number == 0 ? entry.axisSpanX : entry.axisSpanY) = valuator->max - valuator->min;
        }
        found.push_back(entry);
    }
    if (devices) XIFreeDeviceInfo(devices);
    return found;
}

}  // namespace veltrin
