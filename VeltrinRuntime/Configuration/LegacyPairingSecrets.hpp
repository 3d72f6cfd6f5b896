#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PeerLink/SecretBytes.hpp"
#include "Toolkit/ApplicationIdentifiers.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"
#include "VeltrinRuntime/Configuration/LegacyConfigMigrationError.hpp"

namespace veltrin {

// The older single pairing-key item of earlier installations: the generic password of the
// application's service (the one the keychain repositories use) under the account
// "pairing-psk", without a slash, so the credential repositories never list it. The
// migration reads and deletes it; the configuration coordinator deletes it when the local
// pairing is forgotten. A missing item is never a failure; a store that cannot answer
// (locked, absent) is `unexpectedStatus` with its status, never "no item".
struct LegacyPairingSecrets {
    using Error = LegacyPairingSecretsError;

    static constexpr std::string_view service = VELTRIN_APP_BUNDLE_IDENTIFIER;
    static constexpr std::string_view account = "pairing-psk";

    // The older key's bytes, or nothing when there is no item.
    static std::expected<std::optional<SecretBytes>, Error> load(GenericPasswordStore& keychain,
                                                                 std::string_view service = LegacyPairingSecrets::service);
    // Deletes the item; deleting an absent one succeeds.
    static std::expected<void, Error> deleteItem(GenericPasswordStore& keychain,
                                                 std::string_view service = LegacyPairingSecrets::service);

    // The two operations as the migration and the coordinator take them, failures as
    // configuration errors; each holds `keychain`.
    using Reader = std::function<std::expected<std::optional<SecretBytes>, ConfigurationError>()>;
    using Deleter = std::function<std::expected<void, ConfigurationError>()>;
    static Reader reader(std::shared_ptr<GenericPasswordStore> keychain,
                         std::string service = std::string(LegacyPairingSecrets::service));
    static Deleter deleter(std::shared_ptr<GenericPasswordStore> keychain,
                           std::string service = std::string(LegacyPairingSecrets::service));
};

}  // namespace veltrin
