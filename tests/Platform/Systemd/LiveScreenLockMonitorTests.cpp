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
#include "Support/SandboxScript.hpp"
#include "Toolkit/SerialQueueMainExecutor.hpp"

namespace veltrin {
namespace {

using testing_systemd::FakeLogind;

// The process's private system bus (the system-bus-sandbox script beside this file).
class PrivateSystemBus {
public:
    static PrivateSystemBus& shared() {
        static PrivateSystemBus bus;
        return bus;
    }
    const std::optional<std::string>& address() const { return address_; }
    const std::string& unavailable() const { return unavailable_; }

private:
    PrivateSystemBus() : script_(VELTRIN_SYSTEM_BUS_SANDBOX) {
        if (script_.startFailure()) {
            unavailable_ = *script_.startFailure();
            return;
        }
        const std::string line = script_.request("");
        if (line.rfind("bus ", 0) == 0) {
            address_ = line.substr(4);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", address_->c_str(), 1);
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
    std::function<void(bool)> handler() {
        return [this](bool locked) {
            std::lock_guard lock(mutex_);
            values_.push_back(locked);
            if (!main_.isCurrent()) offMain_ = true;
        };
    }
    std::vector<bool> values() const {
        std::lock_guard lock(mutex_);
        return values_;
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
    bool offMain_ = false;
};

class LiveScreenLockMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& bus = PrivateSystemBus::shared();
        if (!bus.address()) {
            if (std::getenv("CI")) FAIL() << "no private system bus: " << bus.unavailable();
            GTEST_SKIP() << "no private system bus: " << bus.unavailable();
        }
    }

    const std::string& address() { return *PrivateSystemBus::shared().address(); }

    SerialQueue mainQueue{"test.main"};
    SerialQueueMainExecutor main{mainQueue};
};

TEST_F(LiveScreenLockMonitorTest, ReportsLockedHintAsReadBackOnTheMainExecutor) {
    for (bool bySessionPID : {true, false}) {
        FakeLogind logind(address(), bySessionPID);
        ASSERT_FALSE(logind.failure()) << *logind.failure();
        LiveScreenLockMonitor monitor(main);
        Seen seen(mainQueue);
        monitor.start(seen.handler());
        ASSERT_EQ(monitor.registeredMatchCount(), 3U);

        logind.setLockedHint(true);
        ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
        // Lock asks the session to lock: the handler gets the hint as logind holds it.
        logind.emitLock();
        ASSERT_TRUE(eventually([&] { return seen.count() == 2; }));
        logind.setLockedHint(false, false);
        logind.emitUnlock();
        ASSERT_TRUE(eventually([&] { return seen.count() == 3; }));
        EXPECT_EQ(seen.values(), (std::vector<bool>{true, true, false})) << "by session PID: " << bySessionPID;
        EXPECT_FALSE(seen.offMain());
        monitor.stop();
    }
}

TEST_F(LiveScreenLockMonitorTest, IgnoresLookAlikeSignalsFromAConnectionThatDoesNotOwnLogindsName) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    LiveScreenLockMonitor monitor(main);
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    ASSERT_EQ(monitor.registeredMatchCount(), 3U);

    sd_bus* spoofer = testing_systemd::connectTo(address());
    ASSERT_NE(spoofer, nullptr);
    testing_systemd::emitSessionSignal(spoofer, "Unlock");
    testing_systemd::emitSessionSignal(spoofer, "Lock");
    testing_systemd::emitLockedHintChanged(spoofer, false);
    // A round trip on the spoofer's connection: the bus has routed its signals before this returns.
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(spoofer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(spoofer);

    // Only logind's own signal arrives (a spoofed one would have come first, reading false).
    logind.setLockedHint(true);
    ASSERT_TRUE(eventually([&] { return seen.count() >= 1; }));
    logind.emitLock();
    ASSERT_TRUE(eventually([&] { return seen.count() >= 2; }));
    EXPECT_EQ(seen.values(), (std::vector<bool>{true, true}));
    monitor.stop();
}

TEST_F(LiveScreenLockMonitorTest, EachStartAddsObserversAndStopRemovesThemAll) {
    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    LiveScreenLockMonitor monitor(main);
    Seen first(mainQueue);
    Seen second(mainQueue);
    monitor.start(first.handler());
    monitor.start(second.handler());
    EXPECT_EQ(monitor.registeredMatchCount(), 6U);
    logind.emitLock();
    ASSERT_TRUE(eventually([&] { return first.count() == 1 && second.count() == 1; }));

    monitor.stop();
    EXPECT_EQ(monitor.registeredMatchCount(), 0U);
    // A later start observes again; the stopped handlers hear nothing more.
    Seen third(mainQueue);
    monitor.start(third.handler());
    EXPECT_EQ(monitor.registeredMatchCount(), 3U);
    logind.emitUnlock();
    ASSERT_TRUE(eventually([&] { return third.count() == 1; }));
    EXPECT_EQ(first.count(), 1U);
    EXPECT_EQ(second.count(), 1U);
    monitor.stop();
    // A stop with nothing started does nothing.
    monitor.stop();
    EXPECT_EQ(monitor.registeredMatchCount(), 0U);
}

TEST_F(LiveScreenLockMonitorTest, WithoutLogindItObservesNothingUntilALaterStartFindsIt) {
    LiveScreenLockMonitor monitor(main);
    Seen seen(mainQueue);
    monitor.start(seen.handler());
    EXPECT_EQ(monitor.registeredMatchCount(), 0U);
    monitor.stop();

    FakeLogind logind(address());
    ASSERT_FALSE(logind.failure()) << *logind.failure();
    monitor.start(seen.handler());
    EXPECT_EQ(monitor.registeredMatchCount(), 3U);
    logind.emitLock();
    ASSERT_TRUE(eventually([&] { return seen.count() == 1; }));
    monitor.stop();
}

}  // namespace
}  // namespace veltrin
