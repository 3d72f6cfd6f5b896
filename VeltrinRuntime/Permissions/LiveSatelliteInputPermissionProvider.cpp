#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/Permissions/LiveSatelliteInputPermissionProvider.hpp"

#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "Toolkit/DetachedTaskPool.hpp"
#include "VeltrinRuntime/Permissions/LiveHelperRegistrationController.hpp"
#include "VeltrinRuntime/Permissions/LiveInjectorPermissionClient.hpp"

namespace veltrin {

namespace {

using Status = InputCapabilityStatus;
using Issue = InputPermissionIssue;

bool noWorkHeld(const InjectorClientSnapshot& s) {
    return !s.helperControllerSessionBound && !s.controllerSessionID && !s.installedFence && !s.operationInFlight &&
           s.pendingItemCount == 0 && s.pendingByteCount == 0 && !s.closing;
}

Status issueStatus(Issue issue) {
    return issue == Issue::requiresLoginItemApproval ? Status::deniedOrRestricted(issue) : Status::error(issue);
}

SatelliteInputPermissionState registrationIssueState(Status registration) {
    return {registration, Status::pending(), Status::pending(), std::nullopt};
}

SatelliteInputPermissionState registrationFailureState(HelperRegistrationFailure failure) {
    switch (failure) {
        case HelperRegistrationFailure::operationInProgress:
            return registrationIssueState(Status::error(Issue::operationInProgress));
        case HelperRegistrationFailure::operationCancelled:
            return registrationIssueState(Status::error(Issue::operationCancelled));
        case HelperRegistrationFailure::helperNotFound:
            return registrationIssueState(Status::error(Issue::helperNotFound));
        default:
            return registrationIssueState(Status::error(Issue::helperUnavailable));
    }
}

SatelliteInputPermissionState clientFailureState(const InjectorClientError& error) {
    auto both = [](Status postEvent, Status selfTest) {
        return SatelliteInputPermissionState{Status::granted(), postEvent, selfTest, std::nullopt};
    };
    switch (error.kind()) {
        case InjectorClientError::Case::transport:
            return both(Status::error(Issue::helperUnavailable), Status::error(Issue::helperUnavailable));
        case InjectorClientError::Case::helper:
            if (std::get<InjectorClientError::Helper>(error.value).code ==
                InjectorIPCFailureCode::permissionDeniedOrRestricted) {
                return both(Status::deniedOrRestricted(Issue::ambiguousDenial), Status::error(Issue::selfTestFailed));
            }
            return both(Status::error(Issue::selfTestFailed), Status::error(Issue::selfTestFailed));
        case InjectorClientError::Case::cleanupUncertain:
            return both(Status::error(Issue::cleanupUncertain), Status::error(Issue::cleanupUncertain));
        default:
            return both(Status::error(Issue::selfTestFailed), Status::error(Issue::selfTestFailed));
    }
}

Issue connectFailureIssue(const InjectorClientError& error) {
    switch (error.kind()) {
        case InjectorClientError::Case::cleanupUncertain: return Issue::cleanupUncertain;
        case InjectorClientError::Case::transport: return Issue::helperUnavailable;
        default: return Issue::selfTestFailed;
    }
}

Issue replacementFailureIssue(HelperRegistrationFailure failure) {
    switch (failure) {
        case HelperRegistrationFailure::operationInProgress: return Issue::operationInProgress;
        case HelperRegistrationFailure::operationCancelled: return Issue::operationCancelled;
        case HelperRegistrationFailure::helperNotFound: return Issue::helperNotFound;
        default: return Issue::helperUnavailable;
    }
}

// The issue of a replacement's status other than enabled; none for enabled.
std::optional<Issue> replacedStatusIssue(HelperRegistrationStatus status) {
    switch (status) {
        case HelperRegistrationStatus::notRegistered:
        case HelperRegistrationStatus::requiresApproval: return Issue::requiresLoginItemApproval;
        case HelperRegistrationStatus::notFound: return Issue::helperNotFound;
        case HelperRegistrationStatus::enabled: return std::nullopt;
    }
    return Issue::helperUnavailable;
}

bool isTestSuccess(const InjectorClientReceipt& receipt) {
    return receipt.kind() == InjectorClientReceipt::Case::selfTestPassed ||
           receipt.kind() == InjectorClientReceipt::Case::recoveryVerified;
}

bool restartsAfter(const InjectorClientError& error) {
    if (error.kind() == InjectorClientError::Case::cleanupUncertain) return true;
    return error.kind() == InjectorClientError::Case::helper &&
           std::get<InjectorClientError::Helper>(error.value).code ==
               InjectorIPCFailureCode::permissionDeniedOrRestricted;
}

}  // namespace

bool injectorClientIsIdle(const InjectorClientSnapshot& s) {
    return s.connected && s.helperInstanceID && s.helperServicePhase == InjectorIPCServicePhase::idle && noWorkHeld(s);
}

bool injectorClientIsBlank(const InjectorClientSnapshot& s) {
    return !s.connected && !s.helperInstanceID && !s.helperProtocolRevision && !s.helperServicePhase && noWorkHeld(s);
}

std::uint64_t LiveSatelliteInputPermissionProvider::continuousClockMilliseconds() {
    return MachContinuousTimeSource().now().nanoseconds / 1'000'000;
}

LiveSatelliteInputPermissionProvider::LiveSatelliteInputPermissionProvider(
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> client,
    ClockMilliseconds clockMilliseconds, CanReplaceUnreachableHelper canReplaceUnreachableHelper)
    : LiveSatelliteInputPermissionProvider(
          std::make_shared<LiveHelperRegistrationController>(std::move(registration)),
          std::make_shared<LiveInjectorPermissionClient>(std::move(client)), std::move(clockMilliseconds),
          std::move(canReplaceUnreachableHelper)) {}

LiveSatelliteInputPermissionProvider::LiveSatelliteInputPermissionProvider(
    std::shared_ptr<HelperRegistrationControlling> registration,
    std::shared_ptr<InjectorPermissionClientProviding> client, ClockMilliseconds clockMilliseconds,
    CanReplaceUnreachableHelper canReplaceUnreachableHelper)
    : registration_(std::move(registration)),
      client_(std::move(client)),
      clockMilliseconds_(clockMilliseconds ? std::move(clockMilliseconds) : ClockMilliseconds(continuousClockMilliseconds)),
      canReplaceUnreachableHelper_(std::move(canReplaceUnreachableHelper)),
      queue_(std::make_shared<SerialQueue>("veltrin.satellite-permissions")) {}

LiveSatelliteInputPermissionProvider::~LiveSatelliteInputPermissionProvider() { queue_->shutdown(); }

asio::awaitable<SatelliteInputPermissionState> LiveSatelliteInputPermissionProvider::checkSatellitePermissions(
    bool requestAccess) {
    co_return co_await asio::co_spawn(queue_->context(), checkOnQueue(requestAccess), asio::use_awaitable);
}

asio::awaitable<SatelliteInputPermissionState> LiveSatelliteInputPermissionProvider::refreshPreparationEvidence() {
    co_return co_await checkSatellitePermissions(false);
}

asio::awaitable<SatelliteInputPermissionState> LiveSatelliteInputPermissionProvider::cachedPreparationEvidence() {
    co_return co_await asio::co_spawn(queue_->context(), cachedOnQueue(), asio::use_awaitable);
}

asio::awaitable<void> LiveSatelliteInputPermissionProvider::invalidateEvidence() {
    co_await asio::co_spawn(queue_->context(), invalidateOnQueue(false), asio::use_awaitable);
}

asio::awaitable<void> LiveSatelliteInputPermissionProvider::disconnectAfterAuthorityClosed() {
    co_await asio::co_spawn(queue_->context(), invalidateOnQueue(true), asio::use_awaitable);
}

SatelliteInputPermissionState LiveSatelliteInputPermissionProvider::store(SatelliteInputPermissionState state) {
    lastObservedState_ = state;
    return state;
}

SatelliteInputPermissionState LiveSatelliteInputPermissionProvider::fail(SatelliteInputPermissionState state) {
    lastPositiveSelfTestAtMs_.reset();
    return store(state);
}

SatelliteInputPermissionState LiveSatelliteInputPermissionProvider::succeed() {
    lastPositiveSelfTestAtMs_ = clockMilliseconds_();
    return store({Status::granted(), Status::granted(), Status::granted(), std::uint64_t{0}});
}

std::optional<std::uint64_t> LiveSatelliteInputPermissionProvider::reusableSelfTestAge() const {
    if (!lastPositiveSelfTestAtMs_) return std::nullopt;
    const std::uint64_t now = clockMilliseconds_();
    if (now < *lastPositiveSelfTestAtMs_) return std::nullopt;
    const std::uint64_t age = now - *lastPositiveSelfTestAtMs_;
    if (age > maximumReusedSelfTestAgeMilliseconds) return std::nullopt;
    return age;
}

asio::awaitable<SatelliteInputPermissionState> LiveSatelliteInputPermissionProvider::checkOnQueue(bool requestAccess) {
    const std::uint64_t g = generation_;
    const auto ensured = co_await registration_->ensureRegistration();
    if (generation_ != g) co_return SatelliteInputPermissionState::pending();
    if (!ensured) co_return fail(registrationFailureState(ensured.error()));
    switch (*ensured) {
        case HelperRegistrationStatus::requiresApproval:
            co_return fail(registrationIssueState(Status::deniedOrRestricted(Issue::requiresLoginItemApproval)));
        case HelperRegistrationStatus::notFound:
            co_return fail(registrationIssueState(Status::error(Issue::helperNotFound)));
        case HelperRegistrationStatus::notRegistered:
            co_return fail(registrationIssueState(Status::pending(Issue::requiresLoginItemApproval)));
        case HelperRegistrationStatus::enabled: break;
    }

    MaybeIssue issue = co_await ensureCompatibleHelper(g);
    if (generation_ != g) co_return SatelliteInputPermissionState::pending();
    bool replaced = false;
    if (requestAccess && issue == Issue::helperUnavailable) {
        if (!canReplaceUnreachableHelper_ || !canReplaceUnreachableHelper_()) {
            co_return fail(registrationIssueState(Status::error(Issue::helperUnavailable)));
        }
        issue = co_await replaceUnreachableHelperAfterExplicitCheck(g);
        if (generation_ != g) co_return SatelliteInputPermissionState::pending();
        replaced = !issue;
    }
    if (issue) co_return fail(registrationIssueState(issueStatus(*issue)));

    const InjectorClientSnapshot snapshot = client_->snapshot();
    if (snapshot.connected && !requestAccess && !snapshot.cleanupUncertain) {
        if (const auto age = reusableSelfTestAge()) {
            co_return store({Status::granted(), Status::granted(), Status::granted(), *age});
        }
    }

    const Outcome result = snapshot.cleanupUncertain ? co_await recover(requestAccess)
                                                     : co_await connectAndSelfTest(requestAccess, snapshot);
    if (generation_ != g) co_return SatelliteInputPermissionState::pending();
    if (result) co_return succeed();

    if (requestAccess && !replaced && restartsAfter(result.error())) {
        const Restart restart = co_await restartIdleHelperAfterExplicitRecoveryFailure(g);
        if (generation_ != g) co_return SatelliteInputPermissionState::pending();
        switch (restart.outcome) {
            case RestartOutcome::notAttempted: co_return fail(clientFailureState(result.error()));
            case RestartOutcome::failed: {
                co_return fail({issueStatus(restart.issue), Status::error(restart.issue), Status::error(restart.issue),
                                std::nullopt});
            }
            case RestartOutcome::restarted: {
                const Outcome second = co_await recover(false);
                if (generation_ != g) co_return SatelliteInputPermissionState::pending();
                if (second) co_return succeed();
                co_return fail(clientFailureState(second.error()));
            }
        }
    }
    co_return fail(clientFailureState(result.error()));
}

asio::awaitable<std::uint64_t> LiveSatelliteInputPermissionProvider::currentGeneration() {
    co_return generation_;
}

asio::awaitable<bool> LiveSatelliteInputPermissionProvider::drainIfCurrent(LiveSatelliteInputPermissionProvider* self,
                                                                         std::shared_ptr<SerialQueue> queue,
                                                                         std::uint64_t expectedGeneration,
                                                                         std::function<bool()> check) {
    const std::uint64_t current =
        co_await asio::co_spawn(queue->context(), self->currentGeneration(), asio::use_awaitable);
    if (current != expectedGeneration) co_return false;
    // Outside both executors: the client may be busy on threads of its own. The check's task
    // holds the queue until the answer is posted back to it, so a provider destroyed meanwhile
    // never leaves that post aimed at a queue that is gone.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [&queue, &check](auto handler) {
            asio::post(detachedTaskPool(), [queue, check = std::move(check), handler = std::move(handler)]() mutable {
                const bool drained = check();
                const auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler), drained]() mutable { std::move(handler)(drained); });
            });
        },
        asio::use_awaitable);
}

HelperRegistrationControlling::Drain LiveSatelliteInputPermissionProvider::drainWhenCurrent(
    std::uint64_t expectedGeneration, std::function<bool()> check) {
    return [this, queue = queue_, expectedGeneration, check = std::move(check)] {
        return drainIfCurrent(this, queue, expectedGeneration, check);
    };
}

asio::awaitable<LiveSatelliteInputPermissionProvider::MaybeIssue>
LiveSatelliteInputPermissionProvider::connectReplacedHelper(std::uint64_t g, bool requireIdle,
                                                            const std::optional<SessionID>& oldInstance) {
    const InjectorClientResult connected = co_await client_->connect();
    if (generation_ != g) {
        client_->disconnect();
        co_return Issue::operationCancelled;
    }
    if (!connected) co_return connectFailureIssue(connected.error());
    const InjectorClientSnapshot s = client_->snapshot();
    bool usable = s.helperProtocolRevision == currentHelperProtocolRevision;
    if (requireIdle && !injectorClientIsIdle(s)) usable = false;
    if (oldInstance && (!s.helperInstanceID || *s.helperInstanceID == *oldInstance)) usable = false;
    if (usable) co_return std::nullopt;
    client_->disconnect();
    co_return Issue::helperUnavailable;
}

asio::awaitable<LiveSatelliteInputPermissionProvider::MaybeIssue>
LiveSatelliteInputPermissionProvider::ensureCompatibleHelper(std::uint64_t g) {
    if (!client_->snapshot().connected) {
        const InjectorClientResult connected = co_await client_->connect();
        if (!connected) co_return generation_ != g ? Issue::operationCancelled : connectFailureIssue(connected.error());
        if (generation_ != g) {
            client_->disconnect();
            co_return Issue::operationCancelled;
        }
    }
    const InjectorClientSnapshot s = client_->snapshot();
    if (!s.helperProtocolRevision) co_return Issue::helperUnavailable;
    if (*s.helperProtocolRevision == currentHelperProtocolRevision) co_return std::nullopt;
    if (*s.helperProtocolRevision != replaceableHelperProtocolRevision) co_return Issue::helperUnavailable;
    if (!injectorClientIsIdle(s)) co_return Issue::operationInProgress;

    const SessionID instance = *s.helperInstanceID;
    auto client = client_;
    HelperRegistrationControlling::Drain drain = drainWhenCurrent(
        g, [client, instance] { return client->disconnectHelperIfSafelyIdle(instance, replaceableHelperProtocolRevision); });
    const auto replaced = co_await registration_->replaceRegisteredHelper(std::move(drain));
    if (generation_ != g) co_return Issue::operationCancelled;
    if (!replaced) co_return replacementFailureIssue(replaced.error());
    if (const auto issue = replacedStatusIssue(replaced->status)) co_return issue;
    co_return co_await connectReplacedHelper(g, false, std::nullopt);
}

asio::awaitable<LiveSatelliteInputPermissionProvider::MaybeIssue>
LiveSatelliteInputPermissionProvider::replaceUnreachableHelperAfterExplicitCheck(std::uint64_t g) {
    auto canReplace = canReplaceUnreachableHelper_;
    auto client = client_;
    if (generation_ != g || !canReplace || !canReplace() || !injectorClientIsBlank(client->snapshot())) {
        co_return Issue::helperUnavailable;
    }
    HelperRegistrationControlling::Drain drain = drainWhenCurrent(
        g, [client, canReplace] { return canReplace() && injectorClientIsBlank(client->snapshot()); });
    const auto replaced = co_await registration_->replaceRegisteredHelper(std::move(drain));
    if (generation_ != g) co_return Issue::operationCancelled;
    if (!replaced) co_return replacementFailureIssue(replaced.error());
    if (!replaced->changedRegistration) co_return Issue::helperUnavailable;
    if (const auto issue = replacedStatusIssue(replaced->status)) co_return issue;
    co_return co_await connectReplacedHelper(g, true, std::nullopt);
}

asio::awaitable<LiveSatelliteInputPermissionProvider::Restart>
LiveSatelliteInputPermissionProvider::restartIdleHelperAfterExplicitRecoveryFailure(std::uint64_t g) {
    if (generation_ != g) co_return Restart{RestartOutcome::failed, Issue::operationCancelled};
    const InjectorClientSnapshot s = client_->snapshot();
    if (!injectorClientIsIdle(s) || s.helperProtocolRevision != currentHelperProtocolRevision) {
        co_return Restart{RestartOutcome::notAttempted};
    }
    const SessionID oldInstance = *s.helperInstanceID;
    auto client = client_;
    HelperRegistrationControlling::Drain drain = drainWhenCurrent(
        g, [client, oldInstance] { return client->disconnectHelperIfSafelyIdle(oldInstance, currentHelperProtocolRevision); });
    const auto replaced = co_await registration_->replaceRegisteredHelper(std::move(drain));
    if (generation_ != g) co_return Restart{RestartOutcome::failed, Issue::operationCancelled};
    if (!replaced) {
        if (replaced.error() == HelperRegistrationFailure::drainFailed) co_return Restart{RestartOutcome::notAttempted};
        co_return Restart{RestartOutcome::failed, replacementFailureIssue(replaced.error())};
    }
    if (const auto issue = replacedStatusIssue(replaced->status)) co_return Restart{RestartOutcome::failed, *issue};
    const MaybeIssue issue = co_await connectReplacedHelper(g, true, oldInstance);
    if (issue) co_return Restart{RestartOutcome::failed, *issue};
    co_return Restart{RestartOutcome::restarted};
}

asio::awaitable<LiveSatelliteInputPermissionProvider::Outcome> LiveSatelliteInputPermissionProvider::connectAndSelfTest(
    bool requestAccess, const InjectorClientSnapshot& snapshot) {
    if (!snapshot.connected) {
        const InjectorClientResult connected = co_await client_->connect();
        if (!connected) co_return std::unexpected(connected.error());
    }
    const InjectorClientResult tested = co_await client_->selfTest(requestAccess);
    if (!tested) co_return std::unexpected(tested.error());
    if (!isTestSuccess(*tested)) co_return std::unexpected(InjectorClientError::unexpectedResponse());
    co_return Outcome{};
}

asio::awaitable<LiveSatelliteInputPermissionProvider::Outcome> LiveSatelliteInputPermissionProvider::recover(
    bool requestAccess) {
    const InjectorClientResult recovered = co_await client_->recover(requestAccess);
    if (!recovered) co_return std::unexpected(recovered.error());
    if (!isTestSuccess(*recovered)) co_return std::unexpected(InjectorClientError::unexpectedResponse());
    co_return Outcome{};
}

asio::awaitable<SatelliteInputPermissionState> LiveSatelliteInputPermissionProvider::cachedOnQueue() {
    const InjectorClientSnapshot s = client_->snapshot();
    if (!s.connected || s.cleanupUncertain || s.closing || s.installedFence) {
        const Issue x = s.cleanupUncertain ? Issue::cleanupUncertain : Issue::helperUnavailable;
        co_return fail({Status::error(x), Status::error(x), Status::error(Issue::selfTestFailed), std::nullopt});
    }
    if (const auto age = reusableSelfTestAge()) {
        co_return store({Status::granted(), Status::granted(), Status::granted(), *age});
    }
    SatelliteInputPermissionState degraded = lastObservedState_;
    if (degraded.selfTest.isGranted()) degraded.selfTest = Status::error(Issue::selfTestFailed);
    degraded.selfTestAgeMilliseconds.reset();
    if (lastPositiveSelfTestAtMs_) {
        const std::uint64_t now = clockMilliseconds_();
        if (now >= *lastPositiveSelfTestAtMs_) degraded.selfTestAgeMilliseconds = now - *lastPositiveSelfTestAtMs_;
    }
    co_return store(degraded);
}

asio::awaitable<void> LiveSatelliteInputPermissionProvider::invalidateOnQueue(bool disconnect) {
    generation_ += 1;
    lastPositiveSelfTestAtMs_.reset();
    lastObservedState_ = SatelliteInputPermissionState::pending();
    co_await registration_->cancelRegistrationOperation();
    if (disconnect) client_->disconnect();
}

}  // namespace veltrin
