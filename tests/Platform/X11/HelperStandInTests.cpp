#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HelperStandIn.hpp"
#include "Platform/X11/X11Connection.hpp"
#include "VeltrinInputInjector/InjectorTestValues.hpp"
#include "XInputRecorder.hpp"
#include "XvfbServer.hpp"

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>

namespace veltrin {
namespace {

using namespace std::chrono_literals;
using testing_x11::HelperStandIn;

const LeaseFenceIdentity before = test::fence(1, 1, 1);
const LeaseFenceIdentity next = test::fence(2, 1, 1);
const LeaseFenceIdentity renewed = test::fence(1, 1, 2);
constexpr std::uint16_t keyA = 30, keyS = 31;

// Keys and buttons the server's core devices hold, as any client sees them.
int heldOnCore(const std::string& display) {
    const auto connection = X11Connection::open(display);
    if (!connection) return -1;
    char keys[32] = {};
    XQueryKeymap(connection->display(), keys);
    int held = 0;
    for (unsigned code = 8; code < 256; ++code) held += (keys[code / 8] >> (code % 8)) & 1;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(connection->display(), DefaultRootWindow(connection->display()), &root, &child, &rootX, &rootY, &x,
                  &y, &mask);
    for (unsigned button : {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask}) {
        held += (mask & button) ? 1 : 0;
    }
    return held;
}

ContinuousInstant inSeconds(const ContinuousTimeSource& clock, std::uint64_t seconds) {
    return ContinuousInstant{clock.now().nanoseconds + seconds * 1'000'000'000ULL};
}

// The stand-in admits what the helper admits: an item under another fence than the armed one
// (a send of a lease that has ended, stalled until the next lease was armed) posts nothing.
TEST(HelperStandIn, PostsOnlyWhatTheArmedLeaseAdmits) {
    VELTRIN_REQUIRE_XVFB(display);
    const auto clock = std::make_shared<MachContinuousTimeSource>();
    struct Case {
        const char* name;
        std::function<void(HelperStandIn&)> steps;
        int held;
    } cases[] = {
        {"a key of the armed lease is held until the close",
         [&](HelperStandIn& helper) {
             helper.arm(before, inSeconds(*clock, 60));
             helper.post(std::vector{test::tagged(before, 1, 1, test::keyDown(keyA)),
                                     test::tagged(before, 2, 2, test::buttonDown(1))});
         },
         2},
        {"a key of the lease before, arriving after the next lease was armed",
         [&](HelperStandIn& helper) {
             helper.arm(before, inSeconds(*clock, 60));
             helper.close();
             helper.arm(next, inSeconds(*clock, 60));
             helper.post(std::vector{test::tagged(before, 1, 1, test::keyDown(keyA))});
         },
         0},
        {"a key of the lease before, arriving while none is armed",
         [&](HelperStandIn& helper) {
             helper.arm(before, inSeconds(*clock, 60));
             helper.close();
             helper.post(std::vector{test::tagged(before, 1, 1, test::keyDown(keyA))});
         },
         0},
        {"a key of the generation a renewal replaced",
         [&](HelperStandIn& helper) {
             helper.arm(before, inSeconds(*clock, 60));
             helper.arm(renewed, inSeconds(*clock, 60));
             helper.post(std::vector{test::tagged(before, 1, 1, test::keyDown(keyA))});
         },
         0},
        {"a key past the lease's expiry closes the lease, letting go of what it held",
         [&](HelperStandIn& helper) {
             helper.arm(before, ContinuousInstant{clock->now().nanoseconds + 100'000'000ULL});
             helper.post(std::vector{test::tagged(before, 1, 1, test::keyDown(keyA))});
             std::this_thread::sleep_for(150ms);
             helper.post(std::vector{test::tagged(before, 2, 2, test::keyDown(keyS))});
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_x11::resetInputState(display);
        HelperStandIn helper(clock, display);
        ASSERT_TRUE(helper.ready());
        c.steps(helper);
        EXPECT_EQ(heldOnCore(display), c.held);
        helper.close();
        EXPECT_EQ(heldOnCore(display), 0);
    }
}

}  // namespace
}  // namespace veltrin
