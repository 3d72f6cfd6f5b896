#pragma once

#include <expected>
#include <optional>
#include <set>

#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/SecretRepositoryError.hpp"

namespace veltrin {

// The one-time secrets of pending pairing invitations, each named by the invitation's UUID.
class BootstrapSecretRepository {
public:
    virtual ~BootstrapSecretRepository() = default;
    // Replaces any earlier value.
    virtual std::expected<void, SecretRepositoryError> save(ByteView secret, const UuidBytes& invitationID) = 0;
    virtual std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const UuidBytes& invitationID) = 0;
    // Removing an absent secret succeeds.
    virtual std::expected<void, SecretRepositoryError> remove(const UuidBytes& invitationID) = 0;
    virtual std::expected<std::set<UuidBytes>, SecretRepositoryError> allInvitationIDs() = 0;
    // The secrets this installation saved, the only ones a sweep may remove: the user's other
    // configuration folders share the store.
    virtual std::expected<std::set<UuidBytes>, SecretRepositoryError> ownedInvitationIDs() = 0;
};

}  // namespace veltrin
