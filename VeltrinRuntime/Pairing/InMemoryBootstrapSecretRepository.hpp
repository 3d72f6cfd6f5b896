#pragma once

#include <map>
#include <mutex>

#include "VeltrinRuntime/Pairing/BootstrapSecretRepository.hpp"

namespace veltrin {

// Bootstrap secrets in process memory; never fails.
class InMemoryBootstrapSecretRepository final : public BootstrapSecretRepository {
public:
    std::expected<void, SecretRepositoryError> save(ByteView secret, const UuidBytes& invitationID) override;
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const UuidBytes& invitationID) override;
    std::expected<void, SecretRepositoryError> remove(const UuidBytes& invitationID) override;
    std::expected<std::set<UuidBytes>, SecretRepositoryError> allInvitationIDs() override;
    // Every secret here is this installation's.
    std::expected<std::set<UuidBytes>, SecretRepositoryError> ownedInvitationIDs() override {
        return allInvitationIDs();
    }

private:
    std::mutex lock_;
    std::map<UuidBytes, SecretBytes> storage_;
};

}  // namespace veltrin
