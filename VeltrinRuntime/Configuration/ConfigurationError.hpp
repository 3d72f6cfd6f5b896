#pragma once

#include <string>
#include <system_error>
#include <variant>

#include "Toolkit/JsonWriteError.hpp"
#include "VeltrinRuntime/Configuration/CommitError.hpp"
#include "VeltrinRuntime/Configuration/ConfigStoreError.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCodingError.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityError.hpp"
#include "VeltrinRuntime/Configuration/SecretRepositoryError.hpp"
#include "VeltrinRuntime/Configuration/LegacyConfigMigrationError.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/StoredLinkConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerAuthorityError.hpp"
#include "VeltrinRuntime/Pairing/InvitationRegistryError.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"
#include "VeltrinRuntime/Permissions/DisabledInputModePersistenceError.hpp"

namespace veltrin {

// Every error the configuration stores pass on unchanged: a store's own error, a file-system
// errno (`std::error_code` of the generic category), a secret store's status, the identity's
// and the invitation registry's errors, an encoder's refusal of a value, the legacy
// migration's errors (its own, a requested stop, the older keychain item's), and the
// configuration coordinator's refused transactions and commits, and the pairing's refusals
// (an invitation's coding, creation or import; the pairing coordinator's own), and the stored
// link configuration's and stored peer authority's refusals, and the stand-by input-mode
// persister's refusal.
using ConfigurationError = std::variant<ConfigStoreError, std::error_code, SecretRepositoryError,
                                        InstallationIdentityError, InvitationRegistryError, ConfigurationCodingError,
                                        json::JsonWriteError, LegacyConfigMigrationError, MigrationCrash,
                                        LegacyPairingSecretsError, RuntimeConfigurationError, CommitError,
                                        PairingInvitationError, PairingCoordinatorError, StoredLinkConfigurationError,
                                        StoredPeerAuthorityError, DisabledInputModePersistenceError>;

// The case name or the error's own text; never any stored value.
std::string describe(const ConfigurationError& error);

// A file-system errno as a configuration error.
inline ConfigurationError fileSystemError(int errnoValue) { return std::error_code(errnoValue, std::generic_category()); }

}  // namespace veltrin
