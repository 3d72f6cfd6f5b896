#include "Platform/X11Host/X11ScreenSaverMonitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

bool holdsWithin(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the handler was told, and whether always on the main executor.
class Seen {
public:
    explicit Seen(const SerialQueue& main) : main_(main) {}
    std::function<void(ScreenLockState)> handler() {
        return [this](ScreenLockState state) {
            std::lock_guard lock(mutex_);
            values_.push_back(state.has_value());
            states_.push_back(state);
            if (!main_.isCurrent()) offMain_ = true;
        };
    }
    std::vector<bool> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<ScreenLockState> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    bool offMain() const {
        std::lock_guard lock(mutex_);
        return offMain_;
    }

private:
    const SerialQueue& main_;
    mutable std::mutex mutex_;
    std::vector<bool> values_;
    std::vector<ScreenLockState> states_;
    bool offMain_ = false;
};

// Turns the screen saver of `display` on or off, as the server does when idle or on input.
void forceScreenSaver(const std::string& display, bool on) {
    Display* connection = XOpenDisplay(display.c_str());
    ASSERT_NE(connection, nullptr);
    XForceScreenSaver(connection, on ? ScreenSaverActive : ScreenSaverReset);
    XSync(connection, False);
    XCloseDisplay(connection);
}

TEST(X11ScreenSaverMonitor, AScreenSaverTurningOnIsALockAndTurningOffAnUnlock) {
    // A server of its own: the screen saver is server-wide.
    testing_x11::XvfbServer server;
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    const std::string display = *server.displayName();
    SerialQueue mainQueue{"test.main"};
    SerialQueueMainExecutor main{mainQueue};
    X11ScreenSaverMonitor monitor(main, display);
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_TRUE(holdsWithin([&] { return monitor.isListening(); }));

    forceScreenSaver(display, true);
    ASSERT_TRUE(holdsWithin([&] { return seen.values().size() == 1; }));
    forceScreenSaver(display, false);
    ASSERT_TRUE(holdsWithin([&] { return seen.values().size() == 2; }));
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(seen.offMain());

    // Stopped handlers hear nothing more.
    monitor.stop();
    forceScreenSaver(display, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mainQueue.sync([] {});
    EXPECT_EQ(seen.values().size(), 2U);
}

TEST(X11ScreenSaverMonitor, AScreenSaverAlreadyOnAtStartIsReportedOnce) {
    testing_x11::XvfbServer server;
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    const std::string display = *server.displayName();
    forceScreenSaver(display, true);
    SerialQueue mainQueue{"test.main"};
    SerialQueueMainExecutor main{mainQueue};
    X11ScreenSaverMonitor monitor(main, display);
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_TRUE(holdsWithin([&] { return seen.values().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mainQueue.sync([] {});
    EXPECT_EQ(seen.values(), (std::vector<bool>{true}));
    monitor.stop();
}

TEST(X11ScreenSaverMonitor, WithoutADisplayItHearsNothing) {
    SerialQueue mainQueue{"test.main"};
    SerialQueueMainExecutor main{mainQueue};
    X11ScreenSaverMonitor monitor(main, ":999");
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(monitor.isListening());
    monitor.stop();
    EXPECT_TRUE(seen.values().empty());
}

}  // namespace
}  // namespace veltrin
