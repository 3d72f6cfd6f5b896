#include "VeltrinRuntime/Pairing/KeychainBootstrapSecretRepository.hpp"

#include <string>
#include <vector>

namespace veltrin {

namespace {

std::string accountOf(const UuidBytes& id) {
    return std::string(KeychainBootstrapSecretRepository::accountPrefix) + formatUuid(id);
}

// The invitation IDs among `accounts`, exactly as this repository writes them.
std::set<UuidBytes> invitationIDsOf(const std::vector<std::string>& accounts) {
    std::set<UuidBytes> ids;
    for (const auto& account : accounts) {
        if (!account.starts_with(KeychainBootstrapSecretRepository::accountPrefix)) continue;
        const auto rest = std::string_view(account).substr(KeychainBootstrapSecretRepository::accountPrefix.size());
        const auto id = parseUuid(rest);
        if (rest.size() == 36 && id && formatUuid(*id) == rest) ids.insert(*id);
    }
    return ids;
}

}  // namespace

std::expected<void, KeychainRepositoryError> KeychainBootstrapSecretRepository::save(ByteView secret,
                                                                                     const UuidBytes& invitationID) {
    return keychain_->store(service_, accountOf(invitationID), secret, installation_ ? installation_() : std::string());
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
    return invitationIDsOf(*accounts);
}

std::expected<std::set<UuidBytes>, KeychainRepositoryError> KeychainBootstrapSecretRepository::ownedInvitationIDs() {
    const std::string installation = installation_ ? installation_() : std::string();
    if (installation.empty()) return std::set<UuidBytes>();
    auto accounts = keychain_->accountsOf(service_, installation);
    if (!accounts) return std::unexpected(accounts.error());
    return invitationIDsOf(*accounts);
}

}  // namespace veltrin
