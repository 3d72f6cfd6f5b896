#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/KeyboardGrabProbe.hpp"
#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin {

// Screen lock and unlock as the desktop announces them over D-Bus, on the main executor:
// - logind on the system bus, for the login session of this process (GetSessionByPID,
//   else the user's display session): Lock reports locked at once (many lockers never set
//   LockedHint, and failing back is the safe direction), Unlock reports unlocked, a change
//   of LockedHint reports its value. A logind that appears after start is picked up
//   (NameOwnerChanged); while there is none, one line on the diagnostics says so. A Lock
//   that no LockedHint carries (lockers under xss-lock, loginctl lock-session) ends, given a
//   keyboard grab probe, once a grab another client held is gone, or after about ten seconds
//   in which no grab appeared (the locker did not start).
// - the screen saver on the session bus: ActiveChanged of org.freedesktop.ScreenSaver and
//   of org.gnome.ScreenSaver.
// Signals count only from the connection that owns the source's name. Each report is the
// combined state: locked while logind or any screen saver service says locked. After
// subscribing, each source's current state is read once and reported when it is locked.
//
// Each start adds a handler; only stop removes them, all at once. The bus connections live
// on the monitor's own queue, "veltrin.screen-lock"; start and stop never wait for it.
class LiveScreenLockMonitor final : public ScreenLockMonitor {
public:
    using Diagnostics = std::function<void(std::string_view line)>;

    // Late reports go through the executor's lifeline, so the executor may go first.
    // `diagnostics` (default: standard error) is called on the monitor's queue.
    explicit LiveScreenLockMonitor(MainExecutor& mainExecutor, Diagnostics diagnostics = {},
                                   std::shared_ptr<KeyboardGrabProbe> lockerGrabProbe = {});
    ~LiveScreenLockMonitor() override;

    LiveScreenLockMonitor(const LiveScreenLockMonitor&) = delete;
    LiveScreenLockMonitor& operator=(const LiveScreenLockMonitor&) = delete;

    void start(std::function<void(ScreenLockState lock)> onChange) override;
    void stop() override;

    // The signal matches registered on both buses now: while observing, one for logind's
    // name, three for its session once known, two for the screen savers (waits for the
    // monitor's queue).
    std::size_t registeredMatchCount();

    struct Delivery;
    struct Buses;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Delivery>> deliveries_;
    SerialQueue queue_{"veltrin.screen-lock"};
    std::unique_ptr<Buses> buses_;  // touched only on queue_
};

}  // namespace veltrin
