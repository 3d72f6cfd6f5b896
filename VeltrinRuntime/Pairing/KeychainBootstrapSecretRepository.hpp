#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"
#include "VeltrinRuntime/Pairing/BootstrapSecretRepository.hpp"

namespace veltrin {

// Bootstrap secrets as generic passwords of `service` under the account "invitation/" plus the
// invitation UUID in lower case. Listing takes only accounts whose ID is exactly the lower-case
// text (an upper-case one is skipped).
class KeychainBootstrapSecretRepository final : public BootstrapSecretRepository {
public:
    static constexpr std::string_view accountPrefix = "invitation/";

    KeychainBootstrapSecretRepository(std::shared_ptr<GenericPasswordStore> keychain, std::string service)
        : keychain_(std::move(keychain)), service_(std::move(service)) {}

    std::expected<void, KeychainRepositoryError> save(ByteView secret, const UuidBytes& invitationID) override;
    std::expected<std::optional<SecretBytes>, KeychainRepositoryError> load(const UuidBytes& invitationID) override;
    std::expected<void, KeychainRepositoryError> remove(const UuidBytes& invitationID) override;
    std::expected<std::set<UuidBytes>, KeychainRepositoryError> allInvitationIDs() override;

    const std::string& service() const { return service_; }

private:
    std::shared_ptr<GenericPasswordStore> keychain_;
    std::string service_;
};

}  // namespace veltrin
