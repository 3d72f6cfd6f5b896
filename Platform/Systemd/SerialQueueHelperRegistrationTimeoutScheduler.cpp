#include "Platform/Systemd/SerialQueueHelperRegistrationTimeoutScheduler.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

#include "Toolkit/SerialQueue.hpp"

namespace veltrin {
namespace {

// One scheduled time-out. `cancel()`, from any thread, keeps the action from running unless
// it is already running; the queue's timer is stopped too.
class QueueTimerToken final : public HelperRegistrationTimeoutToken {
public:
    QueueTimerToken(std::shared_ptr<std::atomic<bool>> cancelled, std::shared_ptr<SerialQueue::Timer> timer)
        : cancelled_(std::move(cancelled)), timer_(std::move(timer)) {}

    void cancel() override {
        cancelled_->store(true);
        if (timer_) timer_->cancel();
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::shared_ptr<SerialQueue::Timer> timer_;
};

}  // namespace

SerialQueueHelperRegistrationTimeoutScheduler::SerialQueueHelperRegistrationTimeoutScheduler(std::string queueLabel)
    : queue_(std::make_shared<SerialQueue>(std::move(queueLabel))) {}

std::shared_ptr<HelperRegistrationTimeoutToken> SerialQueueHelperRegistrationTimeoutScheduler::schedule(
    double delaySeconds, std::function<void()> action) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // A day is far beyond any time-out the service may use; it also keeps the
    // conversion to nanoseconds in range.
    const double seconds = std::isfinite(delaySeconds) && delaySeconds > 0 ? std::min(delaySeconds, 86'400.0) : 0.0;
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    auto timer = queue_->schedule(delay, std::nullopt, [cancelled, action = std::move(action)] {
        if (!cancelled->exchange(true)) action();
    });
    return std::make_shared<QueueTimerToken>(std::move(cancelled), std::move(timer));
}

}  // namespace veltrin
