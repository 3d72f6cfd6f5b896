#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "Toolkit/OneShotValue.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProviding.hpp"
#include "VeltrinRuntime/Permissions/HostPostEventAccessProviding.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationProviding.hpp"
#include "VeltrinRuntime/Permissions/InputModePersisting.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionServicing.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionTask.hpp"
#include "VeltrinRuntime/Permissions/SatelliteInputPermissionProviding.hpp"

namespace veltrin {

// Checks the local role's input permissions, invalidates running checks and cached evidence,
// drops the helper connection after input authority closed, and prepares control mode once.
// Operations run one at a time on the service's own serial queue; probes and gate
// evaluations run as separate tasks holding copies of the providers, so the queue stays free
// while they wait. A generation makes late results harmless: a check whose generation is no
// longer current gives the role's pending state, a preparation `operationCancelled`. A check
// and a preparation exclude each other. The service must outlive its operations.
class InputPermissionService final : public InputPermissionServicing {
public:
    static constexpr std::uint64_t maximumSelfTestAgeMilliseconds =
        SatelliteInputPermissionState::maximumSelfTestAgeMilliseconds;

    InputPermissionService(std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
                           std::shared_ptr<HostCaptureSuppressionProviding> hostCapture,
                           std::shared_ptr<SatelliteInputPermissionProviding> satellite,
                           std::shared_ptr<InputControlPreparationProviding> preparation,
                           std::shared_ptr<InputModePersisting> persister, bool controlActivationEnabled);
    ~InputPermissionService() override;

    InputPermissionService(const InputPermissionService&) = delete;
    InputPermissionService& operator=(const InputPermissionService&) = delete;

    // A service over the stand-by providers and the disabled persister; control activation off.
    static std::shared_ptr<InputPermissionService> unavailable();

    asio::awaitable<RoleInputPermissionState> check(RuntimeRole role, bool requestAccess) override;
    asio::awaitable<void> invalidate() override;
    asio::awaitable<void> disconnectAfterAuthorityClosed() override;
    asio::awaitable<PreparingControlOutcome> prepareControl(InputControlPreparationRequest expected) override;

private:
    struct CheckKey {
        RuntimeRole role;
        bool requestAccess;
        bool operator==(const CheckKey&) const = default;
    };
    using CheckTask = InputPermissionTask<RoleInputPermissionState>;
    using ProviderTask = InputPermissionTask<InputControlPreparationGates>;
    struct ActiveCheck {
        CheckKey key;
        std::uint64_t generation;
        std::shared_ptr<CheckTask> task;
    };
    struct NotedCheck {
        std::uint64_t generation;
        std::shared_ptr<CheckTask> task;
    };

    using Persisted = std::expected<ActiveConfig, ConfigurationError>;

    asio::awaitable<void> invalidateOnQueue(bool disconnect);
    std::shared_ptr<ProviderTask> startProvider(RuntimeRole role) const;
    std::shared_ptr<OneShotValue<Persisted>> startPersisting(const InputControlPreparationRequest& expected);
    asio::awaitable<RoleInputPermissionState> checkOnQueue(RuntimeRole role, bool requestAccess);
    std::shared_ptr<CheckTask> startProbe(CheckKey key) const;
    // Steps shared by invalidation and disconnection, up to the provider phase's drain.
    asio::awaitable<std::optional<NotedCheck>> invalidateRunning();
    void clearNotedCheck(const std::optional<NotedCheck>& noted);
    asio::awaitable<void> drainPreparationProviderPhase();
    void finishPreparationProviderPhase(std::uint64_t id);
    asio::awaitable<PreparingControlOutcome> prepareOnQueue(InputControlPreparationRequest expected);
    asio::awaitable<PreparingControlOutcome> prepareWithID(const InputControlPreparationRequest& expected,
                                                           std::uint64_t id);

    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent_;
    std::shared_ptr<HostCaptureSuppressionProviding> hostCapture_;
    std::shared_ptr<SatelliteInputPermissionProviding> satellite_;
    std::shared_ptr<InputControlPreparationProviding> preparation_;
    std::shared_ptr<InputModePersisting> persister_;
    bool controlActivationEnabled_;

    // Read and written on queue_ only.
    std::uint64_t generation_ = 0;
    std::optional<ActiveCheck> activeCheck_;
    std::uint64_t nextPreparationID_ = 0;
    std::optional<std::uint64_t> activePreparationID_;
    std::optional<std::uint64_t> activePreparationProviderID_;
    std::shared_ptr<ProviderTask> activePreparationProviderTask_;
    std::vector<std::shared_ptr<OneShotValue<bool>>> preparationProviderDrainWaiters_;

    // Shared with whatever wakes an operation from another thread, so the queue outlives the wake.
    std::shared_ptr<SerialQueue> queue_;
};

}  // namespace veltrin
