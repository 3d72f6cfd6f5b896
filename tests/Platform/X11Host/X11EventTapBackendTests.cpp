// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include "Platform/X11Host/X11EventTapBackend.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include "Platform/X11/VirtualKeyTable.hpp"
#include "Platform/X11/X11EventPoster.hpp"
#include "Platform/X11Host/X11HeldInputStateReader.hpp"
#include "Platform/X11Host/X11CaptureProbePoster.hpp"
#include "Platform/X11/X11Connection.hpp"
#include "VeltrinRuntime/Input/EventTapSource.hpp"
#include "XInputRecorder.hpp"
#include "X11TapFixture.hpp"
#include "XvfbServer.hpp"

namespace veltrin {
namespace {

using testing_x11::RawInput;
using testing_x11::X11TapFixture;
using Reason = EventTapEmergencyReason;

// X keycodes (Linux input code + 8) and their virtual key codes.
constexpr unsigned xKeyA = 38, xKeyB = 56, xKeyC = 54, xKeyD = 40, xShiftLeft = 50;
constexpr std::int64_t virtualA = 0;
constexpr std::int64_t virtualB = 11;

// Generous: the machine may be busy.
constexpr std::chrono::seconds patience{10};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool isKeyOrButton(const RawInput& input) { return input.kind != RawInput::Kind::motion; }

// A process's state letter and parent, from /proc (nothing once it is gone).
std::optional<std::pair<char, pid_t>> processStatus(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    const auto nameEnd = line.rfind(')');  // the name may hold spaces and parentheses
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(nameEnd + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return std::pair{state, parent};
}

// The guard processes of a tap's process: its children that run the same program, not yet ended.
std::vector<pid_t> guardsOf(pid_t tapProcess) {
    std::vector<pid_t> guards;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(tapProcess) + "/exe", error);
    if (error) return guards;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        const auto status = processStatus(pid);
        if (!status || status->second != tapProcess || status->first == 'Z' || status->first == 'X') continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != program || unreadable) continue;
        guards.push_back(pid);
    }
    return guards;
}

// The lines a tap's backend writes to its log.
class LogLines {
public:
    LogLines() : lines_(std::make_shared<Lines>()) {}
    std::shared_ptr<RateLimitedLog> log() const {
        return std::make_shared<RateLimitedLog>([lines = lines_](std::string_view line) {
            std::lock_guard guard(lines->lock);
            lines->written.emplace_back(line);
        });
    }
    std::vector<std::string> written() const {
        std::lock_guard guard(lines_->lock);
        return lines_->written;
    }
    // Whether a line holding `text` was written.
    bool has(std::string_view text) const {
        const auto lines = written();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.contains(text); });
    }

private:
    struct Lines {
        mutable std::mutex lock;
        std::vector<std::string> written;
    };
    std::shared_ptr<Lines> lines_;
};

// The source over the live backend, with a decision the test sets and everything recorded.
// What the callbacks touch is shared with them: a run's last callback may come from its thread
// after the tap is gone (the next test of the process runs by then).
class LiveTap {
public:
    LiveTap(const std::string& displayName, std::function<bool(const CapturedInputEvent&)> passes,
            std::optional<VeltrinPrivateProbeIdentity> probe = std::nullopt,
            std::shared_ptr<const HeldInputStateReading> reader = nullptr,
            X11PhysicalDevicePredicate isPhysical = &X11TapFixture::isPhysical,
            const std::function<void(X11EventTapOptions&)>& configure = {})
        : state_(std::make_shared<State>()) {
        state_->passes = std::move(passes);
        X11EventTapOptions options{displayName, isPhysical};
        if (configure) configure(options);
        backend_ = std::make_shared<X11EventTapBackend>(std::move(options));
        EventTapSource::Parameters p;
        p.codecFactory = [probe] { return CapturedEventCodec(probe); };
        p.hidStateReader = reader ? reader : std::make_shared<X11HeldInputStateReader>(displayName, isPhysical);
        const std::shared_ptr<State> state = state_;
        p.privateProbeConsumed = [state](const CapturedInputEvent& captured) {
            std::lock_guard guard(state->lock);
            state->probes.push_back(captured);
        };
        p.physicalBaselineHooks = EventTapPhysicalBaselineHooks{
            [](std::uint64_t g) -> std::expected<PhysicalInputBaselineFence, HostInputRouterFailure> {
                return *PhysicalInputBaselineFence::make(1, g, 0);
            },
            [state](const PhysicalInputBaseline& b) -> std::expected<void, HostInputRouterFailure> {
                std::lock_guard guard(state->lock);
                state->baselines.push_back(b);
                return {};
            }};
        p.clock = &state_->clock;
        p.backend = backend_;
        p.decide = [state](const CapturedInputEvent& captured) {
            {
                std::lock_guard guard(state->lock);
                state->decided.push_back(captured);
            }
            // Outside the lock: a decision may take its time.
            ++state->deciding;
            const bool passed = state->passes(captured);
            --state->deciding;
            return passed ? HostInputRouteDecision::passLocal()
                          : HostInputRouteDecision::consumeDrop(HostInputDropReason::consumeOnly);
        };
        p.emergency = [state](Reason r) {
            std::lock_guard guard(state->lock);
            state->emergencies.push_back(r);
        };
        p.takeOwedHome = [state] {
            std::lock_guard guard(state->lock);
            return std::exchange(state->owedHome, {});
        };
        source_ = EventTapSource::make(std::move(p));
    }
    ~LiveTap() {
        source_->stop();
        // The run ends on its own thread; wait until it has let go of the devices, and until a
        // stalled decision (which reads the test's own variables) has returned.
        eventually([this] { return !backend_->clientResourceForTesting(generation_).has_value(); });
        eventually([this] { return state_->deciding.load() == 0; });
    }

    // An active-control start also holds the devices, as it does while control is away,
    // unless `hold` is false (control at home).
    bool startAndWait(EventTapOperatingMode mode = EventTapOperatingMode::activeControl, bool hold = true) {
        source_->start(mode);
        generation_ = source_->generation();
        if (!eventually([this] { return source_->isRunning(); })) return false;
        return mode != EventTapOperatingMode::activeControl || !hold || holdDevices(true);
    }
    // Asks for the devices to be held or let go; true once that is answered as done.
    bool holdDevices(bool hold) {
        auto answer = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 done, 2 refused
        source_->holdDevices(hold, [answer](bool done) { answer->store(done ? 1 : 2); });
        return eventually([&] { return answer->load() != 0; }) && answer->load() == 1;
    }

    EventTapSource& source() { return *source_; }
    X11EventTapBackend& backend() { return *backend_; }
    std::uint64_t generation() const { return generation_; }
    std::vector<CapturedInputEvent> decided() {
        std::lock_guard guard(state_->lock);
        return state_->decided;
    }
    std::vector<Reason> emergencies() {
        std::lock_guard guard(state_->lock);
        return state_->emergencies;
    }
    std::vector<PhysicalInputBaseline> baselines() {
        std::lock_guard guard(state_->lock);
        return state_->baselines;
    }
    std::vector<CapturedInputEvent> probes() {
        std::lock_guard guard(state_->lock);
        return state_->probes;
    }
    // Keys the owner owes the host from now on, as its router would after a lapse.
    void owe(const std::vector<InputEvent>& events) {
        std::lock_guard guard(state_->lock);
        state_->owedHome.insert(state_->owedHome.end(), events.begin(), events.end());
    }

private:
    struct State {
        MachContinuousTimeSource clock;
        std::function<bool(const CapturedInputEvent&)> passes;
        std::atomic<int> deciding{0};
        std::mutex lock;
        std::vector<CapturedInputEvent> decided;
        std::vector<Reason> emergencies;
        std::vector<PhysicalInputBaseline> baselines;
        std::vector<CapturedInputEvent> probes;
        std::vector<InputEvent> owedHome;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<X11EventTapBackend> backend_;
    std::shared_ptr<EventTapSource> source_;
    std::uint64_t generation_ = 0;
};

// Kills the tap's X connection from outside, as a server that drops it would, and waits until
// the tap reports the unexpected end and has stopped.
void killTheTapsConnection(LiveTap& tap, X11TapFixture& person) {
    const auto resource = tap.backend().clientResourceForTesting(tap.generation());
    ASSERT_TRUE(resource.has_value());
    XKillClient(person.display(), *resource);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return !tap.emergencies().empty(); }));
    EXPECT_EQ(tap.emergencies(), (std::vector<Reason>{Reason::unexpectedRunLoopExit}));
    EXPECT_FALSE(tap.source().isRunning());
}

bool isKey(const CapturedInputEvent& e, std::int64_t code) {
    const auto kind = e.event.kind();
    if (kind != InputEvent::Case::keyDown && kind != InputEvent::Case::keyUp) return false;
    const auto& key = kind == InputEvent::Case::keyDown ? std::get<InputEvent::KeyDown>(e.event.value).payload
                                                        : std::get<InputEvent::KeyUp>(e.event.value).payload;
    return key.keyCode.rawValue() == code;
}

// A window with the focus of the person's keyboard: the keys the host's programs are
// given, in order, and what the host holds down.
class HostWindow {
public:
    HostWindow(const std::string& displayName, const X11TapFixture& person)
        : HostWindow(displayName, person.masterPointer(), person.masterKeyboard()) {}
    // Focused on the server's own master keyboard, the one other programs' XTest input reaches.
    explicit HostWindow(const std::string& displayName) : HostWindow(displayName, 2, 3) {}
    HostWindow(const std::string& displayName, int masterPointer, int masterKeyboard) {
        connection_ = X11Connection::open(displayName);
        if (!connection_) return;
        Display* display = connection_->display();
        int event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error)) return;
        XISetClientPointer(display, None, masterPointer);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(display, window);
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_KeyPress);
        XISetMask(mask, XI_KeyRelease);
        XIEventMask eventMask{masterKeyboard, static_cast<int>(sizeof mask), mask};
        XISelectEvents(display, window, &eventMask, 1);
        if (!connection_->sync()) return;
        XISetFocus(display, masterKeyboard, window, CurrentTime);
        ready_ = connection_->sync();
    }

    bool ready() const { return ready_; }
    // (keycode, pressed) as the window was given them so far, repeats left out.
    std::vector<std::pair<unsigned, bool>> keys() {
        read();
        return keys_;
    }
    // Every press and release the window was given so far, a press marked as a repeat included:
    // a program types a character for each.
    std::vector<std::pair<unsigned, bool>> keysWithRepeats() {
        read();
        return everyKey_;
    }
    bool sees(const std::vector<std::pair<unsigned, bool>>& expected) {
        return eventually([&] { return keys() == expected; });
    }
    bool isDown(unsigned keycode) const {
        char map[32] = {};
        XQueryKeymap(connection_->display(), map);
        return (map[keycode / 8] & (1 << (keycode % 8))) != 0;
    }

private:
    void read() {
        Display* display = connection_->display();
        connection_->sync();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(display, &cookie)) continue;
            const auto* device = static_cast<const XIDeviceEvent*>(cookie.data);
            const std::pair<unsigned, bool> key{static_cast<unsigned>(device->detail), device->evtype == XI_KeyPress};
            everyKey_.push_back(key);
            if ((device->flags & XIKeyRepeat) == 0) keys_.push_back(key);
            XFreeEventData(display, &cookie);
        }
    }

    std::unique_ptr<X11Connection> connection_;
    int opcode_ = 0;
    bool ready_ = false;
    std::vector<std::pair<unsigned, bool>> keys_;
    std::vector<std::pair<unsigned, bool>> everyKey_;
};

// The server's own keyboard ("Xvfb keyboard", a slave of the server's master keyboard like a
// desktop's real one, and no XTEST device), typed on through XTest's device requests.
class ServerKeyboard {
public:
    explicit ServerKeyboard(const std::string& displayName) : connection_(X11Connection::open(displayName)) {
        if (!connection_) return;
        Display* display = connection_->display();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; devices && i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && devices[i].attachment == 3 &&
                isPhysicalX11InputDevice(display, devices[i])) {
                device_ = XOpenDevice(display, static_cast<XID>(devices[i].deviceid));
                break;
            }
        }
        if (devices) XIFreeDeviceInfo(devices);
    }
    ~ServerKeyboard() {
        if (device_) XCloseDevice(connection_->display(), device_);
    }
    bool ready() const { return device_ != nullptr; }
    // Another client holds it grabbed: a grabbed slave floats.
    bool grabbed() const {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(connection_->display(), static_cast<int>(device_->device_id), &count);
        const bool floating = info && count == 1 && info[0].use == XIFloatingSlave;
        if (info) XIFreeDeviceInfo(info);
        return floating;
    }
    // Handled by the server once this returns.
    bool key(unsigned keycode, bool down) {
        XTestFakeDeviceKeyEvent(connection_->display(), device_, keycode, down, nullptr, 0, CurrentTime);
        return connection_->sync();
    }

private:
    std::unique_ptr<X11Connection> connection_;
    XDevice* device_ = nullptr;
};

// The suite runs under ThreadSanitizer too (scripts/tsan): the tap thread, its watchdog and the
// owner's threads, with the guard processes forked beside them.
class X11EventTapBackendConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        VELTRIN_REQUIRE_XVFB(display);
        displayName_ = display;
        testing_x11::resetInputState(displayName_);
    }
    std::string displayName_;
};

TEST_F(X11EventTapBackendConcurrency, ConsumedInputNeverArrivesAndPassedInputArrivesOnceInOrder) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent& e) { return !isKey(e, virtualA); });
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());
    X11EventPoster poster(displayName_);
    ASSERT_TRUE(poster.ensureConnected());
    const auto before = poster.pointerPosition();
    ASSERT_TRUE(before.has_value());

    person.key(xKeyA, true);
    person.key(xKeyB, true);
    person.key(xKeyA, false);
    person.key(xKeyB, false);
    person.button(1, true);
    person.button(1, false);
    person.motion(10, 5);
    person.key(xKeyC, true);
    person.key(xKeyC, false);
    ASSERT_TRUE(person.sync());

    const auto recorded = recorder.collect([](const std::vector<RawInput>& r) {
        return std::any_of(r.begin(), r.end(), [](const RawInput& i) {
            return i.kind == RawInput::Kind::keyRelease && i.detail == static_cast<int>(xKeyC);
        });
    }, patience);
    std::vector<RawInput> keysAndButtons;
    std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(keysAndButtons), isKeyOrButton);
    const int keyboard = recorder.xtestKeyboard();
    const int pointer = recorder.xtestPointer();
    const std::vector<RawInput> expected{
        {RawInput::Kind::keyPress, static_cast<int>(xKeyB), keyboard, {}},
        {RawInput::Kind::keyRelease, static_cast<int>(xKeyB), keyboard, {}},
        {RawInput::Kind::buttonPress, 1, pointer, {}},
        {RawInput::Kind::buttonRelease, 1, pointer, {}},
        {RawInput::Kind::keyPress, static_cast<int>(xKeyC), keyboard, {}},
        {RawInput::Kind::keyRelease, static_cast<int>(xKeyC), keyboard, {}},
    };
    ASSERT_EQ(keysAndButtons.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(keysAndButtons[i].kind, expected[i].kind) << describe(keysAndButtons[i]);
        EXPECT_EQ(keysAndButtons[i].detail, expected[i].detail) << describe(keysAndButtons[i]);
        EXPECT_EQ(keysAndButtons[i].sourceDevice, expected[i].sourceDevice) << describe(keysAndButtons[i]);
    }
    // The motion was posted again unaccelerated: the pointer moved by exactly (10, 5).
    std::vector<RawInput> motions;
    std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(motions),
                 [](const RawInput& i) { return i.kind == RawInput::Kind::motion; });
    ASSERT_EQ(motions.size(), 1u);
    EXPECT_EQ(motions[0].values, (std::vector<double>{10, 5}));
    EXPECT_EQ(poster.pointerPosition(), (X11Point{before->x + 10, before->y + 5}));

    const auto decided = tap.decided();
    EXPECT_EQ(decided.size(), 9u);
    for (const auto& e : decided) EXPECT_EQ(e.origin, CapturedInputOrigin::hardwareLocal);
    EXPECT_TRUE(tap.emergencies().empty());
    EXPECT_EQ(tap.baselines().size(), 1u);

    // Once stopped, the devices are the host's again, and nothing stays held.
    person.key(xKeyB, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 10; }));
    tap.source().stop();
    ASSERT_TRUE(eventually([&] { return !tap.backend().clientResourceForTesting(tap.generation()).has_value(); }));
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    const auto after = recorder.collect([&](const std::vector<RawInput>& r) {
        return std::count_if(r.begin(), r.end(), [&](const RawInput& i) {
                   return i.detail == static_cast<int>(xKeyA) && i.sourceDevice == person.slaveKeyboard();
               }) == 2;
    }, patience);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [&](const RawInput& i) { return i.sourceDevice == person.slaveKeyboard(); }),
              2);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const RawInput& i) {
                  return i.kind == RawInput::Kind::keyRelease && i.detail == static_cast<int>(xKeyB) &&
                         i.sourceDevice == keyboard;
              }),
              2);
    EXPECT_EQ(tap.decided().size(), 10u);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
}

TEST_F(X11EventTapBackendConcurrency, AnotherProgramsInputPassesUntouchedAndUndecided) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; });
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    X11EventPoster program(displayName_);
    ASSERT_TRUE(program.ensureConnected());
    ASSERT_TRUE(program.key(xKeyD, true) && program.key(xKeyD, false) && program.button(3, true) &&
                program.button(3, false) && program.commit());
    const auto recorded = recorder.collect([](const std::vector<RawInput>& r) { return r.size() >= 4; }, patience);
    std::vector<RawInput> keysAndButtons;
    std::copy_if(recorded.begin(), recorded.end(), std::back_inserter(keysAndButtons), isKeyOrButton);
    ASSERT_EQ(keysAndButtons.size(), 4u);
    EXPECT_EQ(keysAndButtons[0].detail, static_cast<int>(xKeyD));
    EXPECT_EQ(keysAndButtons[2].detail, 3);
    EXPECT_TRUE(tap.decided().empty());
}

TEST_F(X11EventTapBackendConcurrency, ADeviceAddedDuringTheRunIsGrabbedAtOnce) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent& e) { return !isKey(e, virtualB); });
    ASSERT_TRUE(tap.startAndWait());
    X11TapFixture second(displayName_);
    ASSERT_TRUE(second.ready());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(eventually([&] {
        second.key(xKeyB, true);
        second.key(xKeyB, false);
        second.sync();
        const auto d = tap.decided();
        return std::count_if(d.begin(), d.end(), [](const CapturedInputEvent& e) { return isKey(e, virtualB); }) >= 2;
    }));
    second.key(xKeyC, true);
    second.key(xKeyC, false);
    second.sync();
    const auto recorded = recorder.collect([](const std::vector<RawInput>& r) {
        return std::any_of(r.begin(), r.end(), [](const RawInput& i) { return i.detail == static_cast<int>(xKeyC) &&
                                                                              i.kind == RawInput::Kind::keyRelease; });
    }, patience);
    // The grab may have taken a moment: key B presses before it reached the host directly,
    // but none after the tap decided the first one.
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(),
                            [](const RawInput& i) { return i.detail == static_cast<int>(xKeyC); }));
    EXPECT_FALSE(std::any_of(recorded.begin(), recorded.end(), [&](const RawInput& i) {
        return i.detail == static_cast<int>(xKeyB) && i.sourceDevice == recorder.xtestKeyboard();
    }));
}

TEST_F(X11EventTapBackendConcurrency, AKilledTapConnectionIsAnUnexpectedEnd) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return true; });
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    person.key(xKeyB, true);  // passed: the tap now holds B down through XTest
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(killTheTapsConnection(tap, person));

    // The held key is released, and the server let go of the grabs with the connection.
    person.key(xKeyB, false);
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    const auto recorded = recorder.collect([&](const std::vector<RawInput>& r) {
        return std::count_if(r.begin(), r.end(),
                             [&](const RawInput& i) { return i.sourceDevice == person.slaveKeyboard(); }) >= 3;
    }, patience);
    const auto count = [&](RawInput::Kind kind, unsigned key, int device) {
        return std::count_if(recorded.begin(), recorded.end(), [&](const RawInput& i) {
            return i.kind == kind && i.detail == static_cast<int>(key) && i.sourceDevice == device;
        });
    };
    // The re-posted press can reach the server before the recorder listens; the release cannot.
    EXPECT_LE(count(RawInput::Kind::keyPress, xKeyB, recorder.xtestKeyboard()), 1);
    EXPECT_EQ(count(RawInput::Kind::keyRelease, xKeyB, recorder.xtestKeyboard()), 1);
    EXPECT_EQ(count(RawInput::Kind::keyPress, xKeyA, person.slaveKeyboard()), 1);
    EXPECT_EQ(count(RawInput::Kind::keyRelease, xKeyA, person.slaveKeyboard()), 1);
}

// A device another client holds by its own grab floats and reaches no program; the tap
// takes it as soon as that client lets go and the device is attached again.
TEST_F(X11EventTapBackendConcurrency, ADeviceHeldByAnotherGrabIsTakenWhenReleased) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    auto other = X11Connection::open(displayName_);
    ASSERT_NE(other, nullptr);
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_KeyPress);
    XIEventMask eventMask{person.slaveKeyboard(), static_cast<int>(sizeof mask), mask};
    ASSERT_EQ(XIGrabDevice(other->display(), person.slaveKeyboard(), DefaultRootWindow(other->display()), CurrentTime,
                           None, XIGrabModeAsync, XIGrabModeAsync, False, &eventMask),
              GrabSuccess);

    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; });
    ASSERT_TRUE(tap.startAndWait());
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(tap.decided().empty());

    XIUngrabDevice(other->display(), person.slaveKeyboard(), CurrentTime);
    ASSERT_TRUE(other->sync());
    testing_x11::XInputRecorder recorder(displayName_);
    EXPECT_TRUE(eventually([&] {
        person.key(xKeyB, true);
        person.key(xKeyB, false);
        person.sync();
        return !tap.decided().empty();
    }));
    // From the first decision on, nothing of the device reaches the host.
    const auto decidedCount = tap.decided().size();
    person.key(xKeyC, true);
    person.key(xKeyC, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(eventually([&] { return tap.decided().size() >= decidedCount + 2; }));
    const auto recorded = recorder.collectNow();
    EXPECT_FALSE(std::any_of(recorded.begin(), recorded.end(),
                             [](const RawInput& i) { return i.detail == static_cast<int>(xKeyC); }));
    EXPECT_TRUE(tap.emergencies().empty());
}

// The probe mode holds nothing: it only watches for the program's own zero motion.
TEST_F(X11EventTapBackendConcurrency, ProbeModeSeesTheProbeAndHoldsNoDevice) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    testing_x11::XInputRecorder recorder(displayName_);
    const VeltrinPrivateProbeIdentity identity{recorder.xtestPointer(), getpid(), 0x5EED};
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; }, identity);
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::preparingControlProbe));
    X11EventPoster program(displayName_);
    ASSERT_TRUE(program.ensureConnected());
    ASSERT_TRUE(program.nudge() && program.commit());
    ASSERT_TRUE(eventually([&] { return !tap.probes().empty(); }));
    EXPECT_EQ(tap.probes()[0].origin, CapturedInputOrigin::veltrinPrivateProbe);

    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    const auto recorded = recorder.collect([&](const std::vector<RawInput>& r) {
        return std::count_if(r.begin(), r.end(),
                             [&](const RawInput& i) { return i.sourceDevice == person.slaveKeyboard(); }) == 2;
    }, patience);
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [&](const RawInput& i) { return i.sourceDevice == person.slaveKeyboard(); }),
              2);
    EXPECT_TRUE(tap.decided().empty());
    EXPECT_TRUE(tap.baselines().empty());
}

// The probe through its private pointer: the probe-mode tap grabs that pointer alone, so the
// probe reaches the tap and no client, while the person's input passes untouched.
TEST_F(X11EventTapBackendConcurrency, TheProbesPrivatePointerIsSwallowedAndNothingElseIsHeld) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());
    X11CaptureProbePoster poster(displayName_);
    const std::uint64_t marker = 0xC0FFEE;
    const auto record = poster.prepare(marker);
    ASSERT_TRUE(record.has_value());
    const auto identity = VeltrinPrivateProbeIdentity::derive(*record, marker);
    ASSERT_TRUE(identity.has_value());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; }, identity);
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::preparingControlProbe));

    ASSERT_TRUE(poster.post());
    ASSERT_TRUE(eventually([&] { return !tap.probes().empty(); }));
    EXPECT_EQ(tap.probes()[0].origin, CapturedInputOrigin::veltrinPrivateProbe);

    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    const auto recorded = recorder.collect([&](const std::vector<RawInput>& r) {
        return std::count_if(r.begin(), r.end(),
                             [&](const RawInput& i) { return i.sourceDevice == person.slaveKeyboard(); }) == 2;
    }, patience);
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [&](const RawInput& i) { return i.sourceDevice == person.slaveKeyboard(); }),
              2);
    EXPECT_FALSE(std::any_of(recorded.begin(), recorded.end(),
                             [&](const RawInput& i) { return i.sourceDevice == identity->sourceStateID; }));
    EXPECT_TRUE(tap.decided().empty());
    poster.release();
}

TEST_F(X11EventTapBackendConcurrency, HIDStateReaderReadsKeysFlagsAndPhysicalButtons) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    X11HeldInputStateReader reader(displayName_, &X11TapFixture::isPhysical);
    X11EventPoster keyboard(displayName_);
    ASSERT_TRUE(keyboard.ensureConnected());
    ASSERT_TRUE(keyboard.key(xShiftLeft, true) && keyboard.key(xKeyA, true) && keyboard.commit());
    person.button(3, true);
    ASSERT_TRUE(person.sync());

    EXPECT_TRUE(reader.keyState(static_cast<std::uint16_t>(virtualA)));
    EXPECT_TRUE(reader.keyState(0x38));
    EXPECT_FALSE(reader.keyState(static_cast<std::uint16_t>(virtualB)));
    EXPECT_FALSE(reader.keyState(0x34));  // no key at that code
    EXPECT_EQ(reader.flagsState(), InputFlags::shift);
    EXPECT_TRUE(reader.buttonState(1));   // X button 3 is the right button
    EXPECT_FALSE(reader.buttonState(0));
    EXPECT_FALSE(reader.buttonState(7));

    ASSERT_TRUE(keyboard.key(xKeyA, false) && keyboard.key(xShiftLeft, false) && keyboard.commit());
    person.button(3, false);
    ASSERT_TRUE(person.sync());
    EXPECT_FALSE(reader.keyState(static_cast<std::uint16_t>(virtualA)));
    EXPECT_EQ(reader.flagsState(), 0u);
    EXPECT_FALSE(reader.buttonState(1));

    X11HeldInputStateReader unreachable(":999");
    EXPECT_EQ(unreachable.flagsState(), X11HeldInputStateReader::unreadableFlags);
}

bool isKeyDown(const CapturedInputEvent& e, std::int64_t code) {
    return e.event.kind() == InputEvent::Case::keyDown && isKey(e, code);
}

// A stalled callback must never hold the person's keyboard and mouse: within the limit the
// watchdog lets go of the devices, and the owner hears of it once.
TEST_F(X11EventTapBackendConcurrency, ABlockedCallbackGivesTheDevicesBackAndReportsTimeoutOnce) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    std::atomic<std::int64_t> blockStart{0};
    std::atomic<bool> blocking{true};
    LiveTap tap(displayName_, [&](const CapturedInputEvent& e) {
        if (blocking.load() && isKeyDown(e, virtualA)) {
            blockStart.store(std::chrono::steady_clock::now().time_since_epoch().count());
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        return true;
    });
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());

    person.key(xKeyA, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return blockStart.load() != 0; }));
    const std::chrono::steady_clock::time_point blockStarted{std::chrono::steady_clock::duration{blockStart.load()}};

    // The person keeps typing C; it reaches the host's windows once the grabs are gone.
    std::optional<std::chrono::steady_clock::duration> arrival;
    const auto giveUp = blockStarted + patience;
    while (!arrival && std::chrono::steady_clock::now() < giveUp) {
        person.key(xKeyC, true);
        person.key(xKeyC, false);
        ASSERT_TRUE(person.sync());
        const auto seen = recorder.collectNow();
        if (std::any_of(seen.begin(), seen.end(), [&](const RawInput& i) {
                return i.detail == static_cast<int>(xKeyC) && i.sourceDevice == person.slaveKeyboard();
            })) {
            arrival = std::chrono::steady_clock::now() - blockStarted;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrival.has_value());
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(*arrival).count();
    RecordProperty("releaseMilliseconds", std::to_string(milliseconds));
    std::cout << "input back on the host " << milliseconds << " ms after the callback blocked\n";
    EXPECT_LE(milliseconds, 1300);
    ASSERT_TRUE(eventually([&] { return !tap.emergencies().empty(); }));

    // The blocked callback returns into a released tap: the run ends without a second report.
    ASSERT_TRUE(eventually([&] { return !tap.source().isRunning(); }));
    EXPECT_EQ(tap.emergencies(), (std::vector<Reason>{Reason::disabledByTimeout}));
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());

    // A new start grabs again.
    blocking.store(false);
    const auto decidedBefore = tap.decided().size();
    ASSERT_TRUE(tap.startAndWait());
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() >= decidedBefore + 2; }));
    const auto decided = tap.decided();
    EXPECT_TRUE(isKeyDown(decided[decidedBefore], virtualB));
    EXPECT_EQ(tap.emergencies().size(), 1u);
}

// Whether the host's core keyboard holds `keycode` down, as a program on the host sees it.
bool hostHolds(const std::string& displayName, unsigned keycode) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return false;
    char keys[32] = {};
    XQueryKeymap(connection->display(), keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

// The buttons of the host's core pointer held down, as XQueryPointer's mask reports them.
unsigned hostButtons(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return 0;
    Display* display = connection->display();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

constexpr unsigned xControlLeft = 37, xEscape = 9;

// Control passed to the host, then a callback stalls while the person lets go of Control:
// the release went to the stalled connection, so the watchdog itself releases what the tap
// pressed on the host, and the run stops counting as running at once.
TEST_F(X11EventTapBackendConcurrency, TheDeadManReleasesWhatThePassedKeysHoldAndStopsVouchingAtOnce) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    std::atomic<std::int64_t> blockStart{0};
    std::atomic<bool> blocked{false};
    LiveTap tap(displayName_, [&](const CapturedInputEvent& e) {
        if (isKeyDown(e, virtualA)) {
            blockStart.store(std::chrono::steady_clock::now().time_since_epoch().count());
            blocked.store(true);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            blocked.store(false);
        }
        return true;
    });
    ASSERT_TRUE(tap.startAndWait());
    person.key(xControlLeft, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return hostHolds(displayName_, xControlLeft); }));

    person.key(xKeyA, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return blockStart.load() != 0; }));
    const std::chrono::steady_clock::time_point blockStarted{std::chrono::steady_clock::duration{blockStart.load()}};
    person.key(xControlLeft, false);
    ASSERT_TRUE(person.sync());

    ASSERT_TRUE(eventually([&] { return !tap.emergencies().empty(); }));
    EXPECT_TRUE(blocked.load());
    EXPECT_FALSE(tap.source().isRunning());
    ASSERT_TRUE(eventually([&] { return !hostHolds(displayName_, xControlLeft); }));
    const auto released =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - blockStarted).count();
    std::cout << "Control up on the host " << released << " ms after the callback blocked\n";
    EXPECT_LE(released, 1300);
    EXPECT_TRUE(blocked.load());
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
}

// A run stopped while its callback is busy lets go of the devices only once the callback
// returns; the run started meanwhile must hold them from the moment it counts as running,
// or what the person types goes past it to the host.
TEST_F(X11EventTapBackendConcurrency, ARunStartedWhileTheLastStillHoldsTheDevicesTakesThemBeforeItRuns) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    std::atomic<bool> busy{false};
    // Busy on the first press only: A stays down past the server's auto-repeat delay on a
    // loaded machine, and a callback that slept on every repeat would rightly trip the new
    // run's dead-man.
    LiveTap tap(displayName_, [&](const CapturedInputEvent& e) {
        if (isKeyDown(e, virtualA) && !busy.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    });
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());
    person.key(xKeyA, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return busy.load(); }));

    tap.source().stop();
    ASSERT_TRUE(tap.startAndWait());
    const auto decidedBefore = tap.decided().size();
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(eventually([&] {
        const auto decided = tap.decided();
        return std::any_of(decided.begin() + static_cast<std::ptrdiff_t>(decidedBefore), decided.end(),
                           [](const CapturedInputEvent& e) { return isKeyDown(e, virtualB); });
    }));
    const auto recorded = recorder.collectNow();
    EXPECT_FALSE(std::any_of(recorded.begin(), recorded.end(),
                             [](const RawInput& i) { return i.detail == static_cast<int>(xKeyB); }));
    const auto emergencies = tap.emergencies();
    EXPECT_TRUE(emergencies.empty()) << emergencies.size() << " emergencies, the first of reason "
                                     << (emergencies.empty() ? -1 : static_cast<int>(emergencies.front()));
}

// A HID reading that hangs while a start takes its baseline.
class HangingReader final : public HeldInputStateReading {
public:
    bool keyState(std::uint16_t) const override { return false; }
    bool buttonState(std::uint32_t) const override { return false; }
    std::uint64_t flagsState() const override {
        started.store(std::chrono::steady_clock::now().time_since_epoch().count());
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
    }
    mutable std::atomic<std::int64_t> started{0};
};

TEST_F(X11EventTapBackendConcurrency, AStartThatHangsOnItsBaselineNeverHoldsTheHostsInput) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    auto reader = std::make_shared<HangingReader>();
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return true; }, std::nullopt, reader);
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());
    tap.source().start(EventTapOperatingMode::activeControl);
    ASSERT_TRUE(eventually([&] { return reader->started.load() != 0; }));
    const std::chrono::steady_clock::time_point hangStarted{std::chrono::steady_clock::duration{reader->started.load()}};

    std::optional<std::chrono::steady_clock::duration> arrival;
    while (!arrival && std::chrono::steady_clock::now() < hangStarted + patience) {
        person.key(xKeyC, true);
        person.key(xKeyC, false);
        ASSERT_TRUE(person.sync());
        const auto seen = recorder.collectNow();
        if (std::any_of(seen.begin(), seen.end(), [&](const RawInput& i) {
                return i.detail == static_cast<int>(xKeyC) && i.sourceDevice == person.slaveKeyboard();
            })) {
            arrival = std::chrono::steady_clock::now() - hangStarted;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrival.has_value());
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(*arrival).count();
    std::cout << "input on the host " << milliseconds << " ms after the baseline hung\n";
    EXPECT_LE(milliseconds, 1300);
    // Control is at home: no grab, so nothing for a dead-man to give back.
    ASSERT_TRUE(eventually([&] { return tap.source().isRunning(); }));
    EXPECT_TRUE(tap.emergencies().empty());
}

// The decision passes until Escape and swallows from then on, as the panic guard does: what
// the tap had passed to the host is released at the change, not left held.
TEST_F(X11EventTapBackendConcurrency, TurningToSwallowReleasesWhatTheHostWasGiven) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    std::atomic<bool> swallowing{false};
    LiveTap tap(displayName_, [&](const CapturedInputEvent& e) {
        if (isKeyDown(e, 53)) swallowing.store(true);
        return !swallowing.load();
    });
    ASSERT_TRUE(tap.startAndWait());
    person.key(xControlLeft, true);
    person.button(1, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return hostHolds(displayName_, xControlLeft); }));
    person.key(xEscape, true);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(eventually([&] { return !hostHolds(displayName_, xControlLeft); }));
    EXPECT_TRUE(eventually([&] { return hostButtons(displayName_) == 0; }));
    person.key(xEscape, false);
    person.key(xControlLeft, false);
    person.button(1, false);
    ASSERT_TRUE(person.sync());
}

// Keys the owner owes the host (held for a renewal that lapsed) reach it through the tap, in
// order: those owed by a decision before the key it lets through, those owed meanwhile when
// the owner asks. A key owed down and not yet up is released when the run ends.
TEST_F(X11EventTapBackendConcurrency, KeysOwedToTheHostArriveInOrderBeforeTheNextKeyLetThrough) {
    const auto keyOf = [](unsigned x) { return *virtual_key_table::virtualKeyCode(static_cast<std::uint16_t>(x - 8)); };
    const auto down = [&](unsigned x) { return InputEvent::keyDown(KeyInput{keyOf(x), InputFlags{}, false}); };
    const auto up = [&](unsigned x) { return InputEvent::keyUp(KeyInput{keyOf(x), InputFlags{}, false}); };
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap* live = nullptr;
    LiveTap tap(displayName_, [&](const CapturedInputEvent& e) {
        if (isKeyDown(e, virtualB)) live->owe({down(xKeyC), up(xKeyC)});
        return isKey(e, virtualB);
    });
    live = &tap;
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());

    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 2; }));
    tap.owe({down(xKeyD), up(xKeyD), down(xKeyA)});
    tap.source().postInputOwedHome();

    const int keyboard = recorder.xtestKeyboard();
    const auto recorded = recorder.collect([](const std::vector<RawInput>& r) {
        return std::any_of(r.begin(), r.end(), [](const RawInput& i) { return i.detail == static_cast<int>(xKeyA); });
    }, patience);
    std::vector<std::pair<RawInput::Kind, int>> keys;
    for (const RawInput& i : recorded) {
        if (i.sourceDevice == keyboard && i.kind != RawInput::Kind::motion) keys.emplace_back(i.kind, i.detail);
    }
    using K = RawInput::Kind;
    const std::vector<std::pair<RawInput::Kind, int>> expected{
        {K::keyPress, xKeyC}, {K::keyRelease, xKeyC}, {K::keyPress, xKeyB},  {K::keyRelease, xKeyB},
        {K::keyPress, xKeyD}, {K::keyRelease, xKeyD}, {K::keyPress, xKeyA},
    };
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(hostHolds(displayName_, xKeyA));
    tap.source().stop();
    EXPECT_TRUE(eventually([&] { return !hostHolds(displayName_, xKeyA); }));
}

TEST_F(X11EventTapBackendConcurrency, ASlowCallbackUnderTheLimitKeepsTheTap) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent& e) {
        // Slow, yet far enough under the one-second limit for a loaded machine.
        if (isKeyDown(e, virtualA)) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return !isKey(e, virtualA);
    });
    ASSERT_TRUE(tap.startAndWait());
    testing_x11::XInputRecorder recorder(displayName_);
    ASSERT_TRUE(recorder.ready());

    person.key(xKeyA, true);
    person.key(xKeyA, false);
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    const auto recorded = recorder.collect([](const std::vector<RawInput>& r) {
        return std::any_of(r.begin(), r.end(), [](const RawInput& i) {
            return i.kind == RawInput::Kind::keyRelease && i.detail == static_cast<int>(xKeyB);
        });
    }, patience);
    // B came through the tap, A never reached the host: the grabs held throughout.
    EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                            [&](const RawInput& i) { return i.sourceDevice == recorder.xtestKeyboard(); }),
              2);
    EXPECT_FALSE(std::any_of(recorded.begin(), recorded.end(),
                             [](const RawInput& i) { return i.detail == static_cast<int>(xKeyA); }));
    EXPECT_EQ(tap.decided().size(), 4u);
    EXPECT_TRUE(tap.emergencies().empty());
    EXPECT_TRUE(tap.source().isRunning());
    EXPECT_TRUE(tap.backend().clientResourceForTesting(tap.generation()).has_value());
}

// While control is at home nothing is grabbed: the host's keys reach its programs from the
// server itself, whatever the decision says, and the tap only watches them. A hold takes
// the devices, and letting go gives them back.
TEST_F(X11EventTapBackendConcurrency, WhileControlIsHomeTheHostsInputReachesItStraightAndIsOnlyWatched) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; });
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));

    person.key(xKeyA, true);
    person.key(xKeyA, false);
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}, {xKeyB, true}, {xKeyB, false}}));
    EXPECT_TRUE(eventually([&] { return tap.decided().size() == 4; }));
    const auto decided = tap.decided();
    ASSERT_EQ(decided.size(), 4u);
    EXPECT_TRUE(isKey(decided[0], virtualA) && decided[0].event.kind() == InputEvent::Case::keyDown);
    EXPECT_TRUE(isKey(decided[3], virtualB) && decided[3].event.kind() == InputEvent::Case::keyUp);

    ASSERT_TRUE(tap.holdDevices(true));
    person.key(xKeyC, true);
    person.key(xKeyC, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(eventually([&] { return tap.decided().size() == 6; }));
    ASSERT_TRUE(tap.holdDevices(false));
    person.key(xKeyD, true);
    person.key(xKeyD, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}, {xKeyB, true}, {xKeyB, false}, {xKeyD, true}, {xKeyD, false}}));
    EXPECT_TRUE(tap.emergencies().empty());
}

// A keyboard attached while control is home is watched from then on, each of its keys once,
// and other programs' XTest input (the server's own XTest keyboard) is never the tap's.
TEST_F(X11EventTapBackendConcurrency, ADeviceAddedWhileControlIsHomeIsWatchedEachKeyOnce) {
    constexpr std::int64_t virtualC = 8;
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return true; });
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));
    X11TapFixture second(displayName_);
    ASSERT_TRUE(second.ready());
    const auto count = [&](std::int64_t code) {
        const auto d = tap.decided();
        return std::count_if(d.begin(), d.end(), [&](const CapturedInputEvent& e) { return isKey(e, code); });
    };
    ASSERT_TRUE(eventually([&] {
        second.key(xKeyB, true);
        second.key(xKeyB, false);
        second.sync();
        return count(virtualB) >= 2;
    }));
    X11EventPoster program(displayName_);
    ASSERT_TRUE(program.ensureConnected());
    ASSERT_TRUE(program.key(xKeyC, true) && program.key(xKeyC, false) && program.commit());
    second.key(xKeyC, true);
    second.key(xKeyC, false);
    ASSERT_TRUE(second.sync());
    EXPECT_TRUE(eventually([&] { return count(virtualC) >= 2; }));
    // Time for a duplicate (a master's copy, the other program's key) to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(count(virtualC), 2);
    EXPECT_TRUE(tap.emergencies().empty());
}

// While control is home the tap reads the host's input in batches rather than on every event;
// its connection ending then is still its run's unexpected end, and the host keeps its input.
TEST_F(X11EventTapBackendConcurrency, AKilledTapConnectionWhileControlIsHomeIsAnUnexpectedEnd) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return true; });
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 2; }));
    ASSERT_NO_FATAL_FAILURE(killTheTapsConnection(tap, person));
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}, {xKeyB, true}, {xKeyB, false}}));
}

// A key that went down on one side of a grab's beginning or end comes up on the computer
// that saw it go down: the host neither keeps it held nor gets a release it never saw.
TEST_F(X11EventTapBackendConcurrency, AKeyCrossingTheGrabEndsReleasedWhereItWentDown) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; });
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));

    // Down at home, up after the hold was asked for: the host sees it come up, and the hold
    // begins only then.
    person.key(xKeyA, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 1; }));
    auto answer = std::make_shared<std::atomic<int>>(0);
    tap.source().holdDevices(true, [answer](bool done) { answer->store(done ? 1 : 2); });
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return answer->load() != 0; }));
    EXPECT_EQ(answer->load(), 1);
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}}));
    EXPECT_FALSE(host.isDown(xKeyA));

    // Down while held, up after letting go: it never reaches the host, not even its release.
    person.key(xKeyB, true);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 3; }));
    ASSERT_TRUE(tap.holdDevices(false));
    person.key(xKeyB, false);
    person.key(xKeyC, true);
    person.key(xKeyC, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}, {xKeyC, true}, {xKeyC, false}}));
    EXPECT_FALSE(host.isDown(xKeyB));
    EXPECT_TRUE(tap.emergencies().empty());
}

// The desktop's keyboard, on the master the tap posts to, pressed just before a hold is asked
// for and released just after: however the release falls against the grab (unread by the tap
// when the hold came, or caught by the grab), the focused window is given the key once, one
// press and one release, and the next round's press arrives as a press.
TEST_F(X11EventTapBackendConcurrency, AKeyStraddlingTheHoldsGrabReachesTheHostExactlyOnce) {
    ServerKeyboard keyboard(displayName_);
    ASSERT_TRUE(keyboard.ready());
    HostWindow host(displayName_);
    ASSERT_TRUE(host.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; }, std::nullopt, nullptr,
                &isPhysicalX11InputDevice);
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));

    std::mt19937 random(20);
    std::uniform_int_distribution<int> beforeHold(0, 2000);
    std::uniform_int_distribution<int> beforeRelease(0, 4000);
    int doubled = 0;
    int lost = 0;
    std::size_t seen = 0;
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(keyboard.key(xKeyA, true));
        std::this_thread::sleep_for(std::chrono::microseconds(beforeHold(random)));
        auto answer = std::make_shared<std::atomic<int>>(0);
        tap.source().holdDevices(true, [answer](bool done) { answer->store(done ? 1 : 2); });
        // Up to 4 ms, and at once when the grab is seen taken: the release then falls under it.
        const auto releaseBy = std::chrono::steady_clock::now() + std::chrono::microseconds(beforeRelease(random));
        while (std::chrono::steady_clock::now() < releaseBy && !keyboard.grabbed()) {
        }
        ASSERT_TRUE(keyboard.key(xKeyA, false));
        ASSERT_TRUE(eventually([&] { return answer->load() != 0; }));
        ASSERT_EQ(answer->load(), 1);
        // Until the round's release, and a moment for anything after it.
        eventually([&] { return host.keysWithRepeats().size() > seen && !host.keysWithRepeats().back().second; },
                   std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto keys = host.keysWithRepeats();
        const std::vector<std::pair<unsigned, bool>> roundKeys(keys.begin() + static_cast<std::ptrdiff_t>(seen),
                                                               keys.end());
        seen = keys.size();
        if (roundKeys.size() > 2) ++doubled;
        if (roundKeys != std::vector<std::pair<unsigned, bool>>{{xKeyA, true}, {xKeyA, false}} && roundKeys.size() <= 2) {
            ++lost;
        }
        ASSERT_TRUE(tap.holdDevices(false));
    }
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(host.isDown(xKeyA));
    EXPECT_TRUE(tap.emergencies().empty());
}

// A tap that hangs while control is at home holds nothing: the host's typing reaches its
// programs while the decision still hangs, and no dead-man has anything to give back.
TEST_F(X11EventTapBackendConcurrency, AHungTapWhileControlIsHomeHoldsNothing) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    auto hung = std::make_shared<std::atomic<bool>>(true);
    LiveTap tap(displayName_, [hung](const CapturedInputEvent&) {
        while (hung->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));

    person.key(xKeyA, true);
    person.key(xKeyA, false);
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}, {xKeyB, true}, {xKeyB, false}}));
    EXPECT_FALSE(host.isDown(xKeyA));
    EXPECT_FALSE(host.isDown(xKeyB));
    // Longer than the dead-man's limit, still hung: nothing was taken away from the host.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(tap.emergencies().empty());
    EXPECT_EQ(tap.decided().size(), 1u);
    hung->store(false);
    EXPECT_TRUE(eventually([&] { return tap.decided().size() == 4; }));
}


// The tap of a process of its own, for a test that stops it: a byte "r" once it watches (and
// holds the devices, when asked to), then a byte "k" for each event it is given, and a byte "x"
// once its run has reported an emergency. Only run in that process, which the test ends.
TEST(X11EventTapProcess, DISABLED_WatchesUntilEnded) {
    const char* display = std::getenv("VELTRIN_TAP_PROCESS_DISPLAY");
    const char* report = std::getenv("VELTRIN_TAP_PROCESS_REPORT_FD");
    if (display == nullptr || report == nullptr) GTEST_SKIP() << "only run by a test that starts it";
    const int fd = std::atoi(report);
    LiveTap tap(display, [fd](const CapturedInputEvent&) {
        (void)!::write(fd, "k", 1);
        return true;
    });
    tap.source().start(EventTapOperatingMode::activeControl);
    ASSERT_TRUE(eventually([&] { return tap.source().isRunning(); }));
    if (std::getenv("VELTRIN_TAP_PROCESS_HOLD") != nullptr) {
        ASSERT_TRUE(tap.holdDevices(true));
    }
    (void)!::write(fd, "r", 1);
    while (tap.emergencies().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)!::write(fd, "x", 1);
    for (;;) ::pause();
}

// The tap above in a process of its own, started on this display; ended by pid when gone.
class TapProcess {
public:
    // `hold`: its tap holds the devices, as while control is away.
    explicit TapProcess(const std::string& displayName, bool hold = false) {
        int report[2] = {-1, -1};
        if (::pipe(report) != 0) return;
        read_ = report[0];
        ::fcntl(read_, F_SETFD, FD_CLOEXEC);
        // Everything the child needs is made before the fork: only exec and its kin after it.
        const std::string displayVariable = "VELTRIN_TAP_PROCESS_DISPLAY=" + displayName;
        const std::string reportVariable = "VELTRIN_TAP_PROCESS_REPORT_FD=" + std::to_string(report[1]);
        std::vector<char*> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
        environment.push_back(const_cast<char*>(displayVariable.c_str()));
        environment.push_back(const_cast<char*>(reportVariable.c_str()));
        std::string holdVariable = "VELTRIN_TAP_PROCESS_HOLD=1";
        if (hold) environment.push_back(holdVariable.data());
        environment.push_back(nullptr);
        std::string program = "/proc/self/exe";
        std::string filter = "--gtest_filter=X11EventTapProcess.DISABLED_WatchesUntilEnded";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        log_ = ::memfd_create("tap process log", MFD_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(log_, STDERR_FILENO);
            ::execve(program.c_str(), arguments, environment.data());
            ::_exit(127);
        }
        ::close(quiet);
        ::close(report[1]);
    }
    ~TapProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (read_ >= 0) ::close(read_);
        if (log_ >= 0) ::close(log_);
    }
    bool started() const { return pid_ > 0 && log_ >= 0; }
    pid_t pid() const { return pid_; }
    // What the process wrote to its standard error so far (its log's lines).
    std::string log() const {
        std::string written;
        char chunk[4096];
        for (off_t offset = 0;;) {
            const auto got = ::pread(log_, chunk, sizeof chunk, offset);
            if (got <= 0) return written;
            written.append(chunk, static_cast<std::size_t>(got));
            offset += got;
        }
    }

    // Waits for the bytes the tap has reported until `count` of `byte` have come.
    bool reported(char byte, int count) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (seen_[static_cast<unsigned char>(byte)] < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{read_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char got = 0;
            if (::read(read_, &got, 1) != 1) return false;
            ++seen_[static_cast<unsigned char>(got)];
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
    int log_ = -1;
    int seen_[256] = {};
};

// While control is at home, a tap whose process is stopped holds nothing: the host's typing
// reaches its window while the process cannot run, and no key stays down.
TEST_F(X11EventTapBackendConcurrency, AStoppedTapProcessWhileControlIsHomeHoldsNothing) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    TapProcess tap(displayName_);
    ASSERT_TRUE(tap.started());
    ASSERT_TRUE(tap.reported('r', 1));
    // The tap is watching: it is given the person's key.
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(tap.reported('k', 2));

    ASSERT_EQ(::kill(tap.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tap.pid(), &status, WUNTRACED), tap.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}, {xKeyB, true}, {xKeyB, false}}));
    EXPECT_FALSE(host.isDown(xKeyB));
    ::kill(tap.pid(), SIGCONT);
}

// Stops the holding tap's process: the guard gives the host its typing within 2 s and lets go of
// the key the person held through the tap; continued, the tap's process ends its run.
void stopTheTapAndExpectTheHostsTypingBack(TapProcess& tap, X11TapFixture& person, HostWindow& host) {
    ASSERT_EQ(::kill(tap.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(tap.pid(), &status, WUNTRACED), tap.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    const auto stopped = std::chrono::steady_clock::now();
    const auto reached = [&] {
        const auto keys = host.keys();
        return std::find(keys.begin(), keys.end(), std::pair{xKeyB, true}) != keys.end();
    };
    EXPECT_TRUE(eventually(
        [&] {
            person.key(xKeyB, true);
            person.key(xKeyB, false);
            person.sync();
            return reached();
        },
        std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    EXPECT_FALSE(host.isDown(xKeyA));

    ::kill(tap.pid(), SIGCONT);
    EXPECT_TRUE(tap.reported('x', 1));
}

// While control is away, a tap whose process is stopped as a whole holds the host's input no
// longer than its dead-man's limit: the guard outside the process ends the tap's connection and
// the host's typing reaches its window; once the process runs again, its run has ended.
TEST_F(X11EventTapBackendConcurrency, AStoppedTapProcessWhileControlIsAwayGivesTheDevicesBack) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    TapProcess tap(displayName_, true);
    ASSERT_TRUE(tap.started());
    ASSERT_TRUE(tap.reported('r', 1));
    // Held: the person's key goes to the tap, and past its master.
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(tap.reported('k', 2));

    stopTheTapAndExpectTheHostsTypingBack(tap, person, host);
}

// The guard of a holding tap's process ends (killed by a person, or by the out-of-memory killer:
// it is a fork of the whole program): within 1 s a new one watches the run and the log says why,
// so a stop of the process afterwards still gives the host its typing back.
TEST_F(X11EventTapBackendConcurrency, AKilledGuardIsReplacedSoAStoppedTapProcessStillGivesTheDevicesBack) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    TapProcess tap(displayName_, true);
    ASSERT_TRUE(tap.started());
    ASSERT_TRUE(tap.reported('r', 1));
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(tap.reported('k', 2));

    const auto guards = guardsOf(tap.pid());
    ASSERT_EQ(guards.size(), 1u);
    ASSERT_EQ(::kill(guards[0], SIGKILL), 0);
    EXPECT_TRUE(eventually(
        [&] {
            const auto now = guardsOf(tap.pid());
            return now.size() == 1 && now[0] != guards[0];
        },
        std::chrono::seconds(1)));
    EXPECT_TRUE(eventually([&] { return tap.log().contains("the event tap's guard process ended"); },
                           std::chrono::seconds(1)))
        << tap.log();

    stopTheTapAndExpectTheHostsTypingBack(tap, person, host);
}

// Options whose guard processes start only `real` times (then fail as a fork refused for want
// of memory), and whose log lines the test reads.
std::function<void(X11EventTapOptions&)> guardsThatStart(int real, const LogLines& lines) {
    return [real, log = lines.log()](X11EventTapOptions& options) {
        options.startGuard = [left = std::make_shared<std::atomic<int>>(real)](int connection,
                                                                              std::chrono::milliseconds limit)
            -> std::expected<std::unique_ptr<X11TapGuardProcess>, std::error_code> {
            if (left->fetch_sub(1) > 0) return X11TapGuardProcess::start(connection, limit);
            return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
        };
        options.log = log;
    };
}

// No guard process can start: the devices are never taken (a stopped process would keep them),
// the hold is refused and the log says why; the host's typing reaches it as while control is home.
TEST_F(X11EventTapBackendConcurrency, WithoutAGuardProcessTheDevicesAreNeverHeld) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    LogLines lines;
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; }, std::nullopt, nullptr,
                &X11TapFixture::isPhysical, guardsThatStart(0, lines));
    ASSERT_TRUE(tap.startAndWait(EventTapOperatingMode::activeControl, false));
    EXPECT_TRUE(lines.has("the event tap's guard process could not start"));

    EXPECT_FALSE(tap.holdDevices(true));
    EXPECT_TRUE(lines.has("the event tap refused to hold the devices: no guard process could start"));
    EXPECT_TRUE(tap.source().isRunning());
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyA, true}, {xKeyA, false}}));
}

// The guard of a holding run ends and no new one can start: within 1 s the run lets go of the
// devices, ends as an unexpected end, and the log says why; the host's typing reaches it again.
TEST_F(X11EventTapBackendConcurrency, AGuardEndedWithNoNewOneLetsGoOfTheDevices) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    HostWindow host(displayName_, person);
    ASSERT_TRUE(host.ready());
    LogLines lines;
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return false; }, std::nullopt, nullptr,
                &X11TapFixture::isPhysical, guardsThatStart(1, lines));
    ASSERT_TRUE(tap.startAndWait());
    // Held: the person's key is swallowed.
    person.key(xKeyA, true);
    person.key(xKeyA, false);
    ASSERT_TRUE(person.sync());
    ASSERT_TRUE(eventually([&] { return tap.decided().size() == 2; }));

    const auto guards = guardsOf(::getpid());
    ASSERT_EQ(guards.size(), 1u);
    ASSERT_EQ(::kill(guards[0], SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !tap.emergencies().empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(tap.emergencies(), (std::vector<Reason>{Reason::unexpectedRunLoopExit}));
    EXPECT_TRUE(lines.has("the event tap's guard process ended"));
    EXPECT_TRUE(lines.has("the devices are let go"));
    EXPECT_EQ(lines.written().size(), 1u);
    person.key(xKeyB, true);
    person.key(xKeyB, false);
    ASSERT_TRUE(person.sync());
    EXPECT_TRUE(host.sees({{xKeyB, true}, {xKeyB, false}}));
}

// A stopped guard never reads the run's close: the run's end kills it, so the run still ends
// within the bound a later run waits for it to let go of the devices.
TEST_F(X11EventTapBackendConcurrency, AStoppedGuardDoesNotKeepTheRunFromEnding) {
    X11TapFixture person(displayName_);
    ASSERT_TRUE(person.ready());
    LiveTap tap(displayName_, [](const CapturedInputEvent&) { return true; });
    ASSERT_TRUE(tap.startAndWait());
    const auto guards = guardsOf(::getpid());
    ASSERT_EQ(guards.size(), 1u);
    const pid_t guard = guards[0];
    ASSERT_EQ(::kill(guard, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] {
        const auto status = processStatus(guard);
        return status && status->first == 'T';
    }));

    tap.source().stop();
    EXPECT_TRUE(eventually([&] { return !tap.backend().clientResourceForTesting(tap.generation()).has_value(); },
                           std::chrono::milliseconds(1500)));
    // Should it still wait for the guard, the guard goes on and the run ends.
    if (const auto left = guardsOf(::getpid()); std::find(left.begin(), left.end(), guard) != left.end()) {
        ::kill(guard, SIGCONT);
    }
}

}  // namespace
}  // namespace veltrin
