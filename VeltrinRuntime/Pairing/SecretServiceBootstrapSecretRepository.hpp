#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"
#include "VeltrinRuntime/Pairing/BootstrapSecretRepository.hpp"

namespace veltrin {

// Bootstrap secrets as generic passwords of `service` under the account "invitation/" plus the
// invitation UUID in lower case. Listing takes only accounts whose ID is exactly the lower-case
// text (an upper-case one is skipped). Each secret is marked with the installation that saves
// it (`installation` answers its identity, empty while there is none), as pairing keys are;
// secrets without the mark, or with another installation's, are never owned.
class SecretServiceBootstrapSecretRepository final : public BootstrapSecretRepository {
public:
    static constexpr std::string_view accountPrefix = "invitation/";
    using Installation = std::function<std::string()>;

    SecretServiceBootstrapSecretRepository(std::shared_ptr<GenericPasswordStore> keychain, std::string service,
                                      Installation installation = {})
        : keychain_(std::move(keychain)), service_(std::move(service)), installation_(std::move(installation)) {}

    std::expected<void, SecretRepositoryError> save(ByteView secret, const UuidBytes& invitationID) override;
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const UuidBytes& invitationID) override;
    std::expected<void, SecretRepositoryError> remove(const UuidBytes& invitationID) override;
    std::expected<std::set<UuidBytes>, SecretRepositoryError> allInvitationIDs() override;
    std::expected<std::set<UuidBytes>, SecretRepositoryError> ownedInvitationIDs() override;

    const std::string& service() const { return service_; }

private:
    std::shared_ptr<GenericPasswordStore> keychain_;
    std::string service_;
    Installation installation_;
};

}  // namespace veltrin
