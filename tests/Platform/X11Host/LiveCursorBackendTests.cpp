#include "Platform/X11Host/LiveCursorBackend.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <memory>
#include <vector>

#include "VeltrinRuntime/Input/CursorCoordinator.hpp"
#include "X11ReplyCountingProxy.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

CursorPoint point(double x, double y) { return *CursorPoint::make(x, y); }

class LiveCursorBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRIN_REQUIRE_XVFB(display);
        backend_ = LiveCursorBackend::open(display);
        ASSERT_NE(backend_, nullptr);
        displayName_ = display;
    }

    std::shared_ptr<LiveCursorBackend> backend_;
    std::string displayName_;
};

TEST_F(LiveCursorBackendTest, ParkAndRestoreBringTheCursorBackWhereItWas) {
    ASSERT_TRUE(backend_->move(point(123.7, 45.2)));
    EXPECT_EQ(backend_->currentPosition(), point(123, 45));
    const auto geometry = backend_->displayGeometry();
    ASSERT_TRUE(geometry.has_value());

    CursorCoordinator coordinator(backend_);
    const CursorOwnershipToken token{SessionID(SessionID::Storage{}), *EpochID::make(1)};
    ASSERT_TRUE(coordinator.commitHostRoutingToSatellite(token).has_value());
    EXPECT_EQ(backend_->currentPosition(), geometry->primary().parkingPoint());
    // Hiding cannot be seen on Xvfb; the calls must go through, repeated or not.
    EXPECT_TRUE(backend_->setHiddenUntilMouseMoves(true));
    ASSERT_TRUE(coordinator.cleanup().has_value());
    EXPECT_EQ(backend_->currentPosition(), point(123, 45));
    EXPECT_TRUE(backend_->setHiddenUntilMouseMoves(false));
    // Beyond X's 16-bit coordinates nothing moves.
    EXPECT_FALSE(backend_->move(point(40000, 0)));
    EXPECT_EQ(backend_->currentPosition(), point(123, 45));
}

// While control is away the capture holds the pointer's devices grabbed, which detaches
// them from the pointer; the park and the restore still move the pointer on the screen.
TEST_F(LiveCursorBackendTest, ParkAndRestoreMoveThePointerWhileItsDeviceIsGrabbed) {
    Display* capture = XOpenDisplay(displayName_.c_str());
    ASSERT_NE(capture, nullptr);
    int major = 2;
    int minor = 0;
    ASSERT_EQ(XIQueryVersion(capture, &major, &minor), Success);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(capture, XIAllDevices, &count);
    int masterPointer = -1;
    for (int i = 0; i < count && masterPointer < 0; ++i) {
        if (devices[i].use == XIMasterPointer) masterPointer = devices[i].deviceid;
    }
    int device = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XISlavePointer && devices[i].attachment == masterPointer &&
            std::strstr(devices[i].name, "XTEST") != nullptr) {
            device = devices[i].deviceid;
        }
    }
    XIFreeDeviceInfo(devices);
    ASSERT_GE(device, 0);
    // The grabbed device is the one that moved the pointer last, as the person's mouse is.
    XTestFakeMotionEvent(capture, -1, 200, 150, CurrentTime);
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawMotion);
    XIEventMask eventMask{device, static_cast<int>(sizeof mask), mask};
    ASSERT_EQ(XIGrabDevice(capture, device, DefaultRootWindow(capture), CurrentTime, None, XIGrabModeAsync,
                           XIGrabModeAsync, False, &eventMask),
              GrabSuccess);
    XSync(capture, False);
    ASSERT_EQ(backend_->currentPosition(), point(200, 150));

    CursorCoordinator coordinator(backend_);
    const CursorOwnershipToken token{SessionID(SessionID::Storage{}), *EpochID::make(1)};
    ASSERT_TRUE(coordinator.commitHostRoutingToSatellite(token).has_value());
    EXPECT_EQ(backend_->currentPosition(), point(1279, 1023));
    ASSERT_TRUE(coordinator.commitReturnToHost(token).has_value());
    EXPECT_EQ(backend_->currentPosition(), point(200, 150));
    XIUngrabDevice(capture, device, CurrentTime);
    XCloseDisplay(capture);
}

// Two monitors set by the test: the left one takes the server's one output, so the
// server's own monitor for it gives way; the right one is virtual. The server lists the
// primary first.
TEST_F(LiveCursorBackendTest, MonitorsSetOnTheServerBecomeTheDisplays) {
    Display* display = XOpenDisplay(displayName_.c_str());
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    RROutput output = resources->outputs[0];
    auto setMonitor = [&](const char* name, int x, int width, bool primary, RROutput* outputs, int count) {
        XRRMonitorInfo monitor{};
        monitor.name = XInternAtom(display, name, False);
        monitor.primary = primary;
        monitor.x = x;
        monitor.y = 0;
        monitor.width = width;
        monitor.height = 600;
        monitor.mwidth = width / 4;
        monitor.mheight = 150;
        monitor.noutput = count;
        monitor.outputs = outputs;
        XRRSetMonitor(display, root, &monitor);
        return monitor.name;
    };
    const CursorBounds left = *CursorBounds::make(0, 0, 800, 600);
    const CursorBounds right = *CursorBounds::make(800, 0, 480, 600);
    for (const bool rightIsPrimary : {true, false}) {
        SCOPED_TRACE(rightIsPrimary ? "right primary" : "left primary");
        const Atom leftName = setMonitor("VELTRIN-LEFT", 0, 800, !rightIsPrimary, &output, 1);
        const Atom rightName = setMonitor("VELTRIN-RIGHT", 800, 480, rightIsPrimary, nullptr, 0);
        XSync(display, False);
        // As in a park: the pointer's round trip brings the server's notice of the change.
        ASSERT_TRUE(backend_->currentPosition().has_value());
        const auto geometry = backend_->displayGeometry();
        XRRDeleteMonitor(display, root, leftName);
        XRRDeleteMonitor(display, root, rightName);
        XSync(display, False);

        ASSERT_TRUE(geometry.has_value());
        ASSERT_EQ(geometry->displays().size(), 2u);
        EXPECT_EQ(geometry->primary(), rightIsPrimary ? right : left);
        const std::vector<CursorBounds> both = {geometry->displays()[0], geometry->displays()[1]};
        EXPECT_TRUE(both == (std::vector<CursorBounds>{left, right}) || both == (std::vector<CursorBounds>{right, left}));
        EXPECT_EQ(geometry->primary().parkingPoint(), rightIsPrimary ? point(1279, 599) : point(799, 599));
    }
    XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    // Afterwards the server's own monitor is back: the whole screen.
    ASSERT_TRUE(backend_->currentPosition().has_value());
    const auto restored = backend_->displayGeometry();
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->displays(), std::vector<CursorBounds>{*CursorBounds::make(0, 0, 1280, 1024)});
}

// The park and the restore run where the input lease keeps its time: a park waits for the
// server once (the pointer's position), a restore never; the displays are read again only
// after the server said they changed, and then the park goes to the new primary's corner.
TEST(LiveCursorBackendRoundTripTest, AParkWaitsForTheServerOnceAndARestoreNever) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::X11ReplyCountingProxy proxy(display);
    ASSERT_TRUE(proxy.displayName().has_value());
    std::shared_ptr<LiveCursorBackend> backend = LiveCursorBackend::open(*proxy.displayName());
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(backend->move(point(300, 200)));

    CursorCoordinator coordinator(backend);
    struct Step {
        const char* name;
        std::optional<CursorBounds> monitor;  // set on the server before the park
        CursorPoint parkedAt;
    };
    const Step steps[] = {
        {"the whole screen", std::nullopt, point(1279, 1023)},
        {"the same again", std::nullopt, point(1279, 1023)},
        {"a primary monitor set since", *CursorBounds::make(0, 0, 800, 600), point(799, 599)},
    };
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    XRRScreenResources* resources = XRRGetScreenResources(other, root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    RROutput output = resources->outputs[0];
    const Atom name = XInternAtom(other, "VELTRIN-PARK", False);
    std::int64_t epoch = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.monitor) {
            XRRMonitorInfo monitor{};
            monitor.name = name;
            monitor.primary = True;
            monitor.width = static_cast<int>(step.monitor->width());
            monitor.height = static_cast<int>(step.monitor->height());
            monitor.mwidth = monitor.width / 4;
            monitor.mheight = monitor.height / 4;
            monitor.noutput = 1;
            monitor.outputs = &output;
            XRRSetMonitor(other, root, &monitor);
            XSync(other, False);
        }
        const CursorOwnershipToken token{SessionID(SessionID::Storage{}), *EpochID::make(epoch++)};
        const unsigned beforePark = proxy.replies();
        ASSERT_TRUE(coordinator.commitHostRoutingToSatellite(token).has_value());
        const unsigned park = proxy.replies() - beforePark;
        // A change the server notified costs the park the reading of the monitors.
        EXPECT_EQ(park, step.monitor ? 2u : 1u);
        EXPECT_EQ(backend->currentPosition(), step.parkedAt);

        const unsigned beforeRestore = proxy.replies();
        ASSERT_TRUE(coordinator.commitReturnToHost(token).has_value());
        EXPECT_EQ(proxy.replies() - beforeRestore, 0u);
        EXPECT_EQ(backend->currentPosition(), point(300, 200));
    }
    XRRDeleteMonitor(other, root, name);
    XRRFreeScreenResources(resources);
    XCloseDisplay(other);
    backend.reset();
}

}  // namespace
}  // namespace veltrin
