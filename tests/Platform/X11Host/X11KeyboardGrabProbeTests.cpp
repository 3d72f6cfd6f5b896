#include "Platform/X11Host/X11KeyboardGrabProbe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "XvfbServer.hpp"

namespace veltrin {
namespace {

enum class OtherClient { none, coreKeyboardGrab, slaveKeyboardDeviceGrab, grabLetGo };

// Another client's hold on the keyboard, as a locker or the event tap takes it.
void take(Display* display, OtherClient what) {
    const Window root = DefaultRootWindow(display);
    if (what == OtherClient::coreKeyboardGrab || what == OtherClient::grabLetGo) {
        ASSERT_EQ(XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
        if (what == OtherClient::grabLetGo) XUngrabKeyboard(display, CurrentTime);
    } else if (what == OtherClient::slaveKeyboardDeviceGrab) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        int slave = -1;
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && slave < 0) slave = devices[i].deviceid;
        }
        XIFreeDeviceInfo(devices);
        ASSERT_GE(slave, 0);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{slave, sizeof(bits), bits};
        ASSERT_EQ(XIGrabDevice(display, slave, root, CurrentTime, None, XIGrabModeAsync, XIGrabModeAsync, False, &mask),
                  Success);
    }
    XSync(display, False);
}

TEST(X11KeyboardGrabProbe, OnlyAnotherClientsKeyboardGrabCounts) {
    VELTRIN_REQUIRE_XVFB(name);
    const struct {
        const char* name;
        OtherClient other;
        bool held;
    } cases[] = {
        {"nobody holds it", OtherClient::none, false},
        {"a locker's keyboard grab", OtherClient::coreKeyboardGrab, true},
        {"the tap's device grab on a physical keyboard", OtherClient::slaveKeyboardDeviceGrab, false},
        {"a grab let go again", OtherClient::grabLetGo, false},
    };
    for (const auto& c : cases) {
        Display* other = XOpenDisplay(name.c_str());
        ASSERT_NE(other, nullptr);
        take(other, c.other);
        X11KeyboardGrabProbe probe(name);
        EXPECT_EQ(probe.anotherClientHoldsKeyboard(), std::optional<bool>(c.held)) << c.name;
        XCloseDisplay(other);
    }
}

// Another client holds the server grabbed for 2 s (a window manager's move, a screenshot tool):
// a probe made before answers at once all the same, and tells a locker's grab from none.
TEST(X11KeyboardGrabProbe, AnswersAtOnceDuringAnotherClientsServerGrab) {
    VELTRIN_REQUIRE_XVFB(name);
    X11KeyboardGrabProbe probe(name);
    ASSERT_EQ(probe.anotherClientHoldsKeyboard(), std::optional<bool>(false));  // made well before
    Display* locker = XOpenDisplay(name.c_str());
    ASSERT_NE(locker, nullptr);
    Display* grabber = XOpenDisplay(name.c_str());
    ASSERT_NE(grabber, nullptr);
    for (const bool lockerHolds : {false, true}) {
        if (lockerHolds) take(locker, OtherClient::coreKeyboardGrab);
        XGrabServer(grabber);
        XSync(grabber, False);
        std::thread ending([grabber] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            XUngrabServer(grabber);
            XSync(grabber, False);
        });
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(probe.anotherClientHoldsKeyboard(), std::optional<bool>(lockerHolds));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, X11ConnectionOpener::attemptBound + X11Connection::replyBound);
        ending.join();
    }
    XCloseDisplay(grabber);
    XCloseDisplay(locker);
}

TEST(X11KeyboardGrabProbe, WithoutADisplayItCannotTell) {
    X11KeyboardGrabProbe probe(":99999");
    EXPECT_EQ(probe.anotherClientHoldsKeyboard(), std::nullopt);
}

}  // namespace
}  // namespace veltrin
