#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"

#include <cmath>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "Toolkit/Precondition.hpp"
#include "Toolkit/Uuid.hpp"

namespace veltrin {

HelperRegistrationService::HelperRegistrationService(std::shared_ptr<HelperRegistrationBackend> backend,
                                                     std::shared_ptr<HelperRegistrationTimeoutScheduling> timeoutScheduler,
                                                     double unregisterTimeout)
    : backend_(std::move(backend)),
      timeoutScheduler_(std::move(timeoutScheduler)),
      unregisterTimeout_(unregisterTimeout),
      queue_(std::make_shared<SerialQueue>("veltrin.helper-registration")) {
    requirePrecondition(std::isfinite(unregisterTimeout) && unregisterTimeout > 0 &&
                            unregisterTimeout <= maximumUnregisterTimeout,
                        "HelperRegistrationService: the unregistration time-out must be finite, above 0 and at most 30 s");
    requirePrecondition(backend_ != nullptr && timeoutScheduler_ != nullptr,
                        "HelperRegistrationService: a backend and a time-out scheduler are required");
}

HelperRegistrationService::~HelperRegistrationService() { queue_->shutdown(); }

asio::awaitable<HelperRegistrationStatus> HelperRegistrationService::status() {
    co_return co_await asio::co_spawn(queue_->context(), statusOnQueue(), asio::use_awaitable);
}

asio::awaitable<HelperRegistrationStatus> HelperRegistrationService::statusOnQueue() {
    co_return backend_->currentStatus();
}

HelperRegistrationService::RegistrationResult HelperRegistrationService::registerAfterMutation() {
    const bool registered = backend_->registerHelper().has_value();
    const HelperRegistrationStatus after = backend_->currentStatus();
    switch (after) {
        case HelperRegistrationStatus::enabled:
            if (registered) return HelperRegistrationOutcome{HelperRegistrationStatus::enabled, true};
            return std::unexpected(HelperRegistrationFailure::registerFailed);
        case HelperRegistrationStatus::requiresApproval:
            // Awaiting the user's approval counts as registered, whatever register() said.
            return HelperRegistrationOutcome{HelperRegistrationStatus::requiresApproval, true};
        case HelperRegistrationStatus::notFound:
            return std::unexpected(HelperRegistrationFailure::helperNotFound);
        case HelperRegistrationStatus::notRegistered:
            break;
    }
    return std::unexpected(HelperRegistrationFailure::registerFailed);
}

asio::awaitable<HelperRegistrationService::RegistrationResult> HelperRegistrationService::ensureRegistered(
    HelperRegistrationExecutionContext context) {
    co_return co_await asio::co_spawn(queue_->context(), ensureOnQueue(context), asio::use_awaitable);
}

asio::awaitable<HelperRegistrationService::RegistrationResult> HelperRegistrationService::ensureOnQueue(
    HelperRegistrationExecutionContext context) {
    if (context == HelperRegistrationExecutionContext::headless) {
        co_return std::unexpected(HelperRegistrationFailure::mutationNotAllowed);
    }
    if (activeOperation_) co_return std::unexpected(HelperRegistrationFailure::operationInProgress);
    const HelperRegistrationStatus current = backend_->currentStatus();
    if (current == HelperRegistrationStatus::enabled || current == HelperRegistrationStatus::requiresApproval) {
        co_return HelperRegistrationOutcome{current, false};
    }
    co_return registerAfterMutation();
}

bool HelperRegistrationService::isLive(const std::string& generation, const TaskCancellation& task) const {
    return activeOperation_ && activeOperation_->generation == generation && !activeOperation_->cancelled &&
           !task.isCancelled();
}

void HelperRegistrationService::finish(const std::string& generation) {
    if (!activeOperation_ || activeOperation_->generation != generation) return;
    auto waiter = std::move(activeOperation_->unregisterWaiter);
    activeOperation_.reset();
    if (waiter) waiter->resolve(UnregisterWaitOutcome::cancelled);
}

asio::awaitable<HelperRegistrationService::RegistrationResult> HelperRegistrationService::replaceRegisteredHelper(
    HelperRegistrationExecutionContext context, DrainBeforeReplacement drainBeforeReplacement, TaskCancellation task) {
    co_return co_await asio::co_spawn(queue_->context(),
                                      replaceOnQueue(context, std::move(drainBeforeReplacement), std::move(task)),
                                      asio::use_awaitable);
}

asio::awaitable<HelperRegistrationService::RegistrationResult> HelperRegistrationService::replaceOnQueue(
    HelperRegistrationExecutionContext context, DrainBeforeReplacement drain, TaskCancellation task) {
    using Failure = HelperRegistrationFailure;
    if (context == HelperRegistrationExecutionContext::headless) co_return std::unexpected(Failure::mutationNotAllowed);
    if (activeOperation_) co_return std::unexpected(Failure::operationInProgress);
    if (task.isCancelled()) co_return std::unexpected(Failure::operationCancelled);

    const std::string generation = makeLowercaseUuid();
    activeOperation_ = ActiveOperation{generation, false, nullptr};

    const HelperRegistrationStatus before = backend_->currentStatus();
    if (before == HelperRegistrationStatus::notFound) {
        finish(generation);
        co_return std::unexpected(Failure::helperNotFound);
    }

    bool drained = false;
    try {
        drained = co_await drain();
    } catch (...) {
        drained = false;  // a drain that throws has not drained the helper
    }
    if (!isLive(generation, task)) {
        finish(generation);
        co_return std::unexpected(Failure::operationCancelled);
    }
    if (!drained) {
        finish(generation);
        co_return std::unexpected(Failure::drainFailed);
    }

    if (before == HelperRegistrationStatus::notRegistered) {
        if (!isLive(generation, task)) {
            finish(generation);
            co_return std::unexpected(Failure::operationCancelled);
        }
        RegistrationResult result = registerAfterMutation();
        finish(generation);
        co_return result;
    }

    const UnregisterWaitOutcome unregistered = co_await unregisterAndWaitUntilSafeToRegister(generation, task);
    if (!isLive(generation, task)) {
        finish(generation);
        co_return std::unexpected(Failure::operationCancelled);
    }
    switch (unregistered) {
        case UnregisterWaitOutcome::timedOut:
            finish(generation);
            co_return std::unexpected(Failure::unregisterTimedOut);
        case UnregisterWaitOutcome::cancelled:
            finish(generation);
            co_return std::unexpected(Failure::operationCancelled);
        case UnregisterWaitOutcome::failed:
            finish(generation);
            co_return std::unexpected(Failure::unregisterFailed);
        case UnregisterWaitOutcome::success:
            break;
    }
    if (!isLive(generation, task)) {
        finish(generation);
        co_return std::unexpected(Failure::operationCancelled);
    }
    RegistrationResult result = registerAfterMutation();
    finish(generation);
    co_return result;
}

void HelperRegistrationService::startUnregistration(const std::shared_ptr<OneShotUnregisterWaiter>& waiter,
                                                    const TaskCancellation& task) {
    std::weak_ptr<OneShotUnregisterWaiter> weakWaiter = waiter;
    waiter->installTimeoutToken(timeoutScheduler_->schedule(unregisterTimeout_, [weakWaiter, keepAlive = queue_] {
        if (auto held = weakWaiter.lock()) held->resolve(UnregisterWaitOutcome::timedOut);
    }));
    // A time-out does not stop the unregistration: its late completion finds the waiter
    // resolved and changes nothing.
    backend_->unregister([waiter, keepAlive = queue_](std::expected<void, HelperRegistrationBackendFailure> result) {
        waiter->resolve(result ? UnregisterWaitOutcome::success : UnregisterWaitOutcome::failed);
    });
    task.onCancel([weakWaiter, keepAlive = queue_] {
        if (auto held = weakWaiter.lock()) held->resolve(UnregisterWaitOutcome::cancelled);
    });
}

asio::awaitable<UnregisterWaitOutcome> HelperRegistrationService::unregisterAndWaitUntilSafeToRegister(
    const std::string& generation, const TaskCancellation& task) {
    if (!isLive(generation, task)) co_return UnregisterWaitOutcome::cancelled;
    auto waiter = std::make_shared<OneShotUnregisterWaiter>();
    activeOperation_->unregisterWaiter = waiter;

    startUnregistration(waiter, task);

    const UnregisterWaitOutcome outcome = co_await waiter->wait(asio::use_awaitable);
    if (activeOperation_ && activeOperation_->generation == generation) activeOperation_->unregisterWaiter = nullptr;
    co_return outcome;
}

asio::awaitable<bool> HelperRegistrationService::cancelCurrentOperation() {
    co_return co_await asio::co_spawn(queue_->context(), cancelOnQueue(), asio::use_awaitable);
}

asio::awaitable<bool> HelperRegistrationService::cancelOnQueue() {
    if (!activeOperation_) co_return false;
    activeOperation_->cancelled = true;
    if (auto waiter = activeOperation_->unregisterWaiter) waiter->resolve(UnregisterWaitOutcome::cancelled);
    co_return true;
}

asio::awaitable<std::expected<void, HelperRegistrationFailure>> HelperRegistrationService::openLoginItemsSettings(
    HelperRegistrationExecutionContext context) {
    co_return co_await asio::co_spawn(queue_->context(), openSettingsOnQueue(context), asio::use_awaitable);
}

asio::awaitable<std::expected<void, HelperRegistrationFailure>> HelperRegistrationService::openSettingsOnQueue(
    HelperRegistrationExecutionContext context) {
    if (context != HelperRegistrationExecutionContext::gui) {
        co_return std::unexpected(HelperRegistrationFailure::mutationNotAllowed);
    }
    backend_->openLoginItemsSettings();
    co_return std::expected<void, HelperRegistrationFailure>{};
}

}  // namespace veltrin
