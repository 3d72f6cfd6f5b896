#include "VeltrinRuntime/LiveScheduler.hpp"

#include <algorithm>
#include <cmath>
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

// A repeating timer on a fixed grid of due times, made of one-shots of the executor.
class GridRepeatingTimer final : public MainExecutorTimer, public std::enable_shared_from_this<GridRepeatingTimer> {
public:
    GridRepeatingTimer(MainExecutor& executor, LiveScheduler::Clock clock, Nanoseconds interval,
                       std::function<void()> handler)
        : executor_(executor), clock_(std::move(clock)), interval_(interval), handler_(std::move(handler)) {}

    void start() {
        std::lock_guard lock(mutex_);
        due_ = clock_() + interval_;
        pending_ = executor_.scheduleAfter(interval_, [self = shared_from_this()] { self->fire(); });
    }

    void cancel() override {
        std::shared_ptr<MainExecutorTimer> pending;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            pending = std::move(pending_);
        }
        if (pending) pending->cancel();
    }

private:
    void fire() {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            pending_.reset();
        }
        handler_();
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        // The first due time still ahead: runs missed while the executor was busy are
        // skipped, not made up.
        const Nanoseconds now = clock_();
        due_ += interval_;
        if (due_ <= now) due_ += ((now - due_) / interval_ + 1) * interval_;
        // The pending one-shot holds this timer, so the timer lives while it is armed.
        pending_ = executor_.scheduleAfter(due_ - now, [self = shared_from_this()] { self->fire(); });
    }

    MainExecutor& executor_;
    const LiveScheduler::Clock clock_;
    const Nanoseconds interval_;
    const std::function<void()> handler_;
    std::mutex mutex_;
    bool cancelled_ = false;
    Nanoseconds due_{};
    std::shared_ptr<MainExecutorTimer> pending_;
};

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
    auto timer = std::make_shared<GridRepeatingTimer>(executor_, clock_, interval, std::move(handler));
    timer->start();
    return std::make_unique<LiveTimerToken>(std::move(timer));
}

std::unique_ptr<RuntimeTimerToken> LiveScheduler::scheduleOnce(double delayMs, std::function<void()> handler) {
    return std::make_unique<LiveTimerToken>(executor_.scheduleAfter(nanosecondsOf(delayMs), std::move(handler)));
}

}  // namespace veltrin
