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

std::expected<bool, ConfigurationError> ConfigurationCoordinator::activeKeyIsStored(const ActiveConfig& active) const {
    if (!active.credentialID) return false;
    const auto key = credentialRepo_->load(*active.credentialID);
    if (!key) return std::unexpected(key.error());
    return *key && (*key)->size() == 32;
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

    // The keys this folder named until now may go even when an older version stored them
    // without this installation's mark.
    const auto previous = configRepo_->loadActive();
    if (!previous) return std::unexpected(previous.error());
    std::unordered_set<CredentialID> named;
    if (*previous && (*previous)->credentialID) named.insert(*(*previous)->credentialID);
    if (draft.pairing) {
        if (auto id = draft.pairing->referencedCredentialID()) named.insert(std::move(*id));
    }

    if (const auto written = configRepo_->writeActive(config); !written) return std::unexpected(written.error());
    if (trace) trace->record(CommitOperation::writeConfig());
    if (crashAfter == CommitStage::write) throw SimulatedCrash{};

    // Clean-up never fails the commit: start-up finishes whatever is left. Keys another
    // configuration folder stored are never this commit's to remove.
    if (const auto ids = credentialRepo_->allCredentialIDs()) {
        const auto owned = credentialRepo_->ownedCredentialIDs();
        for (const auto& id : *ids) {
            if (id == config.credentialID) continue;
            if (!named.contains(id) && !(owned && owned->contains(id))) continue;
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
    // The work holds the coordinator weakly: a queue may run it after its owner is gone.
    worker_.async([weakSelf = weak_from_this(), expected, completion = std::move(completion)] {
        const auto self = weakSelf.lock();
        if (!self) {
            completion(std::unexpected(ConfigurationError(PairingCoordinatorError::authorityUnavailable)));
            return;
        }
        completion(self->persistControlModeSynchronously(expected));
    });
}

std::expected<void, ConfigurationError> ConfigurationCoordinator::reconcileCredentials() {
    Lock guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    std::unordered_set<CredentialID> kept;
    if (*active && (*active)->credentialID) kept.insert(*(*active)->credentialID);

    // While the draft cannot be read, the key it may name is kept, and with it every other.
    const auto draft = draftRepo_->load();
    if (!draft) return {};
    if (*draft) {
        const bool valid =
            validator_.isValid(**draft, *active, [this](const CredentialID& id) { return credentialExists(id); });
        if (valid && (*draft)->pairing) {
            if (auto id = (*draft)->pairing->referencedCredentialID()) kept.insert(std::move(*id));
        }
    }

    // Only this installation's own keys: the user's other configuration folders share the store.
    const auto ids = credentialRepo_->ownedCredentialIDs();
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

namespace veltrin {
namespace {

std::unexpected<ConfigurationError> transactionRefusal(RuntimeConfigurationError error) {
    return std::unexpected(ConfigurationError(error));
}

OnboardingDraft newOnboardingDraft(std::uint16_t port = veltrinDefaultPort) {
    auto draft = OnboardingDraft::fresh();
    draft.port = port;
    return draft;
}

constexpr std::size_t transactionHashByteCount = 32;

}  // namespace

bool ConfigurationCoordinator::pairingProgressionIsAllowed(const std::optional<DraftPairing>& seen,
                                                           const std::optional<DraftPairing>& next) {
    if (seen == next) return true;
    if (!seen || !next) return false;
    const auto* nextCandidate = std::get_if<DraftPairing::Candidate>(&next->value);
    if (!nextCandidate) return false;
    if (const auto* invitation = std::get_if<DraftPairing::Invitation>(&seen->value))
        return nextCandidate->invitationID == invitation->invitationID &&
               nextCandidate->transcriptHash.size() == transactionHashByteCount;
    const auto* candidate = std::get_if<DraftPairing::Candidate>(&seen->value);
    if (!candidate) return false;
    if (nextCandidate->invitationID != candidate->invitationID || nextCandidate->peerID != candidate->peerID ||
        candidate->transcriptHash.size() != transactionHashByteCount ||
        nextCandidate->transcriptHash.size() != transactionHashByteCount)
        return false;
    if (nextCandidate->credentialID == candidate->credentialID && nextCandidate->transcriptHash == candidate->transcriptHash)
        return !candidate->authenticatedAtMs || nextCandidate->authenticatedAtMs == candidate->authenticatedAtMs;
    return !candidate->authenticatedAtMs && !nextCandidate->authenticatedAtMs;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::loadExpectedActive(
    const ActiveConfig& expected) const {
    const auto stored = configRepo_->loadActive();
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || **stored != expected) return transactionRefusal(RuntimeConfigurationError::activeConfigurationChanged);
    return **stored;
}

std::expected<OnboardingDraft, ConfigurationError> ConfigurationCoordinator::beginOnboardingDraft() {
    Lock guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    if (*active) {
        const auto keyStored = activeKeyIsStored(**active);
        if (!keyStored) return std::unexpected(keyStored.error());
        if (!*keyStored) return transactionRefusal(RuntimeConfigurationError::activeConfigurationChanged);
    }
    const auto stored = draftRepo_->load();
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        if (!validator_.isValid(**stored, *active, [this](const CredentialID& id) { return credentialExists(id); }))
            return transactionRefusal(RuntimeConfigurationError::invalidDraft);
        return **stored;
    }
    auto draft = *active ? OnboardingDraft::reconfiguring(**active) : newOnboardingDraft();
    if (auto saved = draftRepo_->save(draft); !saved) return std::unexpected(saved.error());
    return draft;
}

std::expected<OnboardingDraft, ConfigurationError> ConfigurationCoordinator::saveUpdatedDraft(
    const OnboardingDraft& updated, const OnboardingDraft& expected) {
    Lock guard(operationLock_);
    const auto loaded = draftRepo_->load();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded || (*loaded)->draftID != expected.draftID ||
        !pairingProgressionIsAllowed(expected.pairing, (*loaded)->pairing))
        return transactionRefusal(RuntimeConfigurationError::draftChanged);
    const OnboardingDraft stored = **loaded;
    auto comparable = stored;
    comparable.pairing = expected.pairing;
    comparable.selectedPeerID = expected.selectedPeerID;
    if (comparable != expected) return transactionRefusal(RuntimeConfigurationError::draftChanged);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());

    auto result = updated;
    result.draftID = expected.draftID;
    if (updated.role != expected.role || updated.selectedPeerID != expected.selectedPeerID) {
        result.pairing.reset();
        result.inputPermissionOnboardingVersion.reset();
    } else if (updated.pairing != expected.pairing) {
        result.inputPermissionOnboardingVersion.reset();
    } else {
        result.pairing = stored.pairing;
        result.selectedPeerID = stored.selectedPeerID;
    }
    if (updated.cameraID != expected.cameraID) {
        result.calibration.reset();
        result.calibrationNeedsRestart = true;
    }
    if (!validator_.isValid(result, *active, [this](const CredentialID& id) { return credentialExists(id); }))
        return transactionRefusal(RuntimeConfigurationError::invalidDraft);
    if (auto saved = draftRepo_->save(result); !saved) return std::unexpected(saved.error());

    if (result.pairing != stored.pairing) {
        if (const auto pairing = pairingCoordinator_.lock()) (void)pairing->discardPairingArtifacts(stored.pairing);
    }
    if (stored.pairing) {
        if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&stored.pairing->value)) {
            const auto kept = result.pairing ? result.pairing->referencedCredentialID() : std::nullopt;
            const bool isActive = *active && (*active)->credentialID == candidate->credentialID;
            if (kept != candidate->credentialID && !isActive) (void)credentialRepo_->remove(candidate->credentialID);
        }
    }
    return result;
}

std::expected<OnboardingCancellationResult, ConfigurationError> ConfigurationCoordinator::cancelOnboarding() {
    Lock guard(operationLock_);
    const auto active = configRepo_->loadActive();
    if (!active) return std::unexpected(active.error());
    const auto old = draftRepo_->load();
    if (!old) return std::unexpected(old.error());

    OnboardingCancellationResult result;
    if (!*active) {
        auto draft = newOnboardingDraft(*old ? (*old)->port : veltrinDefaultPort);
        if (auto saved = draftRepo_->save(draft); !saved) return std::unexpected(saved.error());
        result.value = OnboardingCancellationResult::CleanDraft{std::move(draft)};
    } else {
        auto config = **active;
        const auto keyStored = activeKeyIsStored(config);
        if (!keyStored) return std::unexpected(keyStored.error());
        if (!*keyStored) return transactionRefusal(RuntimeConfigurationError::activeConfigurationChanged);
        if (*old && (*old)->activeRollbackCalibrationNeedsRestart && config.calibration) {
            config.calibration.reset();
            if (auto written = configRepo_->writeActive(config); !written) return std::unexpected(written.error());
        }
        if (auto removed = draftRepo_->remove(); !removed) return std::unexpected(removed.error());
        result.value = OnboardingCancellationResult::Active{std::move(config)};
    }

    const std::optional<DraftPairing> oldPairing = *old ? (*old)->pairing : std::nullopt;
    if (oldPairing) {
        if (const auto* candidate = std::get_if<DraftPairing::Candidate>(&oldPairing->value)) {
            if (!(*active && (*active)->credentialID == candidate->credentialID))
                (void)credentialRepo_->remove(candidate->credentialID);
        }
    }
    if (const auto pairing = pairingCoordinator_.lock()) (void)pairing->discardPairingArtifacts(oldPairing);
    return result;
}

std::expected<OnboardingDraft, ConfigurationError> ConfigurationCoordinator::importedDraft(
    const std::function<std::expected<void, ConfigurationError>(PairingCoordinator&)>& import, RuntimeRole localRole) {
    Lock guard(operationLock_);
    const auto pairing = pairingCoordinator_.lock();
    if (!pairing) return std::unexpected(ConfigurationError(PairingCoordinatorError::authorityUnavailable));
    if (auto imported = import(*pairing); !imported) return std::unexpected(imported.error());
    const auto draft = draftRepo_->load();
    if (!draft) return std::unexpected(draft.error());
    if (!*draft || (*draft)->role != localRole) return transactionRefusal(RuntimeConfigurationError::draftChanged);
    return **draft;
}

std::expected<OnboardingDraft, ConfigurationError> ConfigurationCoordinator::importPairingInvitationData(
    std::string_view data, RuntimeRole localRole) {
    return importedDraft(
        [&](PairingCoordinator& pairing) -> std::expected<void, ConfigurationError> {
            if (auto imported = pairing.importInvitationData(data, localRole); !imported)
                return std::unexpected(imported.error());
            return {};
        },
        localRole);
}

std::expected<OnboardingDraft, ConfigurationError> ConfigurationCoordinator::importManualPairingInvitation(
    std::string_view text, RuntimeRole localRole) {
    return importedDraft(
        [&](PairingCoordinator& pairing) -> std::expected<void, ConfigurationError> {
            if (auto imported = pairing.importManualInvitation(text, localRole); !imported)
                return std::unexpected(imported.error());
            return {};
        },
        localRole);
}

std::expected<OnboardingDraft, ConfigurationError> ConfigurationCoordinator::ensureHostPairingInvitation(
    const OnboardingDraft& expected) {
    Lock guard(operationLock_);
    const auto stored = draftRepo_->load();
    if (!stored) return std::unexpected(stored.error());
    if (!*stored || **stored != expected) return transactionRefusal(RuntimeConfigurationError::draftChanged);
    if ((*stored)->role != RuntimeRole::host)
        return std::unexpected(ConfigurationError(PairingCoordinatorError::roleMismatch));
    if ((*stored)->pairing) return **stored;
    const auto pairing = pairingCoordinator_.lock();
    if (!pairing) return std::unexpected(ConfigurationError(PairingCoordinatorError::authorityUnavailable));
    if (auto created = pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms); !created)
        return std::unexpected(created.error());
    const auto reloaded = draftRepo_->load();
    if (!reloaded) return std::unexpected(reloaded.error());
    const bool holdsInvitation = *reloaded && (*reloaded)->draftID == expected.draftID &&
                                 (*reloaded)->role == RuntimeRole::host && (*reloaded)->pairing &&
                                 (*reloaded)->pairing->kind() == DraftPairing::Case::invitation;
    if (!holdsInvitation) return transactionRefusal(RuntimeConfigurationError::draftChanged);
    return **reloaded;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::installActiveCalibration(
    const std::optional<std::string>& cameraID, const GazeCalibration& calibration, const ActiveConfig& expected) {
    if (!cameraID) return transactionRefusal(RuntimeConfigurationError::invalidDraft);
    Lock guard(operationLock_);
    auto config = loadExpectedActive(expected);
    if (!config) return config;
    config->cameraID = cameraID;
    config->calibration = calibration;
    if (auto written = configRepo_->writeActive(*config); !written) return std::unexpected(written.error());
    return config;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::invalidateActiveCalibration(
    const ActiveConfig& expected) {
    Lock guard(operationLock_);
    auto config = loadExpectedActive(expected);
    if (!config || !config->calibration) return config;
    config->calibration.reset();
    if (auto written = configRepo_->writeActive(*config); !written) return std::unexpected(written.error());
    return config;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::persistPanicShortcut(
    const PanicShortcutPreference& shortcut, const ActiveConfig& expected) {
    if (!shortcut.isValid()) return transactionRefusal(RuntimeConfigurationError::invalidDraft);
    Lock guard(operationLock_);
    auto config = loadExpectedActive(expected);
    if (!config || config->panicShortcut == shortcut) return config;
    config->panicShortcut = shortcut;
    if (auto written = configRepo_->writeActive(*config); !written) return std::unexpected(written.error());
    return config;
}

std::expected<ActiveConfig, ConfigurationError> ConfigurationCoordinator::persistRovoriInputMode(
    const ActiveConfig& expected) {
    Lock guard(operationLock_);
    auto config = loadExpectedActive(expected);
    if (!config || config->inputMode != InputMode::control) return config;
    config->inputMode = InputMode::rovori;
    if (auto written = configRepo_->writeActive(*config); !written) return std::unexpected(written.error());
    return config;
}

std::expected<ForgetLocalPairingResult, ConfigurationError> ConfigurationCoordinator::forgetLocalPairing() {
    Lock guard(operationLock_);
    ForgetLocalPairingResult result{std::nullopt, newOnboardingDraft(), false, {}};
    const auto warn = [&](std::string_view prefix, const ConfigurationError& error) {
        result.cleanupWarnings.push_back(std::string(prefix) + describe(error));
    };

    std::optional<ActiveConfig> active;
    if (auto loaded = configRepo_->loadActive())
        active = std::move(*loaded);
    else
        warn("no se pudo leer la configuración activa; se retirará el artefacto: ", loaded.error());
    std::optional<OnboardingDraft> old;
    if (auto loaded = draftRepo_->load())
        old = std::move(*loaded);
    else
        warn("no se pudo leer el borrador anterior; se reemplazará: ", loaded.error());

    std::unordered_set<CredentialID> doomed;
    if (active && active->credentialID) doomed.insert(*active->credentialID);
    if (old && old->pairing) {
        if (auto id = old->pairing->referencedCredentialID()) doomed.insert(std::move(*id));
    }

    if (auto saved = draftRepo_->save(result.cleanDraft); !saved) return std::unexpected(saved.error());

    bool cleanUp = true;
    if (auto deleted = configRepo_->deleteActive(); !deleted) {
        const auto restored = old ? draftRepo_->save(*old) : draftRepo_->remove();
        if (restored) return std::unexpected(deleted.error());
        warn("no se pudo retirar la configuración activa: ", deleted.error());
        warn("no se pudo restaurar el draft anterior: ", restored.error());
        cleanUp = false;
    } else {
        result.activeRemoved = true;
    }

    if (cleanUp) {
        if (auto listed = credentialRepo_->ownedCredentialIDs())
            doomed.insert(listed->begin(), listed->end());
        else
            warn("no se pudieron enumerar credenciales: ", listed.error());
        for (const auto& id : doomed) {
            if (auto removed = credentialRepo_->remove(id); !removed)
                warn("no se pudo borrar una credencial: ", removed.error());
        }
        if (auto removed = deleteLegacyCredential_(); !removed)
            warn("no se pudo borrar la credencial legada: ", removed.error());
        if (const auto pairing = pairingCoordinator_.lock()) {
            if (auto forgotten = pairing->forgetPendingPairingState(); !forgotten)
                warn("no se pudo limpiar una invitación pendiente: ", forgotten.error());
        }
    }

    if (auto identity = identityStore_->loadOrCreate())
        result.localPeerID = std::move(*identity);
    else
        warn("no se pudo validar la identidad local: ", identity.error());
    return result;
}

}  // namespace veltrin
