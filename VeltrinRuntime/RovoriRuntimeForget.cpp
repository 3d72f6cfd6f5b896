// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Toolkit/DetachedTaskPool.hpp"
#include "VeltrinRuntime/RovoriRuntimeClosingGroup.hpp"

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeForgetRestartText = " Reinicia Veltrin antes de volver a medir.";
constexpr std::string_view rovoriRuntimeForgetStoreFailurePrefix = "no se pudo olvidar este equipo: ";
// A satellite tells the host it is no longer ready within this bound at most.
constexpr double rovoriRuntimeForgetNotReadyBoundMs = 250;

}  // namespace

// Removes this computer's pairing and committed configuration and returns to onboarding with a
// clean draft. The runtime's activity shuts down almost as in a stop, except that no input
// return is waited for (the revoke goes out, and the satellite's lease lapses by itself). The
// store is asked only once the journal's session is closed: a journal that cannot be closed
// latches `journalClosureTimedOut` and nothing is forgotten; a store failure puts the previous
// configuration back.
asio::awaitable<void> RovoriRuntimeCore::forgetThisComputer(double timeoutMs) {
    if (mode_.kind() == RuntimeMode::Case::stopping || forgetting || configurationMutationInFlight) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    forgetting = true;
    configurationMutationInFlight = true;

    const std::uint64_t token = quiesceForConfigurationChange();
    ++cameraAuthorizationGeneration;

    const double now = deps.clock();
    const bool sessionWasOpen = measurementSessionOpen;
    std::vector<JournalEntry> closingEntries;
    if (sessionWasOpen) closingEntries.emplace_back(now, JournalEntry::Kind::sessionEnd);
    RovoriRuntimeClosingGroup group(journal, closingEntries, sessionWasOpen);

    measurementSessionOpen = false;
    lastSwitchDecisionID.reset();
    lastSwitchDecisionAtMs.reset();
    lastDecisionMarked = false;
    lastMeasurementHeartbeatAtMs = -std::numeric_limits<double>::infinity();
    if (role == RuntimeRole::host) {
        evidenceClock.reset("local", now);
        evidenceClock.reset("remote", now);
    }
    classifier.reset();
    resetGazeState();
    if (role == RuntimeRole::satellite) {
        co_await publishSatelliteNotReady(std::min(timeoutMs, rovoriRuntimeForgetNotReadyBoundMs));
        // A stop that came meanwhile is final: the forget must not bring a mode back.
        if (mode_.kind() == RuntimeMode::Case::stopping) {
            forgetting = false;
            configurationMutationInFlight = false;
            co_return;
        }
    }

    mode_ = RuntimeMode::onboarding(currentDraft());
    publishSnapshot();
    invalidateNetworkAuthorityAndCallbacks();
    acceptedCameraGeneration = 0;
    detachCameraPreview();
    if (hostTickToken) hostTickToken->cancel();
    hostTickToken.reset();
    if (satelliteTickToken) satelliteTickToken->cancel();
    satelliteTickToken.reset();

    const std::optional<std::string> closureFailure =
        co_await closeSessionAndWorkers(group, std::move(closingEntries), sessionWasOpen, timeoutMs);
    if (closureFailure) {
        journalClosureTimedOut = true;
        journalHalted = true;
        lastError = RuntimeError::journalFailed(*closureFailure + std::string(rovoriRuntimeForgetRestartText));
    }

    latestCameraPreviewUpdate->set(std::nullopt);
    cameraWorker.reset();
    listenerWorker.reset();
    dialerWorker.reset();
    browserWorker.reset();
    pathMonitorWorker.reset();
    linkUp = false;

    if (journalClosureTimedOut) {
        // Now or by an earlier forget: the pairing and the stored configuration stay untouched.
        publishSnapshot();
        forgetting = false;
        configurationMutationInFlight = false;
        co_return;
    }

    const std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    const auto forgetPairing = [&manager] { return manager->forgetLocalPairing(); };
    RuntimeConfigurationManaging::Result<ForgetLocalPairingResult> forgotten = co_await runDetached(forgetPairing);

    if (forgotten) {
        if (forgotten->localPeerID) localPeerID = *forgotten->localPeerID;
        if (forgotten->activeRemoved) {
            activeConfig.reset();
            inputPanicLatched = false;
        }
        journal.reset();
        if (configurationTransitionGeneration == token && mode_.kind() != RuntimeMode::Case::stopping) {
            applyDraftConfiguration(forgotten->cleanDraft);
            mode_ = RuntimeMode::onboarding(forgotten->cleanDraft);
            localNetworkStatus = LocalNetworkStatus::initial(deps.localNetworkProtectionApplies &&
                                                             deps.localNetworkProtectionApplies());
            if (forgotten->cleanupWarnings.empty()) {
                lastError.reset();
            } else {
                lastError = RuntimeError::localCleanupIncomplete();
            }
            publishSnapshot();
        }
        forgetting = false;
        configurationMutationInFlight = false;
        co_return;
    }

    if (configurationTransitionGeneration != token || mode_.kind() == RuntimeMode::Case::stopping) {
        forgetting = false;
        configurationMutationInFlight = false;
        co_return;
    }
    const RuntimeError storeFailure = RuntimeError::configurationFailed(
        std::string(rovoriRuntimeForgetStoreFailurePrefix) + describe(forgotten.error()));
    lastError = storeFailure;
    if (activeConfig) {
        const ActiveConfig previous = *activeConfig;
        applyActiveConfiguration(previous);
        mode_ = RuntimeMode::measuring(previous);
        if (co_await enterMeasuringResets()) {
            // The resets may have cleared it.
            lastError = storeFailure;
            if (started) {
                co_await startCamera(std::nullopt);
                co_await startNetworkForCurrentMode();
            }
        }
    }
    publishSnapshot();
    forgetting = false;
    configurationMutationInFlight = false;
}

}  // namespace veltrin
