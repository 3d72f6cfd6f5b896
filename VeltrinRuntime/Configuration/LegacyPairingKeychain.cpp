#include "VeltrinRuntime/Configuration/LegacyPairingKeychain.hpp"

#include <utility>

namespace veltrin {

namespace {

LegacyPairingKeychainError statusError(const KeychainRepositoryError& error) {
    return LegacyPairingKeychainError::unexpectedStatus(error.status, error.message);
}

}  // namespace

std::expected<std::optional<SecretBytes>, LegacyPairingKeychain::Error> LegacyPairingKeychain::load(
    GenericPasswordStore& keychain, std::string_view service) {
    auto loaded = keychain.load(service, account);
    if (!loaded) return std::unexpected(statusError(loaded.error()));
    return std::move(*loaded);
}

std::expected<void, LegacyPairingKeychain::Error> LegacyPairingKeychain::deleteItem(GenericPasswordStore& keychain,
                                                                                    std::string_view service) {
    auto removed = keychain.remove(service, account);
    if (!removed) return std::unexpected(statusError(removed.error()));
    return {};
}

LegacyPairingKeychain::Reader LegacyPairingKeychain::reader(std::shared_ptr<GenericPasswordStore> keychain,
                                                            std::string service) {
    return [keychain = std::move(keychain),
            service = std::move(service)]() -> std::expected<std::optional<SecretBytes>, ConfigurationError> {
        auto loaded = load(*keychain, service);
        if (!loaded) return std::unexpected(ConfigurationError(std::move(loaded).error()));
        return std::move(*loaded);
    };
}

LegacyPairingKeychain::Deleter LegacyPairingKeychain::deleter(std::shared_ptr<GenericPasswordStore> keychain,
                                                              std::string service) {
    return [keychain = std::move(keychain), service = std::move(service)]() -> std::expected<void, ConfigurationError> {
        auto removed = deleteItem(*keychain, service);
        if (!removed) return std::unexpected(ConfigurationError(std::move(removed).error()));
        return {};
    };
}

}  // namespace veltrin
