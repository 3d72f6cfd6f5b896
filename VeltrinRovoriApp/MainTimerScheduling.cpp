#include "VeltrinRovoriApp/MainTimerScheduling.hpp"

#include <chrono>
#include <cmath>

namespace veltrin {

namespace {

class ExecutorTimerToken final : public MainTimerToken {
public:
    explicit ExecutorTimerToken(std::shared_ptr<MainExecutorTimer> timer) : timer_(std::move(timer)) {}
    void cancel() override {
        if (timer_) timer_->cancel();
        timer_.reset();
    }

private:
    std::shared_ptr<MainExecutorTimer> timer_;
};

std::chrono::nanoseconds delayOf(double ms) {
    if (!(ms > 0)) return std::chrono::nanoseconds(0);
    const double ns = std::round(ms * 1e6);
    if (ns >= 9.2e18) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

}  // namespace

std::unique_ptr<MainTimerToken> MainExecutorTimerScheduler::schedule(double afterMs, std::function<void()> handler) {
    return std::make_unique<ExecutorTimerToken>(executor_.scheduleAfter(delayOf(afterMs), std::move(handler)));
}

}  // namespace veltrin
