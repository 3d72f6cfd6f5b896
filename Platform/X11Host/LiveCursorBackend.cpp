#include "Platform/X11Host/LiveCursorBackend.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/X11/X11EventPoster.hpp"
#include "Platform/X11Host/X11Monitors.hpp"

namespace veltrin {

std::unique_ptr<LiveCursorBackend> LiveCursorBackend::open(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return nullptr;
    return std::unique_ptr<LiveCursorBackend>(new LiveCursorBackend(std::move(connection)));
}

LiveCursorBackend::LiveCursorBackend(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    Display* display = connection_->display();
    hasRandR_ = x11HasMonitors(*connection_);
    int eventBase = 0;
    int errorBase = 0;
    if (hasRandR_ && XRRQueryExtension(display, &randREventBase_, &errorBase)) {
        // Selected before the first reading, so no change slips between the two.
        const Window root = DefaultRootWindow(display);
        XSelectInput(display, root, StructureNotifyMask);
        XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // XIWarpPointer came with XInput 2.0; the version must be announced before use.
    {
        const X11Connection::RoundTrip bounded(*connection_);
        int inputMajor = 2;
        int inputMinor = 0;
        int masterPointer = 0;
        if (XIQueryVersion(display, &inputMajor, &inputMinor) == Success && inputMajor >= 2) {
            // A client pointer set for this client; else the server takes the first master
            // pointer for its core requests, and so does this.
            (void)XIGetClientPointer(display, None, &masterPointer);
            if (masterPointer <= 0) {
                int count = 0;
                XIDeviceInfo* masters = XIQueryDevice(display, XIAllMasterDevices, &count);
                for (int i = 0; masters && i < count && masterPointer <= 0; ++i) {
                    if (masters[i].use == XIMasterPointer) masterPointer = masters[i].deviceid;
                }
                if (masters) XIFreeDeviceInfo(masters);
            }
            if (masterPointer > 0 && !connection_->isBroken()) masterPointer_ = masterPointer;
        }
    }
    // Hiding the cursor came with XFixes 4; the version must be announced before use.
    int major = 4;
    int minor = 0;
    hasXFixes_ = XFixesQueryExtension(display, &eventBase, &errorBase) && XFixesQueryVersion(display, &major, &minor) &&
                 major >= 4;
    connection_->sync();
    if (hasRandR_) displays_ = readDisplayGeometry();
}

std::optional<CursorPoint> LiveCursorBackend::currentPosition() {
    const auto position = queryPointerPosition(*connection_);
    if (!position) return std::nullopt;
    auto point = CursorPoint::make(position->x, position->y);
    if (!point) return std::nullopt;
    return *point;
}

std::optional<CursorDisplayGeometry> LiveCursorBackend::displayGeometry() {
    if (!hasRandR_ || connection_->isBroken()) return std::nullopt;
    takeDisplayNotifications();
    if (!displays_) displays_ = readDisplayGeometry();
    return displays_;
}

void LiveCursorBackend::takeDisplayNotifications() {
    Display* display = connection_->display();
    // Reads what has arrived without waiting and without flushing.
    while (!connection_->isBroken() && XEventsQueued(display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // Keeps Xlib's own figures of the screen current.
        if (event.type == randREventBase_ + RRScreenChangeNotify) XRRUpdateConfiguration(&event);
        displays_.reset();
    }
}

std::optional<CursorDisplayGeometry> LiveCursorBackend::readDisplayGeometry() {
    const auto list = readX11Monitors(*connection_);
    if (!list) return std::nullopt;
    std::vector<CursorBounds> displays;
    for (const X11Monitor& monitor : list->monitors) {
        auto bounds = CursorBounds::make(monitor.x, monitor.y, monitor.width, monitor.height);
        if (!bounds) return std::nullopt;
        displays.push_back(*bounds);
    }
    auto geometry = CursorDisplayGeometry::make(std::move(displays), static_cast<std::int64_t>(list->primaryIndex));
    if (!geometry) return std::nullopt;
    return *geometry;
}

bool LiveCursorBackend::move(const CursorPoint& to) {
    if (connection_->isBroken()) return false;
    // X coordinates are 16-bit; a point outside them cannot be reached.
    const double x = std::floor(to.x());
    const double y = std::floor(to.y());
    if (x < std::numeric_limits<std::int16_t>::min() || x > std::numeric_limits<std::int16_t>::max() ||
        y < std::numeric_limits<std::int16_t>::min() || y > std::numeric_limits<std::int16_t>::max()) {
        return false;
    }
    Display* display = connection_->display();
    if (masterPointer_) {
        XIWarpPointer(display, *masterPointer_, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    } else {
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, static_cast<int>(x), static_cast<int>(y));
    }
    return connection_->flush();
}

bool LiveCursorBackend::setHiddenUntilMouseMoves(bool hidden) {
    if (!hasXFixes_ || connection_->isBroken()) return false;
    if (hidden == hidden_) return true;
    Display* display = connection_->display();
    if (hidden) {
        XFixesHideCursor(display, DefaultRootWindow(display));
    } else {
        XFixesShowCursor(display, DefaultRootWindow(display));
    }
    if (!connection_->flush()) return false;
    hidden_ = hidden;
    return true;
}

}  // namespace veltrin
