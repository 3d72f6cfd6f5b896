#include "Toolkit/SerialQueueMainExecutor.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include <asio/steady_timer.hpp>

namespace veltrin {

namespace {

// One pending one-shot. Only the queued work and the Asio wait hold it, so nothing is
// left behind once it has run, been cancelled or its queue has shut down; the handle
// the caller gets holds it weakly.
struct QueueOneShot {
    std::function<void()> handler;
    std::atomic<bool> cancelled{false};
    std::optional<asio::steady_timer> timer;  // only touched on the queue
};

class QueueOneShotHandle final : public MainExecutorTimer {
public:
    QueueOneShotHandle(SerialQueue& queue, std::weak_ptr<QueueOneShot> state) : queue_(queue), state_(std::move(state)) {}

    void cancel() override {
        auto state = state_.lock();
        if (!state || state->cancelled.exchange(true)) return;
        // Wake the Asio wait so the handler is released now, not at its due time.
        std::weak_ptr<QueueOneShot> weak = state;
        auto wake = [weak] {
            if (auto s = weak.lock(); s && s->timer) s->timer->cancel();
        };
        if (queue_.isCurrent()) {
            wake();
        } else {
            queue_.async(std::move(wake));
        }
    }

private:
    SerialQueue& queue_;
    std::weak_ptr<QueueOneShot> state_;
};

}  // namespace

void SerialQueueMainExecutor::async(std::function<void()> work) { queue_.async(std::move(work)); }

bool SerialQueueMainExecutor::isCurrent() const { return queue_.isCurrent(); }

std::shared_ptr<MainExecutorTimer> SerialQueueMainExecutor::scheduleAfter(std::chrono::nanoseconds delay,
                                                                           std::function<void()> handler) {
    auto state = std::make_shared<QueueOneShot>();
    state->handler = std::move(handler);
    auto handle = std::make_shared<QueueOneShotHandle>(queue_, state);
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    queue_.async([state, delay, &context = queue_.context()] {
        if (state->cancelled.load()) return;
        state->timer.emplace(context, delay);
        state->timer->async_wait([state](const std::error_code& error) {
            auto run = std::move(state->handler);
            state->timer.reset();
            if (!error && !state->cancelled.load()) run();
        });
    });
    return handle;
}

}  // namespace veltrin
