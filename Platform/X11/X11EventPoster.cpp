#include "Platform/X11/X11EventPoster.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace veltrin {

std::optional<X11Point> queryPointerPosition(X11Connection& connection) {
    if (connection.isBroken()) return std::nullopt;
    const X11Connection::RoundTrip bounded(connection);
    Display* display = connection.display();
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    const Bool sameScreen =
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    if (connection.isBroken() || !sameScreen) return std::nullopt;
    return X11Point{rootX, rootY};
}

X11EventPoster::X11EventPoster(std::string displayName) : opener_(std::move(displayName)) {}

bool X11EventPoster::ensureConnected() {
    if (isConnected()) return true;
    connection_.reset();
    auto connection = opener_.open(X11ConnectionOpener::attemptBound);
    if (!connection) return false;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    const X11Connection::RoundTrip bounded(*connection);
    if (!XTestQueryExtension(connection->display(), &eventBase, &errorBase, &major, &minor) ||
        connection->isBroken()) {
        return false;
    }
    connection_ = std::move(connection);
    return true;
}

bool X11EventPoster::isConnected() const { return connection_ && !connection_->isBroken(); }

bool X11EventPoster::hasKey(unsigned keyCode) const {
    if (!isConnected()) return false;
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(connection_->display(), &minimum, &maximum);
    return keyCode >= static_cast<unsigned>(minimum) && keyCode <= static_cast<unsigned>(maximum);
}

bool X11EventPoster::key(unsigned keyCode, bool down) {
    if (!isConnected()) return false;
    XTestFakeKeyEvent(connection_->display(), keyCode, down ? True : False, CurrentTime);
    return isConnected();
}

bool X11EventPoster::button(unsigned button, bool down) {
    if (!isConnected()) return false;
    XTestFakeButtonEvent(connection_->display(), button, down ? True : False, CurrentTime);
    return isConnected();
}

bool X11EventPoster::moveTo(X11Point point) {
    if (!isConnected()) return false;
    Display* display = connection_->display();
    XTestFakeMotionEvent(display, DefaultScreen(display), point.x, point.y, CurrentTime);
    return isConnected();
}

bool X11EventPoster::moveBy(std::int64_t dx, std::int64_t dy) {
    if (!isConnected()) return false;
    constexpr std::int64_t limit = 32767;
    XTestFakeRelativeMotionEvent(connection_->display(), static_cast<int>(std::clamp(dx, -limit, limit)),
                                 static_cast<int>(std::clamp(dy, -limit, limit)), CurrentTime);
    return isConnected();
}

bool X11EventPoster::nudge() {
    if (!isConnected()) return false;
    XTestFakeRelativeMotionEvent(connection_->display(), 0, 0, CurrentTime);
    return isConnected();
}

bool X11EventPoster::flush() { return isConnected() && connection_->flush(); }

bool X11EventPoster::commit() { return isConnected() && connection_->sync(); }

std::optional<X11Point> X11EventPoster::pointerPosition() {
    if (!isConnected()) return std::nullopt;
    return queryPointerPosition(*connection_);
}

std::optional<X11Point> X11EventPoster::rootSize() {
    if (!isConnected()) return std::nullopt;
    const auto size = connection_->rootWindowSize();
    if (!size || !isConnected()) return std::nullopt;
    return X11Point{static_cast<int>(size->first), static_cast<int>(size->second)};
}

}  // namespace veltrin
