#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace veltrin {

// How long ago a key was last pressed, from XInput2 raw key presses on the root window,
// heard on a display connection and a thread of its own. Raw events reach it even from
// devices another client (the host's capture) has grabbed. A lost connection is opened
// again, about once a second.
class X11KeyEventMonitor {
public:
    // `displayName` empty: the DISPLAY environment variable. Listening starts at once.
    explicit X11KeyEventMonitor(std::string displayName = {});
    ~X11KeyEventMonitor();

    X11KeyEventMonitor(const X11KeyEventMonitor&) = delete;
    X11KeyEventMonitor& operator=(const X11KeyEventMonitor&) = delete;

    // Milliseconds since the last key press, or since listening began while none was seen;
    // +infinity while there is no display to listen on. Callable from any thread.
    double msSinceLastKeyEvent() const;

    // Whether the listener is connected and watching (for tests and diagnostics).
    bool isListening() const { return listening_.load(); }

private:
    void run();
    static std::int64_t nowNanoseconds();

    std::string displayName_;
    std::atomic<bool> listening_{false};
    std::atomic<std::int64_t> lastPressNanoseconds_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace veltrin
