#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace veltrin::testing_systemd {

// A stand-in for logind on the tests' private system bus: it owns org.freedesktop.login1
// on a connection of its own, answers GetSessionByPID (unless told not to) and
// GetSession("auto") with one session, serves that session's LockedHint and emits its Lock,
// Unlock and PropertiesChanged signals on request. Its connection runs on a thread of its own.
class FakeLogind {
public:
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

    // `lockedHint`: the session's LockedHint from the moment the name is owned.
    explicit FakeLogind(const std::string& busAddress, bool answersGetSessionByPID = true, bool lockedHint = false);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // Why it could not connect or own the name, if so.
    const std::optional<std::string>& failure() const { return failure_; }

    // Sets LockedHint; `announce` emits PropertiesChanged for it.
    void setLockedHint(bool locked, bool announce = true);
    void emitLock();
    void emitUnlock();

private:
    void perform(std::function<void(sd_bus*)> work);
    static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    bool answersGetSessionByPID_;
    std::atomic<bool> lockedHint_{false};
    std::optional<std::string> failure_;
    std::mutex mutex_;
    std::vector<std::function<void(sd_bus*)>> work_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Opens a plain client connection to the bus at `address` (nothing when it cannot).
sd_bus* connectTo(const std::string& address);

// Signals of the session, sent on `bus` (whoever owns it): Lock or Unlock, and a
// PropertiesChanged naming LockedHint.
void emitSessionSignal(sd_bus* bus, const char* member);
void emitLockedHintChanged(sd_bus* bus, bool locked);

}  // namespace veltrin::testing_systemd
