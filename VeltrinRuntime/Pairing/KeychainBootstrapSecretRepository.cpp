#include "VeltrinRuntime/Pairing/KeychainBootstrapSecretRepository.hpp"

namespace veltrin {

namespace {

std::string accountOf(const UuidBytes& id) {
    return std::string(KeychainBootstrapSecretRepository::accountPrefix) + formatUuid(id);
}

}  // namespace

std::expected<void, KeychainRepositoryError> KeychainBootstrapSecretRepository::save(ByteView secret,
                                                                                     const UuidBytes& invitationID) {
    return keychain_->store(service_, accountOf(invitationID), secret, {});
}

std::expected<std::optional<SecretBytes>, KeychainRepositoryError> KeychainBootstrapSecretRepository::load(
    const UuidBytes& invitationID) {
    return keychain_->load(service_, accountOf(invitationID));
}

std::expected<void, KeychainRepositoryError> KeychainBootstrapSecretRepository::remove(const UuidBytes& invitationID) {
    return keychain_->remove(service_, accountOf(invitationID));
}

std::expected<std::set<UuidBytes>, KeychainRepositoryError> KeychainBootstrapSecretRepository::allInvitationIDs() {
    auto accounts = keychain_->accounts(service_);
    if (!accounts) return std::unexpected(accounts.error());
    std::set<UuidBytes> ids;
    for (const auto& account : *accounts) {
        if (!account.starts_with(accountPrefix)) continue;
        const auto rest = std::string_view(account).substr(accountPrefix.size());
        const auto id = parseUuid(rest);
        if (rest.size() == 36 && id && formatUuid(*id) == rest) ids.insert(*id);
    }
    return ids;
}

}  // namespace veltrin
