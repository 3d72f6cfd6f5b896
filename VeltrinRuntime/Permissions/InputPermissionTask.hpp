#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/OneShotValue.hpp"

namespace veltrin {

// A probe or provider run of the permission service: a detached task on the shared pool
// whose value any number of callers await, each resuming on its own executor. Cancelling
// only marks it cancelled; the work runs to its end. Work that throws gives `ifThrown`.
// `keepAlive` is held until the callers have been woken: the executor they resume on
// must outlive the wake.
template <typename T>
class InputPermissionTask : public std::enable_shared_from_this<InputPermissionTask<T>> {
public:
    using Work = std::function<asio::awaitable<T>(TaskCancellation)>;

    static std::shared_ptr<InputPermissionTask> start(Work work, T ifThrown, std::shared_ptr<void> keepAlive) {
        auto task = std::shared_ptr<InputPermissionTask>(new InputPermissionTask());
        spawnDetached([task, work = std::move(work), ifThrown = std::move(ifThrown),
                       keepAlive = std::move(keepAlive)]() mutable -> asio::awaitable<void> {
            std::optional<T> value;
            try {
                value.emplace(co_await work(task->cancellation_));
            } catch (...) {
                value.emplace(std::move(ifThrown));
            }
            task->finish(std::move(*value));
        });
        return task;
    }

    void cancel() const { cancellation_.cancel(); }
    bool isCancelled() const { return cancellation_.isCancelled(); }

    asio::awaitable<T> value() {
        auto waiter = std::make_shared<OneShotValue<T>>();
        std::optional<T> ready;
        {
            std::lock_guard lock(mutex_);
            if (result_) {
                ready = result_;
            } else {
                waiters_.push_back(waiter);
            }
        }
        if (ready) waiter->resolve(std::move(*ready));
        co_return co_await waiter->value(asio::use_awaitable);
    }

private:
    InputPermissionTask() = default;

    void finish(T value) {
        std::vector<std::shared_ptr<OneShotValue<T>>> waiters;
        {
            std::lock_guard lock(mutex_);
            result_ = value;
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) waiter->resolve(value);
    }

    TaskCancellation cancellation_;
    std::mutex mutex_;
    std::optional<T> result_;
    std::vector<std::shared_ptr<OneShotValue<T>>> waiters_;
};

}  // namespace veltrin
