#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

namespace veltrin {

// Pairing keys as generic passwords of `service` under the account "pairing-psk/" plus the
// credential ID. Listing accepts an ID in either letter case and gives it in lower case; the
// older single item "pairing-psk" and every other account are never listed. Each key is
// marked with the installation that saves it (`installation` answers its identity, empty while
// there is none); keys without the mark, or with another installation's, are never owned.
class SecretServiceCredentialRepository final : public CredentialRepository {
public:
    static constexpr std::string_view accountPrefix = "pairing-psk/";
    using Installation = std::function<std::string()>;

    SecretServiceCredentialRepository(std::shared_ptr<GenericPasswordStore> keychain, std::string service,
                                 Installation installation = {})
        : keychain_(std::move(keychain)), service_(std::move(service)), installation_(std::move(installation)) {}

    std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) override;
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) override;
    std::expected<void, SecretRepositoryError> remove(const CredentialID& id) override;
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() override;
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() override;

    const std::string& service() const { return service_; }

private:
    std::shared_ptr<GenericPasswordStore> keychain_;
    std::string service_;
    Installation installation_;
};

}  // namespace veltrin
