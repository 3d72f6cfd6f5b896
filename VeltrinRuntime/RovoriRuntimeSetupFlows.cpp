// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

// One write; on a refusal a reload, and one more write onto the stored record when the
// invalidation still applies to it. Store errors are dropped: the configuration returned says
// what holds (without calibration: durable; else what is stored, or the argument when nothing
// better is known).
asio::awaitable<ActiveConfig> RovoriRuntimeCore::invalidateActiveCalibrationDurably(ActiveConfig replacing) {
    if (!replacing.calibration || !configurationManager) co_return replacing;
    std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    // Each store call borrows the coroutine's locals; the closures are named before they are
    // awaited (GCC 12 mishandles owning captures built inside a co_await).
    const auto load = [&manager] { return manager->loadActiveConfiguration(); };

    const auto invalidateGiven = [&manager, &replacing] { return manager->invalidateActiveCalibration(replacing); };
    RuntimeConfigurationManaging::Result<ActiveConfig> first = co_await runDetached(invalidateGiven);
    if (first) co_return std::move(*first);

    RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> reload = co_await runDetached(load);
    if (!reload || !*reload) co_return replacing;
    ActiveConfig stored = std::move(**reload);
    if (!stored.calibration) co_return stored;
    if (!canRebaseCalibrationInvalidation(replacing, stored)) co_return stored;

    const auto invalidateStored = [&manager, &stored] { return manager->invalidateActiveCalibration(stored); };
    RuntimeConfigurationManaging::Result<ActiveConfig> second = co_await runDetached(invalidateStored);
    if (second) co_return std::move(*second);

    RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> lastReload = co_await runDetached(load);
    if (!lastReload || !*lastReload) co_return stored;
    co_return std::move(**lastReload);
}

// One write, made even when nothing changes; on a refusal a reload and, while the
// invalidation still applies to the stored draft, one write onto it. Store errors are dropped:
// none says the invalidation did not become durable.
asio::awaitable<std::optional<OnboardingDraft>> RovoriRuntimeCore::invalidateDraftCalibrationDurably(
    OnboardingDraft replacing, bool invalidateActiveRollback) {
    if (!configurationManager) co_return std::nullopt;
    std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    OnboardingDraft updated = replacing;
    if (replacing.calibration) updated.calibrationNeedsRestart = true;
    if (invalidateActiveRollback) updated.activeRollbackCalibrationNeedsRestart = true;

    const auto saveGiven = [updated, replacing](RuntimeConfigurationManaging& store) {
        return store.saveUpdatedDraft(updated, replacing);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> first = co_await callConfigurationStore(manager, saveGiven);
    if (first) co_return std::move(*first);

    const auto load = [](RuntimeConfigurationManaging& store) { return store.loadOnboardingDraftConfiguration(); };
    RuntimeConfigurationManaging::Result<std::optional<OnboardingDraft>> reload =
        co_await callConfigurationStore(manager, load);
    if (!reload || !*reload || (*reload)->draftID != replacing.draftID) co_return std::nullopt;
    OnboardingDraft stored = std::move(**reload);

    OnboardingDraft rebased = stored;
    if (stored.calibration == replacing.calibration) {
        rebased.calibrationNeedsRestart = stored.calibration.has_value();
    } else if (stored.calibration && !stored.calibrationNeedsRestart) {
        co_return std::nullopt;  // another calibration, still valid
    }
    if (invalidateActiveRollback) rebased.activeRollbackCalibrationNeedsRestart = true;
    if (rebased == stored) co_return stored;

    const auto saveRebased = [rebased, stored](RuntimeConfigurationManaging& store) {
        return store.saveUpdatedDraft(rebased, stored);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> second =
        co_await callConfigurationStore(manager, saveRebased);
    if (!second) co_return std::nullopt;
    co_return std::move(*second);
}

void RovoriRuntimeCore::adoptInvalidatedActiveCalibration(const ActiveConfig& config) {
    switch (mode_.kind()) {
        case RuntimeMode::Case::stopping:
            return;
        case RuntimeMode::Case::measuring:
            applyActiveConfiguration(config);
            mode_ = RuntimeMode::measuring(config);
            break;
        case RuntimeMode::Case::onboarding:
        case RuntimeMode::Case::calibrating:
        case RuntimeMode::Case::paused:
            activeConfig = config;
            break;
    }
    classifier.reset();
}

asio::awaitable<void> RovoriRuntimeCore::persistCurrentDraftCalibrationInvalidationIfNeeded(
    bool invalidateActiveRollback) {
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!onboarding) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const OnboardingDraft current = onboarding->draft;
    const bool rollbackCalibrated = invalidateActiveRollback && activeConfig && activeConfig->calibration;
    OnboardingDraft updated = current;
    if (current.calibration) updated.calibrationNeedsRestart = true;
    if (rollbackCalibrated) updated.activeRollbackCalibrationNeedsRestart = true;
    if (updated == current) co_return;

    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> persisting =
        persistOnboardingDraft(std::move(updated), current, OnboardingEndpointUpdate::preserving());
    std::expected<OnboardingDraft, ConfigurationError> stored = co_await std::move(persisting);
    if (stored) co_return;
    asio::awaitable<void> retry =
        retryPersistCalibrationTopologyInvalidation(current.draftID, current.calibration.has_value(), rollbackCalibrated);
    co_await std::move(retry);
}

asio::awaitable<void> RovoriRuntimeCore::persistCurrentActiveRollbackCalibrationInvalidationIfNeeded() {
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!onboarding || !activeConfig || !activeConfig->calibration ||
        onboarding->draft.activeRollbackCalibrationNeedsRestart) {
        co_return;
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    const OnboardingDraft current = onboarding->draft;
    OnboardingDraft updated = current;
    updated.activeRollbackCalibrationNeedsRestart = true;

    asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> persisting =
        persistOnboardingDraft(std::move(updated), current, OnboardingEndpointUpdate::preserving());
    std::expected<OnboardingDraft, ConfigurationError> stored = co_await std::move(persisting);
    if (stored) co_return;
    asio::awaitable<void> retry = retryPersistCalibrationTopologyInvalidation(current.draftID, false, true);
    co_await std::move(retry);
}

// Runs once, right after a failed flag write; nothing schedules a later attempt. It holds the
// configuration mutation slot from its load to its end.
asio::awaitable<void> RovoriRuntimeCore::retryPersistCalibrationTopologyInvalidation(DraftID draftID, bool invalidateDraft,
                                                                                 bool invalidateActiveRollback) {
    const auto showsDraft = [this, &draftID] {
        const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
        return onboarding && onboarding->draft.draftID == draftID;
    };
    if (configurationMutationInFlight || !showsDraft() || !configurationManager) co_return;
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    configurationMutationInFlight = true;
    struct SlotRelease {
        bool& slot;
        ~SlotRelease() { slot = false; }
    } release{configurationMutationInFlight};

    const auto load = [](RuntimeConfigurationManaging& store) { return store.loadOnboardingDraftConfiguration(); };
    RuntimeConfigurationManaging::Result<std::optional<OnboardingDraft>> loaded =
        co_await callConfigurationStore(configurationManager, load);
    if (!loaded || !*loaded || (*loaded)->draftID != draftID) co_return;
    if (!showsDraft()) co_return;
    OnboardingDraft stored = std::move(**loaded);

    OnboardingDraft updated = stored;
    if (invalidateDraft && stored.calibration) updated.calibrationNeedsRestart = true;
    if (invalidateActiveRollback && activeConfig && activeConfig->calibration) {
        updated.activeRollbackCalibrationNeedsRestart = true;
    }
    OnboardingDraft result = stored;
    if (updated != stored) {
        const auto save = [updated, stored](RuntimeConfigurationManaging& store) {
            return store.saveUpdatedDraft(updated, stored);
        };
        RuntimeConfigurationManaging::Result<OnboardingDraft> saved =
            co_await callConfigurationStore(configurationManager, save);
        if (!saved) co_return;
        result = std::move(*saved);
    }
    if (!showsDraft()) co_return;
    applyDraftConfiguration(result);
    mode_ = RuntimeMode::onboarding(result);
    lastError = displayChangeNotice();
    publishSnapshot();
}

bool RovoriRuntimeCore::sameActiveConfigurationLineage(const ActiveConfig& first, const ActiveConfig& second) {
    return first.schemaVersion == second.schemaVersion && first.role == second.role &&
           first.peerHost == second.peerHost && first.port == second.port && first.cameraID == second.cameraID &&
           first.credentialID == second.credentialID && first.committedDraftID == second.committedDraftID &&
           (!first.expectedPeerID || first.expectedPeerID == second.expectedPeerID);
}

bool RovoriRuntimeCore::canRebaseCalibrationInvalidation(const ActiveConfig& from, const ActiveConfig& onto) {
    return from.calibration == onto.calibration && sameActiveConfigurationLineage(from, onto);
}

}  // namespace veltrin
