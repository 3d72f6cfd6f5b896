#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"

namespace veltrin {

// A timer of the live scheduler. Cancelling stops it and forgets it; dropping the token
// without cancelling leaves the timer running (the executor keeps it until it is
// cancelled or, for a one-shot, has fired).
class LiveTimerToken final : public RuntimeTimerToken {
public:
    explicit LiveTimerToken(std::shared_ptr<MainExecutorTimer> timer) : timer_(std::move(timer)) {}

    void cancel() override;

private:
    std::mutex mutex_;
    std::shared_ptr<MainExecutorTimer> timer_;
};

// The production scheduler: timers of the main executor, whose handlers run there.
//
// A repeating timer keeps its period: its runs are due at start + k × interval, and a
// run delayed past one or more of those times fires once, late, and the next is due at
// the first of them still ahead; it never fires twice to catch up. A non-positive or NaN
// interval repeats every `minimumInterval`. A negative or NaN one-shot delay fires on the
// executor's next pass.
class LiveScheduler final : public RuntimeScheduler {
public:
    // Time on a monotonic clock; the steady clock unless a test gives its own.
    using Clock = std::function<std::chrono::nanoseconds()>;

    static constexpr std::chrono::nanoseconds minimumInterval{100'000};

    // The executor must outlive the scheduler and every timer it made.
    explicit LiveScheduler(MainExecutor& executor, Clock clock = {});

    std::unique_ptr<RuntimeTimerToken> scheduleRepeating(double intervalMs, std::function<void()> handler) override;
    std::unique_ptr<RuntimeTimerToken> scheduleOnce(double delayMs, std::function<void()> handler) override;

private:
    MainExecutor& executor_;
    Clock clock_;
};

}  // namespace veltrin
