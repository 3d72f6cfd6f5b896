#include "Toolkit/MainExecutor.hpp"

#include <mutex>
#include <utility>

namespace veltrin {

namespace {

// A repeating timer made of one-shots, each armed after the previous run has ended.
class RepeatingMainExecutorTimer final : public MainExecutorTimer,
                                         public std::enable_shared_from_this<RepeatingMainExecutorTimer> {
public:
    RepeatingMainExecutorTimer(MainExecutor& executor, std::chrono::nanoseconds interval, std::function<void()> handler)
        : executor_(executor), interval_(interval), handler_(std::move(handler)) {}

    void arm() {
        // Scheduled under the mutex, so a run on another thread cannot begin (and re-arm)
        // before its handle is stored. No executor calls back while scheduling.
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        // The pending one-shot holds this timer, so the timer lives while it is armed.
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
        arm();
    }

    MainExecutor& executor_;
    const std::chrono::nanoseconds interval_;
    const std::function<void()> handler_;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<MainExecutorTimer> pending_;
};

}  // namespace

std::shared_ptr<MainExecutorTimer> MainExecutor::scheduleEvery(std::chrono::nanoseconds interval,
                                                                std::function<void()> handler) {
    if (interval <= std::chrono::nanoseconds::zero()) interval = std::chrono::nanoseconds(1);
    auto timer = std::make_shared<RepeatingMainExecutorTimer>(*this, interval, std::move(handler));
    timer->arm();
    return timer;
}

}  // namespace veltrin
