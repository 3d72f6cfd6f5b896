#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

namespace veltrin {

// A value resolved at most once, awaited by at most one waiter: the first `resolve` wins
// and every later one changes nothing; `value` and `resolve` may meet in either order and
// on any threads. The waiter is resumed outside the mutex, exactly once, through its own
// executor (an awaiting coroutine resumes where it was running). Hold it in a
// std::shared_ptr shared by the resolvers and the waiter.
template <typename T>
class OneShotValue {
public:
    OneShotValue() = default;
    OneShotValue(const OneShotValue&) = delete;
    OneShotValue& operator=(const OneShotValue&) = delete;

    // Whether this call was the one that resolved it.
    bool resolve(T outcome) {
        std::function<void(T)> waiter;
        {
            std::lock_guard lock(mutex_);
            if (resolved_) return false;
            resolved_ = true;
            if (waiter_) {
                waiter = std::move(waiter_);
                waiter_ = nullptr;
            } else {
                pending_.emplace(outcome);
            }
        }
        if (waiter) waiter(std::move(outcome));
        return true;
    }

    bool isResolved() const {
        std::lock_guard lock(mutex_);
        return resolved_;
    }

    // Completes with the outcome once resolved (at once when it already is). One waiter only.
    template <typename CompletionToken>
    auto value(CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(T)>(
            [this](auto handler) {
                using Handler = decltype(handler);
                auto executor = asio::get_associated_executor(handler);
                auto held = std::make_shared<Handler>(std::move(handler));
                auto deliver = [held, executor](T outcome) {
                    asio::post(executor, [held, outcome = std::move(outcome)]() mutable { std::move (*held)(std::move(outcome)); });
                };
                std::optional<T> ready;
                {
                    std::lock_guard lock(mutex_);
                    if (pending_) {
                        ready = std::move(pending_);
                        pending_.reset();
                    } else {
                        waiter_ = std::move(deliver);
                    }
                }
                if (ready) deliver(std::move(*ready));
            },
            token);
    }

private:
    mutable std::mutex mutex_;
    bool resolved_ = false;
    std::function<void(T)> waiter_;
    std::optional<T> pending_;
};

}  // namespace veltrin
