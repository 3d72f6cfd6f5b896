// The display layout and the calibration marker against a private X server: monitors set
// by the test through RandR, read by the X11 screen source, and the Qt overlay on the same
// server (xcb platform).
// Xlib's headers come last: its macros (None, Bool, Status, Success) break Qt's and ours.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11Host/X11CalibrationScreenSource.hpp"
#include "VeltrinRovoriApp/CalibrationTargetOverlayCoordinator.hpp"
#include "VeltrinRovoriApp/LiveCalibrationLayoutProvider.hpp"
#include "VeltrinRovoriApp/QtCalibrationTargetPanelFactory.hpp"
#include "VeltrinRovoriApp/QtScreenParametersNotifier.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "XvfbServer.hpp"

#include <sys/socket.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace veltrin {
namespace {

// One Qt application per process, on the shared server; kept to the end of the process.
QApplication& qtApplication(const std::string& display) {
    static int argc = 5;
    static std::string displayArgument = display;
    static char* argv[] = {const_cast<char*>("tests"), const_cast<char*>("-platform"), const_cast<char*>("xcb"),
                           const_cast<char*>("-display"), displayArgument.data(), nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Runs Qt's events until `done` holds or 10 s pass.
template <typename Condition>
bool processEventsUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Sets RandR monitors on the server for the test, deleting them again at the end.
class TestMonitors {
public:
    explicit TestMonitors(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (!display_) return;
        XRRScreenResources* resources = XRRGetScreenResources(display_, DefaultRootWindow(display_));
        if (resources && resources->noutput > 0) output_ = resources->outputs[0];
        if (resources) XRRFreeScreenResources(resources);
    }
    ~TestMonitors() {
        if (!display_) return;
        for (const Atom name : names_) XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    bool ready() const { return display_ && output_ != 0; }

    // `takesOutput`: the monitor holds the server's one output, so the server's own
    // monitor of that output gives way.
    Atom set(const char* name, int x, int y, int width, int height, bool primary, bool takesOutput = false) {
        XRRMonitorInfo monitor{};
        monitor.name = XInternAtom(display_, name, False);
        monitor.primary = primary;
        monitor.x = x;
        monitor.y = y;
        monitor.width = width;
        monitor.height = height;
        monitor.mwidth = width / 4;
        monitor.mheight = height / 4;
        monitor.noutput = takesOutput ? 1 : 0;
        monitor.outputs = takesOutput ? &output_ : nullptr;
        XRRSetMonitor(display_, DefaultRootWindow(display_), &monitor);
        XSync(display_, False);
        names_.push_back(monitor.name);
        return monitor.name;
    }
    void remove(Atom name) {
        XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
        XSync(display_, False);
        std::erase(names_, name);
    }
    Display* display() const { return display_; }

private:
    Display* display_;
    RROutput output_ = 0;
    std::vector<Atom> names_;
};

class CalibrationDisplaysOnX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRIN_REQUIRE_XVFB(display);
        displayName_ = display;
        auto source = X11CalibrationScreenSource::open(display);
        ASSERT_NE(source, nullptr);
        source_ = std::move(source);
    }

    std::string displayName_;
    std::shared_ptr<X11CalibrationScreenSource> source_;
};

TEST_F(CalibrationDisplaysOnX11Test, MonitorsAroundTheMainOneAreReadYUpInDisplayOrder) {
    TestMonitors monitors(displayName_);
    ASSERT_TRUE(monitors.ready());
    // Root 1280 × 1024 (y down). Around the main monitor: left, right, above and below.
    monitors.set("VELTRIN-MAIN", 400, 300, 480, 400, true, true);
    monitors.set("VELTRIN-LEFT", 0, 300, 400, 400, false);
    monitors.set("VELTRIN-RIGHT", 880, 300, 400, 400, false);
    monitors.set("VELTRIN-ABOVE", 400, 0, 480, 300, false);
    monitors.set("VELTRIN-BELOW", 400, 700, 480, 324, false);

    LiveCalibrationLayoutProvider provider(source_);
    const auto layout = provider.currentLayout(std::nullopt);
    ASSERT_TRUE(layout.has_value());
    // Without a monitor model (no EDID) a screen is named by its place, never by its output.
    const std::vector<CalibrationDisplay> expected = {
        {"VELTRIN-LEFT", "pantalla 1", {0, 324, 400, 400}, false},
        {"VELTRIN-ABOVE", "pantalla 2", {400, 724, 480, 300}, false},
        {"VELTRIN-MAIN", "pantalla 3", {400, 324, 480, 400}, true},
        {"VELTRIN-BELOW", "pantalla 4", {400, 0, 480, 324}, false},
        {"VELTRIN-RIGHT", "pantalla 5", {880, 324, 400, 400}, false},
    };
    EXPECT_EQ(layout->displays, expected);
    // 40 points above the middle of the main display's top edge.
    EXPECT_EQ(layout->camera, (CalibrationPoint{640, 764}));

    // Read again with that layout: the same displays keep the camera.
    const auto again = provider.currentLayout(layout.value());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *layout);
}

TEST_F(CalibrationDisplaysOnX11Test, RemovingAMonitorIsToldAndTheMarkerLandsOnItsPoint) {
    QApplication& application = qtApplication(displayName_);
    (void)application;
    TestMonitors monitors(displayName_);
    ASSERT_TRUE(monitors.ready());
    monitors.set("VELTRIN-LEFT", 0, 0, 800, 1024, true, true);
    const Atom right = monitors.set("VELTRIN-RIGHT", 800, 0, 480, 1024, false);
    // Qt has seen both monitors before the test watches.
    processEventsUntil([] { return QGuiApplication::screens().size() == 2; });

    ManualRuntimeScheduler executor;
    auto source = source_;
    auto panels = std::make_shared<QtCalibrationTargetPanelFactory>(
        [source] { return source->rootHeight(); },
        [source](unsigned long window) { source->showOnAllDesktops(window); });
    auto overlay = CalibrationTargetOverlayCoordinator::make(executor, panels,
                                                             std::make_shared<QtScreenParametersNotifier>());
    int changes = 0;
    overlay->onDisplayTopologyChange = [&] { ++changes; };
    // Whatever Qt still had to tell of the monitors set above is told before the removal.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    processEventsUntil([&] {
        executor.runDue();
        return std::chrono::steady_clock::now() > settle;
    });
    changes = 0;

    monitors.remove(right);
    EXPECT_TRUE(processEventsUntil([&] {
        executor.runDue();
        return changes > 0 && QGuiApplication::screens().size() == 1;
    })) << "no screen change told after a monitor was removed";

    // A target at (300, 824) y up is (300, 200) y down: the panel's top left is 38 less.
    CalibrationSession::Progress progress;
    progress.phase = CalibrationSession::Phase::screens;
    CalibrationTarget target;
    target.id = "screen:VELTRIN-LEFT:upperLeft";
    target.zone = CalibrationScreenZone{"VELTRIN-LEFT"};
    target.point = CalibrationPoint{300, 824};
    progress.target = target;
    progress.targetIndex = 1;
    progress.targetCount = 6;
    overlay->update(progress);
    ASSERT_TRUE(overlay->isShowing());

    Display* display = monitors.display();
    QWidget* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) window = widget;
    }
    ASSERT_NE(window, nullptr);
    const Window id = static_cast<Window>(window->winId());
    int x = -1;
    int y = -1;
    EXPECT_TRUE(processEventsUntil([&] {
        Window child = 0;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable) return false;
        XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return x == 262 && y == 162;
    })) << "panel at " << x << "," << y;

    overlay->update(std::nullopt);
    EXPECT_FALSE(overlay->isShowing());
}

// Qt's xcb platform installs Xlib error handlers whose I/O handler ends the process; a lost
// connection of ours opened after it must still only mark that connection broken.
TEST_F(CalibrationDisplaysOnX11Test, ALostConnectionAfterQtStartedOnlyBreaksThatConnection) {
    qtApplication(displayName_);
    auto connection = X11Connection::open(displayName_);
    ASSERT_NE(connection, nullptr);
    ::shutdown(ConnectionNumber(connection->display()), SHUT_RDWR);
    EXPECT_FALSE(connection->sync());
    EXPECT_TRUE(connection->isBroken());
    // Qt's own connection still works.
    EXPECT_FALSE(QGuiApplication::screens().isEmpty());
    QApplication::processEvents();
}

}  // namespace
}  // namespace veltrin
