#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include "Toolkit/RateLimitedLog.hpp"

#include "VeltrinRuntime/Configuration/InputMode.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"

// How input moves between the computers on the host besides the control plane's own timers:
// the user asks for an owner, the gaze arbiter asks for one while automatic control is on, or
// the panic shortcut sends input home and latches it there until the user re-arms.

namespace veltrin {

namespace {

// The reason input fails back with for each of the arbiter's safety causes.
SafetyReason automaticControlSafetyReason(ArbiterSafetyCause cause) {
    switch (cause) {
        case ArbiterSafetyCause::linkUnavailable:
            return SafetyReason::network;
        case ArbiterSafetyCause::secureInput:
            return SafetyReason::secureInput;
        case ArbiterSafetyCause::hostLocked:
        case ArbiterSafetyCause::satelliteLocked:
            return SafetyReason::locked;
        case ArbiterSafetyCause::hostNotReady:
        case ArbiterSafetyCause::satelliteNotReady:
        case ArbiterSafetyCause::staleHostScore:
        case ArbiterSafetyCause::staleSatelliteScore:
        case ArbiterSafetyCause::camerasUnavailable:
        case ArbiterSafetyCause::userAbsent:
            return SafetyReason::gaze;
    }
    return SafetyReason::gaze;
}

bool automaticControlIsEngaged(AutomaticInputControlState state) {
    return state == AutomaticInputControlState::arming || state == AutomaticInputControlState::active;
}

bool isStableHostWithHostOwners(const InputRuntimeState& state) {
    return state.transferState.kind() == InputTransferState::Case::stableHost &&
           state.desiredOwner == LeaseOwner::host && state.effectiveOwner == LeaseOwner::host;
}

// The satellite as last reported can take input; a report that is only late counts as ready.
bool satelliteReady(const InputRuntimeState& state, bool satelliteReadinessLate) {
    return (state.satelliteReadiness.isFresh && state.satelliteReadiness.canAcquire) || satelliteReadinessLate;
}

// The satellite's readiness as last reported says nothing against taking input: it can, or
// its report is late or stopped, or only its motion lane's evidence came too late, or it is still
// releasing its last lease. A fresh report that it cannot take input is its refusal.
bool satelliteHasNotRefused(const InputRuntimeState& state) {
    const InputReadinessProjection& readiness = state.satelliteReadiness;
    return !readiness.isFresh || readiness.canAcquire || readiness.lacksOnlyMotionLaneEvidence() ||
           readiness.stillReleasingALease();
}

// Lateness alone brought input home, or is bringing it: the gaze reason, or a lapse of the
// lease, the network or the helper, or a tap lost to a stall, each of which re-arms by itself
// (input then rests paused at home for that reason until control asks again); nothing else
// (panic, a protocol fault, a locked computer) paused it meanwhile, and the satellite has not said
// it cannot take input.
bool returnForLateSamplesOnly(const InputRuntimeState& state, bool lateness) {
    if (state.cleanupUncertain) return false;
    if (state.safetyReason && *state.safetyReason != SafetyReason::gaze && !lateness) return false;
    const InputTransferState::Case transfer = state.transferState.kind();
    if (transfer == InputTransferState::Case::pausedHost && !state.safetyReason) return false;
    if (transfer == InputTransferState::Case::stableHost || transfer == InputTransferState::Case::pausedHost) {
        return satelliteHasNotRefused(state);
    }
    return true;
}

std::expected<void, ManualInputControlError> automaticControlFailure(ManualInputControlError error) {
    return std::unexpected(error);
}

}  // namespace

bool RovoriRuntimeCore::inputSessionIsUsable() const {
    return inputControlIsEnabled() && !inputClosing && !inputSuspended && inputSessionContext &&
           inputSessionLinkGeneration && *inputSessionLinkGeneration == acceptedLinkGeneration;
}

// ---- Automatic decisions ----

void RovoriRuntimeCore::handleAutomaticInputDecision(const ArbiterDecision& decision, bool measurementReady) {
    if (!automaticControlIsEngaged(automaticInputControlState)) return;
    if (const auto* fallback = std::get_if<ArbiterDecisionCause::SafetyFallback>(&decision.cause.value)) {
        const double now = deps.clock();
        const auto& remoteSample = remote.sample();
        const std::string ages =
            " (this computer's sample " + std::to_string(std::lround(now - lastSampleAtMs)) + " ms old, the satellite's " +
            (remoteSample ? std::to_string(std::lround(now - remoteSample->sampleAtMs)) + " ms)" : "none)");
        // Samples that stopped for a while are not a failed camera: once input is safely home,
        // control waits for fresh samples to re-arm the arbiter instead of staying paused.
        // So is a satellite whose last word is only too old, whatever it said: control re-armed
        // goes active again only once the satellite reports, fresh, that it can take input.
        const bool samplesStopped = fallback->cause == ArbiterSafetyCause::staleHostScore ||
                                    fallback->cause == ArbiterSafetyCause::staleSatelliteScore ||
                                    (fallback->cause == ArbiterSafetyCause::satelliteNotReady &&
                                     satelliteHealthIsOnlyLate(now));
        const SafetyReason reason = automaticControlSafetyReason(fallback->cause);
        const std::string why = std::string(description(fallback->cause)) + ages;
        if (!samplesStopped || inputPanicLatched) {
            pauseAutomaticInputForSafety(reason, why);
            return;
        }
        // Input comes home as for a pause; only a pause that stays writes its line.
        stopAutomaticInputForSafety(reason);
        if (automaticInputControlState != AutomaticInputControlState::paused) return;
        const bool lateness = inputReturnIsLateness(inputRuntimeState.safetyReason.value_or(SafetyReason::gaze));
        if (returnForLateSamplesOnly(inputRuntimeState, lateness)) {
            automaticInputControlState = AutomaticInputControlState::arming;
            inputLog().write("input: automatic control re-arming",
                             why + ": it resumes once fresh samples and reports re-arm the arbiter");
        } else {
            logAutomaticInputPause(reason, why);
        }
        return;
    }
    if (automaticInputControlState == AutomaticInputControlState::arming) {
        if (arbiter.isRearming() || !measurementReady || !measurementSessionOpen) return;
        // Armed again only once the satellite reports it can take input.
        if (inputRuntimeState.transferState.kind() == InputTransferState::Case::stableHost &&
            !satelliteReady(inputRuntimeState, inputControlPlane.satelliteReadinessIsLate(deps.continuousClock()))) {
            return;
        }
        automaticInputControlState = AutomaticInputControlState::active;
    }
    if (std::holds_alternative<ArbiterDecisionCause::GazeSwitch>(decision.cause.value)) {
        requestAutomaticInputOwner(decision.owner == Owner::host ? LeaseOwner::host : LeaseOwner::satellite);
    } else if (decision.owner == Owner::satellite && automaticInputControlState == AutomaticInputControlState::active &&
               isStableHostWithHostOwners(inputRuntimeState) && inputRuntimeState.satelliteReadiness.isFresh &&
               inputRuntimeState.satelliteReadiness.canAcquire) {
        // The arbiter still has the satellite, yet input is back at the host without a pause: the
        // preparation or the lease lapsed (a late report or renewal). Ask again, once the satellite
        // can take input; a refusal only means not yet, and a later tick asks again.
        if (inputSessionIsUsable()) {
            observeCurrentHostRouter();
            applyCurrentInputSessionOutputs(inputControlPlane.requestOwner(LeaseOwner::satellite, deps.continuousClock()));
        }
    }
}

void RovoriRuntimeCore::requestAutomaticInputOwner(LeaseOwner owner) {
    if (!inputSessionIsUsable()) {
        pauseAutomaticInputForSafety(inputRuntimeState.safetyReason.value_or(SafetyReason::network),
                                     "the input session is not usable");
        return;
    }
    observeCurrentHostRouter();
    const ContinuousInstant now = deps.continuousClock();
    applyCurrentInputSessionOutputs(inputControlPlane.requestOwner(owner, now));
    if (owner == LeaseOwner::satellite && inputRuntimeState.desiredOwner != LeaseOwner::satellite) {
        // Refused only because the satellite's report is late, or for a moment: input still on
        // its way home from a lapse or a late message, a key the person holds on the host, the
        // motion lane's proof not yet renewed. The standing decision asks again. Only a satellite
        // that says, fresh, that it cannot take input, or something else holding input home,
        // pauses.
        if (inputControlPlane.satelliteReadinessIsLate(now)) return;
        if (!inputPanicLatched &&
            returnForLateSamplesOnly(inputRuntimeState,
                                     inputReturnIsLateness(inputRuntimeState.safetyReason.value_or(SafetyReason::gaze)))) {
            return;
        }
        pauseAutomaticInputForSafety(SafetyReason::gaze, "the satellite did not take the request");
    }
}

bool RovoriRuntimeCore::inputReturnIsLateness(SafetyReason reason) const {
    switch (reason) {
        case SafetyReason::lease:
        case SafetyReason::network:
        case SafetyReason::helper:
            return true;
        case SafetyReason::tap:
            return !hostTapLostToFault;
        default:
            return false;
    }
}

void RovoriRuntimeCore::pauseAutomaticInputForSafety(SafetyReason reason, std::string_view why) {
    if (!automaticControlIsEngaged(automaticInputControlState)) return;
    logAutomaticInputPause(reason, why);
    stopAutomaticInputForSafety(reason);
}

void RovoriRuntimeCore::logAutomaticInputPause(SafetyReason reason, std::string_view why) {
    inputLog().write("input: automatic control paused", std::string(description(reason)) + ": " + std::string(why));
}

void RovoriRuntimeCore::stopAutomaticInputForSafety(SafetyReason reason) {
    if (!automaticControlIsEngaged(automaticInputControlState)) return;
    automaticInputControlState = AutomaticInputControlState::paused;
    if (isStableHostWithHostOwners(inputRuntimeState)) return;
    if (inputSessionContext && !inputClosing) {
        const ContinuousInstant now = deps.continuousClock();
        applyCurrentInputSessionOutputs(inputControlPlane.failBackToHost(reason, now));
    }
}

bool RovoriRuntimeCore::automaticInputArmingRequirementsAreHealthy(const LinkSessionContext& context,
                                                               ContinuousInstant at) const {
    // Measurement and latches.
    if (!measurementSessionOpen || !arbiter.readyForMeasurement() || inputPanicLatched ||
        inputRuntimeState.cleanupUncertain) {
        return false;
    }
    // Permissions of this computer's role.
    if (const HostInputPermissionState* host = inputPermissionState.hostState()) {
        if (role != RuntimeRole::host || !host->postEvent.isGranted() || !host->captureSuppression.isGranted()) {
            return false;
        }
    } else if (const SatelliteInputPermissionState* satellite = inputPermissionState.satelliteState()) {
        if (role != RuntimeRole::satellite || !satellite->helperRegistration.isGranted() ||
            !satellite->helperPostEvent.isGranted() || !satellite->hasFreshSelfTest()) {
            return false;
        }
    }
    // The satellite as last reported.
    const InputReadinessProjection& satelliteReadiness = inputRuntimeState.satelliteReadiness;
    if (!satelliteReadiness.isFresh || !satelliteReadiness.canAcquire) return false;
    // The host's own capture, posting, secure input, lock and motion lane.
    if (!hostInputCapabilityEvidence || hostInputCapabilityEvidence->sessionID != context.sessionID()) return false;
    const HostInputCapabilityEvidence& evidence = *hostInputCapabilityEvidence;
    if (!evidence.tapActive || !evidence.captureVerified || !evidence.postPermission ||
        !evidence.secureInputInactive || !evidence.hostUnlocked) {
        return false;
    }
    if (!evidence.motionProof || evidence.motionProof->sessionID() != context.sessionID() ||
        !(evidence.motionProof->expiresAtContinuous() > at)) {
        return false;
    }
    // The router at rest at the proof's resource generation.
    if (!inputHotPath || !hostInputRouter) return false;
    const HostRouterSafetyProjection projection = hostInputRouter->safetyProjection();
    return projection.resourceGeneration == evidence.motionProof->resourceGeneration() &&
           projection.ledgerNeutral && !projection.shouldDeferVoluntaryChange && projection.callbackQueueCount == 0 &&
           projection.callbackQueueBytes == 0 && projection.holdQueueCount == 0 && projection.holdQueueBytes == 0 &&
           !projection.abort;
}

// ---- The user's operations ----

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeCore::setAutomaticInputControlEnabled(
    bool enabled) {
    if (role != RuntimeRole::host) co_return automaticControlFailure(ManualInputControlError::hostOnly);
    if (!enabled) {
        const bool wasEngaged = automaticInputControlState != AutomaticInputControlState::off;
        automaticInputControlState = AutomaticInputControlState::off;
        if (wasEngaged && inputControlIsEnabled() && !inputClosing && inputSessionLinkGeneration &&
            *inputSessionLinkGeneration == acceptedLinkGeneration) {
            const ContinuousInstant now = deps.continuousClock();
            applyCurrentInputSessionOutputs(inputControlPlane.failBackToHost(SafetyReason::gaze, now));
        }
        publishSnapshot();
        co_return std::expected<void, ManualInputControlError>{};
    }
    if (automaticControlIsEngaged(automaticInputControlState)) co_return std::expected<void, ManualInputControlError>{};
    if (activeCalibrationDisplayTopologyInvalidated) {
        co_return automaticControlFailure(ManualInputControlError::calibrationTopologyChanged);
    }
    if (!inputControlIsEnabled()) co_return automaticControlFailure(inputControlUnavailableError());
    if (!inputSessionIsUsable() || inputSessionContext->localRole() != PeerRole::host) {
        co_return automaticControlFailure(ManualInputControlError::activeSessionUnavailable);
    }
    if (!isStableHostWithHostOwners(inputRuntimeState)) {
        co_return automaticControlFailure(ManualInputControlError::automaticControlRequiresStableHost);
    }
    if (!automaticInputArmingRequirementsAreHealthy(*inputSessionContext, deps.continuousClock())) {
        co_return automaticControlFailure(ManualInputControlError::acquisitionRequirementsNotReady);
    }
    automaticInputControlState = AutomaticInputControlState::arming;
    arbiter.beginFreshEvidenceRearm(deps.clock());
    rovoriOwner = Owner::host;
    publishSnapshot();
    co_return std::expected<void, ManualInputControlError>{};
}

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeCore::requestInputOwner(LeaseOwner owner) {
    automaticInputControlState = AutomaticInputControlState::off;
    const std::expected<void, ManualInputControlError> result = performInputOwnerRequest(owner);
    publishSnapshot();
    co_return result;
}

std::expected<void, ManualInputControlError> RovoriRuntimeCore::performInputOwnerRequest(LeaseOwner owner) {
    if (role != RuntimeRole::host) return automaticControlFailure(ManualInputControlError::hostOnly);
    if (!inputControlIsEnabled()) return automaticControlFailure(inputControlUnavailableError());
    if (!inputSessionIsUsable()) {
        return automaticControlFailure(ManualInputControlError::activeSessionUnavailable);
    }
    observeCurrentHostRouter();
    // Any paused host refuses: a panic latch, or a pause the plane lifts by itself once healthy.
    if (inputRuntimeState.transferState.kind() == InputTransferState::Case::pausedHost) {
        return automaticControlFailure(ManualInputControlError::panicLatched);
    }
    const LeaseOwner desiredBefore = inputRuntimeState.desiredOwner;
    const ContinuousInstant now = deps.continuousClock();
    applyCurrentInputSessionOutputs(inputControlPlane.requestOwner(owner, now));
    if (owner == desiredBefore || inputRuntimeState.desiredOwner == owner) return {};
    return automaticControlFailure(ManualInputControlError::acquisitionRequirementsNotReady);
}

// ---- Panic ----

asio::awaitable<void> RovoriRuntimeCore::triggerInputPanic() {
    if (role != RuntimeRole::host || !deps.controlActivationEnabled || !activeConfig ||
        activeConfig->inputMode != InputMode::control) {
        co_return;
    }
    if (automaticControlIsEngaged(automaticInputControlState)) {
        automaticInputControlState = AutomaticInputControlState::paused;
    }
    inputPanicLatched = true;
    if (inputSessionLinkGeneration && inputSessionContext && inputHotPath) {
        const LinkSessionContext context = *inputSessionContext;
        const std::shared_ptr<RuntimeInputHotPath> hotPath = inputHotPath;
        if (!applyPanicLatch(context, *inputSessionLinkGeneration, hotPath)) {
            closeInputControlPlane(SafetyReason::panic, "the panic guard could not be installed");
        }
        publishSnapshot();
        co_return;
    }
    // No session to act on: the published state shows the latch, and the journal gets no
    // entry for it.
    inputRuntimeState = inactiveInputRuntimeState();
    inputAuthorityJournal = InputAuthorityJournalTracker(inputRuntimeState);
    publishSnapshot();
}

bool RovoriRuntimeCore::applyPanicLatch(const LinkSessionContext& context, std::uint64_t linkGeneration,
                                    const std::shared_ptr<RuntimeInputHotPath>& hotPath) {
    if (context.localRole() != PeerRole::host || !hotPath) return false;
    if (!isCurrentInputSession(context.sessionID()) || inputSessionLinkGeneration != linkGeneration) return false;
    const ContinuousInstant now = deps.continuousClock();
    const auto trigger = hotPath->installPanicReturnGuard(now);
    if (!trigger) return false;
    applyInputControlOutputs(inputControlPlane.panic(*trigger, now), linkGeneration, inputGeneration);
    handleHostRouterProjection(context.sessionID(), currentRouterProjection());
    return inputRuntimeState.safetyReason == SafetyReason::panic;
}

void RovoriRuntimeCore::applyPanicLatchToNewHostSession(const LinkSessionContext& context, std::uint64_t linkGeneration,
                                                    std::uint64_t generation) {
    if (!inputHotPath || !hostInputRouter) return;
    if (inputSessionLinkGeneration != linkGeneration || inputGeneration != generation) return;
    if (hostInputRouter->state().kind() != HostRouteState::Case::hostLocal) inputPanicLatched = true;
    if (!inputPanicLatched) return;
    if (!applyPanicLatch(context, linkGeneration, inputHotPath)) closeInputControlPlane(SafetyReason::panic, "the panic guard could not be installed");
}

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeCore::rearmInputAfterPanic() {
    if (role != RuntimeRole::host) co_return automaticControlFailure(ManualInputControlError::hostOnly);
    if (!deps.controlActivationEnabled || !activeConfig || activeConfig->inputMode != InputMode::control) {
        co_return automaticControlFailure(ManualInputControlError::controlUnavailable);
    }
    if (!inputPanicLatched) co_return automaticControlFailure(ManualInputControlError::panicNotLatched);
    if (inputClosing || inputSuspended || !inputSessionLinkGeneration ||
        *inputSessionLinkGeneration != acceptedLinkGeneration || !inputSessionContext || !inputHotPath) {
        co_return automaticControlFailure(ManualInputControlError::activeSessionUnavailable);
    }
    const InputTransferState::PausedHost* paused =
        std::get_if<InputTransferState::PausedHost>(&inputRuntimeState.transferState.value);
    if (!paused || paused->reason != SafetyReason::panic) {
        co_return automaticControlFailure(ManualInputControlError::panicNotLatched);
    }

    // The volatile host evidence is read anew; permissions and the motion proof stay.
    const SessionID sessionID = inputSessionContext->sessionID();
    if (hostInputCapabilityEvidence && hostInputCapabilityEvidence->sessionID == sessionID) {
        hostInputCapabilityEvidence->tapActive = inputHotPath->hostTapIsRunning(sessionID);
        hostInputCapabilityEvidence->secureInputInactive = !secureInputActive();
        hostInputCapabilityEvidence->hostUnlocked = !selfLocked;
    }
    handleHostRouterProjection(sessionID, currentRouterProjection());

    const ContinuousInstant now = deps.continuousClock();
    applyCurrentInputSessionOutputs(inputControlPlane.rearmAfterPanic(now));
    if (inputRuntimeState.transferState.kind() != InputTransferState::Case::stableHost) {
        co_return automaticControlFailure(ManualInputControlError::acquisitionRequirementsNotReady);
    }
    inputPanicLatched = false;
    publishSnapshot();
    co_return std::expected<void, ManualInputControlError>{};
}

}  // namespace veltrin
