#include "VeltrinInputInjector/ContinuousInjectorWatchdog.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include "Toolkit/Precondition.hpp"

namespace veltrin {

struct ContinuousInjectorWatchdog::State {
    struct Armed {
        std::uint64_t generation;
        ContinuousInstant deadline;
        Callback callback;
    };

    State(std::shared_ptr<const ContinuousTimeSource> c, std::uint64_t interval, std::shared_ptr<SerialQueue> q)
        : clock(std::move(c)), pollIntervalNanoseconds(interval), queue(std::move(q)) {}

    // Parked: no timer. Dropping the timer cancels it; a poll already under way finds
    // nothing armed or a newer generation and does nothing.
    void parkLocked() {
        if (timer) timer->cancel();
        timer.reset();
    }

    void poll() {
        Callback fire;
        {
            std::lock_guard lock(mutex);
            if (!armed) return;
            if (clock->now() < armed->deadline || armed->generation != generation) return;
            fire = std::move(armed->callback);
            armed.reset();
            parkLocked();
        }
        if (fire) fire();
    }

    mutable std::mutex mutex;  // guards generation, armed and timer
    const std::shared_ptr<const ContinuousTimeSource> clock;
    const std::uint64_t pollIntervalNanoseconds;
    const std::shared_ptr<SerialQueue> queue;
    std::uint64_t generation = 0;
    std::optional<Armed> armed;
    std::shared_ptr<SerialQueue::Timer> timer;
};

ContinuousInjectorWatchdog::ContinuousInjectorWatchdog(std::shared_ptr<const ContinuousTimeSource> clock,
                                                       std::uint64_t pollIntervalNanoseconds,
                                                       std::shared_ptr<SerialQueue> queue) {
    requirePrecondition(pollIntervalNanoseconds >= 1 && pollIntervalNanoseconds <= maximumPollIntervalNanoseconds,
                        "watchdog poll interval must lie in 1...50000000 ns");
    requirePrecondition(clock != nullptr && queue != nullptr, "watchdog needs a clock and a queue");
    state_ = std::make_shared<State>(std::move(clock), pollIntervalNanoseconds, std::move(queue));
}

ContinuousInjectorWatchdog::~ContinuousInjectorWatchdog() {
    std::lock_guard lock(state_->mutex);
    state_->armed.reset();
    state_->parkLocked();
}

std::uint64_t ContinuousInjectorWatchdog::steppedGeneration(std::uint64_t generation) {
    return generation == std::numeric_limits<std::uint64_t>::max() ? 1 : generation + 1;
}

void ContinuousInjectorWatchdog::arm(ContinuousInstant deadline, Callback callback) {
    std::lock_guard lock(state_->mutex);
    state_->generation = steppedGeneration(state_->generation);
    // The previous arming, if any, is dropped without being called.
    state_->armed = State::Armed{state_->generation, deadline, std::move(callback)};
    state_->parkLocked();
    // Poll now, then every interval. The timer holds the watchdog weakly: a released
    // watchdog is not polled.
    std::weak_ptr<State> weak = state_;
    const auto interval = std::chrono::nanoseconds(state_->pollIntervalNanoseconds);
    state_->timer = state_->queue->schedule(std::chrono::nanoseconds(0), interval, [weak] {
        if (auto state = weak.lock()) state->poll();
    });
}

void ContinuousInjectorWatchdog::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->generation = steppedGeneration(state_->generation);
    state_->armed.reset();
    state_->parkLocked();
}

void ContinuousInjectorWatchdog::poll() { state_->poll(); }

std::uint64_t ContinuousInjectorWatchdog::generation() const {
    std::lock_guard lock(state_->mutex);
    return state_->generation;
}

}  // namespace veltrin
