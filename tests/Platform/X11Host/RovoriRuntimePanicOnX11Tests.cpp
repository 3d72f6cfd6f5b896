// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

// Before any header that includes Xlib, whose macros would break it.
#include "VeltrinRuntime/Support/RovoriRuntimeControlRig.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "Platform/X11Host/X11EventTapBackend.hpp"
#include "X11TapFixture.hpp"
#include "XInputRecorder.hpp"
#include "XvfbServer.hpp"

// The host runtime with the real hot path and the X11 event tap on the tests' Xvfb: the person
// presses the panic chord on the stand-in keyboard, and the host's own keys pass again once the
// chord is released, before anyone re-arms.

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeControlRigTag>;
using testing_x11::RawInput;
using testing_x11::X11TapFixture;
using test_support::activeMotionLane;
using test_support::controlRigContext;
using test_support::RovoriRuntimeControlRig;

// X keycodes (Linux input code + 8).
constexpr unsigned xEscape = 9, xControlLeft = 37, xAltLeft = 64, xSuperLeft = 133, xKeyA = 38;

// Generous: the machine may be busy.
bool eventually(RovoriRuntimeControlRig& rig, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        rig.harness.scheduler->runDue();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the person's keyboard holds `keycode` down, as a program on the host sees it.
bool hostHolds(const std::string& displayName, const X11TapFixture& person, unsigned keycode) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return false;
    XISetClientPointer(connection->display(), None, person.masterPointer());
    char keys[32] = {};
    XQueryKeymap(connection->display(), keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

TEST(RovoriRuntimePanicOnX11, HostKeysPassAgainOnceThePanicChordIsReleasedBeforeAnyReArm) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display);
    X11TapFixture person(display);
    ASSERT_TRUE(person.ready());

    RovoriRuntimeControlRig::Options options;
    options.tapBackend = std::make_shared<X11EventTapBackend>(
        X11EventTapOptions{display, &X11TapFixture::isPhysical});
    options.hidStateReader = std::make_shared<X11HeldInputStateReader>(display, &X11TapFixture::isPhysical);
    RovoriRuntimeControlRig rig(options);
    RovoriRuntimeCore& r = rig.runtime();
    const LinkSessionContext session = controlRigContext(PeerRole::host, 1);
    rig.openSession(session);
    rig.grantHostPermissions();
    auto hotPath = Access::hotPath(r);
    ASSERT_TRUE(eventually(rig, [&] { return hotPath->hostTapIsRunning(session.sessionID()); }));
    Access::motionStatus(r, activeMotionLane(session.sessionID()), rig.now());

    testing_x11::XInputRecorder recorder(display);
    ASSERT_TRUE(recorder.ready());
    // Control is home: the host has its keys from the person's keyboard itself.
    const auto passedKeyA = [&](const std::vector<RawInput>& recorded) {
        return std::any_of(recorded.begin(), recorded.end(), [&](const RawInput& i) {
            return i.kind == RawInput::Kind::keyRelease && i.detail == static_cast<int>(xKeyA) &&
                   i.sourceDevice == person.slaveKeyboard();
        });
    };

    // The chord: Control, Option, Command and Escape.
    for (unsigned key : {xControlLeft, xAltLeft, xSuperLeft, xEscape}) person.key(key, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually(rig, [&] { return Access::panicLatched(r); }));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));
    for (unsigned key : {xEscape, xSuperLeft, xAltLeft, xControlLeft}) person.key(key, false);
    ASSERT_TRUE(person.sync());
    // The chord reached the host as the person typed it: none of its keys is left held there.
    for (unsigned key : {xControlLeft, xAltLeft, xSuperLeft, xEscape}) {
        EXPECT_TRUE(eventually(rig, [&] { return !hostHolds(display, person, key); })) << key;
    }

    // Once the chord is released the router settles, and the host's keys pass locally again.
    ASSERT_TRUE(eventually(rig, [&] { return Access::router(r)->state().kind() == HostRouteState::Case::hostLocal; }));
    (void)recorder.collectNow();
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(passedKeyA(recorder.collect(passedKeyA, std::chrono::seconds(10))));
    EXPECT_TRUE(Access::panicLatched(r));
    EXPECT_EQ(Access::inputState(r).transferState, InputTransferState::pausedHost(SafetyReason::panic));

    hotPath->deactivate(std::nullopt);
}

}  // namespace
}  // namespace veltrin
