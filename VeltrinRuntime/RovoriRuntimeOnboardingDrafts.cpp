// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "Toolkit/UnicodeText.hpp"

// The onboarding draft, edited step by step: each edit guards the draft the user acted on,
// builds the edited copy and stores it through `persistOnboardingDraft`, one configuration
// transaction (RovoriRuntimeConfigurationTransaction.cpp). A change of role or peer resets the
// input permissions, drops the pairing and takes the link down; a camera change drops the
// draft's calibration. The discovered endpoint the user picked lives in memory only.

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeDraftEditFailurePrefix = "no se pudo guardar el onboarding: ";
constexpr double rovoriRuntimeDraftEditNotReadyBoundMs = 250;
constexpr double rovoriRuntimeDraftEditDrainBoundMs = 2000;

std::unexpected<ConfigurationError> rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError error) {
    return std::unexpected(ConfigurationError(error));
}

std::string rovoriRuntimeTrimmed(std::string_view text) { return std::string(trimmedWhitespaceAndNewlines(text)); }

// What the edits with a new peer drop: the peer, how to reach it, the pairing with it and the
// acknowledged permission step.
void rovoriRuntimeForgetDraftPeer(OnboardingDraft& draft) {
    draft.selectedPeerID.reset();
    draft.selectedEndpointDescription.reset();
    draft.manualHost.reset();
    draft.pairing.reset();
    draft.inputPermissionOnboardingVersion.reset();
}

// Each edit makes its transaction apart from the co_await that awaits it, so no owning
// temporary lives inside that expression.
using DraftPersisting = asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>>;

}  // namespace

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::setRole(RuntimeRole newRole,
                                                                                           OnboardingDraft expected) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    if (expected.role == newRole) co_return std::move(expected);
    OnboardingDraft updated = expected;
    updated.role = newRole;
    rovoriRuntimeForgetDraftPeer(updated);
    DraftPersisting persisting =
        persistOnboardingDraft(std::move(updated), std::move(expected),
                               OnboardingEndpointUpdate::replacing(std::nullopt, std::nullopt, std::nullopt));
    co_return co_await std::move(persisting);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::changePeer(
    OnboardingDraft expected) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    OnboardingDraft updated = expected;
    rovoriRuntimeForgetDraftPeer(updated);
    DraftPersisting persisting =
        persistOnboardingDraft(std::move(updated), std::move(expected),
                               OnboardingEndpointUpdate::replacing(std::nullopt, std::nullopt, std::nullopt));
    co_return co_await std::move(persisting);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::selectDiscoveredEndpoint(
    ServiceEndpoint endpoint, std::string displayName, OnboardingDraft expected) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    std::string name = rovoriRuntimeTrimmed(displayName);
    if (expected.role != RuntimeRole::satellite || name.empty()) {
        co_return rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError::invalidDraft);
    }
    OnboardingDraft updated = expected;
    updated.selectedEndpointDescription = name;
    updated.manualHost.reset();
    EphemeralEndpointUpdate update =
        EphemeralEndpointUpdate::replacing(std::move(endpoint), expected.selectedPeerID, std::move(name));
    DraftPersisting persisting = persistOnboardingDraft(std::move(updated), std::move(expected), std::move(update));
    co_return co_await std::move(persisting);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::useManualAddress(
    std::string host, std::uint16_t newPort, OnboardingDraft expected) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    // The host is kept as typed, trimmed: the dialer's resolver is the only reader.
    std::string trimmedHost = rovoriRuntimeTrimmed(host);
    if (expected.role != RuntimeRole::satellite || trimmedHost.empty() || newPort == 0) {
        co_return rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError::invalidDraft);
    }
    OnboardingDraft updated = expected;
    updated.manualHost = std::move(trimmedHost);
    updated.port = newPort;
    updated.selectedEndpointDescription.reset();
    DraftPersisting persisting =
        persistOnboardingDraft(std::move(updated), std::move(expected),
                               OnboardingEndpointUpdate::replacing(std::nullopt, std::nullopt, std::nullopt));
    co_return co_await std::move(persisting);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::selectCamera(
    std::string cameraID, OnboardingDraft expected) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    std::string trimmedID = rovoriRuntimeTrimmed(cameraID);
    if (trimmedID.empty()) co_return rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError::invalidDraft);
    OnboardingDraft updated = expected;
    updated.cameraID = std::move(trimmedID);
    DraftPersisting persisting =
        persistOnboardingDraft(std::move(updated), std::move(expected), EphemeralEndpointUpdate::preserving());
    co_return co_await std::move(persisting);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::acknowledgeInputPermissionOnboarding(
    OnboardingDraft expectedDraft) {
    if (auto current = requireCurrentOnboardingDraft(expectedDraft); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    OnboardingDraft updated = expectedDraft;
    updated.inputPermissionOnboardingVersion = OnboardingDraft::currentInputPermissionOnboardingVersion;
    DraftPersisting persisting =
        persistOnboardingDraft(std::move(updated), std::move(expectedDraft), EphemeralEndpointUpdate::preserving());
    co_return co_await std::move(persisting);
}

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::persistOnboardingDraft(
    OnboardingDraft updated, OnboardingDraft expected, OnboardingEndpointUpdate endpointUpdate) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeDraftEditRefusal(current.error());
    }
    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    configurationMutationInFlight = true;

    const bool rolePeerUnchanged = updated.role == expected.role && updated.selectedPeerID == expected.selectedPeerID;
    const bool linkFieldsChanged = updated.manualHost != expected.manualHost ||
                                   updated.selectedEndpointDescription != expected.selectedEndpointDescription ||
                                   updated.port != expected.port;
    const bool cameraUnchanged = updated.cameraID == expected.cameraID;

    // A new role or peer: the permissions answered so far belong to the old choice. The reset
    // comes before the quiesce.
    if (!rolePeerUnchanged) {
        beginInputPermissionInvalidation(updated.role.value_or(role));
        if (deps.inputPermissions) co_await deps.inputPermissions->invalidate();
    }

    // The draft identifier is never an edit's to change.
    OnboardingDraft candidate = std::move(updated);
    candidate.draftID = expected.draftID;
    if (!rolePeerUnchanged) candidate.pairing.reset();
    if (!cameraUnchanged) {
        candidate.calibration.reset();
        candidate.calibrationNeedsRestart = true;
    }

    // The link is taken down when the edit changes what it uses: another role or peer,
    // another pairing, or the way to reach a peer already paired with.
    const bool pairingUnchanged = expected.pairing == candidate.pairing;
    const bool endpointTouched = !endpointUpdate.preserve || linkFieldsChanged;
    const bool networkRestart =
        !rolePeerUnchanged || !pairingUnchanged || (endpointTouched && expected.pairing.has_value());

    const std::uint64_t generation = quiesceForConfigurationChange();
    if (networkRestart) {
        co_await publishSatelliteNotReady(rovoriRuntimeDraftEditNotReadyBoundMs);
        co_await drainNetwork(rovoriRuntimeDraftEditDrainBoundMs);
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError::draftChanged);
        }
    }

    const auto save = [candidate, expected](RuntimeConfigurationManaging& store) {
        return store.saveUpdatedDraft(candidate, expected);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> stored =
        co_await callConfigurationStore(configurationManager, save);

    if (!stored) {
        if (!rolePeerUnchanged) {
            // Back to the initial permission state of the role still in force; the check
            // generation already moved on with the reset.
            observeInputPermissionState(RoleInputPermissionState::pending(role));
        }
        recordConfigurationFailure(rovoriRuntimeDraftEditFailurePrefix, stored.error());
        if (networkRestart && started && configurationTransitionIsCurrent(generation)) {
            co_await startNetworkForCurrentMode();
        }
        publishSnapshot();
        configurationMutationInFlight = false;
        co_return std::unexpected(std::move(stored.error()));
    }
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError::draftChanged);
    }

    // The endpoint first, so that applying the draft judges the new choice.
    applyEphemeralEndpointUpdate(endpointUpdate);
    OnboardingDraft storedDraft = std::move(*stored);
    enterOnboardingDraft(storedDraft);
    clearConfigurationFailure();
    if (!cameraUnchanged && started) {
        co_await stopCamera();
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return rovoriRuntimeDraftEditRefusal(RuntimeConfigurationError::draftChanged);
        }
        co_await startCamera(std::nullopt);
    }
    if (networkRestart && started) co_await startNetworkForCurrentMode();
    publishSnapshot();
    configurationMutationInFlight = false;
    co_return storedDraft;
}

void RovoriRuntimeCore::applyEphemeralEndpointUpdate(const EphemeralEndpointUpdate& update) {
    if (update.preserve) return;
    selectedPeerEndpoint = update.endpoint;
    if (!update.endpoint) {
        selectedPeerEndpointPeerID.reset();
        selectedPeerEndpointDisplayName.reset();
        return;
    }
    selectedPeerEndpointPeerID = update.peerID;
    selectedPeerEndpointDisplayName = update.displayName;
}

}  // namespace veltrin
