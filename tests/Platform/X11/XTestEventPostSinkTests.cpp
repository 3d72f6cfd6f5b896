#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "Platform/X11/XTestEventPostSink.hpp"
#include "Platform/X11/X11EventPoster.hpp"
#include "VeltrinInputInjector/InjectorTestValues.hpp"
#include "XInputRecorder.hpp"
#include "XvfbServer.hpp"

// Last: Xlib's macros must not meet the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace veltrin {
namespace {

using testing_x11::RawInput;
using testing_x11::XInputRecorder;
using Kind = RawInput::Kind;

const LeaseFenceIdentity fence = test::fence(1, 1, 1);

InjectorSinkEffect ordinary(InputEvent event) {
    return InjectorSinkEffect::post(InjectorPostCommand::ordinaryInput(test::tagged(fence, 1, 1, event)));
}
InjectorSinkEffect cleanup(InjectorCleanupPost action) {
    return InjectorSinkEffect::post(InjectorPostCommand::cleanup(action));
}
InjectorSinkEffect motion(std::int64_t dx, std::int64_t dy, std::optional<InjectorScrollMotionPost> scroll = {}) {
    InjectorMotionPost post{fence,
                            InputStateVersion(1),
                            MotionWatermark(1),
                            InjectorPointerMotionPost(dx, dy, InputFlags{}, {}),
                            scroll,
                            test::pointerTotal(dx, dy),
                            std::nullopt,
                            false,
                            std::nullopt,
                            std::nullopt};
    return InjectorSinkEffect::post(InjectorPostCommand::ordinaryMotion(post));
}
InjectorScrollMotionPost wheel(std::int64_t vertical, std::int64_t horizontal, std::int64_t axis3 = 0) {
    return InjectorScrollMotionPost(ScrollUnit::line, InputFlags{}, {vertical, vertical * 65536, vertical * 10},
                                    {horizontal, horizontal * 65536, horizontal * 10}, {axis3, 0, 0}, 1, false,
                                    ScrollPhase::none, MomentumPhase::none, 3);
}
InputEvent flags(std::uint16_t code, bool down) {
    return InputEvent::flagsChanged(FlagsChangedInput{test::key(code), InputFlags{InputFlags::shift}, down});
}
InputEvent autorepeat(std::uint16_t code) {
    return InputEvent::keyDown(KeyInput{test::key(code), InputFlags{}, true});
}

// The sink only sends; another client sees the move once the server got round to it.
std::optional<X11Point> settledPosition(X11EventPoster& reader, X11Point expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto position = reader.pointerPosition();
    while (position != expected && std::chrono::steady_clock::now() < deadline) position = reader.pointerPosition();
    return position;
}

std::vector<RawInput> keysAndButtons(std::vector<RawInput> inputs) {
    std::erase_if(inputs, [](const RawInput& i) { return i.kind == Kind::motion; });
    return inputs;
}

struct SinkFixture : ::testing::Test {
    void SetUp() override {
        VELTRIN_REQUIRE_XVFB(name);
        display = name;
        testing_x11::resetInputState(display, 400, 300);
        recorder = std::make_unique<XInputRecorder>(display);
        ASSERT_TRUE(recorder->ready());
        sink = std::make_unique<XTestEventPostSink>(std::make_shared<MachContinuousTimeSource>(), display);
    }

    // The key and button events the server reported so far.
    std::vector<RawInput> reported(std::size_t expected) {
        return keysAndButtons(
            recorder->collect([&](const auto& all) { return keysAndButtons(all).size() >= expected; }));
    }
    RawInput key(Kind kind, int keyCode) const { return {kind, keyCode, recorder->xtestKeyboard(), {}}; }
    RawInput button(Kind kind, int number) const { return {kind, number, recorder->xtestPointer(), {}}; }
    std::vector<RawInput> clicks(int number, int count) const {
        std::vector<RawInput> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(button(Kind::buttonPress, number));
            out.push_back(button(Kind::buttonRelease, number));
        }
        return out;
    }

    std::string display;
    std::unique_ptr<XInputRecorder> recorder;
    std::unique_ptr<XTestEventPostSink> sink;
};

TEST_F(SinkFixture, PostsKeysByPositionAndButtonsByTheXNumbering) {
    struct Case {
        InputEvent event;
        InjectorSinkResult result;
    };
    const Case cases[] = {
        {test::keyDown(0x00), InjectorSinkResult::posted},   // A: keycode 38
        {autorepeat(0x00), InjectorSinkResult::posted},      // the server repeats by itself: nothing sent
        {test::keyUp(0x00), InjectorSinkResult::posted},
        {flags(0x38, true), InjectorSinkResult::posted},     // shift: keycode 50
        {flags(0x38, false), InjectorSinkResult::posted},
        {test::keyDown(0x34), InjectorSinkResult::posted},   // no key there: nothing sent,
        {test::keyUp(0x34), InjectorSinkResult::posted},     // nothing held, nothing to release
        {flags(0x3F, true), InjectorSinkResult::posted},     // Fn lies beyond the X keycodes
        {flags(0x3F, false), InjectorSinkResult::posted},
        {test::buttonDown(2), InjectorSinkResult::posted},   // right: X button 3
        {test::buttonUp(2), InjectorSinkResult::posted},
        {test::buttonDown(3), InjectorSinkResult::posted},   // other: X button 2
        {test::buttonUp(3), InjectorSinkResult::posted},
        {test::buttonDown(5), InjectorSinkResult::posted},   // forward: X button 9
        {test::buttonUp(5), InjectorSinkResult::posted},
    };
    for (const auto& c : cases) EXPECT_EQ(sink->perform(ordinary(c.event)), c.result) << c.event.description();

    const std::vector<RawInput> expected{
        key(Kind::keyPress, 38),         key(Kind::keyRelease, 38),       key(Kind::keyPress, 50),
        key(Kind::keyRelease, 50),       button(Kind::buttonPress, 3),    button(Kind::buttonRelease, 3),
        button(Kind::buttonPress, 2),    button(Kind::buttonRelease, 2),  button(Kind::buttonPress, 9),
        button(Kind::buttonRelease, 9),
    };
    const auto seen = reported(expected.size());
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << describe(seen[i]);
}

TEST_F(SinkFixture, RefusesWhatIsNotPostedAsOrdinaryInputAndSelfTestCommands) {
    const PointerInput pointer = test::pointerTotal(3, 4);
    for (const InputEvent& event :
         {InputEvent::mouseMoved(pointer), InputEvent::pointerBarrier(pointer),
          InputEvent::scrollDelta(test::scrollTotal(2))}) {
        EXPECT_EQ(sink->perform(ordinary(event)), InjectorSinkResult::failed) << event.description();
    }
    const auto position = test::must(InjectorSelfTestPosition::make(1, 2));
    EXPECT_EQ(sink->perform(InjectorSinkEffect::post(
                  InjectorPostCommand::selfTest(test::must(InjectorSelfTestPost::make(5, position))))),
              InjectorSinkResult::failed);
    EXPECT_TRUE(recorder->collectNow().empty());
}

TEST_F(SinkFixture, NotificationsAreAcknowledgedWithoutPosting) {
    for (const auto& effect : {InjectorSinkEffect::stoppedAccepting(InjectorCloseReason::requested),
                               InjectorSinkEffect::flushed(3), InjectorSinkEffect::startupFinished(CleanupResult::clean),
                               InjectorSinkEffect::recoverySweepFinished(CleanupResult::uncertain),
                               InjectorSinkEffect::closed(CleanupResult::clean)}) {
        EXPECT_EQ(sink->perform(effect), InjectorSinkResult::posted) << effect.description();
    }
    EXPECT_TRUE(recorder->collectNow().empty());
}

TEST_F(SinkFixture, MotionPostsMoveThePointerThenScroll) {
    X11EventPoster reader(display);
    ASSERT_TRUE(reader.ensureConnected());

    EXPECT_EQ(sink->perform(motion(0, 0)), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(motion(0, 0, wheel(0, 0))), InjectorSinkResult::posted);
    EXPECT_TRUE(recorder->collectNow().empty());  // nothing to post

    EXPECT_EQ(sink->perform(motion(25, -40)), InjectorSinkResult::posted);
    EXPECT_EQ(settledPosition(reader, {425, 260}), (X11Point{425, 260}));
    EXPECT_EQ(sink->perform(motion(-100000, 100000)), InjectorSinkResult::posted);  // kept on the screen
    EXPECT_EQ(settledPosition(reader, {0, 1023}), (X11Point{0, 1023}));

    // Scroll only: wheel steps, up before down, left before right; axis 3 has no X wheel.
    EXPECT_EQ(sink->perform(motion(0, 0, wheel(2, -1, 5))), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(motion(0, 0, wheel(-1, 1))), InjectorSinkResult::posted);
    std::vector<RawInput> expected = clicks(4, 2);
    for (const auto& group : {clicks(7, 1), clicks(5, 1), clicks(6, 1)}) {
        expected.insert(expected.end(), group.begin(), group.end());
    }
    const auto seen = reported(expected.size());
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << describe(seen[i]);
}

TEST_F(SinkFixture, ScrollsBeyondThirtyTwoBitsFailAndBoundariesPostTheirSteps) {
    EXPECT_EQ(sink->perform(motion(0, 0, wheel(0, 0, std::int64_t{1} << 31))), InjectorSinkResult::failed);
    EXPECT_EQ(sink->perform(motion(5, 0, wheel(std::int64_t{1} << 32, 0))), InjectorSinkResult::failed);

    auto fields = test::scrollTotalFields(0);
    fields.axis1 = test::must(ScrollAxisValues::make(0, 3 * 65536 / 2, 30, ScrollDeltaKind::individual));
    fields.axis2 = test::must(ScrollAxisValues::make(0, 0, 0, ScrollDeltaKind::individual));
    fields.axis3 = fields.axis2;
    fields.phase = ScrollPhase::began;
    fields.boundaryReason = ScrollBoundaryReason::phaseTransition;
    const auto began = InputEvent::scrollBoundary(test::scroll(fields));
    EXPECT_EQ(sink->perform(ordinary(began)), InjectorSinkResult::posted);  // 1.5 lines: one step, half carried
    EXPECT_EQ(sink->perform(ordinary(began)), InjectorSinkResult::posted);  // 3 lines: two more
    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::scrollCancel(std::nullopt))), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(ordinary(began)), InjectorSinkResult::posted);  // the fraction went with the cancel

    const auto expected = clicks(4, 4);
    const auto seen = reported(expected.size());
    EXPECT_EQ(seen, expected);
}

TEST_F(SinkFixture, CleanupReleasesAndProvesItWithTheProbe) {
    ASSERT_EQ(sink->perform(ordinary(test::keyDown(0x31))), InjectorSinkResult::posted);  // space: keycode 65
    ASSERT_EQ(sink->perform(ordinary(test::buttonDown(1))), InjectorSinkResult::posted);

    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::scrollCancel(std::uint64_t{9}))), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::keyUp(test::key(0x31)))), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::keyUp(test::key(0x7F)))), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::buttonUp(test::button(1)))), InjectorSinkResult::posted);
    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::probe(77))), InjectorSinkResult::probeObserved);
    EXPECT_EQ(sink->perform(cleanup(InjectorCleanupPost::probe(0))), InjectorSinkResult::failed);

    const std::vector<RawInput> expected{key(Kind::keyPress, 65), button(Kind::buttonPress, 1),
                                         key(Kind::keyRelease, 65), button(Kind::buttonRelease, 1)};
    EXPECT_EQ(reported(expected.size()), expected);
    const auto all = recorder->collectNow();
    const auto probes = std::count_if(all.begin(), all.end(), [&](const RawInput& i) {
        return i.kind == Kind::motion && i.sourceDevice == recorder->xtestPointer() &&
               i.values == std::vector<double>{0, 0};
    });
    EXPECT_EQ(probes, 1);
}

// Resizes the screen (its output switched off first, so that it may also shrink).
void resizeScreen(const std::string& display, int width, int height) {
    Display* randr = XOpenDisplay(display.c_str());
    ASSERT_NE(randr, nullptr);
    const Window root = DefaultRootWindow(randr);
    XRRScreenResources* resources = XRRGetScreenResources(randr, root);
    ASSERT_NE(resources, nullptr);
    for (int i = 0; i < resources->ncrtc; ++i) {
        XRRSetCrtcConfig(randr, resources, resources->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    XRRFreeScreenResources(resources);
    XRRSetScreenSize(randr, root, width, height, width / 4, height / 4);
    XSync(randr, False);
    XCloseDisplay(randr);
}

// The screen grows after the sink's first post: motion reaches the new area.
TEST(XTestEventPostSink, PointerMotionFollowsAScreenThatGrew) {
    testing_x11::XvfbServer server("2560x1600x24");  // of its own: the test resizes it
    VELTRIN_REQUIRE_XVFB_SERVER(server);
    const std::string display = *server.displayName();
    resizeScreen(display, 1280, 1024);  // as it was when the sink connected
    testing_x11::resetInputState(display, 1200, 500);
    XTestEventPostSink sink(std::make_shared<MachContinuousTimeSource>(), display);
    X11EventPoster reader(display);
    ASSERT_TRUE(reader.ensureConnected());
    ASSERT_EQ(sink.perform(motion(10, 0)), InjectorSinkResult::posted);
    ASSERT_EQ(settledPosition(reader, {1210, 500}), (X11Point{1210, 500}));

    resizeScreen(display, 2560, 1600);

    EXPECT_EQ(sink.perform(motion(800, 900)), InjectorSinkResult::posted);
    EXPECT_EQ(settledPosition(reader, {2010, 1400}), (X11Point{2010, 1400}));
    EXPECT_EQ(sink.perform(motion(100000, 100000)), InjectorSinkResult::posted);  // kept on the screen
    EXPECT_EQ(settledPosition(reader, {2559, 1599}), (X11Point{2559, 1599}));
}

TEST(XTestEventPostSink, WithoutAServerEveryPostFails) {
    XTestEventPostSink sink(std::make_shared<MachContinuousTimeSource>(), ":65000");
    for (const auto& effect :
         {ordinary(test::keyDown(0)), ordinary(test::keyUp(0x34)), motion(0, 0), cleanup(InjectorCleanupPost::keyUp(test::key(0))),
          cleanup(InjectorCleanupPost::scrollCancel(std::nullopt)), cleanup(InjectorCleanupPost::probe(5))}) {
        EXPECT_EQ(sink.perform(effect), InjectorSinkResult::failed);
    }
    EXPECT_EQ(sink.perform(InjectorSinkEffect::closed(CleanupResult::clean)), InjectorSinkResult::posted);
}

}  // namespace
}  // namespace veltrin
