#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace veltrin {

class MainExecutor;

// The way to a main executor for work that may be submitted after the executor is gone:
// Asio completions of detached tasks, which finish on the shared pool whenever their work
// does. While the executor lives, work is queued on it; once it has retired, work is
// dropped (destroyed outside the lock, since destroying a coroutine may submit more).
class MainExecutorLifeline {
public:
    explicit MainExecutorLifeline(MainExecutor& executor) : executor_(&executor) {}

    void async(std::function<void()> work);
    void retire();

private:
    std::mutex mutex_;
    MainExecutor* executor_;
};

// A scheduled timer of a main executor. Dropping the handle does not cancel the timer.
class MainExecutorTimer {
public:
    virtual ~MainExecutorTimer() = default;
    // The handler does not run again once this returns on the executor; from another
    // thread, a run already under way finishes. Again does nothing.
    virtual void cancel() = 0;
};

// The one serial executor that runs the runtime core, its composition and the app model:
// work runs one item at a time, in submission order, on the executor's thread. The
// headless launcher runs it on a SerialQueue (SerialQueueMainExecutor), the windowed
// application on its event loop, and tests step it through ManualRuntimeScheduler, so
// hops and timers advance together.
class MainExecutor {
public:
    MainExecutor() : lifeline_(std::make_shared<MainExecutorLifeline>(*this)) {}
    MainExecutor(const MainExecutor&) = delete;
    MainExecutor& operator=(const MainExecutor&) = delete;
    virtual ~MainExecutor() { retire(); }

    // Shared by everything that may outlive this executor; see MainExecutorLifeline.
    const std::shared_ptr<MainExecutorLifeline>& lifeline() const { return lifeline_; }

    // Queues `work` and returns at once. Callable from any thread.
    virtual void async(std::function<void()> work) = 0;
    // Whether the caller runs on this executor.
    virtual bool isCurrent() const = 0;
    // Runs `handler` on the executor once, `delay` from now (a negative delay counts as 0),
    // unless cancelled first. Callable from any thread.
    virtual std::shared_ptr<MainExecutorTimer> scheduleAfter(std::chrono::nanoseconds delay,
                                                             std::function<void()> handler) = 0;

    // Runs `handler` on the executor every `interval` until cancelled. Each run is armed
    // `interval` after the previous run ended, so a stalled executor never makes the
    // handler fire several times in a row to catch up. A non-positive interval counts as
    // one nanosecond.
    std::shared_ptr<MainExecutorTimer> scheduleEvery(std::chrono::nanoseconds interval, std::function<void()> handler);

    // Runs `handler` on the executor until cancelled: first `nextDelay()` from now, then each
    // time `nextDelay()` after the previous run ended. `nextDelay` is asked once per run,
    // never concurrently.
    std::shared_ptr<MainExecutorTimer> scheduleRepeating(std::function<std::chrono::nanoseconds()> nextDelay,
                                                         std::function<void()> handler);

protected:
    // Implementations call this first in their destructors, before anything `async` uses
    // is torn down, so no late submission through the lifeline reaches a half-destroyed
    // executor.
    void retire() { lifeline_->retire(); }

private:
    std::shared_ptr<MainExecutorLifeline> lifeline_;
};

}  // namespace veltrin
