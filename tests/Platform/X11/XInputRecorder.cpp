#include "XInputRecorder.hpp"

#include <cstring>
#include <sstream>
#include <string_view>

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace veltrin::testing_x11 {

std::string describe(const RawInput& input) {
    static constexpr const char* names[] = {"keyPress", "keyRelease", "buttonPress", "buttonRelease", "motion"};
    std::ostringstream out;
    out << names[static_cast<int>(input.kind)] << " detail " << input.detail << " from " << input.sourceDevice;
    for (double v : input.values) out << " " << v;
    return out.str();
}

XInputRecorder::XInputRecorder(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return;
    Display* display = connection->display();
    int eventBase = 0;
    int errorBase = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &eventBase, &errorBase)) return;
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) return;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const std::string_view name = devices[i].name;
        if (name == "Virtual core XTEST pointer") xtestPointer_ = devices[i].deviceid;
        if (name == "Virtual core XTEST keyboard") xtestKeyboard_ = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    unsigned char mask[XIMaskLen(XI_LASTEVENT)];
    std::memset(mask, 0, sizeof mask);
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
        XISetMask(mask, type);
    }
    XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    if (!connection->sync()) return;
    connection_ = std::move(connection);
}

void XInputRecorder::drain() {
    Display* display = connection_->display();
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display, cookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        RawInput input{};
        switch (cookie->evtype) {
            case XI_RawKeyPress: input.kind = RawInput::Kind::keyPress; break;
            case XI_RawKeyRelease: input.kind = RawInput::Kind::keyRelease; break;
            case XI_RawButtonPress: input.kind = RawInput::Kind::buttonPress; break;
            case XI_RawButtonRelease: input.kind = RawInput::Kind::buttonRelease; break;
            default: input.kind = RawInput::Kind::motion; break;
        }
        input.detail = raw->detail;
        input.sourceDevice = raw->sourceid;
        const double* value = raw->raw_values;
        for (int bit = 0; bit < raw->valuators.mask_len * 8; ++bit) {
            if (XIMaskIsSet(raw->valuators.mask, bit)) input.values.push_back(*value++);
        }
        XFreeEventData(display, cookie);
        recorded_.push_back(std::move(input));
    }
}

std::vector<RawInput> XInputRecorder::collectNow() {
    if (!connection_) return {};
    connection_->sync();
    drain();
    return recorded_;
}

std::vector<RawInput> XInputRecorder::collect(const std::function<bool(const std::vector<RawInput>&)>& enough,
                                              std::chrono::milliseconds timeout) {
    if (!connection_) return {};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    connection_->sync();
    drain();
    while (!enough(recorded_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd descriptor{ConnectionNumber(connection_->display()), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()));
        drain();
    }
    return recorded_;
}

void resetInputState(const std::string& displayName, int x, int y) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return;
    Display* display = connection->display();
    for (unsigned button = 1; button <= 9; ++button) XTestFakeButtonEvent(display, button, False, CurrentTime);
    for (unsigned key = 8; key <= 255; ++key) XTestFakeKeyEvent(display, key, False, CurrentTime);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    connection->sync();
}

void warpPointer(const std::string& displayName, int x, int y) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return;
    Display* display = connection->display();
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    connection->sync();
}

}  // namespace veltrin::testing_x11
