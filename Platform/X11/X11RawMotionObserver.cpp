#include "Platform/X11/X11RawMotionObserver.hpp"

#include <cstring>
#include <string_view>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace veltrin {

X11RawMotionObserver::X11RawMotionObserver(std::string displayName) : opener_(std::move(displayName)) {}

bool X11RawMotionObserver::ensureConnected() {
    if (connection_ && !connection_->isBroken()) return true;
    connection_.reset();
    auto connection = opener_.open(X11ConnectionOpener::attemptBound);
    if (!connection) return false;
    Display* display = connection->display();
    const X11Connection::RoundTrip bounded(*connection);
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return false;
    // From 2.1 on, raw events reach every client that selected them, whatever grab is active.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || connection->isBroken()) return false;
    if (major < 2 || (major == 2 && minor < 1)) return false;
    connection_ = std::move(connection);
    xiOpcode_ = opcode;
    return findXTestPointer();
}

// The XTEST pointer is the slave the server creates beside each master pointer for XTest
// input ("Virtual core XTEST pointer" for the core pointer).
bool X11RawMotionObserver::findXTestPointer() {
    const X11Connection::RoundTrip bounded(*connection_);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(connection_->display(), XIAllDevices, &count);
    if (!devices) return false;
    int masterPointer = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XIMasterPointer && masterPointer < 0) masterPointer = devices[i].deviceid;
    }
    xtestPointer_ = -1;
    constexpr std::string_view suffix = "XTEST pointer";
    for (int i = 0; i < count; ++i) {
        const std::string_view name = devices[i].name ? devices[i].name : "";
        if (devices[i].use == XISlavePointer && devices[i].attachment == masterPointer && name.ends_with(suffix)) {
            xtestPointer_ = devices[i].deviceid;
            break;
        }
    }
    XIFreeDeviceInfo(devices);
    return xtestPointer_ >= 0 && !connection_->isBroken();
}

bool X11RawMotionObserver::select(bool on) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)];
    std::memset(mask, 0, sizeof mask);
    if (on) XISetMask(mask, XI_RawMotion);
    XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    Display* display = connection_->display();
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    return connection_->sync();
}

bool X11RawMotionObserver::startWatching() {
    if (!ensureConnected()) return false;
    // Devices come and go; the XTEST pointer's id is looked up afresh for every probe.
    if (!findXTestPointer()) return false;
    return select(true);
}

void X11RawMotionObserver::stopWatching() {
    if (!connection_ || connection_->isBroken()) return;
    select(false);
    drain([](const X11RawMotion&) {});
}

void X11RawMotionObserver::drain(const std::function<void(const X11RawMotion&)>& handle) {
    Display* display = connection_->display();
    while (!connection_->isBroken() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_) continue;
        if (!XGetEventData(display, cookie)) continue;
        if (cookie->evtype == XI_RawMotion) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            X11RawMotion motion;
            motion.sourceDevice = raw->sourceid;
            motion.fromXTest = raw->sourceid == xtestPointer_;
            motion.zeroMotion = true;
            const double* value = raw->raw_values;
            for (int bit = 0; bit < raw->valuators.mask_len * 8; ++bit) {
                if (!XIMaskIsSet(raw->valuators.mask, bit)) continue;
                if (*value++ != 0.0) motion.zeroMotion = false;
            }
            XFreeEventData(display, cookie);
            handle(motion);
        } else {
            XFreeEventData(display, cookie);
        }
    }
}

bool X11RawMotionObserver::catchUp(const std::function<void(const X11RawMotion&)>& handle) {
    if (!connection_ || !connection_->sync()) return false;
    drain(handle);
    return !connection_->isBroken();
}

bool X11RawMotionObserver::waitOnce(std::chrono::milliseconds slice,
                                    const std::function<void(const X11RawMotion&)>& handle) {
    if (!connection_ || connection_->isBroken()) return false;
    Display* display = connection_->display();
    if (XPending(display) == 0) {
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        const int waited = poll(&descriptor, 1, static_cast<int>(slice.count()));
        if (waited < 0) return !connection_->isBroken();
    }
    drain(handle);
    return !connection_->isBroken();
}

std::optional<X11Point> X11RawMotionObserver::pointerPosition() {
    if (!connection_ || connection_->isBroken()) return std::nullopt;
    return queryPointerPosition(*connection_);
}

}  // namespace veltrin
