// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include <string>
#include <string_view>
#include <utility>

// Pairing invitations during onboarding, each one configuration transaction
// (RovoriRuntimeConfigurationTransaction.cpp): the host makes sure its draft carries a pending
// invitation, the satellite imports one. The store and the pairing coordinator create, check
// and record the invitation; the runtime decides when, takes the link down around it and
// applies the stored draft. An invitation's bytes and text hold its one-time secret: they
// exist only in the copies handed to the store, and no text made here includes them.

namespace veltrin {

namespace {

constexpr std::string_view rovoriRuntimeHostInvitationFailurePrefix = "no se pudo crear la invitación: ";
constexpr std::string_view rovoriRuntimeImportFailurePrefix = "no se pudo importar la invitación: ";
constexpr double rovoriRuntimeInvitationNotReadyBoundMs = 250;
constexpr double rovoriRuntimeInvitationDrainBoundMs = 2000;

template <typename E>
std::unexpected<ConfigurationError> rovoriRuntimeInvitationRefusal(E error) {
    return std::unexpected(ConfigurationError(error));
}

}  // namespace

asio::awaitable<std::expected<OnboardingDraft, ConfigurationError>> RovoriRuntimeCore::ensureHostInvitation(
    OnboardingDraft expected) {
    if (auto current = requireCurrentOnboardingDraft(expected); !current) {
        co_return rovoriRuntimeInvitationRefusal(current.error());
    }
    if (expected.role != RuntimeRole::host)
        co_return rovoriRuntimeInvitationRefusal(PairingCoordinatorError::roleMismatch);
    // An invitation, a candidate or the reused active pairing: nothing to make.
    if (expected.pairing) co_return std::move(expected);
    if (configurationMutationInFlight)
        co_return rovoriRuntimeInvitationRefusal(RuntimeConfigurationError::draftChanged);

    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    configurationMutationInFlight = true;
    const std::uint64_t generation = quiesceForConfigurationChange();
    co_await drainNetwork(rovoriRuntimeInvitationDrainBoundMs);
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return rovoriRuntimeInvitationRefusal(RuntimeConfigurationError::draftChanged);
    }

    const auto ensure = [expected](RuntimeConfigurationManaging& store) {
        return store.ensureHostPairingInvitation(expected);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> stored =
        co_await callConfigurationStore(configurationManager, ensure);

    if (!stored) {
        // The draft in force stays; the listener comes back only where it may run.
        if (configurationTransitionIsCurrent(generation) && started && localNetworkStatus.accessRequested) {
            co_await startNetworkForCurrentMode();
        }
        recordConfigurationFailure(rovoriRuntimeHostInvitationFailurePrefix, stored.error());
        publishSnapshot();
        configurationMutationInFlight = false;
        co_return std::unexpected(std::move(stored.error()));
    }
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return rovoriRuntimeInvitationRefusal(RuntimeConfigurationError::draftChanged);
    }

    applyEphemeralEndpointUpdate(OnboardingEndpointUpdate::replacing(std::nullopt, std::nullopt, std::nullopt));
    OnboardingDraft storedDraft = std::move(*stored);
    enterOnboardingDraft(storedDraft);
    clearConfigurationFailure();
    // Until local-network access was asked for, the host's network stays down.
    if (started && localNetworkStatus.accessRequested) co_await startNetworkForCurrentMode();
    publishSnapshot();
    configurationMutationInFlight = false;
    co_return storedDraft;
}

asio::awaitable<std::expected<void, ConfigurationError>> RovoriRuntimeCore::importPairingInvitation(Bytes document) {
    // Made apart from the co_await, so no owning temporary lives inside that expression.
    asio::awaitable<std::expected<void, ConfigurationError>> importing =
        importPairingInvitationInput(PairingInvitationInput{PairingInvitationInput::Document{std::move(document)}});
    co_return co_await std::move(importing);
}

asio::awaitable<std::expected<void, ConfigurationError>> RovoriRuntimeCore::importManualPairingInvitation(
    std::string text) {
    asio::awaitable<std::expected<void, ConfigurationError>> importing =
        importPairingInvitationInput(PairingInvitationInput{PairingInvitationInput::Manual{std::move(text)}});
    co_return co_await std::move(importing);
}

asio::awaitable<std::expected<void, ConfigurationError>> RovoriRuntimeCore::importPairingInvitationInput(
    PairingInvitationInput input) {
    // Only a satellite onboarding with nothing else under way imports; every refusal is the
    // same role mismatch.
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&mode_.value);
    if (!onboarding || onboarding->draft.role != RuntimeRole::satellite || forgetting ||
        configurationMutationInFlight) {
        co_return rovoriRuntimeInvitationRefusal(PairingCoordinatorError::roleMismatch);
    }
    const OnboardingDraft before = onboarding->draft;

    const std::shared_ptr<RovoriRuntimeCore> keepAlive = shared_from_this();
    configurationMutationInFlight = true;
    const std::uint64_t generation = quiesceForConfigurationChange();
    co_await publishSatelliteNotReady(rovoriRuntimeInvitationNotReadyBoundMs);
    co_await drainNetwork(rovoriRuntimeInvitationDrainBoundMs);
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return rovoriRuntimeInvitationRefusal(PairingCoordinatorError::authorityUnavailable);
    }

    // The local role handed to the store is always the satellite's, whatever the runtime's.
    const auto importCall = [&input](RuntimeConfigurationManaging& store) {
        if (const auto* document = std::get_if<PairingInvitationInput::Document>(&input.value)) {
            const std::string data(document->bytes.begin(), document->bytes.end());
            return store.importPairingInvitationData(data, RuntimeRole::satellite);
        }
        return store.importManualPairingInvitation(std::get<PairingInvitationInput::Manual>(input.value).text,
                                                   RuntimeRole::satellite);
    };
    RuntimeConfigurationManaging::Result<OnboardingDraft> stored =
        co_await callConfigurationStore(configurationManager, importCall);

    if (!stored) {
        if (!configurationTransitionIsCurrent(generation)) {
            configurationMutationInFlight = false;
            co_return std::unexpected(std::move(stored.error()));
        }
        // The draft from before the import is in force again.
        enterOnboardingDraft(before);
        if (started) co_await startNetworkForCurrentMode();
        recordConfigurationFailure(rovoriRuntimeImportFailurePrefix, stored.error());
        publishSnapshot();
        configurationMutationInFlight = false;
        co_return std::unexpected(std::move(stored.error()));
    }
    if (!configurationTransitionIsCurrent(generation)) {
        configurationMutationInFlight = false;
        co_return rovoriRuntimeInvitationRefusal(PairingCoordinatorError::authorityUnavailable);
    }

    // A service picked before the import, with no identity yet, belongs to the inviting host.
    if (selectedPeerEndpoint && !selectedPeerEndpointPeerID) selectedPeerEndpointPeerID = stored->selectedPeerID;
    enterOnboardingDraft(*stored);
    clearConfigurationFailure();
    if (started) co_await startNetworkForCurrentMode();
    publishSnapshot();
    configurationMutationInFlight = false;
    co_return std::expected<void, ConfigurationError>{};
}

}  // namespace veltrin
