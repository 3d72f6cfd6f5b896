#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin {

// Screen lock as the X screen saver extension shows it: ScreenSaverNotify on the root
// windows, heard on a display connection and a thread of its own. Idle lockers (xss-lock,
// xautolock) start when the screen saver turns on, and most never tell logind, so a screen
// saver that is on counts as locked (failing back is the safe direction) and one that turns
// off as unlocked. At start a screen saver already on is reported once. A lost connection
// is opened again, about once a second. Reports reach the handlers on the main executor.
class X11ScreenSaverMonitor final : public ScreenLockMonitor {
public:
    // `displayName` empty: the DISPLAY environment variable. Late reports go through the
    // executor's lifeline, so the executor may go first.
    explicit X11ScreenSaverMonitor(MainExecutor& mainExecutor, std::string displayName = {});
    ~X11ScreenSaverMonitor() override;

    X11ScreenSaverMonitor(const X11ScreenSaverMonitor&) = delete;
    X11ScreenSaverMonitor& operator=(const X11ScreenSaverMonitor&) = delete;

    // The first start begins listening; each start adds a handler, stop removes them all.
    void start(std::function<void(ScreenLockState lock)> onChange) override;
    void stop() override;

    // Whether the listener is connected and watching (for tests and diagnostics).
    bool isListening() const { return listening_.load(); }

    struct Delivery;

private:
    void run();
    void deliver(bool locked);

    std::shared_ptr<MainExecutorLifeline> lifeline_;
    std::string displayName_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Delivery>> deliveries_;
    std::atomic<bool> listening_{false};
    std::atomic<bool> saverOn_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace veltrin
