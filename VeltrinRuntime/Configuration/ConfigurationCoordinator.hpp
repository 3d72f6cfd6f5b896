#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "PeerLink/HelloProof.hpp"
#include "PeerLink/PeerID.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/ActiveStoredCredential.hpp"
#include "VeltrinRuntime/Configuration/CommitTrace.hpp"
#include "VeltrinRuntime/Configuration/ConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/DraftRepository.hpp"
#include "VeltrinRuntime/Configuration/DraftValidator.hpp"
#include "VeltrinRuntime/Configuration/ForgetLocalPairingResult.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Configuration/OnboardingCancellationResult.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerPinResult.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationRequest.hpp"
#include "VeltrinRuntime/Permissions/InputModePersisting.hpp"
#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"

namespace veltrin {

class PairingCoordinator;

// The single writer of this computer's configuration: "config.json", "draft.json" and the
// pairing keys. Every operation runs under one recursive lock, held across the file and secret
// store calls, so the three stores are never read or written interleaved. Changes are
// optimistic: the caller passes what it last saw and the operation fails when the store moved on.
//
// A commit runs three stages in a fixed order (write the new configuration, delete the keys it
// does not use, delete the draft), so a commit cut short leaves either the old configuration
// with its draft, or the new one with leftovers that `reconcileOnStartup()` removes.
//
// Operations run on the caller's thread, except `persistControlMode`, which runs on a worker
// queue the coordinator owns. Link configurations hold the coordinator, so it is always owned
// by a `std::shared_ptr`.
class ConfigurationCoordinator final : public InputModePersisting,
                                       public RuntimeConfigurationManaging,
                                       public std::enable_shared_from_this<ConfigurationCoordinator> {
public:
    // Deletes the legacy configuration's single secret item.
    using DeleteLegacyCredential = std::function<std::expected<void, ConfigurationError>()>;
    // Whether a candidate's invitation is recorded as consumed, while no pairing coordinator is
    // attached.
    using CandidateCommitValidator =
        std::function<std::expected<bool, ConfigurationError>(const UuidBytes&, const CredentialID&, const PeerID&)>;

    // Thrown by the fault-injecting `commit` right after the stage named by `crashAfter`.
    struct SimulatedCrash {};

    ConfigurationCoordinator(std::shared_ptr<const ConfigRepository> configRepo,
                             std::shared_ptr<const DraftRepository> draftRepo,
                             std::shared_ptr<CredentialRepository> credentialRepo,
                             std::shared_ptr<const InstallationIdentityStore> identityStore,
                             DeleteLegacyCredential deleteLegacyCredential,
                             std::optional<CandidateCommitValidator> testCandidateCommitValidator = std::nullopt);
    ~ConfigurationCoordinator() override;

    ConfigurationCoordinator(const ConfigurationCoordinator&) = delete;
    ConfigurationCoordinator& operator=(const ConfigurationCoordinator&) = delete;

    // The stored configuration or draft, or nothing when its file is absent.
    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActiveConfiguration() const override;
    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const { return loadActiveConfiguration(); }
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> loadOnboardingDraftConfiguration() const override;
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> loadDraft() const {
        return loadOnboardingDraftConfiguration();
    }

    // Commits the draft the caller acted on, in measure-only mode.
    std::expected<ActiveConfig, ConfigurationError> commitOnboardingDraft(const OnboardingDraft& draft) override;
    // The same, stopping right after `crashAfter` by throwing `SimulatedCrash`; `trace` receives
    // each completed step.
    std::expected<ActiveConfig, ConfigurationError> commit(const OnboardingDraft& draft,
                                                           std::optional<CommitStage> crashAfter,
                                                           CommitTrace* trace);

    // Makes control the stored input mode: commits the draft in control mode, or switches the
    // stored configuration, which must equal the expected one.
    std::expected<ActiveConfig, ConfigurationError> persistControlModeSynchronously(
        const InputControlPreparationRequest& expected);
    void persistControlMode(const InputControlPreparationRequest& expected, Completion completion) override;

    // Start-up repair: deletes keys nothing refers to and the draft left by a finished commit.
    std::expected<void, ConfigurationError> reconcileOnStartup();
    // Deletes every key of this installation that neither the configuration nor a valid draft
    // refers to; deletes nothing while the draft cannot be read.
    std::expected<void, ConfigurationError> reconcileCredentials();

    // The configuration a draft would commit to. The caller holds the lock.
    std::expected<ActiveConfig, ConfigurationError> buildActiveConfig(const OnboardingDraft& draft) const;
    // Whether the draft is what is left of the commit that produced `active`.
    bool isCommittedDraftResidual(const OnboardingDraft& draft, const ActiveConfig& active) const;
    // Whether this computer holds pairing state; takes no lock.
    bool hasActivePairingState() const;

    // Onboarding and settings transactions. Each that edits something takes the value the caller
    // last saw and is refused when the stored value is no longer that value.
    std::expected<OnboardingDraft, ConfigurationError> beginOnboardingDraft() override;
    std::expected<OnboardingDraft, ConfigurationError> saveUpdatedDraft(const OnboardingDraft& updated,
                                                                        const OnboardingDraft& expected) override;
    std::expected<OnboardingCancellationResult, ConfigurationError> cancelOnboarding() override;
    std::expected<OnboardingDraft, ConfigurationError> importPairingInvitationData(std::string_view data,
                                                                                   RuntimeRole localRole) override;
    std::expected<OnboardingDraft, ConfigurationError> importManualPairingInvitation(std::string_view text,
                                                                                     RuntimeRole localRole) override;
    std::expected<OnboardingDraft, ConfigurationError> ensureHostPairingInvitation(
        const OnboardingDraft& expected) override;
    std::expected<ActiveConfig, ConfigurationError> installActiveCalibration(const std::optional<std::string>& cameraID,
                                                                             const GazeCalibration& calibration,
                                                                             const ActiveConfig& expected) override;
    std::expected<ActiveConfig, ConfigurationError> invalidateActiveCalibration(const ActiveConfig& expected) override;
    std::expected<ActiveConfig, ConfigurationError> persistPanicShortcut(const PanicShortcutPreference& shortcut,
                                                                         const ActiveConfig& expected) override;
    std::expected<ActiveConfig, ConfigurationError> persistRovoriInputMode(const ActiveConfig& expected) override;
    // Removes everything that ties this computer to a peer, going on past failures, which it
    // reports as warnings.
    std::expected<ForgetLocalPairingResult, ConfigurationError> forgetLocalPairing() override;

    // The link configuration of the committed configuration `config`, which must equal the
    // stored one and name a stored 32-byte key (else `configurationNotExecutable`). Every
    // handshake attempt re-reads the stores and gets a fresh stored peer authority.
    std::expected<RuntimeLinkConfiguration, ConfigurationError> makeStoredLinkConfiguration(
        const ActiveConfig& config, const PeerID& localPeerID, const StoredAuthorityTicket& ticket) override;
    // By mode: a draft pairing that is an invitation or candidate goes to the pairing
    // coordinator; otherwise the interface's default, the stored configuration of the mode
    // or nothing.
    std::expected<std::optional<RuntimeLinkConfiguration>, ConfigurationError> makeLinkConfiguration(
        const RuntimeMode& mode, const std::optional<ActiveConfig>& activeRollback, const PeerID& localPeerID,
        const StoredAuthorityTicket& ticket) override;
    // The credential ID and stored offer of `config`, which must be the stored configuration.
    std::expected<std::pair<CredentialID, CredentialOffer>, ConfigurationError> resolveStoredLinkSnapshot(
        const ActiveConfig& config) const;
    // What one handshake attempt of the stored configuration offers: the stored offer, the
    // expected peer and the hello key, all from one read of the key.
    struct StoredAttemptSnapshot {
        CredentialOffer offer;
        std::optional<PeerID> expectedPeerID;
        HelloProofKey helloKey;
    };
    // The attempt's snapshot while the stored configuration still has this role, port and
    // credential with a 32-byte key; nothing otherwise, and nothing read when `stillWanted`,
    // asked once the lock is held, says the attempt has been given up.
    std::expected<std::optional<StoredAttemptSnapshot>, ConfigurationError>
    resolveStoredAttemptSnapshot(const CredentialID& credentialID, RuntimeRole role, std::uint16_t port,
                                 const std::function<bool()>& stillWanted) const;
    // Whether `next`, stored since the caller read `seen`, is a legitimate advance of it by the
    // pairing handshake.
    static bool pairingProgressionIsAllowed(const std::optional<DraftPairing>& seen,
                                            const std::optional<DraftPairing>& next);

    // Links the pairing coordinator (weakly: it owns this coordinator). Start-up calls it once,
    // after the pairing's recovery has run.
    void attachPairingCoordinator(const std::shared_ptr<PairingCoordinator>& pairingCoordinator);

    // Runs `work(configRepo, draftRepo, credentialRepo)` under the lock and returns its result.
    template <typename Work>
    auto withLockedRepositories(Work&& work) const {
        std::lock_guard guard(operationLock_);
        return std::forward<Work>(work)(std::as_const(*configRepo_), std::as_const(*draftRepo_), *credentialRepo_);
    }

    // The active configuration's key and expected peer when its credential is `credentialID`.
    std::expected<std::optional<ActiveStoredCredential>, ConfigurationError> loadActiveStoredCredential(
        const CredentialID& credentialID) const;
    // Pins the authenticated peer into the active configuration when none is expected yet;
    // `authorityIsCurrent` is asked before reading and again right before writing.
    std::expected<StoredPeerPinResult, ConfigurationError> commitStoredPeerID(
        const PeerID& peerID, const CredentialID& credentialID, const std::function<bool()>& authorityIsCurrent);

private:
    std::expected<ActiveConfig, ConfigurationError> commit(const OnboardingDraft& draft, InputMode inputMode,
                                                           std::optional<CommitStage> crashAfter, CommitTrace* trace);
    std::expected<std::pair<PeerID, CredentialID>, ConfigurationError> resolvePairing(
        const std::optional<DraftPairing>& pairing) const;
    bool isCommittedDraftResidualUnlocked(const OnboardingDraft& draft, const ActiveConfig& active) const;
    bool credentialExists(const CredentialID& id) const;
    // Whether the active configuration's 32-byte key is stored; a key that cannot be read (a
    // locked keyring) is that error, never a configuration that changed.
    std::expected<bool, ConfigurationError> activeKeyIsStored(const ActiveConfig& active) const;
    std::expected<ActiveConfig, ConfigurationError> loadExpectedActive(const ActiveConfig& expected) const;
    std::expected<OnboardingDraft, ConfigurationError> importedDraft(
        const std::function<std::expected<void, ConfigurationError>(PairingCoordinator&)>& import, RuntimeRole localRole);

    std::shared_ptr<const ConfigRepository> configRepo_;
    std::shared_ptr<const DraftRepository> draftRepo_;
    std::shared_ptr<CredentialRepository> credentialRepo_;
    std::shared_ptr<const InstallationIdentityStore> identityStore_;
    DeleteLegacyCredential deleteLegacyCredential_;
    std::optional<CandidateCommitValidator> testCandidateCommitValidator_;
    DraftValidator validator_;
    mutable std::recursive_mutex operationLock_;
    // Empty until the pairing coordinator is attached at start-up; never owning.
    std::weak_ptr<PairingCoordinator> pairingCoordinator_;
    // Last, so that it finishes its queued work before anything above goes away.
    SerialQueue worker_{"veltrin.configuration"};
};

}  // namespace veltrin
