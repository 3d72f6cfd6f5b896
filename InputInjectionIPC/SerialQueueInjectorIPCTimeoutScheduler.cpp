#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "InputInjectionIPC/InjectorIPCContract.hpp"

namespace veltrin {

struct SerialQueueInjectorIPCTimeoutScheduler::Deadlines
    : std::enable_shared_from_this<SerialQueueInjectorIPCTimeoutScheduler::Deadlines> {
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        std::function<void()> action;
    };

    explicit Deadlines(std::shared_ptr<SerialQueue> q) : queue(std::move(q)) {}

    std::uint64_t add(Clock::time_point due, std::function<void()> action) {
        std::lock_guard guard(lock);
        const std::uint64_t id = nextID++;
        pending.emplace(id, Pending{due, std::move(action)});
        armFor(due);
        return id;
    }

    void remove(std::uint64_t id) {
        std::function<void()> dropped;  // released outside the lock
        std::lock_guard guard(lock);
        if (auto found = pending.find(id); found != pending.end()) {
            dropped = std::move(found->second.action);
            pending.erase(found);
        }
    }

    // Under `lock`: makes sure a timer fires no later than `due`.
    void armFor(Clock::time_point due) {
        if (timerDue && *timerDue <= due) return;
        if (timer) timer->cancel();
        timerDue = due;
        const auto delay = std::max(Clock::duration::zero(), due - Clock::now());
        timer = queue->schedule(std::chrono::duration_cast<std::chrono::nanoseconds>(delay), std::nullopt,
                                [weak = weak_from_this()] {
                                    if (auto self = weak.lock()) self->fire();
                                });
    }

    // On the queue: runs every action that is due, then arms for the earliest one left.
    void fire() {
        std::vector<std::function<void()>> due;
        std::shared_ptr<SerialQueue::Timer> fired;
        {
            std::lock_guard guard(lock);
            fired = std::move(timer);
            timerDue.reset();
            const auto now = Clock::now();
            std::optional<Clock::time_point> earliestLeft;
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second.due <= now) {
                    due.push_back(std::move(it->second.action));
                    it = pending.erase(it);
                } else {
                    earliestLeft = earliestLeft ? std::min(*earliestLeft, it->second.due) : it->second.due;
                    ++it;
                }
            }
            if (earliestLeft) armFor(*earliestLeft);
        }
        for (auto& action : due) action();
    }

    const std::shared_ptr<SerialQueue> queue;
    std::mutex lock;
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, Pending> pending;
    std::shared_ptr<SerialQueue::Timer> timer;
    std::optional<Clock::time_point> timerDue;
};

namespace {
// Cancels its deadline when cancelled or dropped.
class DeadlineToken final : public InjectorIPCTimeoutToken {
public:
    DeadlineToken(std::shared_ptr<SerialQueueInjectorIPCTimeoutScheduler::Deadlines> deadlines, std::uint64_t id)
        : deadlines_(std::move(deadlines)), id_(id) {}
    ~DeadlineToken() override { cancel(); }
    void cancel() override { deadlines_->remove(id_); }

private:
    const std::shared_ptr<SerialQueueInjectorIPCTimeoutScheduler::Deadlines> deadlines_;
    const std::uint64_t id_;
};
}  // namespace

SerialQueueInjectorIPCTimeoutScheduler::SerialQueueInjectorIPCTimeoutScheduler()
    : SerialQueueInjectorIPCTimeoutScheduler(std::make_shared<SerialQueue>(
          std::string(InjectorIPCContract::helperBundleIdentifier) + ".xpc-timeouts")) {}

SerialQueueInjectorIPCTimeoutScheduler::SerialQueueInjectorIPCTimeoutScheduler(std::shared_ptr<SerialQueue> queue)
    : deadlines_(std::make_shared<Deadlines>(std::move(queue))) {}

std::shared_ptr<InjectorIPCTimeoutToken> SerialQueueInjectorIPCTimeoutScheduler::schedule(
    double seconds, std::function<void()> action) {
    const auto delay = std::chrono::duration_cast<Deadlines::Clock::duration>(std::chrono::duration<double>(seconds));
    const std::uint64_t id = deadlines_->add(Deadlines::Clock::now() + delay, std::move(action));
    return std::make_shared<DeadlineToken>(deadlines_, id);
}

}  // namespace veltrin
