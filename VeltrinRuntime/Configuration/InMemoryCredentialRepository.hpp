#pragma once

#include <map>
#include <mutex>
#include <string>

#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"

namespace veltrin {

// Pairing keys in process memory, keyed by the credential ID's text; never fails.
class InMemoryCredentialRepository final : public CredentialRepository {
public:
    std::expected<void, KeychainRepositoryError> save(ByteView key, const CredentialID& id) override;
    std::expected<std::optional<SecretBytes>, KeychainRepositoryError> load(const CredentialID& id) override;
    std::expected<void, KeychainRepositoryError> remove(const CredentialID& id) override;
    std::expected<std::unordered_set<CredentialID>, KeychainRepositoryError> allCredentialIDs() override;

private:
    std::mutex lock_;
    std::map<std::string, SecretBytes> storage_;
};

}  // namespace veltrin
