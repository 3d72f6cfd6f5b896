#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"

#include <unordered_set>

#include "VeltrinRuntime/Configuration/PairingStateDetector.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"

namespace veltrin {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

std::unexpected<ConfigurationError> fail(CommitError error) { return std::unexpected(ConfigurationError{error}); }
std::unexpected<ConfigurationError> fail(RuntimeConfigurationError error) {
    return std::unexpected(ConfigurationError{error});
}

}  // namespace

ConfigurationCoordinator::ConfigurationCoordinator(std::shared_ptr<const ConfigRepository> configRepo,
                                                   std::shared_ptr<const DraftRepository> draftRepo,
                                                   std::shared_ptr<CredentialRepository> credentialRepo,
                                                   std::shared_ptr<const InstallationIdentityStore> identityStore,
                                                   DeleteLegacyCredential deleteLegacyCredential,
                                                   std::optional<CandidateCommitValidator> testCandidateCommitValidator)
    : configRepo_(std::move(configRepo)),
      draftRepo_(std::move(draftRepo)),
      credentialRepo_(std::move(credentialRepo)),
      identityStore_(std::move(identityStore)),
      deleteLegacyCredential_(std::move(deleteLegacyCredential)),
      testCandidateCommitValidator_(std::move(testCandidateCommitValidator)) {}

ConfigurationCoordinator::~ConfigurationCoordinator() = default;

std::expected<std::optional<ActiveConfig>, ConfigurationError> ConfigurationCoordinator::loadActiveConfiguration() const {
    Lock guard(operationLock_);
    return configRepo_->loadActive();
}

std::expected<std::optional<OnboardingDraft>, ConfigurationError>
ConfigurationCoordinator::loadOnboardingDraftConfiguration() const {
    Lock guard(operationLock_);
    return draftRepo_->load();
}

bool ConfigurationCoordinator::credentialExists(const CredentialID& id) const {
    const auto key = credentialRepo_->load(id);
    return key && *key && (*key)->size() == 32;
}

void ConfigurationCoordinator::attachPairingCoordinator(const std::shared_ptr<PairingCoordinator>& pairingCoordinator) {
    std::lock_guard guard(operationLock_);
    pairingCoordinator_ = pairingCoordinator;
}

std::expected<std::pair<PeerID, CredentialID>, ConfigurationError> ConfigurationCoordinator::resolvePairing(
    const std::optional<DraftPairing>& pairing) const {
    if (!pairing) return fail(CommitError::pairingNotReady);
    switch (pairing->kind()) {
        case DraftPairing::Case::invitation: return fail(CommitError::pairingNotReady);
        case DraftPairing::Case::reuseActive: {
            const auto& reuse = std::get<DraftPairing::ReuseActive>(pairing->value);
            const auto active = configRepo_->loadActive();
            if (!active) return std::unexpected(active.error());
            const bool matches = *active && (*active)->expectedPeerID == reuse.peerID &&
                                 (*active)->credentialID == reuse.credentialID && credentialExists(reuse.credentialID);
            if (!matches) return fail(CommitError::reuseActiveMismatch);
            return std::pair{reuse.peerID, reuse.credentialID};
        }
        case DraftPairing::Case::candidate: {
            const auto& candidate = std::get<DraftPairing::Candidate>(pairing->value);
            if (!candidate.authenticatedAtMs) return fail(CommitError::pairingNotReady);
            if (!credentialExists(candidate.credentialID)) return fail(CommitError::credentialMissing);
            // The attached pairing coordinator confirms that the invitation was consumed by this
            // credential and peer; until it is attached, only the test validator can.
            std::expected<bool, ConfigurationError> consumed = false;
            if (const auto pairing = pairingCoordinator_.lock()) {
                consumed = pairing->isCandidateConsumed(candidate.invitationID, candidate.credentialID, candidate.peerID);
            } else if (testCandidateCommitValidator_) {
                consumed =
                    (*testCandidateCommitValidator_)(candidate.invitationID, candidate.credentialID, candidate.peerID);
            }
            if (!consumed) return std::unexpected(consumed.error());
            if (!*consumed) return fail(CommitError::pairingNotReady);
            return std::pair{candidate.peerID, candidate.credentialID};
        }
    }
    return fail(CommitError::pairingNotReady);
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::buildActiveConfig(
    const OnboardingDraft& draft) const {
    if (!draft.role || !draft.cameraID || !draft.calibration || draft.calibrationNeedsRestart) {
        return fail(CommitError::incompleteConfiguration);
    }
    const auto resolved = resolvePairing(draft.pairing);
    if (!resolved) return std::unexpected(resolved.error());
    const auto& [peerID, credentialID] = *resolved;
    if (draft.selectedPeerID != peerID) return fail(CommitError::invalidDraft);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    // The pairing's key was just found with 32 bytes under this lock; only other keys are loaded.
    const auto exists = [&](const CredentialID& id) { return id == credentialID || credentialExists(id); };
    if (!validator_.isValid(draft, *active, exists)) {
        return fail(CommitError::invalidDraft);
    }

    ActiveConfig config;
    config.schemaVersion = ActiveConfig::currentSchemaVersion;
    config.role = *draft.role;
    config.expectedPeerID = peerID;
    config.peerHost = draft.manualHost;
    config.port = draft.port;
    config.cameraID = draft.cameraID;
    config.calibration = draft.calibration;
    config.credentialID = credentialID;
    config.committedDraftID = draft.draftID;
    config.inputMode = InputMode::rovori;
    config.panicShortcut = *active ? (*active)->panicShortcut : PanicShortcutPreference::defaultValue();
    if (draft.inputPermissionOnboardingVersion == OnboardingDraft::currentInputPermissionOnboardingVersion) {
        config.inputPermissionOnboardingVersion = draft.inputPermissionOnboardingVersion;
    }
    return config;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::commitOnboardingDraft(
    const OnboardingDraft& draft) {
    return commit(draft, InputMode::rovori, std::nullopt, nullptr);
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::commit(const OnboardingDraft& draft,
                                                                                 std::optional<CommitStage> crashAfter,
                                                                                 CommitTrace* trace) {
    return commit(draft, InputMode::rovori, crashAfter, trace);
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::commit(const OnboardingDraft& draft,
                                                                                 InputMode inputMode,
                                                                                 std::optional<CommitStage> crashAfter,
                                                                                 CommitTrace* trace) {
    Lock guard(operationLock_);
    auto built = buildActiveConfig(draft);
    if (!built) return built;
    ActiveConfig config = std::move(*built);
    config.inputMode = inputMode;

    // The draft the caller acted on must still be the stored one; nothing is written before.
    const auto stored = draftRepo_->load();
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || **stored != draft) return fail(RuntimeConfigurationError::draftChanged);

    if (const auto written = configRepo_->writeActive(config); !written) return std::unexpected(written.error());
    if (trace) trace->record(CommitOperation::writeConfig());
    if (crashAfter == CommitStage::write) throw SimulatedCrash{};

    // Clean-up never fails the commit: start-up finishes whatever is left.
    if (const auto ids = credentialRepo_->allCredentialIDs()) {
        for (const auto& id : *ids) {
            if (id == config.credentialID) continue;
            if (credentialRepo_->remove(id) && trace) trace->record(CommitOperation::deleteCredential(id));
        }
    }
    if (crashAfter == CommitStage::deleteOldCredentials) throw SimulatedCrash{};

    if (draftRepo_->remove() && trace) trace->record(CommitOperation::deleteDraft());
    if (crashAfter == CommitStage::deleteDraft) throw SimulatedCrash{};
    return config;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::persistControlModeSynchronously(
    const InputControlPreparationRequest& expected) {
    if (const auto* draft = std::get_if<InputControlPreparationRequest::Draft>(&expected.value)) {
        return commit(draft->draft, InputMode::control, std::nullopt, nullptr);
    }
    const auto& wanted = std::get<InputControlPreparationRequest::Active>(expected.value).config;
    Lock guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (!*active || **active != wanted) return fail(RuntimeConfigurationError::activeConfigurationChanged);
    ActiveConfig config = **active;
    if (config.inputMode == InputMode::control) return config;
    config.inputMode = InputMode::control;
    if (const auto written = configRepo_->writeActive(config); !written) return std::unexpected(written.error());
    return config;
}

void ConfigurationCoordinator::persistControlMode(const InputControlPreparationRequest& expected,
                                                  Completion completion) {
    worker_.async([this, expected, completion = std::move(completion)] {
        completion(persistControlModeSynchronously(expected));
    });
}

std::expected<void, ConfigurationError> ConfigurationCoordinator::reconcileCredentials() {
    Lock guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    std::unordered_set<CredentialID> kept;
    if (*active && (*active)->credentialID) kept.insert(*(*active)->credentialID);

    // A draft that cannot be read counts as no draft.
    if (const auto draft = draftRepo_->load(); draft && *draft) {
        const bool valid =
            validator_.isValid(**draft, *active, [this](const CredentialID& id) { return credentialExists(id); });
        if (valid && (*draft)->pairing) {
            if (auto id = (*draft)->pairing->referencedCredentialID()) kept.insert(std::move(*id));
        }
    }

    const auto ids = credentialRepo_->allCredentialIDs();
    if (!ids) return {};
    for (const auto& id : *ids) {
        if (!kept.contains(id)) (void)credentialRepo_->remove(id);
    }
    return {};
}

bool ConfigurationCoordinator::isCommittedDraftResidualUnlocked(const OnboardingDraft& draft,
                                                                const ActiveConfig& active) const {
    if (active.committedDraftID != draft.draftID) return false;
    auto candidate = buildActiveConfig(draft);
    if (!candidate) return false;
    candidate->inputMode = active.inputMode;
    if (!active.calibration) candidate->calibration.reset();
    return *candidate == active;
}

bool ConfigurationCoordinator::isCommittedDraftResidual(const OnboardingDraft& draft, const ActiveConfig& active) const {
    Lock guard(operationLock_);
    return isCommittedDraftResidualUnlocked(draft, active);
}

std::expected<void, ConfigurationError> ConfigurationCoordinator::reconcileOnStartup() {
    Lock guard(operationLock_);
    if (auto reconciled = reconcileCredentials(); !reconciled) return reconciled;
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (!*active) return {};
    const auto draft = draftRepo_->load();
    if (!draft || !*draft) return {};
    if (isCommittedDraftResidualUnlocked(**draft, **active)) (void)draftRepo_->remove();
    return {};
}

bool ConfigurationCoordinator::hasActivePairingState() const {
    return PairingStateDetector{configRepo_, draftRepo_, credentialRepo_}.hasActivePairingState();
}

std::expected<std::optional<ActiveStoredCredential>, ConfigurationError>
ConfigurationCoordinator::loadActiveStoredCredential(const CredentialID& credentialID) const {
    Lock guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (!*active || (*active)->credentialID != credentialID) return std::nullopt;
    auto key = credentialRepo_->load(credentialID);
    if (!key) return std::unexpected(ConfigurationError{key.error()});
    if (!*key || (*key)->size() != 32) return std::nullopt;
    return ActiveStoredCredential{std::move(**key), (*active)->expectedPeerID};
}

std::expected<StoredPeerPinResult, ConfigurationError> ConfigurationCoordinator::commitStoredPeerID(
    const PeerID& peerID, const CredentialID& credentialID, const std::function<bool()>& authorityIsCurrent) {
    Lock guard(operationLock_);
    if (!authorityIsCurrent()) return StoredPeerPinResult::unavailable;
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (!*active || (*active)->credentialID != credentialID) return StoredPeerPinResult::unavailable;
    const auto key = credentialRepo_->load(credentialID);
    if (!key) return std::unexpected(ConfigurationError{key.error()});
    if (!*key || (*key)->size() != 32) return StoredPeerPinResult::unavailable;
    if (const auto& expected = (*active)->expectedPeerID) {
        return *expected == peerID ? StoredPeerPinResult::alreadyPinned : StoredPeerPinResult::peerMismatch;
    }
    // The authority may have moved on while the stores were read.
    if (!authorityIsCurrent()) return StoredPeerPinResult::unavailable;
    ActiveConfig pinned = **active;
    pinned.expectedPeerID = peerID;
    if (const auto written = configRepo_->writeActive(pinned); !written) return std::unexpected(written.error());
    return StoredPeerPinResult::pinned;
}

}  // namespace veltrin
