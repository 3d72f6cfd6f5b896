#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "GazeCore/GazeCalibration.hpp"
#include "PeerLink/PeerID.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/ForgetLocalPairingResult.hpp"
#include "VeltrinRuntime/Configuration/OnboardingCancellationResult.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"
#include "VeltrinRuntime/RuntimeMode.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// How the runtime reaches its configuration store. Every operation runs on the caller's
// thread (the runtime calls them off its main thread, on a detached task, and awaits the
// value) and fails with the store's error. An argument named `expected` is the value the
// runtime last saw: the store refuses the change when what it holds differs.
//
// The operations that are not pure virtual carry the defaults an implementer that leaves
// them out gets: no stored draft; imports refused with
// `PairingCoordinatorError::authorityUnavailable`; a host invitation and a commit refused with
// `RuntimeConfigurationError::draftChanged`; invalidating the calibration, the panic shortcut
// and the rovori input mode refused with `activeConfigurationChanged`; the link configuration
// of a mode as `makeDefaultStoredLinkConfiguration` chooses it.
class RuntimeConfigurationManaging {
public:
    template <typename T>
    using Result = std::expected<T, ConfigurationError>;

    virtual ~RuntimeConfigurationManaging() = default;

    virtual Result<std::optional<ActiveConfig>> loadActiveConfiguration() const = 0;
    virtual Result<std::optional<OnboardingDraft>> loadOnboardingDraftConfiguration() const;
    virtual Result<OnboardingDraft> beginOnboardingDraft() = 0;
    virtual Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft& updated,
                                                     const OnboardingDraft& expected) = 0;
    virtual Result<OnboardingDraft> importPairingInvitationData(std::string_view data, RuntimeRole localRole);
    virtual Result<OnboardingDraft> importManualPairingInvitation(std::string_view text, RuntimeRole localRole);
    virtual Result<OnboardingDraft> ensureHostPairingInvitation(const OnboardingDraft& expected);
    virtual Result<ActiveConfig> commitOnboardingDraft(const OnboardingDraft& draft);
    virtual Result<OnboardingCancellationResult> cancelOnboarding() = 0;
    virtual Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>& cameraID,
                                                          const GazeCalibration& calibration,
                                                          const ActiveConfig& expected) = 0;
    virtual Result<ActiveConfig> invalidateActiveCalibration(const ActiveConfig& expected);
    virtual Result<ActiveConfig> persistPanicShortcut(const PanicShortcutPreference& shortcut,
                                                      const ActiveConfig& expected);
    virtual Result<ActiveConfig> persistRovoriInputMode(const ActiveConfig& expected);
    // The link configuration of a committed configuration, under `ticket`.
    virtual Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig& config,
                                                                          const PeerID& localPeerID,
                                                                          const StoredAuthorityTicket& ticket) = 0;
    // The link configuration of a runtime mode; nothing when the mode has no link.
    // `activeRollback` is the committed configuration the runtime would return to.
    virtual Result<std::optional<RuntimeLinkConfiguration>> makeLinkConfiguration(
        const RuntimeMode& mode, const std::optional<ActiveConfig>& activeRollback, const PeerID& localPeerID,
        const StoredAuthorityTicket& ticket);
    virtual Result<ForgetLocalPairingResult> forgetLocalPairing() = 0;

    // The link configuration of a mode over the committed configuration whose stored
    // credential the link uses, made by `makeStoredLinkConfiguration` (its error passes
    // through): the configuration of measuring and of a recalibration; the rollback while
    // paused; nothing while stopping; during onboarding or a draft calibration, the rollback
    // only when the draft's pairing is `reuseActive` and the rollback's expected peer and
    // credential are present and equal the pairing's, otherwise nothing.
    Result<std::optional<RuntimeLinkConfiguration>> makeDefaultStoredLinkConfiguration(
        const RuntimeMode& mode, const std::optional<ActiveConfig>& activeRollback, const PeerID& localPeerID,
        const StoredAuthorityTicket& ticket);
};

}  // namespace veltrin
