#pragma once

#include <expected>
#include <optional>
#include <unordered_set>

#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Bytes.hpp"
#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/SecretRepositoryError.hpp"

namespace veltrin {

// The pairing keys of paired computers, each named by a credential ID. Any length is stored
// and returned unchanged; readers check it.
class CredentialRepository {
public:
    virtual ~CredentialRepository() = default;
    // Replaces any earlier value.
    virtual std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) = 0;
    virtual std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) = 0;
    // Removing an absent key succeeds.
    virtual std::expected<void, SecretRepositoryError> remove(const CredentialID& id) = 0;
    virtual std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() = 0;
    // The keys this installation stored itself: the only ones it may remove without its
    // configuration naming them (other configuration folders of the user share the store).
    virtual std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() = 0;
};

}  // namespace veltrin
