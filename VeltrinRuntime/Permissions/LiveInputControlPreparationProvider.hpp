#pragma once

#include <functional>
#include <memory>

#include "LeaseModel/ContinuousInstant.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProviding.hpp"
#include "VeltrinRuntime/Permissions/HostPostEventAccessProviding.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationEvidenceStore.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationProviding.hpp"
#include "VeltrinRuntime/Permissions/SatelliteInputPermissionProviding.hpp"

namespace veltrin {

// Whether the four gates of control preparation hold now on this machine. Local checks come
// from the providers, network evidence from the store; evidence that is missing or incomplete
// is looked at up to 30 more times, 100 ms apart, until the task is cancelled. Holds no state
// of its own beyond its configuration.
class LiveInputControlPreparationProvider final : public InputControlPreparationProviding {
public:
    using Clock = std::function<ContinuousInstant()>;
    using Wait = std::function<asio::awaitable<void>()>;

    static constexpr int defaultMaximumEvidenceRetryCount = 30;
    static constexpr std::uint64_t defaultRetryWaitNanoseconds = 100'000'000;

    // An empty clock reads the continuous clock; an empty wait sleeps 100 ms.
    LiveInputControlPreparationProvider(std::shared_ptr<HostPostEventAccessProviding> hostPostEvent,
                                        std::shared_ptr<HostCaptureSuppressionProviding> hostCapture,
                                        std::shared_ptr<SatelliteInputPermissionProviding> satellite,
                                        std::shared_ptr<InputControlPreparationEvidenceStore> evidence,
                                        Clock clock = {}, int maximumEvidenceRetryCount = defaultMaximumEvidenceRetryCount,
                                        Wait waitBeforeEvidenceRetry = {});

    asio::awaitable<InputControlPreparationGates> evaluatePreparation(RuntimeRole role, bool requestAccess) override;
    asio::awaitable<InputControlPreparationGates> evaluatePreparationForTask(RuntimeRole role, bool requestAccess,
                                                                             TaskCancellation task) override;

private:
    asio::awaitable<InputControlPreparationGates> evaluateHost(bool requestAccess, TaskCancellation task);
    asio::awaitable<InputControlPreparationGates> evaluateSatellite(bool requestAccess, TaskCancellation task);

    std::shared_ptr<HostPostEventAccessProviding> hostPostEvent_;
    std::shared_ptr<HostCaptureSuppressionProviding> hostCapture_;
    std::shared_ptr<SatelliteInputPermissionProviding> satellite_;
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence_;
    Clock clock_;
    int maximumEvidenceRetryCount_;
    Wait waitBeforeEvidenceRetry_;
};

}  // namespace veltrin
