#include "Toolkit/MainExecutor.hpp"

#include <mutex>
#include <utility>

namespace veltrin {

void MainExecutorLifeline::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (executor_ != nullptr) {
            executor_->async(std::move(work));
            return;
        }
    }
    work = nullptr;
}

void MainExecutorLifeline::retire() {
    std::lock_guard lock(mutex_);
    executor_ = nullptr;
}

namespace {

// A repeating timer made of one-shots, each armed after the previous run has ended, at the
// delay its policy gives then.
class RepeatingMainExecutorTimer final : public MainExecutorTimer,
                                         public std::enable_shared_from_this<RepeatingMainExecutorTimer> {
public:
    RepeatingMainExecutorTimer(MainExecutor& executor, std::function<std::chrono::nanoseconds()> nextDelay,
                               std::function<void()> handler)
        : executor_(executor), nextDelay_(std::move(nextDelay)), handler_(std::move(handler)) {}

    void arm() {
        // Scheduled under the mutex, so a run on another thread cannot begin (and re-arm)
        // before its handle is stored. No executor calls back while scheduling.
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        // The pending one-shot holds this timer, so the timer lives while it is armed.
        pending_ = executor_.scheduleAfter(nextDelay_(), [self = shared_from_this()] { self->fire(); });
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
    std::function<std::chrono::nanoseconds()> nextDelay_;  // only called under the mutex
    const std::function<void()> handler_;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<MainExecutorTimer> pending_;
};

}  // namespace

std::shared_ptr<MainExecutorTimer> MainExecutor::scheduleEvery(std::chrono::nanoseconds interval,
                                                                std::function<void()> handler) {
    if (interval <= std::chrono::nanoseconds::zero()) interval = std::chrono::nanoseconds(1);
    return scheduleRepeating([interval] { return interval; }, std::move(handler));
}

std::shared_ptr<MainExecutorTimer> MainExecutor::scheduleRepeating(std::function<std::chrono::nanoseconds()> nextDelay,
                                                                    std::function<void()> handler) {
    auto timer = std::make_shared<RepeatingMainExecutorTimer>(*this, std::move(nextDelay), std::move(handler));
    timer->arm();
    return timer;
}

}  // namespace veltrin
