#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace veltrin {

// The one shared pool on which detached tasks run: work that must not hold up the main
// executor (configuration store calls, the two sides of a deadline race). It lives until
// the process exits.
asio::thread_pool& detachedTaskPool();

// "The task is cancelled", said explicitly: a flag the starter sets and the task reads
// between its steps. Copies share one flag. A task that waits may also ask to be told:
// `onCancel` handlers run once, on the cancelling thread, outside the flag's lock (at once
// when the flag is already set).
class TaskCancellation {
public:
    void cancel() const {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->flag.exchange(true)) return;
            handlers.swap(state_->handlers);
        }
        for (auto& handler : handlers) handler();
    }
    bool isCancelled() const { return state_->flag.load(); }

    void onCancel(std::function<void()> handler) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->flag.load()) {
                state_->handlers.push_back(std::move(handler));
                return;
            }
        }
        handler();
    }

private:
    struct State {
        std::atomic<bool> flag{false};
        std::mutex mutex;
        std::vector<std::function<void()>> handlers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts `task` (a function returning an asio::awaitable<void>) as a detached task on the
// shared pool. Nothing waits for it, and nothing the caller does reaches it.
template <typename Task>
void spawnDetached(Task task) {
    asio::co_spawn(detachedTaskPool().get_executor(), std::move(task), asio::detached);
}

// Runs the plain function `work` on the shared pool and gives its result back to the
// awaiting coroutine, which resumes on its own executor. The result need not be default
// constructible (a store's std::expected of a record without a default seldom is): it
// travels in a std::optional, which Asio's completion can make empty.
template <typename Work>
auto runDetached(Work work) -> asio::awaitable<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        co_await asio::co_spawn(
            detachedTaskPool().get_executor(),
            [work = std::move(work)]() mutable -> asio::awaitable<void> {
                work();
                co_return;
            },
            asio::use_awaitable);
    } else {
        std::optional<Result> result = co_await asio::co_spawn(
            detachedTaskPool().get_executor(),
            [work = std::move(work)]() mutable -> asio::awaitable<std::optional<Result>> {
                co_return std::optional<Result>(work());
            },
            asio::use_awaitable);
        co_return std::move(*result);
    }
}

}  // namespace veltrin
