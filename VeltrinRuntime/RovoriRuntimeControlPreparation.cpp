// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include "VeltrinRuntime/Permissions/LocalNetworkStatusReducer.hpp"

namespace veltrin {

namespace {

bool rovoriRuntimeIsOnboardingWith(const RuntimeMode& mode, const OnboardingDraft& draft) {
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode.value);
    return onboarding && onboarding->draft == draft;
}

InputControlPreparationState rovoriRuntimeActivatedPreparation() {
    InputControlPreparationState state;
    state.featureEnabled = true;
    state.inFlight = false;
    state.gates = InputControlPreparationGates::allGrantedGates();
    state.lastIssue.reset();
    return state;
}

}  // namespace

// The preparation owns the permission and preparation state while the check generation is
// the one it took; `configurationMutationInFlight` is cleared on every way out that set it,
// and the outcome is `activated` whenever the service committed for this draft, adopted or not.
asio::awaitable<PreparingControlOutcome> RovoriRuntimeCore::prepareInputControl(OnboardingDraft expectedDraft) {
    using Outcome = PreparingControlOutcome;
    if (!rovoriRuntimeIsOnboardingWith(mode_, expectedDraft)) {
        co_return Outcome::remainedRovori(InputPermissionIssue::configurationUnavailable);
    }
    if (draftCalibrationDisplayTopologyInvalidated || expectedDraft.calibrationNeedsRestart) {
        co_return Outcome::remainedRovori(InputPermissionIssue::configurationUnavailable);
    }
    if (!deps.controlActivationEnabled || !deps.inputPermissions) {
        controlPreparationState = InputControlPreparationState::disabled();
        publishSnapshot();
        co_return Outcome::featureDisabled();
    }
    const std::uint64_t topologyAtStart = calibrationDisplayTopologyGeneration;
    if (configurationMutationInFlight) co_return Outcome::remainedRovori(InputPermissionIssue::operationInProgress);

    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    configurationMutationInFlight = true;
    const std::uint64_t owned = ++inputPermissionCheckGeneration;
    controlPreparationState.inFlight = true;
    controlPreparationState.lastIssue.reset();
    publishSnapshot();
    const auto ownsState = [this, owned] { return inputPermissionCheckGeneration == owned; };
    const auto endWith = [this](Outcome outcome) {
        publishSnapshot();
        configurationMutationInFlight = false;
        return outcome;
    };
    const auto endWithIssue = [&](InputPermissionIssue issue) {
        if (ownsState()) {
            controlPreparationState.inFlight = false;
            controlPreparationState.lastIssue = issue;
        }
        return endWith(Outcome::remainedRovori(issue));
    };

    // A standing link to the peer is kept: restarting it would end the very session whose
    // readiness the preparation reads, and the other computer would have to dial again.
    if (shouldResumeAuthenticatedOnboardingNetwork() && !linkUp) {
        co_await continueLocalNetworkSetup();
        if (!rovoriRuntimeIsOnboardingWith(mode_, expectedDraft)) {
            co_return endWithIssue(InputPermissionIssue::configurationUnavailable);
        }
    }

    InputControlPreparationRequest request = InputControlPreparationRequest::draft(expectedDraft);
    Outcome outcome = co_await deps.inputPermissions->prepareControl(std::move(request));
    if (const auto* remained = std::get_if<Outcome::RemainedRovori>(&outcome.value)) {
        co_return endWithIssue(remained->issue);
    }
    if (std::holds_alternative<Outcome::FeatureDisabled>(outcome.value)) {
        if (ownsState()) controlPreparationState = InputControlPreparationState::disabled();
        co_return endWith(std::move(outcome));
    }
    ActiveConfig config = std::get<Outcome::Activated>(outcome.value).config;
    if (!config.committedDraftID || *config.committedDraftID != expectedDraft.draftID) {
        co_return endWithIssue(InputPermissionIssue::persistenceFailed);
    }

    // Adoption.
    if (!ownsState() || !rovoriRuntimeIsOnboardingWith(mode_, expectedDraft)) {
        co_return endWith(Outcome::activated(std::move(config)));
    }
    if (pendingInputSession) {
        const SessionID sessionID = pendingInputSession->context.sessionID();
        const std::optional<ReadinessSequence> sequence = endPreparationReadiness(sessionID);
        preparationCutoverSequence = PreparationCutover{sessionID, sequence};
    }
    const bool displaysChanged = calibrationDisplayTopologyGeneration != topologyAtStart;
    activeCalibrationDisplayTopologyInvalidated = displaysChanged;
    draftCalibrationDisplayTopologyInvalidated = false;
    if (displaysChanged) config = co_await invalidateActiveCalibrationDurably(std::move(config));
    if (!ownsState() || !rovoriRuntimeIsOnboardingWith(mode_, expectedDraft)) {
        configurationMutationInFlight = false;
        co_return Outcome::activated(std::move(config));
    }
    // The person asked for control again: a failed return no longer holds it off.
    clearFailedInputDowngrade();
    applyActiveConfiguration(config);
    mode_ = RuntimeMode::measuring(config);
    const RuntimeMode adopted = mode_;
    controlPreparationState = rovoriRuntimeActivatedPreparation();

    if (!co_await enterMeasuringResets()) {
        resetInputControlToHost(false, true);
        co_return endWith(Outcome::activated(std::move(config)));
    }

    observeInputPermissionState(RoleInputPermissionState::checking(config.role));
    publishSnapshot();
    RoleInputPermissionState result = co_await deps.inputPermissions->check(config.role, false);
    if (!ownsState() || mode_ != adopted) {
        configurationMutationInFlight = false;
        co_return Outcome::activated(std::move(config));
    }
    const bool granted = inputPermissionsFullyGranted(result, config.role);
    observeInputPermissionState(std::move(result));
    if (!granted) {
        resetInputControlToHost(false, true);
        co_return endWith(Outcome::activated(std::move(config)));
    }
    LocalNetworkStatusReducer::reduce(localNetworkStatus, LocalNetworkObservation::accessRequested());
    if (started && !camera) {
        const CameraAuthorizationDecision decision = co_await requestCameraAccessAndStart();
        if (mode_.kind() == RuntimeMode::Case::stopping) {
            configurationMutationInFlight = false;
            co_return Outcome::activated(std::move(config));
        }
        if (decision.state == CameraAuthorizationState::authorized && camera && mode_ == adopted) {
            activatePendingInputSessionIfEligible();
        } else {
            resetInputControlToHost(false, true);
            lastError = RuntimeError::cameraUnavailable();
        }
    } else {
        activatePendingInputSessionIfEligible();
    }
    co_return endWith(Outcome::activated(std::move(config)));
}

asio::awaitable<void> RovoriRuntimeCore::checkInputPermissions(bool requestAccess) {
    if (configurationMutationInFlight || !deps.inputPermissions) co_return;
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!onboarding || !onboarding->draft.role || *onboarding->draft.role != role) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const RuntimeRole checkedRole = *onboarding->draft.role;
    const DraftID draftID = onboarding->draft.draftID;
    const std::uint64_t owned = ++inputPermissionCheckGeneration;
    observeInputPermissionState(RoleInputPermissionState::checking(checkedRole));
    publishSnapshot();

    RoleInputPermissionState result = co_await deps.inputPermissions->check(checkedRole, requestAccess);
    if (inputPermissionCheckGeneration != owned) co_return;
    const auto* now = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!now || now->draft.draftID != draftID || now->draft.role != checkedRole || checkedRole != role) co_return;
    observeInputPermissionState(std::move(result));
    publishSnapshot();
}

}  // namespace veltrin
