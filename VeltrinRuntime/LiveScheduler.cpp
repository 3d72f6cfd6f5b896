#include "VeltrinRuntime/LiveScheduler.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace veltrin {

namespace {

using Nanoseconds = std::chrono::nanoseconds;

// About 31 years: far beyond any timer, and far inside the 64-bit range, so sums of due
// times never overflow.
constexpr double longestNanoseconds = 1e18;

Nanoseconds nanosecondsOf(double milliseconds) {
    if (std::isnan(milliseconds) || milliseconds <= 0) return Nanoseconds::zero();
    return Nanoseconds(static_cast<Nanoseconds::rep>(std::min(milliseconds * 1e6, longestNanoseconds)));
}

// The delays of a repeating timer on a fixed grid of due times (start + k × interval): a
// run delayed past later due times is followed by the first due time still ahead, so runs
// missed while the executor was busy are skipped, not made up.
std::function<Nanoseconds()> gridDelays(LiveScheduler::Clock clock, Nanoseconds interval) {
    return [clock = std::move(clock), interval, due = std::optional<Nanoseconds>()]() mutable {
        const Nanoseconds now = clock();
        if (!due) {
            due = now + interval;
            return interval;
        }
        *due += interval;
        if (*due <= now) *due += ((now - *due) / interval + 1) * interval;
        return *due - now;
    };
}

}  // namespace

void LiveTimerToken::cancel() {
    std::shared_ptr<MainExecutorTimer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(timer_);
    }
    if (timer) timer->cancel();
}

LiveScheduler::LiveScheduler(MainExecutor& executor, Clock clock) : executor_(executor), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()); };
    }
}

std::unique_ptr<RuntimeTimerToken> LiveScheduler::scheduleRepeating(double intervalMs, std::function<void()> handler) {
    const Nanoseconds interval = std::max(nanosecondsOf(intervalMs), minimumInterval);
    return std::make_unique<LiveTimerToken>(executor_.scheduleRepeating(gridDelays(clock_, interval), std::move(handler)));
}

std::unique_ptr<RuntimeTimerToken> LiveScheduler::scheduleOnce(double delayMs, std::function<void()> handler) {
    return std::make_unique<LiveTimerToken>(executor_.scheduleAfter(nanosecondsOf(delayMs), std::move(handler)));
}

}  // namespace veltrin
