#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"

#include <string>

#include "Programs/VeltrinRovoriApp/PlatformServices.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"
#include "VeltrinRuntime/ConfigStore.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/LegacyPairingSecrets.hpp"
#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"

namespace veltrin {

std::expected<std::unique_ptr<RuntimeBootstrap>, ConfigurationError> makeLiveRuntimeBootstrap(
    std::shared_ptr<GenericPasswordStore> secrets, std::optional<std::filesystem::path> folder) {
    auto directory = folder ? std::expected<std::filesystem::path, ConfigurationError>(*folder)
                            : ConfigStore::directory();
    if (!directory) return std::unexpected(directory.error());
    if (!secrets) secrets = platformServices().secretService();
    const std::string service = VELTRIN_APP_BUNDLE_IDENTIFIER;
    // Keys and invitation secrets are marked with this folder's identity: the user's other
    // folders share the keyring.
    auto installation = [identities = InstallationIdentityStore(*directory, [] { return true; })] {
        const auto identity = identities.currentIfPresent();
        return identity ? identity->value() : std::string();
    };
    return std::make_unique<RuntimeBootstrap>(
        *directory, std::make_shared<SecretServiceCredentialRepository>(secrets, service, installation), nullptr,
        std::make_shared<SecretServiceBootstrapSecretRepository>(secrets, service, installation),
        LegacyPairingSecrets::reader(secrets),
        LegacyPairingSecrets::deleter(secrets));
}

}  // namespace veltrin
