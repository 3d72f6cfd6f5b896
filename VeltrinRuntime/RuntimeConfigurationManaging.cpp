#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"

#include <utility>

namespace veltrin {
namespace {

template <typename T>
RuntimeConfigurationManaging::Result<T> refused(ConfigurationError error) {
    return std::unexpected(std::move(error));
}

// The committed configuration whose stored credential the link of `mode` uses, if any.
const ActiveConfig* storedLinkConfigurationSource(const RuntimeMode& mode,
                                                  const std::optional<ActiveConfig>& activeRollback) {
    switch (mode.kind()) {
        case RuntimeMode::Case::measuring: return &std::get<RuntimeMode::Measuring>(mode.value).config;
        case RuntimeMode::Case::paused: return activeRollback ? &*activeRollback : nullptr;
        case RuntimeMode::Case::stopping: return nullptr;
        case RuntimeMode::Case::onboarding:
        case RuntimeMode::Case::calibrating: break;
    }
    const OnboardingDraft* draft = mode.onboardingDraft();
    if (!draft) {
        return &std::get<CalibrationContext::Active>(std::get<RuntimeMode::Calibrating>(mode.value).context.value)
                    .config;
    }
    if (!activeRollback || !draft->pairing) return nullptr;
    const auto* reuse = std::get_if<DraftPairing::ReuseActive>(&draft->pairing->value);
    if (!reuse) return nullptr;
    const bool rollbackServesReuse =
        activeRollback->expectedPeerID == reuse->peerID && activeRollback->credentialID == reuse->credentialID;
    return rollbackServesReuse ? &*activeRollback : nullptr;
}

}  // namespace

auto RuntimeConfigurationManaging::loadOnboardingDraftConfiguration() const -> Result<std::optional<OnboardingDraft>> {
    return std::nullopt;
}

auto RuntimeConfigurationManaging::importPairingInvitationData(std::string_view, RuntimeRole)
    -> Result<OnboardingDraft> {
    return refused<OnboardingDraft>(PairingCoordinatorError::authorityUnavailable);
}

auto RuntimeConfigurationManaging::importManualPairingInvitation(std::string_view, RuntimeRole)
    -> Result<OnboardingDraft> {
    return refused<OnboardingDraft>(PairingCoordinatorError::authorityUnavailable);
}

auto RuntimeConfigurationManaging::ensureHostPairingInvitation(const OnboardingDraft&) -> Result<OnboardingDraft> {
    return refused<OnboardingDraft>(RuntimeConfigurationError::draftChanged);
}

auto RuntimeConfigurationManaging::commitOnboardingDraft(const OnboardingDraft&) -> Result<ActiveConfig> {
    return refused<ActiveConfig>(RuntimeConfigurationError::draftChanged);
}

auto RuntimeConfigurationManaging::invalidateActiveCalibration(const ActiveConfig&) -> Result<ActiveConfig> {
    return refused<ActiveConfig>(RuntimeConfigurationError::activeConfigurationChanged);
}

auto RuntimeConfigurationManaging::persistPanicShortcut(const PanicShortcutPreference&, const ActiveConfig&)
    -> Result<ActiveConfig> {
    return refused<ActiveConfig>(RuntimeConfigurationError::activeConfigurationChanged);
}

auto RuntimeConfigurationManaging::persistRovoriInputMode(const ActiveConfig&) -> Result<ActiveConfig> {
    return refused<ActiveConfig>(RuntimeConfigurationError::activeConfigurationChanged);
}

auto RuntimeConfigurationManaging::makeLinkConfiguration(const RuntimeMode& mode,
                                                         const std::optional<ActiveConfig>& activeRollback,
                                                         const PeerID& localPeerID, const StoredAuthorityTicket& ticket)
    -> Result<std::optional<RuntimeLinkConfiguration>> {
    return makeDefaultStoredLinkConfiguration(mode, activeRollback, localPeerID, ticket);
}

auto RuntimeConfigurationManaging::makeDefaultStoredLinkConfiguration(const RuntimeMode& mode,
                                                                      const std::optional<ActiveConfig>& activeRollback,
                                                                      const PeerID& localPeerID,
                                                                      const StoredAuthorityTicket& ticket)
    -> Result<std::optional<RuntimeLinkConfiguration>> {
    const ActiveConfig* source = storedLinkConfigurationSource(mode, activeRollback);
    if (!source) return std::nullopt;
    auto configuration = makeStoredLinkConfiguration(*source, localPeerID, ticket);
    if (!configuration) return std::unexpected(std::move(configuration.error()));
    return std::optional<RuntimeLinkConfiguration>(std::move(*configuration));
}

}  // namespace veltrin
