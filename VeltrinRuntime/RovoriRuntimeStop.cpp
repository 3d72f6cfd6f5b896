// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <utility>
#include <vector>

#include "VeltrinRuntime/AsyncDeadline.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProbeBridge.hpp"
#include "VeltrinRuntime/RovoriRuntimeClosingGroup.hpp"

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeClosureFailurePrefix = "No se pudo cerrar la sesión: ";
constexpr std::string_view rovoriRuntimeClosureTimeoutText =
    "No se pudo confirmar el cierre de la sesión antes del timeout.";

// What is left of `timeoutMs` after the whole milliseconds elapsed since `startedAt`; a clock
// reading before the start leaves nothing.
double rovoriRuntimeStopRemainingMs(double timeoutMs, ContinuousInstant startedAt, ContinuousInstant now) {
    const std::optional<std::uint64_t> elapsed = now.elapsedMilliseconds(startedAt);
    if (!elapsed) return 0;
    const double remaining = timeoutMs - static_cast<double>(*elapsed);
    return remaining > 0 ? remaining : 0;
}

}  // namespace

// The orderly shutdown: input goes back to the host first (bounded by the whole time-out),
// then every callback is made stale, and last the journal's closing entries and the five
// workers' stops run together within what is left of the time-out. It cannot fail; what went
// wrong ends up in `lastError`.
asio::awaitable<void> RovoriRuntimeCore::stop(double timeoutMs) {
    if (mode_.kind() == RuntimeMode::Case::stopping) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();

    // Up to the first snapshot nothing suspends. The closing input session's journal entries
    // are held back for the closing group; every configuration transaction in flight goes stale.
    const ContinuousInstant startedAt = deps.continuousClock();
    inputAuthorityJournalDeferringForStop = true;
    deferredInputAuthorityJournalEntries.clear();
    quiesceForConfigurationChange();
    ++cameraAuthorizationGeneration;
    mode_ = RuntimeMode::stopping();
    beginInputPermissionInvalidation(role);
    if (hostCaptureProbeBridgeToken) {
        if (deps.hostCaptureProbeBridge) deps.hostCaptureProbeBridge->uninstall(*hostCaptureProbeBridgeToken);
        hostCaptureProbeBridgeToken.reset();
    }
    acceptedCameraGeneration = 0;
    if (hostTickToken) hostTickToken->cancel();
    hostTickToken.reset();
    if (satelliteTickToken) satelliteTickToken->cancel();
    satelliteTickToken.reset();
    cancelPendingSatelliteSessionRetry();
    if (deps.screenLock) deps.screenLock->stop();
    publishSnapshot();

    // The permission service's two awaits have no bound of their own: their time comes out of
    // the closing group's share.
    if (deps.inputPermissions) co_await deps.inputPermissions->invalidate();
    bool settlementTimedOut = false;
    if (inputClosing) settlementTimedOut = co_await waitForInputSettlement(timeoutMs) == DeadlineOutcome::timedOut;
    if (deps.inputPermissions) co_await deps.inputPermissions->disconnectAfterAuthorityClosed();
    const double remainingMs =
        settlementTimedOut ? 0 : rovoriRuntimeStopRemainingMs(timeoutMs, startedAt, deps.continuousClock());

    inputAuthorityJournalAccepting = false;
    inputAuthorityJournalDeferringForStop = false;
    std::vector<JournalEntry> closingEntries = std::exchange(deferredInputAuthorityJournalEntries, {});
    invalidateNetworkAuthorityAndCallbacks();
    // A return that did not settle in time drives the plane no more: after the stop no timer runs.
    if (inputTickToken) inputTickToken->cancel();
    inputTickToken.reset();
    cancelHostRenewalWake();

    const bool sessionWasOpen = measurementSessionOpen;
    const std::size_t deferredCount = closingEntries.size();
    const bool needsJournal = sessionWasOpen || deferredCount > 0;
    if (sessionWasOpen) closingEntries.emplace_back(deps.clock(), JournalEntry::Kind::sessionEnd);
    RovoriRuntimeClosingGroup group(journal, closingEntries, needsJournal);

    measurementSessionOpen = false;
    lastSwitchDecisionID.reset();
    lastSwitchDecisionAtMs.reset();
    lastDecisionMarked = false;
    // Clears the handle and publishes before it detaches the old one, on the main executor.
    detachCameraPreview();
    publishSnapshot();

    const std::optional<std::string> closureFailure =
        co_await closeSessionAndWorkers(group, std::move(closingEntries), needsJournal, remainingMs);
    if (closureFailure) {
        journalHalted = true;
        lastError = RuntimeError::journalFailed(*closureFailure);
    }
    if (consumerTask) consumerTask->cancel();
    funnel->finish();
    publishSnapshot();
}

asio::awaitable<std::optional<std::string>> RovoriRuntimeCore::closeSessionAndWorkers(RovoriRuntimeClosingGroup& group,
                                                                                  std::vector<JournalEntry> entries,
                                                                                  bool needsJournal, double timeoutMs) {
    group.addWorkerStop(cameraWorker);
    group.addWorkerStop(listenerWorker);
    group.addWorkerStop(dialerWorker);
    group.addWorkerStop(browserWorker);
    group.addWorkerStop(pathMonitorWorker);
    // The race's outcome tells nothing the journal's box does not.
    static_cast<void>(co_await AsyncDeadline::race(*deps.scheduler, timeoutMs, group.work()));

    const RovoriRuntimeClosingGroup::JournalOutcome outcome = group.journalOutcome();
    std::optional<std::string> failure;
    if (outcome.failure) {
        failure = std::string(rovoriRuntimeClosureFailurePrefix) + *outcome.failure;
    } else if (needsJournal && !outcome.completed) {
        failure = std::string(rovoriRuntimeClosureTimeoutText);
    } else if (needsJournal) {
        // The report now matches the file.
        for (const JournalEntry& entry : entries) journalReport.append(entry);
    }

    camera.reset();
    listener.reset();
    dialer.reset();
    pathMonitor.reset();
    co_return failure;
}

void RovoriRuntimeCore::beginInputPermissionInvalidation(RuntimeRole invalidatedRole) {
    ++inputPermissionCheckGeneration;
    observeInputPermissionState(RoleInputPermissionState::pending(invalidatedRole));
    controlPreparationState = InputControlPreparationState::disabled();
    controlPreparationState.featureEnabled = deps.controlActivationEnabled;
}

}  // namespace veltrin
