#include "Platform/Systemd/LiveScreenLockMonitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeLogind.hpp"
#include "FakeScreenSaver.hpp"
#include "Platform/X11Host/X11KeyboardGrabProbe.hpp"
#include "Support/SandboxScript.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"
#include "XvfbServer.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace veltrin {
namespace {

using testing_systemd::FakeLogind;
using testing_systemd::FakeScreenSaver;

// The process's private buses (the system-bus-sandbox script beside this file, run once
// for the system bus and once for the session bus).
class PrivateBus {
public:
    static PrivateBus& system() {
        static PrivateBus bus("DBUS_SYSTEM_BUS_ADDRESS");
        return bus;
    }
    static PrivateBus& session() {
        static PrivateBus bus("DBUS_SESSION_BUS_ADDRESS");
        return bus;
    }
    const std::optional<std::string>& address() const { return address_; }
    const std::string& unavailable() const { return unavailable_; }

private:
    explicit PrivateBus(const char* variable) : script_(VELTRIN_SYSTEM_BUS_SANDBOX) {
        if (script_.startFailure()) {
            unavailable_ = *script_.startFailure();
            return;
        }
        const std::string line = script_.request("");
        if (line.rfind("bus ", 0) == 0) {
            address_ = line.substr(4);
            setenv(variable, address_->c_str(), 1);
        } else {
            unavailable_ = line;
        }
    }
    testing::SandboxScript script_;
    std::optional<std::string> address_;
    std::string unavailable_;
};

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What one handler was told, and on which thread.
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
    std::size_t count() const { return values().size(); }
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

class LiveScreenLockMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (PrivateBus* bus : {&PrivateBus::system(), &PrivateBus::session()}) {
            if (!bus->address()) {
                if (std::getenv("CI")) FAIL() << "no private bus: " << bus->unavailable();
                GTEST_SKIP() << "no private bus: " << bus->unavailable();
            }
        }
    }

    const std::string& address() { return *PrivateBus::system().address(); }
    const std::string& sessionAddress() { return *PrivateBus::session().address(); }

    // What the monitor said on its diagnostics.
    LiveScreenLockMonitor::Diagnostics collect() {
        return [this](std::string_view line) {
            std::lock_guard lock(linesMutex);
            lines.emplace_back(line);
        };
    }
    std::vector<std::string> said() {
        std::lock_guard lock(linesMutex);
        return lines;
    }

    // Lets every delivery already posted run.
    void settle(LiveScreenLockMonitor& monitor) {
        monitor.registeredMatchCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        monitor.registeredMatchCount();
        mainQueue.sync([] {});
    }

    // Matches while observing with logind's session and the session bus: logind's name,
    // its session's three signals, the two screen savers.
    static constexpr std::size_t allMatches = 6;

    SerialQueue mainQueue{"test.main"};
    SerialQueueMainExecutor main{mainQueue};
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

// Lockers started by logind's Lock (xss-lock with i3lock or xsecurelock) often never set
// LockedHint: the Lock itself is the lock.
TEST_F(LiveScreenLockMonitorTest, LockIsALockAtOnceUnlockAnUnlockAndLockedHintChangesTheirValue) {
    for (bool bySessionPID : {true, false}) {
        FakeLogind logind(address(), bySessionPID);
        ASSERT_FALSE(logind.failure()) << *logind.failure();
        LiveScreenLockMonitor monitor(main, collect());
        Seen seen(mainQueue);
        monitor.start(seen.handler());
        ASSERT_EQ(monitor.registeredMatchCount(), allMatches);

        logind.emitLock();  // LockedHint stays false
        ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
        logind.emitUnlock();
        ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
        logind.setLockedHint(true);
        ASSERT_TRUE(eventually([&] { return seen.count() == 3; }));
        logind.setLockedHint(false);
        ASSERT_TRUE(eventually([&] { return seen.count() == 4; }));
        EXPECT_EQ(seen.values(), (std::vector<bool>{true, false, true, false})) << "by session PID: " << bySessionPID;
        EXPECT_EQ(seen.states(), (std::vector<ScreenLockState>{ScreenLockCause::lockRequested, std::nullopt,
                                                               ScreenLockCause::sessionLocked, std::nullopt}));
        EXPECT_FALSE(seen.offMain());
        EXPECT_TRUE(said().empty());
        monitor.stop();
    }
}

// A keyboard grab as the test scripts it: held or not, or no display to ask.
class ScriptedGrabProbe final : public KeyboardGrabProbe {
public:
    std::optional<bool> anotherClientHoldsKeyboard() override {
        std::lock_guard lock(mutex);
        ++asked;
        return held;
    }
    std::mutex mutex;
    std::optional<bool> held;
    int asked = 0;
};

// A Lock no hint carries ends when its locker lets the keyboard go, not while it holds it,
// and after a bounded time when no locker ever grabbed it; with no display to ask, it stands.
TEST_F(LiveScreenLockMonitorTest, ALockHeardAloneEndsOnceTheLockersKeyboardGrabIsGone) {
    enum class Then { letGo, nothing, standsLocked };
    const struct {
        const char* name;
        std::optional<bool> whileLocked;
        Then then;
    } cases[] = {
        {"the locker holds the keyboard, then lets it go", true, Then::letGo},
        {"no locker ever grabs it", false, Then::nothing},
        {"nothing can be asked", std::nullopt, Then::standsLocked},
    };
    for (const auto& c : cases) {
        FakeLogind logind(address(), true);
        ASSERT_FALSE(logind.failure()) << *logind.failure();
        auto probe = std::make_shared<ScriptedGrabProbe>();
        probe->held = c.whileLocked;
        LiveScreenLockMonitor monitor(main, collect(), probe);
        Seen seen(mainQueue);
        monitor.start(seen.handler());
        ASSERT_EQ(monitor.registeredMatchCount(), allMatches);

        logind.emitLock();
        ASSERT_TRUE(eventually([&] { return seen.count() == 1; })) << c.name;
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(probe->mutex);
            return probe->asked >= 2;
        })) << c.name;
        EXPECT_EQ(seen.values(), (std::vector<bool>{true})) << c.name;
        if (c.then == Then::letGo) {
            std::lock_guard lock(probe->mutex);
            probe->held = false;
        }
        if (c.then == Then::standsLocked) {
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(probe->mutex);
                return probe->asked >= 11;
            })) << c.name;
            EXPECT_EQ(seen.values(), (std::vector<bool>{true})) << c.name;
        } else {
            ASSERT_TRUE(eventually([&] { return seen.count() == 2; })) << c.name;
            EXPECT_EQ(seen.values(), (std::vector<bool>{true, false})) << c.name;
        }
        monitor.stop();
    }
}

// While a Lock stands alone the monitor asks the X server once a second whether the locker
// holds the keyboard. Another client holding the server grabbed for 4 s (a window manager's
// move, a screenshot tool) holds up neither that question nor the monitor's queue: a screen
// saver's report made meanwhile is delivered at once, not when the grab ends.
TEST_F(LiveScreenLockMonitorTest, ASaverReportDuringALoneLockAndAServerGrabIsDeliveredAtOnce) {
    VELTRIN_REQUIRE_XVFB(display);
    FakeLogind logind(address(), true);
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    FakeScreenSaver saver(sessionAddress(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    ASSERT_FALSE(saver.failure()) << *saver.failure();
    LiveScreenLockMonitor monitor(main, collect(), std::make_shared<X11KeyboardGrabProbe>(display));
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_EQ(monitor.registeredMatchCount(), allMatches);
    logind.emitLock();  // no hint, and no locker: it stands while the probe looks for one
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));

    Display* grabber = XOpenDisplay(display.c_str());
    ASSERT_NE(grabber, nullptr);
    XGrabServer(grabber);
    XSync(grabber, False);
    const auto grabbed = std::chrono::steady_clock::now();
    std::thread ending([grabber, grabbed] {
        std::this_thread::sleep_until(grabbed + std::chrono::seconds(4));
        XUngrabServer(grabber);
        XSync(grabber, False);
    });
    // Well inside the grab, with the probe's questions of the next seconds falling in it too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    saver.setActive(true);
    const auto reported = std::chrono::steady_clock::now();
    const bool delivered = eventually([&] { return seen.count() == 2; });
    const auto took = std::chrono::steady_clock::now() - reported;
    ending.join();
    XCloseDisplay(grabber);
    ASSERT_TRUE(delivered);
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the report waited for the server grab to end";
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, true}));
    monitor.stop();
}

TEST_F(LiveScreenLockMonitorTest, ASessionAlreadyLockedAtStartIsReportedOnce) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    logind.setLockedHint(true, false);
    LiveScreenLockMonitor monitor(main, collect());
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    settle(monitor);
    EXPECT_EQ(seen.values(), (std::vector<bool>{true}));
    monitor.stop();
}

TEST_F(LiveScreenLockMonitorTest, ALogindThatComesAfterTheStartIsHeardAndItsAbsenceSaidInOneLine) {
    LiveScreenLockMonitor monitor(main, collect());
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    // Without logind: its name and the screen savers are watched.
    EXPECT_EQ(monitor.registeredMatchCount(), 3U);
    ASSERT_EQ(said().size(), 1U);
    EXPECT_NE(said()[0].find("logind"), std::string::npos);

    {
        FakeLogind logind(address(), true, true);
        ASSERT_FALSE(logind.failure()) << *logind.failure();
        // Its session is found and the lock in force reported.
        ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
        EXPECT_EQ(monitor.registeredMatchCount(), allMatches);
        logind.emitUnlock();
        ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
        EXPECT_EQ(seen.values(), (std::vector<bool>{true, false}));
    }
    // logind went away again: said once more, in one line.
    ASSERT_TRUE(eventually([&] { return said().size() == 2; }));
    settle(monitor);
    EXPECT_EQ(said().size(), 2U);
    monitor.stop();
}

TEST_F(LiveScreenLockMonitorTest, TheSessionScreenSaverActiveChangedIsALockOrAnUnlock) {
    struct Service {
        const char* name;
        const char* path;
    };
    for (const Service service : {Service{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
                                  Service{"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"}}) {
        SCOPED_TRACE(service.name);
        FakeLogind logind(address());
        ASSERT_FALSE(logind.failure()) << *logind.failure();
        {
            FakeScreenSaver saver(sessionAddress(), service.name, service.path);
            ASSERT_FALSE(saver.failure()) << *saver.failure();
            LiveScreenLockMonitor monitor(main, collect());
            Seen seen(mainQueue);
            monitor.start(seen.handler());
            ASSERT_EQ(monitor.registeredMatchCount(), allMatches);
            saver.setActive(true);
            ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
            saver.setActive(false);
            ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
            EXPECT_EQ(seen.values(), (std::vector<bool>{true, false}));
            EXPECT_FALSE(seen.offMain());
            monitor.stop();
        }
        // A screen saver already on at start is a lock in force.
        FakeScreenSaver saver(sessionAddress(), service.name, service.path, true);
        ASSERT_FALSE(saver.failure()) << *saver.failure();
        LiveScreenLockMonitor monitor(main, collect());
        Seen seen(mainQueue);
        monitor.start(seen.handler());
        ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
        settle(monitor);
        EXPECT_EQ(seen.values(), (std::vector<bool>{true}));
        monitor.stop();
    }
}

// A screen saver going inactive while logind still says locked (the person moving the mouse
// on the lock screen) leaves the lock in force, and the reverse.
TEST_F(LiveScreenLockMonitorTest, OneSourcesUnlockNeverEndsAnothersLock) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    FakeScreenSaver saver(sessionAddress(), "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
    ASSERT_FALSE(saver.failure()) << *saver.failure();
    LiveScreenLockMonitor monitor(main, collect());
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_EQ(monitor.registeredMatchCount(), allMatches);

    logind.setLockedHint(true);
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    saver.setActive(true);
    ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
    saver.setActive(false);
    ASSERT_TRUE(eventually([&] { return seen.count() == 3; }));
    logind.setLockedHint(false);
    ASSERT_TRUE(eventually([&] { return seen.count() == 4; }));
    saver.setActive(true);
    ASSERT_TRUE(eventually([&] { return seen.count() == 5; }));
    logind.emitUnlock();  // the saver still says locked
    ASSERT_TRUE(eventually([&] { return seen.count() == 6; }));
    saver.setActive(false);
    ASSERT_TRUE(eventually([&] { return seen.count() == 7; }));
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, true, true, false, true, true, false}));
    const ScreenLockState session = ScreenLockCause::sessionLocked, saverOn = ScreenLockCause::screenSaverService;
    EXPECT_EQ(seen.states(),
              (std::vector<ScreenLockState>{session, session, session, std::nullopt, saverOn, saverOn, std::nullopt}));
    monitor.stop();
}

TEST_F(LiveScreenLockMonitorTest, IgnoresLookAlikeSignalsFromAConnectionThatDoesNotOwnTheSourcesName) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    FakeScreenSaver saver(sessionAddress(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver");
    ASSERT_FALSE(saver.failure()) << *saver.failure();
    LiveScreenLockMonitor monitor(main, collect());
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_EQ(monitor.registeredMatchCount(), allMatches);

    for (const std::string& bus : {address(), sessionAddress()}) {
        sd_bus* spoofer = testing_systemd::connectTo(bus);
        ASSERT_NE(spoofer, nullptr);
        testing_systemd::emitSessionSignal(spoofer, "Unlock");
        testing_systemd::emitSessionSignal(spoofer, "Lock");
        testing_systemd::emitLockedHintChanged(spoofer, false);
        testing_systemd::emitActiveChanged(spoofer, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                           false);
        // A round trip on the spoofer's connection: the bus has routed its signals before this returns.
        sd_bus_message* reply = nullptr;
        ASSERT_GE(sd_bus_call_method(spoofer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetId", nullptr, &reply, ""),
                  0);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(spoofer);
    }

    // Only the owners' signals arrive (a spoofed one would have come first).
    logind.emitLock();
    ASSERT_TRUE(eventually([&] { return seen.count() >= 1; }));
    saver.setActive(true);
    ASSERT_TRUE(eventually([&] { return seen.count() >= 2; }));
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, true}));
    monitor.stop();
}

TEST_F(LiveScreenLockMonitorTest, EachStartAddsAHandlerAndStopRemovesThemAll) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    LiveScreenLockMonitor monitor(main, collect());
    Seen first(mainQueue);
    Seen second(mainQueue);
    monitor.start(first.handler());
    monitor.start(second.handler());
    EXPECT_EQ(monitor.registeredMatchCount(), allMatches);
    logind.emitLock();
    ASSERT_TRUE(eventually([&] { return first.count() == 1 && second.count() == 1; }));

    monitor.stop();
    EXPECT_EQ(monitor.registeredMatchCount(), 0U);
    // A later start observes again; the stopped handlers hear nothing more.
    Seen third(mainQueue);
    monitor.start(third.handler());
    EXPECT_EQ(monitor.registeredMatchCount(), allMatches);
    logind.emitUnlock();
    ASSERT_TRUE(eventually([&] { return third.count() == 1; }));
    EXPECT_EQ(first.count(), 1U);
    EXPECT_EQ(second.count(), 1U);
    monitor.stop();
    // A stop with nothing started does nothing.
    monitor.stop();
    EXPECT_EQ(monitor.registeredMatchCount(), 0U);
}

// A report the bus thread posts after the main executor is gone is dropped.
TEST_F(LiveScreenLockMonitorTest, AReportAfterTheMainExecutorIsGoneIsDropped) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    SerialQueue otherQueue{"test.other-main"};
    auto executor = std::make_unique<SerialQueueMainExecutor>(otherQueue);
    LiveScreenLockMonitor monitor(*executor, collect());
    bool heard = false;
    monitor.start([&heard](ScreenLockState) { heard = true; });
    ASSERT_EQ(monitor.registeredMatchCount(), allMatches);
    executor.reset();
    logind.emitLock();
    settle(monitor);
    otherQueue.sync([] {});
    EXPECT_FALSE(heard);
    monitor.stop();
}

}  // namespace
}  // namespace veltrin
