#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationBackend.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationExecutionContext.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationFailure.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationOutcome.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationTimeoutScheduling.hpp"
#include "VeltrinRuntime/Input/OneShotUnregisterWaiter.hpp"

namespace veltrin {

// Registers the injector helper with the user's service manager, replaces it (unregisters
// the installed one, waiting a bounded time, and registers it again), reports its status and
// opens the settings where the user manages it. Operations run one at a time on the
// service's own serial queue; a replace suspends while the caller drains the helper and while
// the unregistration runs, and the others may run meanwhile. A replace checks after every
// suspension that it is still the live operation. The service must outlive its operations.
class HelperRegistrationService {
public:
    using RegistrationResult = std::expected<HelperRegistrationOutcome, HelperRegistrationFailure>;
    using DrainBeforeReplacement = std::function<asio::awaitable<bool>()>;

    static constexpr double defaultUnregisterTimeout = 5;
    static constexpr double maximumUnregisterTimeout = 30;

    // A time-out that is not finite, above 0 and at most 30 seconds stops the process.
    HelperRegistrationService(std::shared_ptr<HelperRegistrationBackend> backend,
                              std::shared_ptr<HelperRegistrationTimeoutScheduling> timeoutScheduler,
                              double unregisterTimeout = defaultUnregisterTimeout);
    ~HelperRegistrationService();

    HelperRegistrationService(const HelperRegistrationService&) = delete;
    HelperRegistrationService& operator=(const HelperRegistrationService&) = delete;

    asio::awaitable<HelperRegistrationStatus> status();
    asio::awaitable<RegistrationResult> ensureRegistered(HelperRegistrationExecutionContext context);
    // `task` stands for the calling task: cancelling it ends the replace with
    // `operationCancelled`, resolving a running unregistration wait at once.
    asio::awaitable<RegistrationResult> replaceRegisteredHelper(HelperRegistrationExecutionContext context,
                                                                DrainBeforeReplacement drainBeforeReplacement,
                                                                TaskCancellation task = {});
    // Whether an operation was running.
    asio::awaitable<bool> cancelCurrentOperation();
    asio::awaitable<std::expected<void, HelperRegistrationFailure>> openLoginItemsSettings(
        HelperRegistrationExecutionContext context);

    double unregisterTimeout() const { return unregisterTimeout_; }

private:
    struct ActiveOperation {
        std::string generation;
        bool cancelled = false;
        std::shared_ptr<OneShotUnregisterWaiter> unregisterWaiter;
    };

    RegistrationResult registerAfterMutation();
    asio::awaitable<HelperRegistrationStatus> statusOnQueue();
    asio::awaitable<RegistrationResult> ensureOnQueue(HelperRegistrationExecutionContext context);
    asio::awaitable<bool> cancelOnQueue();
    asio::awaitable<std::expected<void, HelperRegistrationFailure>> openSettingsOnQueue(
        HelperRegistrationExecutionContext context);
    void startUnregistration(const std::shared_ptr<OneShotUnregisterWaiter>& waiter, const TaskCancellation& task);
    bool isLive(const std::string& generation, const TaskCancellation& task) const;
    void finish(const std::string& generation);
    asio::awaitable<RegistrationResult> replaceOnQueue(HelperRegistrationExecutionContext context,
                                                       DrainBeforeReplacement drain, TaskCancellation task);
    asio::awaitable<UnregisterWaitOutcome> unregisterAndWaitUntilSafeToRegister(const std::string& generation,
                                                                                const TaskCancellation& task);

    std::shared_ptr<HelperRegistrationBackend> backend_;
    std::shared_ptr<HelperRegistrationTimeoutScheduling> timeoutScheduler_;
    double unregisterTimeout_;
    std::optional<ActiveOperation> activeOperation_;  // read and written on queue_ only
    // Shared with whatever wakes an operation from another thread, so the queue outlives the wake.
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace veltrin
