#pragma once

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veltrin::testing {

// A window's CARDINAL property `name` (_NET_WM_PID, …), when it holds exactly one value.
inline std::optional<long> windowCardinal(Display* display, Window window, const char* name) {
    const Atom property = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<long> value;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

}  // namespace veltrin::testing
