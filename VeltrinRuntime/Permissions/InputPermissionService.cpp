#include "VeltrinRuntime/Permissions/InputPermissionService.hpp"

#include <expected>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "VeltrinRuntime/Permissions/DisabledInputModePersister.hpp"
#include "VeltrinRuntime/Permissions/UnavailableHostCaptureSuppressionProvider.hpp"
#include "VeltrinRuntime/Permissions/UnavailableHostPostEventAccessProvider.hpp"
#include "VeltrinRuntime/Permissions/UnavailableInputControlPreparationProvider.hpp"
#include "VeltrinRuntime/Permissions/UnavailableSatelliteInputPermissionProvider.hpp"

namespace veltrin {

InputPermissionService::InputPermissionService(std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
                                               std::shared_ptr<HostCaptureSuppressionProviding> hostCapture,
                                               std::shared_ptr<SatelliteInputPermissionProviding> satellite,
                                               std::shared_ptr<InputControlPreparationProviding> preparation,
                                               std::shared_ptr<InputModePersisting> persister,
                                               bool controlActivationEnabled)
    : hostPostEvent_(std::move(hostPostEvent)),
      hostCapture_(std::move(hostCapture)),
      satellite_(std::move(satellite)),
      preparation_(std::move(preparation)),
      persister_(std::move(persister)),
      controlActivationEnabled_(controlActivationEnabled),
      queue_(std::make_shared<SerialQueue>("veltrin.input-permissions")) {}

InputPermissionService::~InputPermissionService() { queue_->shutdown(); }

std::shared_ptr<InputPermissionService> InputPermissionService::unavailable() {
    return std::make_shared<InputPermissionService>(
        std::make_shared<UnavailableHostPostEventAccessProvider>(),
        std::make_shared<UnavailableHostCaptureSuppressionProvider>(),
        std::make_shared<UnavailableSatelliteInputPermissionProvider>(),
        std::make_shared<UnavailableInputControlPreparationProvider>(), std::make_shared<DisabledInputModePersister>(),
        false);
}

// The probe holds copies of the providers, never the service.
std::shared_ptr<InputPermissionService::CheckTask> InputPermissionService::startProbe(CheckKey key) const {
    auto hostPostEvent = hostPostEvent_;
    auto hostCapture = hostCapture_;
    auto satellite = satellite_;
    return CheckTask::start(
        [key, hostPostEvent, hostCapture, satellite](TaskCancellation) -> asio::awaitable<RoleInputPermissionState> {
            if (key.role == RuntimeRole::host) {
                const InputCapabilityStatus postEvent = co_await hostPostEvent->checkPostEventAccess(key.requestAccess);
                InputCapabilityStatus capture = InputCapabilityStatus::pending();
                if (postEvent.isGranted()) capture = co_await hostCapture->checkCaptureSuppression();
                co_return RoleInputPermissionState::host({postEvent, capture});
            }
            co_return RoleInputPermissionState::satellite(co_await satellite->checkSatellitePermissions(key.requestAccess));
        },
        RoleInputPermissionState::pending(key.role), queue_);
}

asio::awaitable<RoleInputPermissionState> InputPermissionService::check(RuntimeRole role, bool requestAccess) {
    co_return co_await asio::co_spawn(queue_->context(), checkOnQueue(role, requestAccess), asio::use_awaitable);
}

asio::awaitable<RoleInputPermissionState> InputPermissionService::checkOnQueue(RuntimeRole role, bool requestAccess) {
    const CheckKey key{role, requestAccess};
    for (;;) {
        if (activePreparationID_) co_return RoleInputPermissionState::pending(role);

        if (activeCheck_ && activeCheck_->key == key) {
            const ActiveCheck joined = *activeCheck_;
            RoleInputPermissionState value = co_await joined.task->value();
            if (generation_ != joined.generation) co_return RoleInputPermissionState::pending(role);
            co_return value;
        }

        if (activeCheck_) {
            const ActiveCheck superseded = *activeCheck_;
            superseded.task->cancel();
            const std::uint64_t g = generation_;
            generation_ = g + 1;
            co_await satellite_->invalidateEvidence();
            (void)co_await superseded.task->value();
            if (generation_ != g + 1) co_return RoleInputPermissionState::pending(role);
            if (activeCheck_ && activeCheck_->task == superseded.task) activeCheck_.reset();
            continue;
        }

        const std::uint64_t started = generation_;
        auto task = startProbe(key);
        activeCheck_ = ActiveCheck{key, started, task};
        RoleInputPermissionState value = co_await task->value();
        if (activeCheck_ && activeCheck_->task == task) activeCheck_.reset();
        if (generation_ != started) co_return RoleInputPermissionState::pending(role);
        co_return value;
    }
}

asio::awaitable<std::optional<InputPermissionService::NotedCheck>> InputPermissionService::invalidateRunning() {
    generation_ += 1;
    std::optional<NotedCheck> noted;
    if (activeCheck_) {
        noted = NotedCheck{activeCheck_->generation, activeCheck_->task};
        noted->task->cancel();
    }
    if (activePreparationProviderTask_) activePreparationProviderTask_->cancel();
    co_await satellite_->invalidateEvidence();
    if (noted) (void)co_await noted->task->value();
    co_await drainPreparationProviderPhase();
    co_return noted;
}

void InputPermissionService::clearNotedCheck(const std::optional<NotedCheck>& noted) {
    if (noted) {
        if (activeCheck_ && activeCheck_->task == noted->task) activeCheck_.reset();
    }
    // With none noted there is nothing to clear: a check started meanwhile keeps its place.
}

asio::awaitable<void> InputPermissionService::invalidate() {
    co_await asio::co_spawn(queue_->context(), invalidateOnQueue(false), asio::use_awaitable);
}

asio::awaitable<void> InputPermissionService::disconnectAfterAuthorityClosed() {
    co_await asio::co_spawn(queue_->context(), invalidateOnQueue(true), asio::use_awaitable);
}

asio::awaitable<void> InputPermissionService::invalidateOnQueue(bool disconnect) {
    const std::optional<NotedCheck> noted = co_await invalidateRunning();
    if (disconnect) co_await satellite_->disconnectAfterAuthorityClosed();
    clearNotedCheck(noted);
}

asio::awaitable<void> InputPermissionService::drainPreparationProviderPhase() {
    if (!activePreparationProviderID_) co_return;
    auto waiter = std::make_shared<OneShotValue<bool>>();
    preparationProviderDrainWaiters_.push_back(waiter);
    (void)co_await waiter->value(asio::use_awaitable);
}

void InputPermissionService::finishPreparationProviderPhase(std::uint64_t id) {
    if (!activePreparationProviderID_ || *activePreparationProviderID_ != id) return;
    activePreparationProviderID_.reset();
    activePreparationProviderTask_.reset();
    std::vector<std::shared_ptr<OneShotValue<bool>>> waiters;
    waiters.swap(preparationProviderDrainWaiters_);
    // Each resumes through this queue, in the order it was appended.
    for (auto& waiter : waiters) waiter->resolve(true);
}

// The provider task holds a copy of the provider, never the service.
std::shared_ptr<InputPermissionService::ProviderTask> InputPermissionService::startProvider(RuntimeRole role) const {
    auto preparation = preparation_;
    return ProviderTask::start(
        [preparation, role](TaskCancellation task) -> asio::awaitable<InputControlPreparationGates> {
            co_return co_await preparation->evaluatePreparationForTask(role, true, task);
        },
        InputControlPreparationGates::allPending(), queue_);
}

std::shared_ptr<OneShotValue<InputPermissionService::Persisted>> InputPermissionService::startPersisting(
    const InputControlPreparationRequest& expected) {
    auto persisted = std::make_shared<OneShotValue<Persisted>>();
    persister_->persistControlMode(
        expected, [persisted, keepAlive = queue_](Persisted result) { persisted->resolve(std::move(result)); });
    return persisted;
}

asio::awaitable<PreparingControlOutcome> InputPermissionService::prepareControl(InputControlPreparationRequest expected) {
    co_return co_await asio::co_spawn(queue_->context(), prepareOnQueue(std::move(expected)), asio::use_awaitable);
}

asio::awaitable<PreparingControlOutcome> InputPermissionService::prepareOnQueue(InputControlPreparationRequest expected) {
    if (!controlActivationEnabled_) co_return PreparingControlOutcome::featureDisabled();
    if (expected.alreadyControlsInput()) {
        co_return PreparingControlOutcome::activated(std::get<InputControlPreparationRequest::Active>(expected.value).config);
    }
    if (activeCheck_ || activePreparationID_) {
        co_return PreparingControlOutcome::remainedRovori(InputPermissionIssue::operationInProgress);
    }
    const std::uint64_t id = nextPreparationID_ + 1;
    nextPreparationID_ = id;
    activePreparationID_ = id;
    std::optional<PreparingControlOutcome> outcome;
    try {
        outcome.emplace(co_await prepareWithID(expected, id));
    } catch (...) {
        if (activePreparationID_ == id) activePreparationID_.reset();
        throw;
    }
    if (activePreparationID_ == id) activePreparationID_.reset();
    co_return std::move(*outcome);
}

asio::awaitable<PreparingControlOutcome> InputPermissionService::prepareWithID(
    const InputControlPreparationRequest& expected, std::uint64_t id) {
    const std::optional<RuntimeRole> role = expected.role();
    if (!role) co_return PreparingControlOutcome::remainedRovori(InputPermissionIssue::configurationUnavailable);

    const std::uint64_t g = generation_;
    activePreparationProviderID_ = id;
    auto task = startProvider(*role);
    activePreparationProviderTask_ = task;
    const InputControlPreparationGates gates = co_await task->value();
    finishPreparationProviderPhase(id);
    if (generation_ != g) co_return PreparingControlOutcome::remainedRovori(InputPermissionIssue::operationCancelled);

    if (!gates.allGranted()) {
        co_return PreparingControlOutcome::remainedRovori(gates.firstIssue().value_or(InputPermissionIssue::featureUnavailable));
    }

    auto persisted = startPersisting(expected);
    const Persisted stored = co_await persisted->value(asio::use_awaitable);
    // The generation is not examined again: what was stored stays stored.
    if (!stored || !expected.acceptsCommittedControl(*stored)) {
        co_return PreparingControlOutcome::remainedRovori(InputPermissionIssue::persistenceFailed);
    }
    co_return PreparingControlOutcome::activated(*stored);
}

}  // namespace veltrin
