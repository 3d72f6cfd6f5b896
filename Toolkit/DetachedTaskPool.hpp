#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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
// between its steps. Copies share one flag.
class TaskCancellation {
public:
    void cancel() const { flag_->store(true); }
    bool isCancelled() const { return flag_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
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
