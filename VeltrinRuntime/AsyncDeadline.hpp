#pragma once

#include <cstdint>
#include <functional>

#include <asio/awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/DeadlineOutcome.hpp"
#include "VeltrinRuntime/RuntimeScheduler.hpp"

namespace veltrin {

// The race's one-shot: the first of the timer and the work to resolve it wins.
using OneShotResolver = OneShotValue<DeadlineOutcome>;

// Bounds a wait: every wait during shutdown, forgetting and reconfiguration goes through it.
struct AsyncDeadline {
    AsyncDeadline() = delete;

    // Runs `work` on a detached task of the shared pool against a one-shot timer of
    // `timers` and gives the first to finish. The loser is never cancelled by the race:
    // work that loses runs on to its end unobserved; a timer that loses is cancelled.
    // Cancelling the awaiting coroutine reaches neither side.
    static asio::awaitable<DeadlineOutcome> race(RuntimeScheduler& timers, double timeoutMs,
                                                 std::function<asio::awaitable<void>()> work);

    // The timer's delay in whole nanoseconds: the time-out rounded half away from zero;
    // negative and NaN count as 0, and anything beyond the unsigned 64-bit range is clamped
    // to its largest value.
    static std::uint64_t timerNanoseconds(double timeoutMs);
};

}  // namespace veltrin
