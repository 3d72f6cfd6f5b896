#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/SecretService/LiveSecretService.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin::testing_secrets {

// The stores the real coordinators run over in the Secret Service tests and benchmarks: files
// in a fresh temporary folder, keys and bootstrap secrets on the Secret Service under a service
// name of their own.
struct SecretServiceStores {
    explicit SecretServiceStores(std::string_view servicePrefix = "com.veltrin.rovori.test.")
        : service(std::string(servicePrefix) + makeLowercaseUuid()) {}

    // A coordinator of these stores; with `acceptEveryCandidate`, each candidate's commit check
    // passes without a handshake.
    std::shared_ptr<ConfigurationCoordinator> makeCoordinator(bool acceptEveryCandidate = false) const {
        std::optional<ConfigurationCoordinator::CandidateCommitValidator> validator;
        if (acceptEveryCandidate) {
            validator = [](const UuidBytes&, const CredentialID&, const PeerID&) {
                return std::expected<bool, ConfigurationError>{true};
            };
        }
        return std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; }, std::move(validator));
    }

    // Peer A's pairing coordinator over `configuration` and these stores (not attached to it).
    std::shared_ptr<PairingCoordinator> makePairing(std::shared_ptr<ConfigurationCoordinator> configuration,
                                                    PairingCoordinator::Clock now) const {
        return std::make_shared<PairingCoordinator>(std::move(configuration), registry, secrets,
                                                    configuration_test::peerA(), std::move(now));
    }

    configuration_test::TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<FileInvitationRegistry> registry = std::make_shared<FileInvitationRegistry>(folder.path());
    std::shared_ptr<LiveSecretService> keychain = std::make_shared<LiveSecretService>();
    std::string service;
    // The one installation whose keys and invitation secrets these are (they are marked with it).
    std::string installation = makeLowercaseUuid();
    std::shared_ptr<SecretServiceCredentialRepository> keys =
        std::make_shared<SecretServiceCredentialRepository>(keychain, service, [id = installation] { return id; });
    std::shared_ptr<SecretServiceBootstrapSecretRepository> secrets =
        std::make_shared<SecretServiceBootstrapSecretRepository>(keychain, service + ".bootstrap",
                                                            [id = installation] { return id; });
};

}  // namespace veltrin::testing_secrets
