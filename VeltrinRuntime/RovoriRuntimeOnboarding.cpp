// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string_view>
#include <utility>

// Entering and leaving onboarding, each one configuration transaction
// (RovoriRuntimeConfigurationTransaction.cpp). The configuration in force stays in
// `activeConfig` throughout an onboarding, so that cancelling can return to it.

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeBeginOnboardingFailurePrefix = "no se pudo guardar la reconfiguración: ";
constexpr std::string_view rovoriRuntimeCancelOnboardingFailurePrefix = "no se pudo cancelar la reconfiguración: ";
constexpr std::string_view rovoriRuntimeTopologyMarkingFailurePrefix =
    "no se pudo guardar la invalidación de la calibración: ";
// The host learns within this bound at most that a satellite is no longer ready.
constexpr double rovoriRuntimeOnboardingNotReadyBoundMs = 250;
constexpr double rovoriRuntimeOnboardingDrainBoundMs = 2000;

}  // namespace

asio::awaitable<void> RovoriRuntimeCore::beginOnboarding() {
    if (mode_.kind() == RuntimeMode::Case::stopping || forgetting || configurationMutationInFlight) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    configurationMutationInFlight = true;
    const std::uint64_t generation = quiesceForConfigurationChange();
    const RuntimeRole roleInForce = role;

    beginInputPermissionInvalidation(roleInForce);
    if (deps.inputPermissions) co_await deps.inputPermissions->invalidate();

    // Measuring stops: a host closes its open measurement session in the journal; a satellite
    // sends one report at once, computed without a classifier.
    updateMeasurementSession(false, deps.clock());
    classifier.reset();
    resetGazeState();
    satelliteTick();

    const auto beginDraft = [](RuntimeConfigurationManaging& store) { return store.beginOnboardingDraft(); };
    RuntimeConfigurationManaging::Result<OnboardingDraft> begun =
        co_await callConfigurationStore(configurationManager, beginDraft);

    std::optional<OnboardingDraft> draft;
    if (begun) {
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return;
        }
        draft = std::move(*begun);
        if (!onboardingKeepsActiveLink(*draft)) {
            co_await drainNetwork(rovoriRuntimeOnboardingDrainBoundMs);
            if (!configurationTransitionIsCurrent(generation)) {
                configurationMutationInFlight = false;
                co_return;
            }
        }
    } else {
        recordConfigurationFailure(rovoriRuntimeBeginOnboardingFailurePrefix, begun.error());
        // A stop under way tears the network down itself.
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return;
        }
        co_await drainNetwork(rovoriRuntimeOnboardingDrainBoundMs);
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return;
        }
        // Onboarding is entered all the same, with a draft nothing stored: its edits are refused
        // as changed until the user cancels.
        draft = currentDraft();
        draft->pairing.reset();
    }

    std::optional<OnboardingDraft> marked = co_await markDraftForDisplayTopology(std::move(*draft), generation);
    if (!marked) {
        configurationMutationInFlight = false;
        co_return;
    }
    // `lastError` is left as it is, and the network is not started.
    enterOnboardingDraft(*marked);
    publishSnapshot();
    configurationMutationInFlight = false;
}

asio::awaitable<void> RovoriRuntimeCore::cancelOnboarding() {
    if (journalClosureTimedOut || forgetting || configurationMutationInFlight) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    if (const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value);
        calibrating && calibrating->context.kind() == CalibrationContext::Case::draft) {
        // The cancelled run's outcome puts the draft back in onboarding.
        co_await cancelCalibration();
        // Other work ran meanwhile: only one change of the configuration may run at a time.
        if (journalClosureTimedOut || forgetting || configurationMutationInFlight) co_return;
    }
    if (mode_.kind() != RuntimeMode::Case::onboarding) co_return;

    configurationMutationInFlight = true;
    const std::uint64_t generation = quiesceForConfigurationChange();
    co_await publishSatelliteNotReady(rovoriRuntimeOnboardingNotReadyBoundMs);
    co_await drainNetwork(rovoriRuntimeOnboardingDrainBoundMs);
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return;
    }

    const auto cancelDraft = [](RuntimeConfigurationManaging& store) { return store.cancelOnboarding(); };
    RuntimeConfigurationManaging::Result<OnboardingCancellationResult> cancelled =
        co_await callConfigurationStore(configurationManager, cancelDraft);

    if (!cancelled) {
        // Mode and draft stay as they were; the drained network comes back.
        recordConfigurationFailure(rovoriRuntimeCancelOnboardingFailurePrefix, cancelled.error());
        if (started) co_await startNetworkForCurrentMode();
        if (configurationTransitionIsCurrent(generation)) publishSnapshot();
        configurationMutationInFlight = false;
        co_return;
    }
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return;
    }

    if (auto* active = std::get_if<OnboardingCancellationResult::Active>(&cancelled->value)) {
        const ActiveConfig config = std::move(active->config);
        // Taken before applying: both absent counts as the same camera.
        const bool sameCamera = cameraIDBox->get() == config.cameraID;
        applyActiveConfiguration(config);
        mode_ = RuntimeMode::measuring(config);
        // The resets shape `lastError` for measuring; when they do not complete (superseded,
        // or a journal that could not be read, which they report themselves) nothing restarts.
        if (!co_await enterMeasuringResets()) {
            if (configurationTransitionIsCurrent(generation)) publishSnapshot();
            configurationMutationInFlight = false;
            co_return;
        }
        // The reconfiguration invalidated the permissions: checked again as a fresh start
        // does, or the control session that comes back with the network finds no evidence.
        if (started) {
            co_await checkInputPermissionsForMeasuring();
            if (!configurationTransitionIsCurrent(generation)) {
                configurationMutationInFlight = false;
                co_return;
            }
        }
        if (!sameCamera && started) {
            co_await stopCamera();
            if (!configurationTransitionIsCurrent(generation)) {
                configurationMutationInFlight = false;
                co_return;
            }
            co_await startCamera(std::nullopt);
            if (!configurationTransitionIsCurrent(generation)) {
                configurationMutationInFlight = false;
                co_return;
            }
        }
        if (started) {
            co_await startNetworkForCurrentMode();
            if (!configurationTransitionIsCurrent(generation)) {
                configurationMutationInFlight = false;
                co_return;
            }
        }
        clearConfigurationFailure();
        publishSnapshot();
        configurationMutationInFlight = false;
        co_return;
    }

    // No configuration to return to: a clean draft, with nothing running.
    const OnboardingDraft draft = std::get<OnboardingCancellationResult::CleanDraft>(cancelled->value).draft;
    if (started) {
        co_await stopCamera();
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return;
        }
    }
    activeConfig.reset();
    classifier.reset();
    enterOnboardingDraft(draft);
    localNetworkStatus =
        LocalNetworkStatus::initial(deps.localNetworkProtectionApplies && deps.localNetworkProtectionApplies());
    clearConfigurationFailure();
    publishSnapshot();
    configurationMutationInFlight = false;
}

bool RovoriRuntimeCore::onboardingKeepsActiveLink(const OnboardingDraft& draft) const {
    if (!activeConfig || !activeConfig->expectedPeerID || !activeConfig->credentialID || !draft.pairing) return false;
    const auto* reuse = std::get_if<DraftPairing::ReuseActive>(&draft.pairing->value);
    return reuse && reuse->peerID == *activeConfig->expectedPeerID &&
           reuse->credentialID == *activeConfig->credentialID;
}

asio::awaitable<std::optional<OnboardingDraft>> RovoriRuntimeCore::markDraftForDisplayTopology(
    OnboardingDraft draft, std::uint64_t generation) {
    if (!activeCalibrationDisplayTopologyInvalidated) co_return draft;
    OnboardingDraft marked = draft;
    marked.activeRollbackCalibrationNeedsRestart = true;
    if (draft.calibration) {
        // The draft keeps its calibration, to be measured again.
        draftCalibrationDisplayTopologyInvalidated = true;
        marked.calibrationNeedsRestart = true;
    }
    if (marked == draft) co_return draft;

    const auto save = [marked, draft](RuntimeConfigurationManaging& store) {
        return store.saveUpdatedDraft(marked, draft);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> stored =
        co_await callConfigurationStore(configurationManager, save);
    if (!stored) {
        // The runtime's invalidation flags stay set; the unmarked draft is the one stored.
        recordConfigurationFailure(rovoriRuntimeTopologyMarkingFailurePrefix, stored.error());
        if (!configurationTransitionIsCurrent(generation)) co_return std::nullopt;
        co_return draft;
    }
    if (!configurationTransitionIsCurrent(generation)) co_return std::nullopt;
    co_return std::move(*stored);
}

void RovoriRuntimeCore::enterOnboardingDraft(const OnboardingDraft& draft) {
    applyDraftConfiguration(draft);
    mode_ = RuntimeMode::onboarding(draft);
}

}  // namespace veltrin
