#pragma once

#include <functional>
#include <memory>

#include "Toolkit/MainExecutor.hpp"

namespace veltrin {

// A pending one-shot handler; `cancel()` stops it from running.
class MainTimerToken {
public:
    virtual ~MainTimerToken() = default;
    virtual void cancel() = 0;
};

// One-shot handlers on the main executor, after a delay in milliseconds.
class MainTimerScheduling {
public:
    virtual ~MainTimerScheduling() = default;
    virtual std::unique_ptr<MainTimerToken> schedule(double afterMs, std::function<void()> handler) = 0;
};

// The main executor's own timers.
class MainExecutorTimerScheduler final : public MainTimerScheduling {
public:
    explicit MainExecutorTimerScheduler(MainExecutor& executor) : executor_(executor) {}
    std::unique_ptr<MainTimerToken> schedule(double afterMs, std::function<void()> handler) override;

private:
    MainExecutor& executor_;
};

// The share time-out and the clipboard clean-up both wait on such timers.
using PairingShareTimeoutScheduling = MainTimerScheduling;
using PairingShareTimeoutToken = MainTimerToken;
using TimerPairingShareTimeoutScheduler = MainExecutorTimerScheduler;
using ClipboardCleanupScheduling = MainTimerScheduling;
using ClipboardCleanupToken = MainTimerToken;
using TimerClipboardCleanupScheduler = MainExecutorTimerScheduler;

}  // namespace veltrin
