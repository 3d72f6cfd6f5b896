#include "VeltrinRuntime/RuntimeBootstrap.hpp"

#include <utility>

#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Configuration/DraftValidator.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/PairingStateDetector.hpp"
#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"

namespace veltrin {

namespace {

std::unexpected<RuntimeBootstrapFailure> bootstrapFailure(ConfigurationError error) {
    return std::unexpected(RuntimeBootstrapFailure{std::move(error)});
}

std::unexpected<RuntimeBootstrapFailure> bootstrapFailure(RuntimeBootstrapError error) {
    return std::unexpected(RuntimeBootstrapFailure{error});
}

void note(RuntimeBootstrapTrace* trace, RuntimeBootstrapOperation operation) {
    if (trace != nullptr) trace->append(operation);
}

}  // namespace

RuntimeBootstrap::RuntimeBootstrap(const std::filesystem::path& directory,
                                   std::shared_ptr<CredentialRepository> credentialRepository,
                                   std::shared_ptr<InvitationRegistry> invitationRegistry,
                                   std::shared_ptr<BootstrapSecretRepository> bootstrapSecretRepository,
                                   LegacyConfigMigration::ReadLegacyPSK readLegacyPSK,
                                   LegacyConfigMigration::DeleteLegacyPSK deleteLegacyPSK)
    : directory_(directory),
      credentialRepository_(std::move(credentialRepository)),
      installationIdentityStore_(std::make_shared<InstallationIdentityStore>(
          directory,
          [detector = PairingStateDetector{std::make_shared<FileConfigRepository>(directory),
                                           std::make_shared<FileDraftRepository>(directory),
                                           credentialRepository_}] { return detector.hasActivePairingState(); })),
      configurationCoordinator_(std::make_shared<ConfigurationCoordinator>(
          std::make_shared<FileConfigRepository>(directory), std::make_shared<FileDraftRepository>(directory),
          credentialRepository_, installationIdentityStore_, deleteLegacyPSK)),
      draftRepository_(std::make_shared<FileDraftRepository>(directory)),
      invitationRegistry_(invitationRegistry ? std::move(invitationRegistry)
                                             : std::make_shared<FileInvitationRegistry>(directory)),
      bootstrapSecretRepository_(bootstrapSecretRepository
                                     ? std::move(bootstrapSecretRepository)
                                     : std::make_shared<InMemoryBootstrapSecretRepository>()),
      migration_(directory, credentialRepository_, *installationIdentityStore_, std::move(readLegacyPSK),
                 std::move(deleteLegacyPSK)) {}

std::expected<RuntimeBootstrapResult, RuntimeBootstrapFailure> RuntimeBootstrap::prepare(bool forceOnboarding,
                                                                                        RuntimeBootstrapTrace* trace) {
    removeInterruptedWrites(directory_);
    auto migrated = migration_.migrateIfNeeded();
    if (!migrated) return bootstrapFailure(std::move(migrated.error()));
    note(trace, RuntimeBootstrapOperation::migration);

    if (auto reconciled = configurationCoordinator_->reconcileOnStartup(); !reconciled) {
        return bootstrapFailure(std::move(reconciled.error()));
    }
    note(trace, RuntimeBootstrapOperation::reconciliation);

    // The stored identity in lower case (never rewritten); a new one only when no pairing
    // state exists.
    auto identity = installationIdentityStore_->loadOrCreate();
    if (!identity) return bootstrapFailure(std::move(identity.error()));
    const PeerID localPeerID = *identity;
    note(trace, RuntimeBootstrapOperation::identity);

    auto loadActive = [this] {
        return configurationCoordinator_->withLockedRepositories(
            [](const ConfigRepository& configs, const DraftRepository&, CredentialRepository&) {
                return configs.loadActive();
            });
    };

    auto firstActive = loadActive();
    if (!firstActive) return bootstrapFailure(std::move(firstActive.error()));
    if (*firstActive) {
        if (auto valid = validateCommitted(**firstActive); !valid) return std::unexpected(valid.error());
    }

    auto pairing = std::make_shared<PairingCoordinator>(configurationCoordinator_, invitationRegistry_,
                                                        bootstrapSecretRepository_, localPeerID);
    auto recovered = configurationCoordinator_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) {
            return pairing->recoverPairingState();
        });
    if (!recovered) return bootstrapFailure(std::move(recovered.error()));
    configurationCoordinator_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) {
            configurationCoordinator_->attachPairingCoordinator(pairing);
        });
    {
        std::lock_guard guard(pairingLock_);
        pairingCoordinatorStorage_ = pairing;
    }

    auto active = loadActive();
    if (!active) return bootstrapFailure(std::move(active.error()));
    auto draft = configurationCoordinator_->withLockedRepositories(
        [](const ConfigRepository&, const DraftRepository& drafts, CredentialRepository&) { return drafts.load(); });
    if (!draft) return bootstrapFailure(std::move(draft.error()));
    if (*active && *draft) {
        // The residue of the commit that produced the configuration counts as no draft; the
        // file stays.
        if (configurationCoordinator_->isCommittedDraftResidual(**draft, **active)) draft->reset();
    }
    note(trace, RuntimeBootstrapOperation::loadState);

    std::optional<OnboardingDraft> usedDraft = *draft;
    auto finish = [&](RuntimeMode mode) {
        note(trace, RuntimeBootstrapOperation::resolveMode);
        return RuntimeBootstrapResult{std::move(mode), localPeerID, *active, usedDraft, *migrated, *recovered};
    };
    if (!*draft && (forceOnboarding || (*active && (*active)->inputMode == InputMode::rovori))) {
        OnboardingDraft made = makeDraft(*active);
        if (auto saved = saveDraft(made); !saved) return bootstrapFailure(std::move(saved.error()));
        usedDraft = made;
    }

    if (usedDraft) {
        if (*active) {
            if (auto valid = validateCommitted(**active); !valid) return std::unexpected(valid.error());
        }
        const bool valid = DraftValidator{}.isValid(*usedDraft, *active,
                                                    [this](const CredentialID& id) { return credentialIsKey(id); });
        if (!valid) return bootstrapFailure(RuntimeBootstrapError::draftInvalid);
        return finish(RuntimeMode::onboarding(*usedDraft));
    } else if (*active) {
        if (auto valid = validateCommitted(**active); !valid) return std::unexpected(valid.error());
        return finish(RuntimeMode::measuring(**active));
    } else {
        // A fresh draft is saved but not validated.
        OnboardingDraft made = makeDraft(std::nullopt);
        if (auto saved = saveDraft(made); !saved) return bootstrapFailure(std::move(saved.error()));
        usedDraft = made;
        return finish(RuntimeMode::onboarding(std::move(made)));
    }
}

std::expected<void, ConfigurationError> RuntimeBootstrap::saveDraft(const OnboardingDraft& draft) {
    return configurationCoordinator_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) {
            return draftRepository_->save(draft);
        });
}

std::expected<std::shared_ptr<PairingCoordinator>, PairingCoordinatorError>
RuntimeBootstrap::preparedPairingCoordinator() const {
    std::lock_guard guard(pairingLock_);
    if (!pairingCoordinatorStorage_) return std::unexpected(PairingCoordinatorError::authorityUnavailable);
    return pairingCoordinatorStorage_;
}

OnboardingDraft RuntimeBootstrap::makeDraft(const std::optional<ActiveConfig>& active) {
    return active ? OnboardingDraft::reconfiguring(*active) : OnboardingDraft::fresh();
}

std::expected<void, RuntimeBootstrapFailure> RuntimeBootstrap::validateCommitted(const ActiveConfig& config) {
    if (!config.credentialID) return bootstrapFailure(RuntimeBootstrapError::activeCredentialUnavailable);
    auto key = configurationCoordinator_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository& credentials) {
            return credentials.load(*config.credentialID);
        });
    if (!key) return bootstrapFailure(ConfigurationError{key.error()});
    if (!*key || (*key)->size() != credentialKeyLength) {
        return bootstrapFailure(RuntimeBootstrapError::activeCredentialUnavailable);
    }
    return {};
}

bool RuntimeBootstrap::credentialIsKey(const CredentialID& id) {
    auto key = configurationCoordinator_->withLockedRepositories(
        [&](const ConfigRepository&, const DraftRepository&, CredentialRepository& credentials) {
            return credentials.load(id);
        });
    return key && *key && (*key)->size() == credentialKeyLength;
}

}  // namespace veltrin
