#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace veltrin {

struct ManualRuntimeScheduler::State {
    struct Timer {
        std::function<void()> handler;
        double intervalMs;  // 0 for a one-shot
        std::uint64_t id;
    };

    mutable std::mutex mutex;
    double nowMs = 0;
    std::uint64_t nextID = 1;
    std::uint64_t nextSequence = 0;
    // Keyed by (due time, scheduling sequence).
    std::map<std::pair<double, std::uint64_t>, Timer> timers;
    std::thread::id mainThread = std::this_thread::get_id();

    double now() const {
        std::lock_guard lock(mutex);
        return nowMs;
    }

    void cancel(std::uint64_t id) {
        std::function<void()> released;  // destroyed after unlocking
        std::lock_guard lock(mutex);
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->second.id == id) {
                released = std::move(it->second.handler);
                timers.erase(it);
                return;
            }
        }
    }
};

class ManualRuntimeScheduler::Token final : public RuntimeTimerToken {
public:
    Token(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    void cancel() override {
        if (auto state = state_.lock()) state->cancel(id_);
    }

private:
    std::weak_ptr<State> state_;
    std::uint64_t id_;
};

namespace {

// The scheduler whose `advance` runs handlers on this thread, if any.
thread_local const void* tAdvancingScheduler = nullptr;

class ManualMainExecutorTimer final : public MainExecutorTimer {
public:
    explicit ManualMainExecutorTimer(std::unique_ptr<RuntimeTimerToken> token) : token_(std::move(token)) {}
    void cancel() override { token_->cancel(); }

private:
    std::unique_ptr<RuntimeTimerToken> token_;
};

}  // namespace

ManualRuntimeScheduler::ManualRuntimeScheduler(double startMs) : state_(std::make_shared<State>()) {
    state_->nowMs = startMs;
}

ManualRuntimeScheduler::~ManualRuntimeScheduler() { retire(); }


std::unique_ptr<RuntimeTimerToken> ManualRuntimeScheduler::scheduleRepeating(double intervalMs, std::function<void()> handler) {
    // A repeating timer needs a positive interval to make progress.
    const double interval = intervalMs > 0 ? intervalMs : 1;
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextID++;
        state_->timers.emplace(std::pair{state_->nowMs + interval, state_->nextSequence++},
                               State::Timer{std::move(handler), interval, id});
    }
    return std::make_unique<Token>(state_, id);
}

std::unique_ptr<RuntimeTimerToken> ManualRuntimeScheduler::scheduleOnce(double delayMs, std::function<void()> handler) {
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextID++;
        state_->timers.emplace(std::pair{state_->nowMs + std::max(0.0, delayMs), state_->nextSequence++},
                               State::Timer{std::move(handler), 0, id});
    }
    return std::make_unique<Token>(state_, id);
}

void ManualRuntimeScheduler::async(std::function<void()> work) { (void)scheduleOnce(0, std::move(work)); }

bool ManualRuntimeScheduler::isCurrent() const {
    return tAdvancingScheduler == state_.get() || std::this_thread::get_id() == state_->mainThread;
}

std::shared_ptr<MainExecutorTimer> ManualRuntimeScheduler::scheduleAfter(std::chrono::nanoseconds delay,
                                                                          std::function<void()> handler) {
    const double delayMs = std::chrono::duration<double, std::milli>(delay).count();
    return std::make_shared<ManualMainExecutorTimer>(scheduleOnce(delayMs, std::move(handler)));
}

double ManualRuntimeScheduler::now() const { return state_->now(); }

RuntimeClock ManualRuntimeScheduler::clock() const {
    std::weak_ptr<State> weak = state_;
    return [weak] {
        auto state = weak.lock();
        return state ? state->now() : 0.0;
    };
}

void ManualRuntimeScheduler::advance(double ms) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (tAdvancingScheduler == &s) {
        // Inside a handler: only the time moves; the outer run takes what fell due.
        s.nowMs += std::max(0.0, ms);
        return;
    }
    struct AdvancingMark {
        const void* outer = tAdvancingScheduler;
        explicit AdvancingMark(const void* scheduler) { tAdvancingScheduler = scheduler; }
        ~AdvancingMark() { tAdvancingScheduler = outer; }
    } mark(&s);
    const double target = s.nowMs + std::max(0.0, ms);
    // A handler that moved the time on makes what fell due meanwhile due now.
    while (!s.timers.empty() && s.timers.begin()->first.first <= std::max(target, s.nowMs)) {
        auto node = s.timers.extract(s.timers.begin());
        s.nowMs = std::max(s.nowMs, node.key().first);
        std::function<void()> handler;
        if (node.mapped().intervalMs > 0) {
            handler = node.mapped().handler;
            node.key() = {node.key().first + node.mapped().intervalMs, s.nextSequence++};
            s.timers.insert(std::move(node));
        } else {
            handler = std::move(node.mapped().handler);
        }
        lock.unlock();
        handler();
        handler = nullptr;
        lock.lock();
    }
    s.nowMs = std::max(s.nowMs, target);
}

std::size_t ManualRuntimeScheduler::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

}  // namespace veltrin
