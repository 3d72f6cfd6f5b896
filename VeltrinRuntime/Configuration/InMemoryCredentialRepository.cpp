#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"

namespace veltrin {

std::expected<void, SecretRepositoryError> InMemoryCredentialRepository::save(ByteView key, const CredentialID& id) {
    std::lock_guard guard(lock_);
    storage_.insert_or_assign(id.value(), SecretBytes(key));
    return {};
}

std::expected<std::optional<SecretBytes>, SecretRepositoryError> InMemoryCredentialRepository::load(const CredentialID& id) {
    std::lock_guard guard(lock_);
    auto found = storage_.find(id.value());
    if (found == storage_.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(found->second);
}

std::expected<void, SecretRepositoryError> InMemoryCredentialRepository::remove(const CredentialID& id) {
    std::lock_guard guard(lock_);
    storage_.erase(id.value());
    return {};
}

std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> InMemoryCredentialRepository::allCredentialIDs() {
    std::lock_guard guard(lock_);
    std::unordered_set<CredentialID> ids;
    for (const auto& [text, secret] : storage_) {
        if (auto id = CredentialID::fromUuidString(text)) ids.insert(std::move(*id));
    }
    return ids;
}

}  // namespace veltrin
