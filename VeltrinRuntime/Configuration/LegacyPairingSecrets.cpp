#include "VeltrinRuntime/Configuration/LegacyPairingSecrets.hpp"

#include <utility>

namespace veltrin {

namespace {

LegacyPairingSecretsError statusError(const SecretRepositoryError& error) {
    return LegacyPairingSecretsError::unexpectedStatus(error.status, error.message);
}

}  // namespace

std::expected<std::optional<SecretBytes>, LegacyPairingSecrets::Error> LegacyPairingSecrets::load(
    GenericPasswordStore& keychain, std::string_view service) {
    auto loaded = keychain.load(service, account);
    if (!loaded) return std::unexpected(statusError(loaded.error()));
    return std::move(*loaded);
}

std::expected<void, LegacyPairingSecrets::Error> LegacyPairingSecrets::deleteItem(GenericPasswordStore& keychain,
                                                                                    std::string_view service) {
    auto removed = keychain.remove(service, account);
    if (!removed) return std::unexpected(statusError(removed.error()));
    return {};
}

LegacyPairingSecrets::Reader LegacyPairingSecrets::reader(std::shared_ptr<GenericPasswordStore> keychain,
                                                            std::string service) {
    return [keychain = std::move(keychain),
            service = std::move(service)]() -> std::expected<std::optional<SecretBytes>, ConfigurationError> {
        auto loaded = load(*keychain, service);
        if (!loaded) return std::unexpected(ConfigurationError(std::move(loaded).error()));
        return std::move(*loaded);
    };
}

LegacyPairingSecrets::Deleter LegacyPairingSecrets::deleter(std::shared_ptr<GenericPasswordStore> keychain,
                                                              std::string service) {
    return [keychain = std::move(keychain), service = std::move(service)]() -> std::expected<void, ConfigurationError> {
        auto removed = deleteItem(*keychain, service);
        if (!removed) return std::unexpected(ConfigurationError(std::move(removed).error()));
        return {};
    };
}

}  // namespace veltrin
