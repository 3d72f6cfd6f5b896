#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <algorithm>
#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "Toolkit/MainExecutorAsioAdapter.hpp"

namespace veltrin {

namespace {

constexpr std::uint64_t rovoriRuntimeLargestCounter = std::numeric_limits<std::uint64_t>::max();
// A self-test older than this is stale.
constexpr std::uint64_t rovoriRuntimeStaleSelfTestMilliseconds = 299'999;
constexpr std::uint64_t rovoriRuntimeMotionEvidenceNanoseconds = 350'000'000;
constexpr double rovoriRuntimePreparationReadinessMilliseconds = 250;

bool rovoriRuntimeHelperServesALease(const InjectorClientSnapshot& snapshot) {
    return snapshot.installedFence.has_value() || snapshot.closing;
}

}  // namespace

// ---- Host ----

bool RovoriRuntimeCore::secureInputActive() const { return deps.isSecureInputEnabled && deps.isSecureInputEnabled(); }

void RovoriRuntimeCore::refreshCurrentHostVolatileInputEvidence(
    std::optional<HostInputPermissionState> refreshedPermissions) {
    if (!inputSessionContext || inputSessionContext->localRole() != PeerRole::host) return;
    if (!hostInputCapabilityEvidence || hostInputCapabilityEvidence->sessionID != inputSessionContext->sessionID()) {
        return;
    }
    if (!inputHotPath) return;
    HostInputCapabilityEvidence& evidence = *hostInputCapabilityEvidence;
    std::optional<HostInputPermissionState> permissions = std::move(refreshedPermissions);
    if (!permissions) {
        if (const HostInputPermissionState* stored = inputPermissionState.hostState()) permissions = *stored;
    }
    if (permissions) {
        if (permissions->postEvent.isGranted()) {
            evidence.postPermission = true;
            evidence.captureVerified = permissions->captureSuppression.isGranted();
        } else {
            evidence.postPermission = false;
        }
    }
    const SessionID sessionID = inputSessionContext->sessionID();
    evidence.tapActive = inputHotPath->hostTapIsRunning(sessionID);
    evidence.secureInputInactive = !secureInputActive();
    evidence.hostUnlocked = !selfLocked;
    if (!hostInputRouter) return;
    // Read under the router's own mutex, handed on after it is released.
    const HostRouterSafetyProjection projection = hostInputRouter->safetyProjection();
    handleHostRouterProjection(sessionID, projection);
}

void RovoriRuntimeCore::consultActiveHostPermissionEvidence(std::uint64_t linkGeneration, std::uint64_t generation) {
    if (inputClosing || inputSuspended || activeHostPermissionEvidenceOperation) return;
    if (!inputSessionContext || inputSessionContext->localRole() != PeerRole::host) return;
    if (!deps.inputPermissions) return;
    // This counter never wraps: at its end no consultation starts again.
    if (activeHostPermissionEvidenceOperationSequence == rovoriRuntimeLargestCounter) return;
    const std::uint64_t token = ++activeHostPermissionEvidenceOperationSequence;
    const ActiveHostPermissionEvidenceOperation operation{token, inputSessionContext->sessionID(), linkGeneration,
                                                          generation};
    activeHostPermissionEvidenceOperation = operation;
    asio::co_spawn(MainExecutorAsioAdapter(mainExecutor_),
                   awaitHostPermissionEvidence(weak_from_this(), deps.inputPermissions, operation), asio::detached);
}

asio::awaitable<void> RovoriRuntimeCore::awaitHostPermissionEvidence(
    std::weak_ptr<RovoriRuntimeCore> weakSelf, std::shared_ptr<InputPermissionServicing> permissions,
    ActiveHostPermissionEvidenceOperation operation) {
    RoleInputPermissionState result = co_await permissions->check(RuntimeRole::host, false);
    auto self = weakSelf.lock();
    if (!self) co_return;
    if (self->activeHostPermissionEvidenceOperation &&
        self->activeHostPermissionEvidenceOperation->token == operation.token) {
        self->activeHostPermissionEvidenceOperation.reset();
    }
    if (self->inputClosing || self->inputSuspended) co_return;
    if (self->inputGeneration != operation.inputGeneration ||
        self->inputSessionLinkGeneration != operation.linkGeneration || !self->inputSessionContext ||
        self->inputSessionContext->sessionID() != operation.sessionID) {
        co_return;
    }
    const HostInputPermissionState* host = result.hostState();
    if (!host) co_return;
    HostInputPermissionState permissionsNow = *host;
    // The capture probe never runs beside a session's own tap and answers that an operation is
    // in progress: that says nothing of the capture verified before the session, which stays in
    // force instead of reading as lost (and pausing control at every consultation).
    if (permissionsNow.captureSuppression == InputCapabilityStatus::error(InputPermissionIssue::operationInProgress)) {
        if (const HostInputPermissionState* held = self->inputPermissionState.hostState()) {
            permissionsNow.captureSuppression = held->captureSuppression;
        }
    }
    self->observeInputPermissionState(RoleInputPermissionState::host(permissionsNow));
    self->refreshCurrentHostVolatileInputEvidence(permissionsNow);
    self->publishSnapshot();
}

// ---- Satellite ----

// While the helper serves a lease (a fence installed, or a close under way) its cached evidence
// answers error states, and the provider keeps them in place of what it knew. So no consultation
// starts then, and a result that comes back once a lease began or ended since the consultation
// started is dropped: the evidence held from before stays in force, and the next consultation
// reads the helper anew instead of what the provider kept.
void RovoriRuntimeCore::consultActiveSatellitePermissionEvidence(std::uint64_t linkGeneration,
                                                             std::uint64_t generation) {
    if (inputClosing || inputSuspended || activeSatelliteEvidenceOperation) return;
    if (!deps.activeSatellitePermissionEvidence) return;
    if (!inputSessionContext || inputSessionContext->localRole() != PeerRole::satellite) return;
    if (activeSatelliteEvidenceOperationSequence == rovoriRuntimeLargestCounter) return;
    const auto snapshot = deps.injectorClient ? std::optional(deps.injectorClient->snapshot()) : std::nullopt;
    if (snapshot && rovoriRuntimeHelperServesALease(*snapshot)) return;
    const std::uint64_t token = ++activeSatelliteEvidenceOperationSequence;
    activeSatelliteEvidenceOperation = token;
    activeSatelliteEvidenceLeaseCommands = snapshot ? snapshot->leaseCommands : 0;
    asio::co_spawn(MainExecutorAsioAdapter(mainExecutor_),
                   awaitSatellitePermissionEvidence(weak_from_this(), deps.activeSatellitePermissionEvidence, token,
                                                    inputSessionContext->sessionID(), linkGeneration, generation),
                   asio::detached);
}

bool RovoriRuntimeCore::satelliteEvidenceOperationIsCurrent(std::uint64_t token, const SessionID& sessionID,
                                                        std::uint64_t linkGeneration,
                                                        std::uint64_t generation) const {
    return activeSatelliteEvidenceOperation == token && inputGeneration == generation &&
           inputSessionLinkGeneration == linkGeneration && inputSessionContext &&
           inputSessionContext->sessionID() == sessionID;
}

bool RovoriRuntimeCore::satelliteEvidenceMetALease() const {
    if (!deps.injectorClient) return false;
    const InjectorClientSnapshot snapshot = deps.injectorClient->snapshot();
    return rovoriRuntimeHelperServesALease(snapshot) || snapshot.leaseCommands != activeSatelliteEvidenceLeaseCommands;
}

// Stores the evidence and hands the plane a new observation; false when it was dropped because a
// lease began or ended since the consultation started.
bool RovoriRuntimeCore::storeSatellitePermissionEvidence(const SatelliteInputPermissionState& state,
                                                     std::uint64_t linkGeneration, std::uint64_t generation) {
    if (satelliteEvidenceMetALease()) {
        satelliteEvidenceAwaitsRefresh = true;
        return false;
    }
    observeInputPermissionState(RoleInputPermissionState::satellite(state));
    const ContinuousInstant now = deps.continuousClock();
    if (!inputSessionContext) return true;
    // A helper started again serves no session until the open one is bound to it.
    if (inputHotPath && inputSessionContext->localRole() == PeerRole::satellite) {
        inputHotPath->bindSatelliteControllerIfUnbound();
    }
    const LinkSessionContext context = *inputSessionContext;
    if (auto observation = makeSatelliteReadinessObservation(context, now)) {
        applyInputControlOutputs(inputControlPlane.observeSatelliteReadiness(*observation, now), linkGeneration,
                                 generation);
    }
    return true;
}

asio::awaitable<void> RovoriRuntimeCore::awaitSatellitePermissionEvidence(
    std::weak_ptr<RovoriRuntimeCore> weakSelf, std::shared_ptr<SatellitePreparationEvidenceProviding> provider,
    std::uint64_t token, SessionID sessionID, std::uint64_t linkGeneration, std::uint64_t generation) {
    const auto current = [&](const std::shared_ptr<RovoriRuntimeCore>& self) {
        return self && self->satelliteEvidenceOperationIsCurrent(token, sessionID, linkGeneration, generation);
    };
    const auto finish = [token](RovoriRuntimeCore& self) {
        if (self.activeSatelliteEvidenceOperation == token) self.activeSatelliteEvidenceOperation.reset();
    };
    bool refresh = false;
    if (auto self = weakSelf.lock(); current(self)) {
        refresh = self->satelliteEvidenceAwaitsRefresh;
    } else {
        co_return;
    }
    if (!refresh) {
        SatelliteInputPermissionState cached = co_await provider->cachedPreparationEvidence();
        auto self = weakSelf.lock();
        if (!current(self)) co_return;
        if (!self->storeSatellitePermissionEvidence(cached, linkGeneration, generation)) {
            finish(*self);
            co_return;
        }
        refresh = !cached.selfTest.isGranted() || !cached.selfTestAgeMilliseconds ||
                  *cached.selfTestAgeMilliseconds > rovoriRuntimeStaleSelfTestMilliseconds;
    }
    if (auto self = weakSelf.lock(); current(self)) {
        // The refresh may run the helper's self-test: never while this computer owns input.
        const bool hostOwns = self->inputRuntimeState.effectiveOwner == LeaseOwner::host;
        if (!refresh || !hostOwns) {
            finish(*self);
            co_return;
        }
    } else {
        co_return;
    }
    SatelliteInputPermissionState refreshed = co_await provider->refreshPreparationEvidence();
    auto self = weakSelf.lock();
    if (!current(self)) co_return;
    if (self->storeSatellitePermissionEvidence(refreshed, linkGeneration, generation)) {
        self->satelliteEvidenceAwaitsRefresh = false;
    }
    finish(*self);
}

std::optional<SatelliteReadinessObservation> RovoriRuntimeCore::makeSatelliteReadinessObservation(
    const LinkSessionContext& context, ContinuousInstant now) {
    if (context.localRole() != PeerRole::satellite) return std::nullopt;
    const SatelliteInputPermissionState* permissions = inputPermissionState.satelliteState();
    if (!permissions) return std::nullopt;

    std::uint64_t age = rovoriRuntimeLargestCounter;
    if (permissions->selfTestAgeMilliseconds && inputPermissionStateObservedAt &&
        *inputPermissionStateObservedAt <= now) {
        const std::uint64_t elapsed = now.elapsedMilliseconds(*inputPermissionStateObservedAt).value_or(0);
        const std::uint64_t stored = *permissions->selfTestAgeMilliseconds;
        age = elapsed > rovoriRuntimeLargestCounter - stored ? rovoriRuntimeLargestCounter : stored + elapsed;
    }

    std::optional<InjectorClientSnapshot> snapshot;
    if (deps.injectorClient) snapshot = deps.injectorClient->snapshot();
    if (snapshot && snapshot->helperInstanceID) lastSatelliteHelperInstanceID = snapshot->helperInstanceID;

    // While a lease fence is installed, each arm the plane accepted shows that the helper injects.
    if (snapshot && snapshot->installedFence) {
        if (latestAcceptedSatelliteArm && latestAcceptedSatelliteArm->at <= now) {
            age = std::min(age, now.elapsedMilliseconds(latestAcceptedSatelliteArm->at).value_or(age));
        }
    } else {
        latestAcceptedSatelliteArm.reset();
    }
    const bool stale = age > rovoriRuntimeStaleSelfTestMilliseconds;

    if (!lastSatelliteHelperInstanceID) return std::nullopt;

    InputReadinessFlags flags;
    if (snapshot && snapshot->connected) flags = flags | InputReadinessFlags::helperReachable;
    if (permissions->helperRegistration.isGranted()) flags = flags | InputReadinessFlags::helperSignatureValid;
    if (permissions->helperPostEvent.isGranted()) flags = flags | InputReadinessFlags::accessibilityAllowed;
    if (permissions->selfTest.isGranted() && !stale) flags = flags | InputReadinessFlags::selfTestFresh;
    if (!selfLocked) flags = flags | InputReadinessFlags::peerUnlocked;
    if (lastMotionLaneStatus) {
        const MotionLaneStatus& lane = lastMotionLaneStatus->status;
        const ContinuousInstant receivedAt = lastMotionLaneStatus->receivedAt;
        const bool recent =
            receivedAt <= now && now.nanoseconds - receivedAt.nanoseconds < rovoriRuntimeMotionEvidenceNanoseconds;
        if (lane.sessionID == context.sessionID() && lane.active && lane.proof &&
            lane.proof->sessionID == context.sessionID() && recent) {
            flags = flags | InputReadinessFlags::motionLaneReady;
        }
    }

    SatelliteReadinessObservation observation{*lastSatelliteHelperInstanceID, flags, age, false, false,
                                              CleanupResult::clean};
    if (snapshot) {
        observation.activeHealth = snapshot->controllerSessionID == context.sessionID() &&
                                   flags.contains(InputReadinessFlags::supportedMask);
        observation.canAcquireWhenClean = observation.activeHealth && !snapshot->cleanupUncertain;
        observation.revocationCleanup = snapshot->cleanupUncertain ? CleanupResult::uncertain : CleanupResult::clean;
    }
    return observation;
}

// ---- Preparation readiness ----

void RovoriRuntimeCore::beginPreparationReadinessIfNeeded(const LinkSessionContext& context,
                                                      std::uint64_t linkGeneration) {
    if (context.localRole() != PeerRole::satellite || inputControlIsEnabled()) return;
    if (!deps.preparationReadinessPublisher) return;
    if (!pendingInputSession || pendingInputSession->context.sessionID() != context.sessionID()) return;
    if (!inputSessionIsStructurallyEligible(context, linkGeneration)) return;
    if (preparationReadinessSessionID == context.sessionID() &&
        preparationReadinessLinkGeneration == linkGeneration && preparationReadinessTickToken) {
        return;
    }
    endPreparationReadiness(std::nullopt);
    preparationReadinessSessionID = context.sessionID();
    preparationReadinessLinkGeneration = linkGeneration;
    deps.preparationReadinessPublisher->beginSession(context.sessionID(), deps.continuousClock());
    if (deps.scheduler) {
        std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
        preparationReadinessTickToken =
            deps.scheduler->scheduleRepeating(rovoriRuntimePreparationReadinessMilliseconds, [weakSelf] {
                if (auto self = weakSelf.lock()) self->preparationReadinessTick();
            });
    }
    preparationReadinessTick();
}

bool RovoriRuntimeCore::preparationReadinessStillApplies(const SessionID& sessionID,
                                                     std::uint64_t linkGeneration) const {
    return preparationReadinessSessionID == sessionID && preparationReadinessLinkGeneration == linkGeneration &&
           pendingInputSession && pendingInputSession->context.sessionID() == sessionID && !inputControlIsEnabled() &&
           linkGeneration == acceptedLinkGeneration;
}

void RovoriRuntimeCore::preparationReadinessTick() {
    const auto publisher = deps.preparationReadinessPublisher;
    if (!publisher || !preparationReadinessSessionID || !preparationReadinessLinkGeneration ||
        !preparationReadinessStillApplies(*preparationReadinessSessionID, *preparationReadinessLinkGeneration)) {
        endPreparationReadiness(std::nullopt);
        return;
    }
    asio::co_spawn(MainExecutorAsioAdapter(mainExecutor_),
                   awaitPreparationPublication(weak_from_this(), publisher, *preparationReadinessSessionID,
                                               *preparationReadinessLinkGeneration, !selfLocked),
                   asio::detached);
}

asio::awaitable<void> RovoriRuntimeCore::awaitPreparationPublication(
    std::weak_ptr<RovoriRuntimeCore> weakSelf, std::shared_ptr<PreparationReadinessPublisher> publisher,
    SessionID sessionID, std::uint64_t linkGeneration, bool unlocked) {
    std::optional<InputReadiness> report = co_await publisher->publicationIfDue(unlocked);
    if (!report) co_return;
    auto self = weakSelf.lock();
    if (!self || !self->preparationReadinessStillApplies(sessionID, linkGeneration) || !self->dialer) co_return;
    self->dialer->sendControl(ControlMessage::inputReadiness(std::move(*report)), [](bool) {});
}

std::optional<ReadinessSequence> RovoriRuntimeCore::endPreparationReadiness(std::optional<SessionID> expectedSessionID) {
    if (expectedSessionID && preparationReadinessSessionID != expectedSessionID) return std::nullopt;
    if (preparationReadinessTickToken) preparationReadinessTickToken->cancel();
    preparationReadinessTickToken.reset();
    const std::optional<SessionID> recorded = preparationReadinessSessionID;
    preparationReadinessSessionID.reset();
    preparationReadinessLinkGeneration.reset();
    const auto& publisher = deps.preparationReadinessPublisher;
    if (!publisher) return std::nullopt;
    if (!recorded) {
        publisher->endSession(expectedSessionID);
        return std::nullopt;
    }
    return publisher->endSessionReturningSequence(*recorded);
}

}  // namespace veltrin
