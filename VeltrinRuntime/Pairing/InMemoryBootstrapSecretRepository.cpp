#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"

namespace veltrin {

std::expected<void, SecretRepositoryError> InMemoryBootstrapSecretRepository::save(ByteView secret,
                                                                                     const UuidBytes& invitationID) {
    std::lock_guard guard(lock_);
    storage_.insert_or_assign(invitationID, SecretBytes(secret));
    return {};
}

std::expected<std::optional<SecretBytes>, SecretRepositoryError> InMemoryBootstrapSecretRepository::load(
    const UuidBytes& invitationID) {
    std::lock_guard guard(lock_);
    auto found = storage_.find(invitationID);
    if (found == storage_.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(found->second);
}

std::expected<void, SecretRepositoryError> InMemoryBootstrapSecretRepository::remove(const UuidBytes& invitationID) {
    std::lock_guard guard(lock_);
    storage_.erase(invitationID);
    return {};
}

std::expected<std::set<UuidBytes>, SecretRepositoryError> InMemoryBootstrapSecretRepository::allInvitationIDs() {
    std::lock_guard guard(lock_);
    std::set<UuidBytes> ids;
    for (const auto& [id, secret] : storage_) ids.insert(id);
    return ids;
}

}  // namespace veltrin
