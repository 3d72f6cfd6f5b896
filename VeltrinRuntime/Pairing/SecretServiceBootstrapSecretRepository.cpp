#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"

#include <string>
#include <vector>

namespace veltrin {

namespace {

std::string accountOf(const UuidBytes& id) {
    return std::string(SecretServiceBootstrapSecretRepository::accountPrefix) + formatUuid(id);
}

// The invitation IDs among `accounts`, exactly as this repository writes them.
std::set<UuidBytes> invitationIDsOf(const std::vector<std::string>& accounts) {
    std::set<UuidBytes> ids;
    for (const auto& account : accounts) {
        if (!account.starts_with(SecretServiceBootstrapSecretRepository::accountPrefix)) continue;
        const auto rest = std::string_view(account).substr(SecretServiceBootstrapSecretRepository::accountPrefix.size());
        const auto id = parseUuid(rest);
        if (rest.size() == 36 && id && formatUuid(*id) == rest) ids.insert(*id);
    }
    return ids;
}

}  // namespace

std::expected<void, SecretRepositoryError> SecretServiceBootstrapSecretRepository::save(ByteView secret,
                                                                                     const UuidBytes& invitationID) {
    return keychain_->store(service_, accountOf(invitationID), secret, installation_ ? installation_() : std::string());
}

std::expected<std::optional<SecretBytes>, SecretRepositoryError> SecretServiceBootstrapSecretRepository::load(
    const UuidBytes& invitationID) {
    return keychain_->load(service_, accountOf(invitationID));
}

std::expected<void, SecretRepositoryError> SecretServiceBootstrapSecretRepository::remove(const UuidBytes& invitationID) {
    return keychain_->remove(service_, accountOf(invitationID));
}

std::expected<std::set<UuidBytes>, SecretRepositoryError> SecretServiceBootstrapSecretRepository::allInvitationIDs() {
    auto accounts = keychain_->accounts(service_);
    if (!accounts) return std::unexpected(accounts.error());
    return invitationIDsOf(*accounts);
}

std::expected<std::set<UuidBytes>, SecretRepositoryError> SecretServiceBootstrapSecretRepository::ownedInvitationIDs() {
    const std::string installation = installation_ ? installation_() : std::string();
    if (installation.empty()) return std::set<UuidBytes>();
    auto accounts = keychain_->accountsOf(service_, installation);
    if (!accounts) return std::unexpected(accounts.error());
    return invitationIDsOf(*accounts);
}

}  // namespace veltrin
