#pragma once

#include <cstdint>
#include <memory>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinInputInjector/InjectorWatchdog.hpp"

namespace veltrin {

// The dead-man deadline of the armed lease: a one-shot deadline on the continuous clock
// that calls back once it has passed, so a lease the application stopped renewing closes
// even when no request comes. It does not trust a timer to fire at the deadline: while a
// deadline is armed a timer on the given queue polls the clock every poll interval, and
// the callback runs at the first poll at or after the deadline (a deadline already past
// fires at the first poll, right after arm). Each arm or cancel supersedes the previous
// arming; the callback of one arming runs at most once, on the queue, outside the lock.
// Dropping the watchdog drops a pending callback without calling it.
class ContinuousInjectorWatchdog final : public InjectorWatchdog {
public:
    static constexpr std::uint64_t productionPollIntervalNanoseconds = 10'000'000;
    static constexpr std::uint64_t maximumPollIntervalNanoseconds = 50'000'000;

    // A poll interval outside 1...50000000 ns is a programming error that stops the process.
    ContinuousInjectorWatchdog(std::shared_ptr<const ContinuousTimeSource> clock, std::uint64_t pollIntervalNanoseconds,
                               std::shared_ptr<SerialQueue> queue);
    ~ContinuousInjectorWatchdog() override;
    ContinuousInjectorWatchdog(const ContinuousInjectorWatchdog&) = delete;
    ContinuousInjectorWatchdog& operator=(const ContinuousInjectorWatchdog&) = delete;

    void arm(ContinuousInstant deadline, Callback callback) override;
    void cancel() override;

    // The timer's handler (runs on the queue); callable directly to poll at once.
    void poll();

    std::uint64_t generation() const;
    // generation + 1, where the value after the largest one is 1: never 0 once stepped.
    static std::uint64_t steppedGeneration(std::uint64_t generation);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace veltrin
