#include "Platform/X11Host/X11KeyEventMonitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <X11/Xlib.h>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11/X11EventPoster.hpp"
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

// Presses and releases the key of `keyCode` through XTest, as another client would.
bool typeKey(X11EventPoster& poster, unsigned keyCode) {
    return poster.ensureConnected() && poster.key(keyCode, true) && poster.key(keyCode, false) && poster.commit();
}

constexpr unsigned letterAKeyCode = 38;

TEST(X11KeyEventMonitor, WithoutADisplayTheLastKeyIsInfinitelyLongAgo) {
    X11KeyEventMonitor monitor(":999");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(monitor.isListening());
    EXPECT_TRUE(std::isinf(monitor.msSinceLastKeyEvent()));
}

TEST(X11KeyEventMonitor, CountsFromTheStartUntilAKeyIsPressedAndFromThePressAfterwards) {
    VELTRIN_REQUIRE_XVFB(display);
    X11KeyEventMonitor monitor(display);
    ASSERT_TRUE(holdsWithin([&] { return monitor.isListening(); }));
    // No key yet: the count runs from the start of listening and grows.
    const double first = monitor.msSinceLastKeyEvent();
    EXPECT_TRUE(std::isfinite(first));
    ASSERT_TRUE(holdsWithin([&] { return monitor.msSinceLastKeyEvent() >= first + 200; }));

    const double beforePress = monitor.msSinceLastKeyEvent();
    X11EventPoster poster(display);
    ASSERT_TRUE(typeKey(poster, letterAKeyCode));
    ASSERT_TRUE(holdsWithin([&] { return monitor.msSinceLastKeyEvent() < beforePress - 100; }));
    EXPECT_LT(monitor.msSinceLastKeyEvent(), 5'000);

    // A key soon after, while the listener reads what comes in batches, counts as well.
    ASSERT_TRUE(holdsWithin([&] { return monitor.msSinceLastKeyEvent() >= 200; }));
    const double beforeNext = monitor.msSinceLastKeyEvent();
    ASSERT_TRUE(typeKey(poster, letterAKeyCode));
    EXPECT_TRUE(holdsWithin([&] { return monitor.msSinceLastKeyEvent() < beforeNext - 100; }));
}

TEST(X11KeyEventMonitor, HearsKeysWhileAnotherClientHoldsTheKeyboardGrabbed) {
    VELTRIN_REQUIRE_XVFB(display);
    X11KeyEventMonitor monitor(display);
    ASSERT_TRUE(holdsWithin([&] { return monitor.isListening(); }));

    auto grabber = X11Connection::open(display);
    ASSERT_TRUE(grabber);
    Display* grabbing = grabber->display();
    ASSERT_EQ(XGrabKeyboard(grabbing, DefaultRootWindow(grabbing), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    ASSERT_TRUE(grabber->sync());

    ASSERT_TRUE(holdsWithin([&] { return monitor.msSinceLastKeyEvent() >= 300; }));
    const double beforePress = monitor.msSinceLastKeyEvent();
    X11EventPoster poster(display);
    ASSERT_TRUE(typeKey(poster, letterAKeyCode));
    EXPECT_TRUE(holdsWithin([&] { return monitor.msSinceLastKeyEvent() < beforePress - 100; }));

    XUngrabKeyboard(grabbing, CurrentTime);
    grabber->sync();
}

}  // namespace
}  // namespace veltrin
