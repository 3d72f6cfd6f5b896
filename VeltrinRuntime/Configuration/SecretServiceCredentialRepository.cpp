#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"

namespace veltrin {

namespace {

std::string accountOf(const CredentialID& id) { return std::string(SecretServiceCredentialRepository::accountPrefix) + id.value(); }

std::unordered_set<CredentialID> credentialIDsOf(const std::vector<std::string>& accounts) {
    constexpr auto prefix = SecretServiceCredentialRepository::accountPrefix;
    std::unordered_set<CredentialID> ids;
    for (const auto& account : accounts) {
        if (!account.starts_with(prefix)) continue;
        if (auto id = CredentialID::fromUuidString(std::string_view(account).substr(prefix.size()))) {
            ids.insert(std::move(*id));
        }
    }
    return ids;
}

}  // namespace

std::expected<void, SecretRepositoryError> SecretServiceCredentialRepository::save(ByteView key, const CredentialID& id) {
    return keychain_->store(service_, accountOf(id), key, installation_ ? installation_() : std::string());
}

std::expected<std::optional<SecretBytes>, SecretRepositoryError> SecretServiceCredentialRepository::load(const CredentialID& id) {
    return keychain_->load(service_, accountOf(id));
}

std::expected<void, SecretRepositoryError> SecretServiceCredentialRepository::remove(const CredentialID& id) {
    return keychain_->remove(service_, accountOf(id));
}

std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> SecretServiceCredentialRepository::allCredentialIDs() {
    auto accounts = keychain_->accounts(service_);
    if (!accounts) return std::unexpected(accounts.error());
    return credentialIDsOf(*accounts);
}

std::expected<std::unordered_set<CredentialID>, SecretRepositoryError>
SecretServiceCredentialRepository::ownedCredentialIDs() {
    const std::string installation = installation_ ? installation_() : std::string();
    if (installation.empty()) return std::unordered_set<CredentialID>();
    auto accounts = keychain_->accountsOf(service_, installation);
    if (!accounts) return std::unexpected(accounts.error());
    return credentialIDsOf(*accounts);
}

}  // namespace veltrin
