#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "VeltrinRuntime/Input/HelperRegistrationTimeoutScheduling.hpp"
#include "VeltrinRuntime/Input/UnregisterWaitOutcome.hpp"

namespace veltrin {

// One unregistration's outcome, shared by the service, the backend's completion, the time-out
// and the cancellation handler: the first outcome wins. The time-out's token is cancelled and
// the waiter resumed only after the mutex is released.
class OneShotUnregisterWaiter {
public:
    OneShotUnregisterWaiter() = default;
    OneShotUnregisterWaiter(const OneShotUnregisterWaiter&) = delete;
    OneShotUnregisterWaiter& operator=(const OneShotUnregisterWaiter&) = delete;

    void resolve(UnregisterWaitOutcome outcome);
    void installTimeoutToken(std::shared_ptr<HelperRegistrationTimeoutToken> token);
    std::optional<UnregisterWaitOutcome> resolvedOutcome() const;

    // Completes with the outcome once resolved, at once when it already is. One waiter only;
    // it resumes on its own executor.
    template <typename CompletionToken>
    auto wait(CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(UnregisterWaitOutcome)>(
            [this](auto handler) {
                using Handler = decltype(handler);
                auto executor = asio::get_associated_executor(handler);
                auto held = std::make_shared<Handler>(std::move(handler));
                std::function<void(UnregisterWaitOutcome)> resume = [held, executor](UnregisterWaitOutcome outcome) {
                    asio::post(executor, [held, outcome]() mutable { std::move (*held)(outcome); });
                };
                std::optional<UnregisterWaitOutcome> ready;
                {
                    std::lock_guard lock(mutex_);
                    if (resolvedOutcome_) {
                        ready = resolvedOutcome_;
                    } else {
                        continuation_ = std::move(resume);
                    }
                }
                if (ready) resume(*ready);
            },
            token);
    }

private:
    mutable std::mutex mutex_;
    std::function<void(UnregisterWaitOutcome)> continuation_;
    std::optional<UnregisterWaitOutcome> resolvedOutcome_;
    std::shared_ptr<HelperRegistrationTimeoutToken> timeoutToken_;
};

}  // namespace veltrin
