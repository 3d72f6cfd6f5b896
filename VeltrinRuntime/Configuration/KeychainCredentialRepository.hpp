#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

namespace veltrin {

// Pairing keys as generic passwords of `service` under the account "pairing-psk/" plus the
// credential ID. Listing accepts an ID in either letter case and gives it in lower case; the
// older single item "pairing-psk" and every other account are never listed.
class KeychainCredentialRepository final : public CredentialRepository {
public:
    static constexpr std::string_view accountPrefix = "pairing-psk/";

    KeychainCredentialRepository(std::shared_ptr<GenericPasswordStore> keychain, std::string service)
        : keychain_(std::move(keychain)), service_(std::move(service)) {}

    std::expected<void, KeychainRepositoryError> save(ByteView key, const CredentialID& id) override;
    std::expected<std::optional<SecretBytes>, KeychainRepositoryError> load(const CredentialID& id) override;
    std::expected<void, KeychainRepositoryError> remove(const CredentialID& id) override;
    std::expected<std::unordered_set<CredentialID>, KeychainRepositoryError> allCredentialIDs() override;

    const std::string& service() const { return service_; }

private:
    std::shared_ptr<GenericPasswordStore> keychain_;
    std::string service_;
};

}  // namespace veltrin
