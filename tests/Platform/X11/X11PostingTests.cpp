#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <X11/Xlib.h>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "Platform/X11/X11EventPoster.hpp"
#include "Platform/X11/X11HeldInputReleaser.hpp"
#include "Platform/X11/X11InputMapping.hpp"
#include "Platform/X11/X11PointerProbe.hpp"
#include "Platform/X11/X11RawMotionObserver.hpp"
#include "XInputRecorder.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

using testing_x11::RawInput;
using testing_x11::XInputRecorder;

constexpr std::uint64_t probeTimeout = 150'000'000;

std::vector<RawInput> withoutMotion(std::vector<RawInput> inputs) {
    std::erase_if(inputs, [](const RawInput& i) { return i.kind == RawInput::Kind::motion; });
    return inputs;
}

TEST(X11EventPoster, PostsKeysAndButtonsAsInputOfTheXTestDevices) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display);
    XInputRecorder recorder(display);
    ASSERT_TRUE(recorder.ready());
    X11EventPoster poster(display);
    ASSERT_TRUE(poster.ensureConnected());

    const unsigned a = *x11_input_mapping::keyCode(*InputKeyCode::make(0x00));
    ASSERT_TRUE(poster.key(a, true));
    ASSERT_TRUE(poster.key(a, false));
    for (std::uint8_t number = 1; number <= 5; ++number) {
        const unsigned button = x11_input_mapping::button(*MouseButtonNumber::make(number));
        ASSERT_TRUE(poster.button(button, true));
        ASSERT_TRUE(poster.button(button, false));
    }
    ASSERT_TRUE(poster.commit());

    const int keyboard = recorder.xtestKeyboard();
    const int pointer = recorder.xtestPointer();
    const std::vector<RawInput> expected{
        {RawInput::Kind::keyPress, 38, keyboard, {}},    {RawInput::Kind::keyRelease, 38, keyboard, {}},
        {RawInput::Kind::buttonPress, 1, pointer, {}},   {RawInput::Kind::buttonRelease, 1, pointer, {}},
        {RawInput::Kind::buttonPress, 3, pointer, {}},   {RawInput::Kind::buttonRelease, 3, pointer, {}},
        {RawInput::Kind::buttonPress, 2, pointer, {}},   {RawInput::Kind::buttonRelease, 2, pointer, {}},
        {RawInput::Kind::buttonPress, 8, pointer, {}},   {RawInput::Kind::buttonRelease, 8, pointer, {}},
        {RawInput::Kind::buttonPress, 9, pointer, {}},   {RawInput::Kind::buttonRelease, 9, pointer, {}},
    };
    const auto seen = withoutMotion(
        recorder.collect([&](const auto& all) { return withoutMotion(all).size() >= expected.size(); }));
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << describe(seen[i]);
}

// A server that stops answering (here: its process is stopped) fails round trips after a
// bounded wait instead of holding the caller; the connections then count as lost. Both
// while the guard is watching (round trips just before) and once it sleeps (a quiet spell).
TEST(X11Connection, AStuckServerFailsRoundTripsInsteadOfHanging) {
    testing_x11::XvfbServer server;  // of its own: the test stops it
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    const std::string display = *server.displayName();
    struct Outcome {
        bool ready = false;
        bool failedWhileStopped = false;
        bool reconnected = false;
    };
    for (const auto quiet : {std::chrono::milliseconds(0), X11Connection::guardWatchesFor + X11Connection::replyBound}) {
        SCOPED_TRACE(quiet.count());
        // One thread, as in the helper: every connection is used by one thread at a time.
        auto run = std::async(std::launch::async, [&] {
            Outcome outcome;
            X11EventPoster poster(display);
            X11RawMotionObserver observer(display);
            outcome.ready = poster.ensureConnected() && observer.ensureConnected() && poster.pointerPosition();
            std::this_thread::sleep_for(quiet);
            if (!outcome.ready || ::kill(server.pid(), SIGSTOP) != 0) return outcome;
            const bool position = poster.pointerPosition().has_value();
            const bool watching = observer.startWatching();
            outcome.failedWhileStopped = !position && !watching && !poster.isConnected();
            ::kill(server.pid(), SIGCONT);
            // Going again, the server is reached on a new connection.
            outcome.reconnected = poster.ensureConnected() && poster.pointerPosition();
            return outcome;
        });
        const bool finished = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        ::kill(server.pid(), SIGCONT);  // lets a hanging call end, so the test can
        ASSERT_TRUE(finished) << "a round trip waited for a stopped server";
        const Outcome outcome = run.get();
        ASSERT_TRUE(outcome.ready);
        EXPECT_TRUE(outcome.failedWhileStopped);
        EXPECT_TRUE(outcome.reconnected);
    }
}

// Another client holds the server grabbed: the server sets no new connection up until the grab
// ends. Opening fails within its bound meanwhile, and a later attempt gets the connection.
TEST(X11EventPoster, OpeningDuringAnotherClientsServerGrabFailsWithinItsBound) {
    VELTRIN_REQUIRE_XVFB(display);
    Display* grabbing = XOpenDisplay(display.c_str());
    ASSERT_NE(grabbing, nullptr);
    XGrabServer(grabbing);
    XSync(grabbing, False);
    X11EventPoster poster(display);
    X11RawMotionObserver observer(display);
    // On a thread of its own, so that a wait for the grab cannot hold the test (and the grab) up.
    auto opening = std::async(std::launch::async, [&] {
        const bool posterOpened = poster.ensureConnected();
        return std::pair{posterOpened, observer.ensureConnected()};
    });
    const bool answered =
        opening.wait_for(2 * X11ConnectionOpener::attemptBound + std::chrono::seconds(2)) == std::future_status::ready;
    XUngrabServer(grabbing);
    XCloseDisplay(grabbing);
    ASSERT_TRUE(answered) << "opening waited for the grab to end";
    EXPECT_EQ(opening.get(), (std::pair{false, false}));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
        opened = poster.ensureConnected() && observer.ensureConnected();
    }
    EXPECT_TRUE(opened);
}

// Closing waits for the server like a round trip: a stuck server fails it within the bound.
TEST(X11Connection, ClosingAConnectionToAStuckServerDoesNotHang) {
    testing_x11::XvfbServer server;  // of its own: the test stops it
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    auto poster = std::make_unique<X11EventPoster>(*server.displayName());
    ASSERT_TRUE(poster->ensureConnected());
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    auto closing = std::async(std::launch::async, [&] { poster.reset(); });
    const bool finished = closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::kill(server.pid(), SIGCONT);  // lets a hanging close end, so the test can
    EXPECT_TRUE(finished) << "closing waited for a stopped server";
}

// Keys and buttons a client pressed through XTest stay down after it went away (as a killed
// helper's do); the releaser, on a connection of its own, lets them go.
TEST(X11HeldInputReleaser, ReleasesWhatAnotherClientLeftHeld) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display);
    const InputKeyCode code = *InputKeyCode::make(0x00);
    const unsigned xKey = *x11_input_mapping::keyCode(code);
    const auto keyDown = [&] {
        Display* connection = XOpenDisplay(display.c_str());
        char map[32] = {};
        XQueryKeymap(connection, map);
        XCloseDisplay(connection);
        return ((static_cast<unsigned char>(map[xKey / 8]) >> (xKey % 8)) & 1u) != 0;
    };
    const auto buttonDown = [&] {
        Display* connection = XOpenDisplay(display.c_str());
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        unsigned mask = 0;
        XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &x, &y, &x, &y, &mask);
        XCloseDisplay(connection);
        return (mask & Button1Mask) != 0;
    };
    {
        X11EventPoster gone(display);
        ASSERT_TRUE(gone.ensureConnected());
        ASSERT_TRUE(gone.key(xKey, true));
        ASSERT_TRUE(gone.button(1, true));
        ASSERT_TRUE(gone.commit());
    }
    ASSERT_TRUE(keyDown());
    ASSERT_TRUE(buttonDown());

    X11HeldInputReleaser releaser(display);
    EXPECT_TRUE(releaser.release({InputControl::key(code), InputControl::button(*MouseButtonNumber::make(1))}));
    EXPECT_FALSE(keyDown());
    EXPECT_FALSE(buttonDown());
}

TEST(X11EventPoster, MovesThePointerAndReadsItBack) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display, 10, 20);
    X11EventPoster poster(display);
    ASSERT_TRUE(poster.ensureConnected());
    EXPECT_EQ(poster.pointerPosition(), (X11Point{10, 20}));
    ASSERT_TRUE(poster.moveTo({640, 500}));
    ASSERT_TRUE(poster.commit());
    EXPECT_EQ(poster.pointerPosition(), (X11Point{640, 500}));
    EXPECT_EQ(poster.rootSize(), (X11Point{1280, 1024}));
}

TEST(X11EventPoster, ALostServerFailsPostsWithoutEndingTheProcess) {
    testing_x11::XvfbServer own;
    VELTRIN_REQUIRE_XVFB_SERVER(own);
    X11EventPoster poster(*own.displayName());
    X11RawMotionObserver observer(*own.displayName());
    ASSERT_TRUE(poster.ensureConnected());
    ASSERT_TRUE(observer.ensureConnected());
    ASSERT_TRUE(poster.nudge());
    ASSERT_TRUE(poster.commit());

    own.stop();
    poster.key(38, true);
    EXPECT_FALSE(poster.commit());
    EXPECT_FALSE(poster.isConnected());
    EXPECT_FALSE(poster.pointerPosition());
    EXPECT_FALSE(observer.catchUp([](const X11RawMotion&) {}));
    // (Whether ensureConnected() finds a new server depends on who takes the display number next.)
}

TEST(X11PointerProbe, IsSeenComingBackAtTheSamePosition) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display, 321, 123);
    X11EventPoster poster(display);
    X11RawMotionObserver observer(display);
    MachContinuousTimeSource clock;
    for (int round = 0; round < 3; ++round) {  // the watch ends with each probe and starts again cleanly
        X11PointerProbe probe(poster, observer);
        ASSERT_EQ(probe.begin(), X11PointerProbe::Begin::ready);
        EXPECT_EQ(probe.start(), (X11Point{321, 123}));
        ASSERT_EQ(probe.post(), X11PointerProbe::Post::posted);
        EXPECT_TRUE(probe.await(clock, probeTimeout));
        EXPECT_TRUE(probe.pointerStillAtStart());
    }
}

TEST(X11PointerProbe, OtherMotionIsNotTakenForTheProbe) {
    VELTRIN_REQUIRE_XVFB(display);
    testing_x11::resetInputState(display, 200, 200);
    X11EventPoster poster(display);
    X11EventPoster other(display);
    ASSERT_TRUE(other.ensureConnected());
    X11RawMotionObserver observer(display);
    MachContinuousTimeSource clock;

    X11PointerProbe probe(poster, observer);
    ASSERT_EQ(probe.begin(), X11PointerProbe::Begin::ready);
    // Zero motion from XTest before the post is not the probe, nor is real motion after it.
    ASSERT_TRUE(other.nudge());
    ASSERT_TRUE(other.commit());
    int before = 0;
    ASSERT_EQ(probe.post([&](const X11RawMotion& motion, bool isProbe) {
        EXPECT_FALSE(isProbe);
        before += motion.fromXTest && motion.zeroMotion;
    }),
              X11PointerProbe::Post::posted);
    EXPECT_EQ(before, 1);
    int probes = 0;
    EXPECT_TRUE(probe.await(clock, probeTimeout, [&](const X11RawMotion&, bool isProbe) { probes += isProbe; }));
    EXPECT_EQ(probes, 1);
}

TEST(X11PointerProbe, FailsWhenAnotherClientMovesThePointer) {
    VELTRIN_REQUIRE_XVFB(display);
    X11EventPoster poster(display);
    X11RawMotionObserver observer(display);
    MachContinuousTimeSource clock;
    {
        // Moved between reading P and posting: nothing is posted.
        testing_x11::resetInputState(display, 100, 100);
        XInputRecorder recorder(display);
        X11PointerProbe probe(poster, observer);
        ASSERT_EQ(probe.begin(), X11PointerProbe::Begin::ready);
        testing_x11::warpPointer(display, 101, 100);
        EXPECT_EQ(probe.post(), X11PointerProbe::Post::pointerMoved);
        EXPECT_FALSE(probe.await(clock, probeTimeout));
        EXPECT_TRUE(recorder.collectNow().empty());
    }
    {
        // Moved after the post, before the probe came back: it does not count.
        testing_x11::resetInputState(display, 100, 100);
        X11PointerProbe probe(poster, observer);
        ASSERT_EQ(probe.begin(), X11PointerProbe::Begin::ready);
        ASSERT_EQ(probe.post(), X11PointerProbe::Post::posted);
        testing_x11::warpPointer(display, 100, 99);
        EXPECT_FALSE(probe.await(clock, probeTimeout));
        EXPECT_FALSE(probe.pointerStillAtStart());
    }
}

}  // namespace
}  // namespace veltrin
