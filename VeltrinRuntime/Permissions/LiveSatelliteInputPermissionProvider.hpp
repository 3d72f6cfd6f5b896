#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Input/HelperRegistrationService.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "VeltrinRuntime/Permissions/HelperRegistrationControlling.hpp"
#include "VeltrinRuntime/Permissions/InjectorPermissionClientProviding.hpp"
#include "VeltrinRuntime/Permissions/SatelliteInputPermissionProviding.hpp"
#include "VeltrinRuntime/Permissions/SatellitePreparationEvidenceProviding.hpp"

namespace veltrin {

// Establishes, step by step, that the satellite's helper is registered, reachable, speaks the
// current protocol revision, may post events and passes its self-test; registers a missing
// helper, replaces an outdated or unreachable one and restarts an idle one after a refused
// recovery. A positive self-test is reused for five minutes. Operations run one at a time on
// the provider's own serial queue; every wait is followed by a generation check, so an
// operation overtaken by an invalidation gives pending (or `operationCancelled` inside) and
// stores nothing. The provider must outlive its operations.
class LiveSatelliteInputPermissionProvider final : public SatelliteInputPermissionProviding,
                                                   public SatellitePreparationEvidenceProviding {
public:
    using ClockMilliseconds = std::function<std::uint64_t()>;
    using CanReplaceUnreachableHelper = std::function<bool()>;

    static constexpr std::uint16_t currentHelperProtocolRevision = 3;
    static constexpr std::uint16_t replaceableHelperProtocolRevision = 2;
    static constexpr std::uint64_t maximumReusedSelfTestAgeMilliseconds = 299999;

    // The continuous clock's nanoseconds ÷ 1,000,000.
    static std::uint64_t continuousClockMilliseconds();

    LiveSatelliteInputPermissionProvider(std::shared_ptr<HelperRegistrationService> registration,
                                         std::shared_ptr<InjectorClient> client,
                                         ClockMilliseconds clockMilliseconds,
                                         CanReplaceUnreachableHelper canReplaceUnreachableHelper);
    LiveSatelliteInputPermissionProvider(std::shared_ptr<HelperRegistrationControlling> registration,
                                         std::shared_ptr<InjectorPermissionClientProviding> client,
                                         ClockMilliseconds clockMilliseconds,
                                         CanReplaceUnreachableHelper canReplaceUnreachableHelper);
    ~LiveSatelliteInputPermissionProvider() override;

    LiveSatelliteInputPermissionProvider(const LiveSatelliteInputPermissionProvider&) = delete;
    LiveSatelliteInputPermissionProvider& operator=(const LiveSatelliteInputPermissionProvider&) = delete;

    asio::awaitable<SatelliteInputPermissionState> checkSatellitePermissions(bool requestAccess) override;
    asio::awaitable<void> invalidateEvidence() override;
    asio::awaitable<void> disconnectAfterAuthorityClosed() override;
    asio::awaitable<SatelliteInputPermissionState> cachedPreparationEvidence() override;
    asio::awaitable<SatelliteInputPermissionState> refreshPreparationEvidence() override;

private:
    enum class RestartOutcome : std::uint8_t { restarted, notAttempted, failed };
    struct Restart {
        RestartOutcome outcome;
        InputPermissionIssue issue = InputPermissionIssue::helperUnavailable;
    };
    using MaybeIssue = std::optional<InputPermissionIssue>;
    using Outcome = std::expected<void, InjectorClientError>;

    asio::awaitable<SatelliteInputPermissionState> checkOnQueue(bool requestAccess);
    asio::awaitable<SatelliteInputPermissionState> cachedOnQueue();
    asio::awaitable<void> invalidateOnQueue(bool disconnect);

    asio::awaitable<MaybeIssue> ensureCompatibleHelper(std::uint64_t expectedGeneration);
    asio::awaitable<MaybeIssue> replaceUnreachableHelperAfterExplicitCheck(std::uint64_t expectedGeneration);
    asio::awaitable<Restart> restartIdleHelperAfterExplicitRecoveryFailure(std::uint64_t expectedGeneration);
    asio::awaitable<Outcome> connectAndSelfTest(bool requestAccess, const InjectorClientSnapshot& snapshot);
    asio::awaitable<Outcome> recover(bool requestAccess);
    // The connection after a successful replacement: none when it is usable (and, for a
    // restart, a new instance), otherwise the issue; disconnects when unusable.
    asio::awaitable<MaybeIssue> connectReplacedHelper(std::uint64_t expectedGeneration, bool requireIdle,
                                                 const std::optional<SessionID>& oldInstance);
    // A drain that reads the generation on the provider's queue and then runs `check` on the
    // shared pool.
    HelperRegistrationControlling::Drain drainWhenCurrent(std::uint64_t expectedGeneration,
                                                          std::function<bool()> check);
    static asio::awaitable<bool> drainIfCurrent(LiveSatelliteInputPermissionProvider* self,
                                                std::shared_ptr<SerialQueue> queue, std::uint64_t expectedGeneration,
                                                std::function<bool()> check);
    asio::awaitable<std::uint64_t> currentGeneration();

    SatelliteInputPermissionState store(SatelliteInputPermissionState state);
    SatelliteInputPermissionState succeed();
    SatelliteInputPermissionState fail(SatelliteInputPermissionState state);
    std::optional<std::uint64_t> reusableSelfTestAge() const;

    std::shared_ptr<HelperRegistrationControlling> registration_;
    std::shared_ptr<InjectorPermissionClientProviding> client_;
    ClockMilliseconds clockMilliseconds_;
    CanReplaceUnreachableHelper canReplaceUnreachableHelper_;
    // Read and written on queue_ only.
    std::uint64_t generation_ = 0;
    std::optional<std::uint64_t> lastPositiveSelfTestAtMs_;
    SatelliteInputPermissionState lastObservedState_ = SatelliteInputPermissionState::pending();
    std::shared_ptr<SerialQueue> queue_;
};

// Whether the snapshot shows a connected helper with nothing bound, armed or outstanding.
bool injectorClientIsIdle(const InjectorClientSnapshot& snapshot);
// Whether the snapshot shows a client that knows no helper and holds nothing.
bool injectorClientIsBlank(const InjectorClientSnapshot& snapshot);

}  // namespace veltrin
