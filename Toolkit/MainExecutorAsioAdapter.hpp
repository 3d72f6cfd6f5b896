#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include "Toolkit/MainExecutor.hpp"

namespace veltrin {

// An Asio executor over a MainExecutor, so coroutines (`asio::awaitable`) started with
// `asio::co_spawn` on it run, and resume after each await, on the main executor. It
// never runs work inline: every submission is a MainExecutor::async. Copies compare
// equal when they use the same main executor. Work submitted after that executor is gone
// (a detached task finishing late) is dropped rather than run.
class MainExecutorAsioAdapter {
public:
    explicit MainExecutorAsioAdapter(MainExecutor& executor);

    MainExecutor& mainExecutor() const { return *shared_->executor; }

    template <typename Function>
    void execute(Function&& function) const {
        // std::function needs a copyable callable; Asio's handlers may be move-only.
        auto held = std::make_shared<std::decay_t<Function>>(std::forward<Function>(function));
        shared_->lifeline->async([held] { (*held)(); });
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return shared_->context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    MainExecutorAsioAdapter require(asio::execution::blocking_t::never_t) const { return *this; }

    friend bool operator==(const MainExecutorAsioAdapter& a, const MainExecutorAsioAdapter& b) noexcept {
        return a.shared_->lifeline == b.shared_->lifeline;
    }
    friend bool operator!=(const MainExecutorAsioAdapter& a, const MainExecutorAsioAdapter& b) noexcept {
        return !(a == b);
    }

private:
    struct Shared {
        MainExecutor* executor;
        std::shared_ptr<MainExecutorLifeline> lifeline;
        asio::execution_context context;  // Asio asks every executor for one; no service runs on it
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace veltrin
