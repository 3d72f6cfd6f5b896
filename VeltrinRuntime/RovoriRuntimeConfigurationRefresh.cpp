#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <utility>

#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/Input/HostInputRouter.hpp"

namespace veltrin {

namespace {

// Equal in everything the handshake cannot write (all but the pairing and the selected peer).
bool equalBesidesPairing(OnboardingDraft durable, const OnboardingDraft& baseline) {
    durable.pairing = baseline.pairing;
    durable.selectedPeerID = baseline.selectedPeerID;
    return durable == baseline;
}

// The committed configuration a mode names as its own, if any.
ActiveConfig* measuringConfig(RuntimeMode& mode) {
    if (auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode.value)) return &measuring->config;
    return nullptr;
}

// Reads the durable active configuration and draft on the shared pool and hands the result
// to `deliver` back on the caller's executor. A plain coroutine function: its parameters live
// in its frame, whatever becomes of the closure that started it.
asio::awaitable<void> readDurableConfiguration(
    std::shared_ptr<RuntimeConfigurationManaging> store,
    std::function<void(const RovoriRuntimeCore::RefreshedConfiguration&)> deliver) {
    RovoriRuntimeCore::RefreshedConfiguration loaded =
        co_await runDetached([&]() -> RovoriRuntimeCore::RefreshedConfiguration {
            auto active = store->loadActiveConfiguration();
            if (!active) return std::unexpected(active.error());
            auto draft = store->loadOnboardingDraftConfiguration();
            if (!draft) return std::unexpected(draft.error());
            return std::pair(std::move(*active), std::move(*draft));
        });
    deliver(loaded);
}

}  // namespace

// After a link came up the handshake may have recorded the authenticated peer in the stores:
// the candidate pairing of a draft, or the expected peer of a paired configuration. Reads both
// back off the main executor and adopts exactly those changes; writes nothing.
void RovoriRuntimeCore::refreshActiveConfiguration(std::uint64_t generation) {
    if (activeConfigurationRefreshTask) activeConfigurationRefreshTask->cancel();
    const TaskCancellation cancellation;
    activeConfigurationRefreshTask = cancellation;

    std::optional<OnboardingDraft> baseline;
    if (const OnboardingDraft* draft = mode_.onboardingDraft()) baseline = *draft;
    const std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;

    std::weak_ptr<RovoriRuntimeCore> weakSelf = weak_from_this();
    auto deliver = [weakSelf, cancellation, baseline, generation](const RefreshedConfiguration& loaded) {
        auto self = weakSelf.lock();
        if (!self || cancellation.isCancelled()) return;
        self->adoptRefreshedConfiguration(loaded, baseline, generation);
    };
    spawnOnMain([manager, deliver](std::shared_ptr<RovoriRuntimeCore>) {
        return readDurableConfiguration(manager, deliver);
    });
}

void RovoriRuntimeCore::adoptRefreshedConfiguration(const RefreshedConfiguration& loaded,
                                                const std::optional<OnboardingDraft>& baseline,
                                                std::uint64_t generation) {
    if (!loaded) {
        if (acceptedLinkGeneration != generation) return;
        lastError =
            RuntimeError::configurationFailed("no se pudo refrescar el pin autenticado: " + describe(loaded.error()));
        publishSnapshot();
        return;
    }
    if (acceptedLinkGeneration != generation || !linkUp) return;
    const std::optional<PeerID> peerBefore = currentAuthoritativeRemotePeerID();
    const std::optional<ActiveConfig>& active = loaded->first;
    const std::optional<OnboardingDraft>& durable = loaded->second;

    // The draft: only when the stores changed nothing but its pairing and selected peer.
    if (durable && baseline && durable->draftID == baseline->draftID && equalBesidesPairing(*durable, *baseline)) {
        if (auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value)) {
            if (onboarding->draft.draftID == durable->draftID) {
                if (auto merged = mergeHandshakePairingRefresh(*durable, *baseline, onboarding->draft)) {
                    applyDraftConfiguration(*merged);
                    mode_ = RuntimeMode::onboarding(std::move(*merged));
                }
            }
        } else if (auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&mode_.value)) {
            if (auto* context = std::get_if<CalibrationContext::Draft>(&calibrating->context.value);
                context && context->draft.draftID == durable->draftID) {
                if (auto merged = mergeHandshakePairingRefresh(*durable, *baseline, context->draft)) {
                    applyDraftConfiguration(*merged);
                    mode_ = RuntimeMode::calibrating(CalibrationContext::draft(std::move(*merged)));
                }
            }
        }
    }

    // The active configuration: the pin of the same credential, never over another pin.
    if (active && active->expectedPeerID && activeConfig) {
        const PeerID& pinned = *active->expectedPeerID;
        if (activeConfig->credentialID == active->credentialID &&
            (!activeConfig->expectedPeerID || *activeConfig->expectedPeerID == pinned)) {
            activeConfig->expectedPeerID = pinned;
            if (ActiveConfig* measuring = measuringConfig(mode_);
                measuring && measuring->credentialID == active->credentialID &&
                (!measuring->expectedPeerID || *measuring->expectedPeerID == pinned)) {
                measuring->expectedPeerID = pinned;
            }
        }
    }
    // The link's session that arrived from a peer this mode did not name yet is taken up as
    // if it arrived now, or retired when the stores name another peer.
    if (pendingInputSession && pendingInputSession->linkGeneration == generation &&
        pendingInputSession->context.remotePeerID() != peerBefore) {
        const PendingInputSession waiting = *std::exchange(pendingInputSession, std::nullopt);
        if (inputSessionIsStructurallyEligible(waiting.context, waiting.linkGeneration)) {
            handleInputSessionContext(waiting.context, waiting.linkGeneration);
        } else {
            retiredInputSessionIDs.insert(waiting.context.sessionID());
        }
    }
    publishSnapshot();
}

std::optional<OnboardingDraft> RovoriRuntimeCore::mergeHandshakePairingRefresh(const OnboardingDraft& durable,
                                                                           const OnboardingDraft& baseline,
                                                                           const OnboardingDraft& current) const {
    if (current.draftID != baseline.draftID) return std::nullopt;
    const bool untouched = current.pairing == baseline.pairing && current.selectedPeerID == baseline.selectedPeerID;
    const bool alreadyThere = current.pairing == durable.pairing && current.selectedPeerID == durable.selectedPeerID;
    if (!untouched && !alreadyThere) return std::nullopt;
    OnboardingDraft merged = current;
    merged.pairing = durable.pairing;
    merged.selectedPeerID = durable.selectedPeerID;
    return merged;
}

// A satellite that dials a discovered host follows its service to a new endpoint, or picks
// the endpoint of the expected peer when none is chosen yet. A typed host address always
// wins. True when the network should be started again.
bool RovoriRuntimeCore::adoptDiscoveredEndpointIfAuthorized(const LocalNetworkObservation& observation) {
    const std::vector<DiscoveredPeer>* peers = nullptr;
    if (const auto* ready = std::get_if<LocalNetworkObservation::BrowserReady>(&observation.value)) {
        peers = &ready->peers;
    } else if (const auto* changed = std::get_if<LocalNetworkObservation::PeersChanged>(&observation.value)) {
        peers = &changed->peers;
    }
    if (!peers || role != RuntimeRole::satellite || peerHost) return false;

    if (selectedPeerEndpoint) {
        if (!selectedPeerEndpointDisplayName) return false;
        const DiscoveredPeer* candidate = nullptr;
        std::size_t count = 0;
        for (const DiscoveredPeer& peer : *peers) {
            if (peer.displayName != *selectedPeerEndpointDisplayName) continue;
            if (selectedPeerEndpointPeerID && peer.hintedPeerID != selectedPeerEndpointPeerID) continue;
            candidate = &peer;
            ++count;
        }
        if (count != 1 || candidate->endpoint == *selectedPeerEndpoint) return false;
        selectedPeerEndpoint = candidate->endpoint;
        selectedPeerEndpointDisplayName = candidate->displayName;
        return currentAuthoritativeRemotePeerID().has_value();
    }

    const std::optional<PeerID> expected = currentAuthoritativeRemotePeerID();
    if (!expected) return false;
    for (const DiscoveredPeer& peer : *peers) {
        if (peer.hintedPeerID != expected) continue;
        selectedPeerEndpoint = peer.endpoint;
        selectedPeerEndpointPeerID = *expected;
        selectedPeerEndpointDisplayName = peer.displayName;
        return true;
    }
    return false;
}

OnboardingDraft RovoriRuntimeCore::currentDraft() const {
    if (const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value)) return onboarding->draft;
    if (activeConfig) return OnboardingDraft::reconfiguring(*activeConfig);
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = role;
    draft.manualHost = peerHost;
    draft.port = port;
    draft.cameraID = cameraIDBox->get();
    return draft;
}

// Adopts a draft's choices into the runtime's working values; the caller sets the mode.
void RovoriRuntimeCore::applyDraftConfiguration(const OnboardingDraft& draft) {
    if (draft.activeRollbackCalibrationNeedsRestart && activeConfig && activeConfig->calibration) {
        activeCalibrationDisplayTopologyInvalidated = true;
    }
    if (draft.calibrationNeedsRestart) draftCalibrationDisplayTopologyInvalidated = true;
    role = draft.role.value_or(RuntimeRole::host);
    port = draft.port;
    peerHost = draft.manualHost;
    const bool keepEndpoint = role == RuntimeRole::satellite && !draft.manualHost && selectedPeerEndpoint &&
                              selectedPeerEndpointPeerID == draft.selectedPeerID;
    if (!keepEndpoint) {
        selectedPeerEndpoint.reset();
        selectedPeerEndpointPeerID.reset();
        selectedPeerEndpointDisplayName.reset();
    }
    cameraIDBox->set(draft.cameraID);
    classifier.reset();
    if (draftCalibrationDisplayTopologyInvalidated || draft.calibrationNeedsRestart || !draft.calibration) {
        validationClassifier.reset();
    } else {
        validationClassifier.emplace(*draft.calibration);
    }
}

// Adopts a committed configuration into the runtime's working values; the caller sets the mode.
void RovoriRuntimeCore::applyActiveConfiguration(const ActiveConfig& config) {
    // Another configuration than the one a failed return left in control mode ends its hold.
    if (failedInputDowngrade && failedInputDowngradeFrom != config) clearFailedInputDowngrade();
    activeConfig = config;
    if (const std::optional<PanicShortcut> shortcut = panicShortcut(config.panicShortcut);
        shortcut && inputHotPath && hostInputRouter) {
        hostInputRouter->updatePanicShortcut(*shortcut);
    }
    role = config.role;
    if (role == RuntimeRole::satellite || config.inputMode != InputMode::control) inputPanicLatched = false;
    port = config.port;
    peerHost = config.peerHost;
    const bool keepEndpoint = role == RuntimeRole::satellite && !config.peerHost && config.expectedPeerID &&
                              selectedPeerEndpointPeerID && *selectedPeerEndpointPeerID == *config.expectedPeerID;
    if (!keepEndpoint) {
        selectedPeerEndpoint.reset();
        selectedPeerEndpointPeerID.reset();
        selectedPeerEndpointDisplayName.reset();
    }
    cameraIDBox->set(config.cameraID);
    if (activeCalibrationDisplayTopologyInvalidated || !config.calibration) {
        classifier.reset();
    } else {
        classifier.emplace(*config.calibration);
    }
    validationClassifier.reset();
    if (!inputSessionContext) {
        inputRuntimeState = inactiveInputRuntimeState();
        inputAuthorityJournal = InputAuthorityJournalTracker(inputRuntimeState);
    }
}

}  // namespace veltrin
