#pragma once

#include <map>
#include <mutex>
#include <string>

#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"

namespace veltrin {

// Pairing keys in process memory, keyed by the credential ID's text, all owned by the one
// installation using it; never fails.
class InMemoryCredentialRepository final : public CredentialRepository {
public:
    std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) override;
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) override;
    std::expected<void, SecretRepositoryError> remove(const CredentialID& id) override;
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() override;
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() override {
        return allCredentialIDs();
    }

private:
    std::mutex lock_;
    std::map<std::string, SecretBytes> storage_;
};

}  // namespace veltrin
