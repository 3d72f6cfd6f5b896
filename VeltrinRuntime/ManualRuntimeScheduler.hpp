#pragma once

#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRuntime/RuntimeClock.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"

#include <cstddef>
#include <functional>
#include <memory>

namespace veltrin {

// A scheduler for tests with its own manual time, which also serves as the test's
// runtime clock. Nothing runs until the test advances the time; handlers then run on the
// test's thread in due order (ties in scheduling order), each at its own due time.
// Scheduling and cancelling may happen from any thread.
// It is also the tests' main executor: `async` is a zero-delay one-shot, and the executor
// is current on the thread that created the scheduler (the test's main thread) and in
// every handler it runs. A handler that calls `advance` stands for work that takes that
// long: the time moves on, and what falls due runs after the handler returns.
class ManualRuntimeScheduler final : public RuntimeScheduler, public MainExecutor {
public:
    explicit ManualRuntimeScheduler(double startMs = 0);
    ~ManualRuntimeScheduler() override;

    std::unique_ptr<RuntimeTimerToken> scheduleRepeating(double intervalMs, std::function<void()> handler) override;
    std::unique_ptr<RuntimeTimerToken> scheduleOnce(double delayMs, std::function<void()> handler) override;

    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    std::shared_ptr<MainExecutorTimer> scheduleAfter(std::chrono::nanoseconds delay,
                                                     std::function<void()> handler) override;

    double now() const;
    // A clock that reads this scheduler's time (0 once the scheduler is gone).
    RuntimeClock clock() const;

    // Runs every handler due up to now + `ms`, moving the time to each due time first,
    // and leaves the time at now + `ms`.
    void advance(double ms);
    // Runs the handlers due now (zero-delay hops included) without moving the time.
    void runDue() { advance(0); }
    // Timers neither cancelled nor run yet (a repeating timer stays pending).
    std::size_t pendingCount() const;

private:
    struct State;
    class Token;
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
