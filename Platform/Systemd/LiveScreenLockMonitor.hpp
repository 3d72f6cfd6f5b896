#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/ScreenLockMonitor.hpp"

namespace veltrin {

// Screen lock and unlock from logind on the system bus: the login session of this
// process (GetSessionByPID, else the user's display session), its Lock and Unlock
// signals and the changes of its LockedHint property, heard only from the connection
// that owns org.freedesktop.login1. For each of them the handler gets LockedHint as read
// back from logind, on the main executor. Without a system bus or logind (a container)
// it reports nothing; a later start asks again.
//
// Each start adds a further set of observers with its handler; only stop removes them,
// all at once. The bus connection lives on the monitor's own queue,
// "veltrin.screen-lock"; start and stop never wait for it.
class LiveScreenLockMonitor final : public ScreenLockMonitor {
public:
    // The executor must outlive the monitor.
    explicit LiveScreenLockMonitor(MainExecutor& mainExecutor);
    ~LiveScreenLockMonitor() override;

    LiveScreenLockMonitor(const LiveScreenLockMonitor&) = delete;
    LiveScreenLockMonitor& operator=(const LiveScreenLockMonitor&) = delete;

    void start(std::function<void(bool locked)> onChange) override;
    void stop() override;

    // The signal matches registered on the bus now, three per observing start (waits for
    // the monitor's queue).
    std::size_t registeredMatchCount();

    struct Delivery;
    struct Bus;

private:
    MainExecutor& mainExecutor_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Delivery>> deliveries_;
    SerialQueue queue_{"veltrin.screen-lock"};
    std::unique_ptr<Bus> bus_;  // touched only on queue_
};

}  // namespace veltrin
