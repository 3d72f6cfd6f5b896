#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <asio/use_awaitable.hpp>

namespace veltrin {

HostCaptureSuppressionProbeBridge::Handler HostCaptureSuppressionProbeBridge::hotPathHandler(
    std::weak_ptr<RuntimeInputHotPath> hotPath) {
    return [hotPath](TaskCancellation task) { return runHotPathProbe(hotPath, std::move(task)); };
}

asio::awaitable<InputCapabilityStatus> HostCaptureSuppressionProbeBridge::runHotPathProbe(
    std::weak_ptr<RuntimeInputHotPath> hotPath, TaskCancellation task) {
    const auto cancelled = InputCapabilityStatus::error(InputPermissionIssue::operationCancelled);
    auto value = std::make_shared<OneShotValue<InputCapabilityStatus>>();
    std::shared_ptr<RuntimeInputHotPath::ProbeHandle> handle;
    if (auto path = hotPath.lock()) {
        RuntimeInputHotPath::ProbeCompletion completion = [value](const InputCapabilityStatus& status) {
            value->resolve(status);
        };
        handle = path->checkCaptureSuppression(std::move(completion));
    }
    if (!handle) co_return cancelled;
    std::function<void()> onCancel = [handle, value, cancelled] {
        handle->cancel();
        value->resolve(cancelled);
    };
    task.onCancel(std::move(onCancel));
    co_return co_await value->value(asio::use_awaitable);
}

std::vector<HostCaptureSuppressionProbeBridge::Probe> HostCaptureSuppressionProbeBridge::advanceLocked() {
    generation_ = generation_ == std::numeric_limits<std::uint64_t>::max() ? 1 : generation_ + 1;
    handler_.reset();
    std::vector<Probe> overtaken;
    overtaken.swap(running_);
    return overtaken;
}

void HostCaptureSuppressionProbeBridge::overtake(std::vector<Probe> probes) {
    for (Probe& probe : probes) {
        probe.result->resolve(InputCapabilityStatus::error(InputPermissionIssue::operationCancelled));
        probe.cancellation.cancel();
    }
}

std::uint64_t HostCaptureSuppressionProbeBridge::install(Handler handler) {
    std::vector<Probe> overtaken;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(lock_);
        overtaken = advanceLocked();
        handler_ = std::make_shared<const Handler>(std::move(handler));
        generation = generation_;
    }
    overtake(std::move(overtaken));
    return generation;
}

void HostCaptureSuppressionProbeBridge::uninstall(std::uint64_t generation) {
    std::vector<Probe> overtaken;
    {
        std::lock_guard guard(lock_);
        if (generation != generation_) return;
        overtaken = advanceLocked();
    }
    overtake(std::move(overtaken));
}

void HostCaptureSuppressionProbeBridge::invalidate() {
    std::vector<Probe> overtaken;
    {
        std::lock_guard guard(lock_);
        overtaken = advanceLocked();
    }
    overtake(std::move(overtaken));
}

asio::awaitable<InputCapabilityStatus> HostCaptureSuppressionProbeBridge::checkCaptureSuppression() {
    Probe probe{TaskCancellation{}, std::make_shared<OneShotValue<InputCapabilityStatus>>()};
    std::uint64_t generation = 0;
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard guard(lock_);
        generation = generation_;
        handler = handler_;
        if (handler) running_.push_back(probe);
    }
    if (!handler) co_return InputCapabilityStatus::pending(InputPermissionIssue::featureUnavailable);

    spawnDetached([handler, probe]() -> asio::awaitable<void> {
        InputCapabilityStatus status = InputCapabilityStatus::error(InputPermissionIssue::operationCancelled);
        try {
            status = co_await (*handler)(probe.cancellation);
        } catch (...) {
        }
        probe.result->resolve(status);
    });
    const InputCapabilityStatus status = co_await probe.result->value(asio::use_awaitable);

    bool current = false;
    {
        std::lock_guard guard(lock_);
        std::erase_if(running_, [&](const Probe& p) { return p.result == probe.result; });
        current = generation == generation_ && handler_ != nullptr;
    }
    if (current) co_return status;
    co_return InputCapabilityStatus::error(InputPermissionIssue::operationCancelled);
}

std::uint64_t HostCaptureSuppressionProbeBridge::generationForTesting() const {
    std::lock_guard guard(lock_);
    return generation_;
}

void HostCaptureSuppressionProbeBridge::setGenerationForTesting(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    generation_ = generation;
}

}  // namespace veltrin
