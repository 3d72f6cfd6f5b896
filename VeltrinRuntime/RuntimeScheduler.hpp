#pragma once

#include <functional>
#include <memory>

namespace veltrin {

// A scheduled timer. Dropping a token does not cancel its timer.
class RuntimeTimerToken {
public:
    virtual ~RuntimeTimerToken() = default;
    // Stops the timer so that its handler is not called again; again does nothing.
    virtual void cancel() = 0;
};

// The runtime's timer source. Handlers run on the main thread; scheduling itself may be
// called from any thread, so a zero-delay one-shot is also the way to hop onto the main
// thread.
class RuntimeScheduler {
public:
    virtual ~RuntimeScheduler() = default;
    // Calls `handler` every `intervalMs` milliseconds until the token is cancelled.
    virtual std::unique_ptr<RuntimeTimerToken> scheduleRepeating(double intervalMs, std::function<void()> handler) = 0;
    // Calls `handler` once after `delayMs` milliseconds (a negative delay counts as 0)
    // unless the token was cancelled first.
    virtual std::unique_ptr<RuntimeTimerToken> scheduleOnce(double delayMs, std::function<void()> handler) = 0;
};

}  // namespace veltrin
