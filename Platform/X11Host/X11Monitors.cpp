#include "Platform/X11Host/X11Monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace veltrin {

bool x11HasMonitors(X11Connection& connection) {
    if (connection.isBroken()) return false;
    const X11Connection::RoundTrip bounded(connection);
    Display* display = connection.display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5)) && !connection.isBroken();
}

std::optional<X11MonitorList> readX11Monitors(X11Connection& connection) {
    if (connection.isBroken()) return std::nullopt;
    const X11Connection::RoundTrip bounded(connection);
    Display* display = connection.display();
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors || connection.isBroken()) {
        if (monitors) XRRFreeMonitors(monitors);
        return std::nullopt;
    }
    X11MonitorList list;
    std::optional<std::size_t> primary;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = monitors[i];
        X11Monitor monitor;
        monitor.nameAtom = static_cast<std::uint32_t>(info.name);
        monitor.x = info.x;
        monitor.y = info.y;
        monitor.width = info.width;
        monitor.height = info.height;
        monitor.primary = info.primary;
        if (info.noutput > 0 && info.outputs) monitor.firstOutput = info.outputs[0];
        if (info.primary && !primary) primary = list.monitors.size();
        list.monitors.push_back(monitor);
    }
    XRRFreeMonitors(monitors);
    list.primaryIndex = primary.value_or(0);
    return list;
}

}  // namespace veltrin
