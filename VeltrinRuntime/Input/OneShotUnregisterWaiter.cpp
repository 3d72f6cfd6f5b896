#include "VeltrinRuntime/Input/OneShotUnregisterWaiter.hpp"

namespace veltrin {

void OneShotUnregisterWaiter::resolve(UnregisterWaitOutcome outcome) {
    std::function<void(UnregisterWaitOutcome)> continuation;
    std::shared_ptr<HelperRegistrationTimeoutToken> token;
    {
        std::lock_guard lock(mutex_);
        if (resolvedOutcome_) return;
        resolvedOutcome_ = outcome;
        continuation = std::move(continuation_);
        continuation_ = nullptr;
        token = std::move(timeoutToken_);
    }
    if (token) token->cancel();
    if (continuation) continuation(outcome);
}

void OneShotUnregisterWaiter::installTimeoutToken(std::shared_ptr<HelperRegistrationTimeoutToken> token) {
    {
        std::lock_guard lock(mutex_);
        if (!resolvedOutcome_) {
            timeoutToken_ = std::move(token);
            return;
        }
    }
    if (token) token->cancel();
}

std::optional<UnregisterWaitOutcome> OneShotUnregisterWaiter::resolvedOutcome() const {
    std::lock_guard lock(mutex_);
    return resolvedOutcome_;
}

}  // namespace veltrin
