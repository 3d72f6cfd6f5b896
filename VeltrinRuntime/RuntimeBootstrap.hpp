#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/DraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Configuration/LegacyConfigMigration.hpp"
#include "VeltrinRuntime/Pairing/BootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/RuntimeBootstrapError.hpp"
#include "VeltrinRuntime/RuntimeBootstrapResult.hpp"
#include "VeltrinRuntime/RuntimeBootstrapTrace.hpp"

namespace veltrin {

// Owns the persistent stores of this computer and turns what it finds in the configuration
// folder and the secret store into the runtime's first state. Made once at start-up by the
// composition root (which supplies the secret-store repositories and the folder); nothing is
// read or written before `prepare`.
class RuntimeBootstrap {
public:
    static constexpr std::size_t credentialKeyLength = 32;

    RuntimeBootstrap(const std::filesystem::path& directory, std::shared_ptr<CredentialRepository> credentialRepository,
                     std::shared_ptr<InvitationRegistry> invitationRegistry,
                     std::shared_ptr<BootstrapSecretRepository> bootstrapSecretRepository,
                     LegacyConfigMigration::ReadLegacyPSK readLegacyPSK,
                     LegacyConfigMigration::DeleteLegacyPSK deleteLegacyPSK);

    RuntimeBootstrap(const RuntimeBootstrap&) = delete;
    RuntimeBootstrap& operator=(const RuntimeBootstrap&) = delete;

    // Runs, in order and on the caller's thread: the removal of temporary files that
    // interrupted writes left in the folder, migration, the repair of a half-done commit,
    // the installation identity, the pairing coordinator and its recovery, the loading of the
    // configuration and the draft, and the choice of the first mode. A failed step ends it
    // with that step's error; what earlier steps wrote stays. `forceOnboarding` is the
    // "setup" command's.
    std::expected<RuntimeBootstrapResult, RuntimeBootstrapFailure> prepare(
        bool forceOnboarding, RuntimeBootstrapTrace* trace = nullptr);

    // The pairing coordinator `prepare` stored (also when a later step failed);
    // `authorityUnavailable` before that. Safe from any thread.
    std::expected<std::shared_ptr<PairingCoordinator>, PairingCoordinatorError> preparedPairingCoordinator() const;

    // A draft for onboarding: the reconfiguration of `active`, or a fresh draft (port 48620).
    static OnboardingDraft makeDraft(const std::optional<ActiveConfig>& active);

    const std::shared_ptr<ConfigurationCoordinator>& configurationCoordinator() const {
        return configurationCoordinator_;
    }
    const std::shared_ptr<InstallationIdentityStore>& installationIdentityStore() const {
        return installationIdentityStore_;
    }
    const std::shared_ptr<CredentialRepository>& credentialRepository() const { return credentialRepository_; }
    // The configuration folder.
    const std::filesystem::path& directory() const { return directory_; }

private:
    std::expected<void, RuntimeBootstrapFailure> validateCommitted(const ActiveConfig& config);
    bool credentialIsKey(const CredentialID& id);
    std::expected<void, ConfigurationError> saveDraft(const OnboardingDraft& draft);

    std::filesystem::path directory_;
    std::shared_ptr<CredentialRepository> credentialRepository_;
    std::shared_ptr<InstallationIdentityStore> installationIdentityStore_;
    std::shared_ptr<ConfigurationCoordinator> configurationCoordinator_;
    std::shared_ptr<DraftRepository> draftRepository_;
    std::shared_ptr<InvitationRegistry> invitationRegistry_;
    std::shared_ptr<BootstrapSecretRepository> bootstrapSecretRepository_;
    LegacyConfigMigration migration_;
    mutable std::mutex pairingLock_;
    std::shared_ptr<PairingCoordinator> pairingCoordinatorStorage_;
};

}  // namespace veltrin
