#include "Platform/X11Host/LiveCursorBackend.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/X11/X11EventPoster.hpp"

namespace veltrin {

std::unique_ptr<LiveCursorBackend> LiveCursorBackend::open(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return nullptr;
    return std::unique_ptr<LiveCursorBackend>(new LiveCursorBackend(std::move(connection)));
}

LiveCursorBackend::LiveCursorBackend(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {
    Display* display = connection_->display();
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors came with RandR 1.5.
    hasRandR_ = XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 5));
    // Hiding the cursor came with XFixes 4; the version must be announced before use.
    major = 4;
    minor = 0;
    hasXFixes_ = XFixesQueryExtension(display, &eventBase, &errorBase) && XFixesQueryVersion(display, &major, &minor) &&
                 major >= 4;
    connection_->sync();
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
    Display* display = connection_->display();
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors || connection_->isBroken()) {
        if (monitors) XRRFreeMonitors(monitors);
        return std::nullopt;
    }
    std::vector<CursorBounds> displays;
    std::int64_t primaryIndex = -1;
    bool valid = true;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        auto bounds = CursorBounds::make(monitor.x, monitor.y, monitor.width, monitor.height);
        if (!bounds) {
            valid = false;
            break;
        }
        displays.push_back(*bounds);
        if (monitor.primary && primaryIndex < 0) primaryIndex = i;
    }
    XRRFreeMonitors(monitors);
    if (!valid) return std::nullopt;
    // No monitor marked primary: the first is.
    auto geometry = CursorDisplayGeometry::make(std::move(displays), primaryIndex < 0 ? 0 : primaryIndex);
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
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, static_cast<int>(x), static_cast<int>(y));
    return connection_->sync();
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
    if (!connection_->sync()) return false;
    hidden_ = hidden;
    return true;
}

}  // namespace veltrin
