#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VeltrinRuntime/AppConfig.hpp"
#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"
#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Configuration/LegacyPairingSecrets.hpp"

namespace veltrin {

// Brings an older "config.json" to the schema-3 active configuration and moves the older
// single pairing key into the credential repository. Runs first at every start, before
// anything else writes the configuration folder. Keeps no state: each stage leaves files and
// keychain items from which a later run finishes the work, and the older key is deleted only
// once a schema-3 file naming its replacement is on disk (and, for a schema-3 file found on
// disk, only once that replacement was loaded with 32 bytes). No failure deletes "config.json".
class LegacyConfigMigration {
public:
    enum class Stage : std::uint8_t { identity, credential, config };

    class Outcome {
    public:
        enum class Case : std::uint8_t { migrated, noLegacyConfig, alreadyMigrated, migratedToVersion3 };

        // A legacy-layout file was converted; the older key now lives under `credentialID`.
        static Outcome migrated(CredentialID credentialID) { return Outcome(Case::migrated, std::move(credentialID)); }
        static Outcome noLegacyConfig() { return Outcome(Case::noLegacyConfig); }
        static Outcome alreadyMigrated() { return Outcome(Case::alreadyMigrated); }
        static Outcome migratedToVersion3() { return Outcome(Case::migratedToVersion3); }

        Case kind() const { return kind_; }
        // The new credential of `migrated`, else nothing.
        const std::optional<CredentialID>& migratedCredentialID() const { return credentialID_; }
        // The case name; `migrated(<credential ID>)`.
        std::string description() const;

        bool operator==(const Outcome&) const = default;

    private:
        explicit Outcome(Case kind, std::optional<CredentialID> credentialID = std::nullopt)
            : kind_(kind), credentialID_(std::move(credentialID)) {}

        Case kind_;
        std::optional<CredentialID> credentialID_;
    };

    using ReadLegacyPSK = LegacyPairingSecrets::Reader;
    using DeleteLegacyPSK = LegacyPairingSecrets::Deleter;

    // "config.json" in `directory`, read as the migration reads it: generic JSON with an
    // object at the top (else corrupted), then an active configuration of schema 2 or 3 when
    // the key "schemaVersion" is there (with any value), else the legacy layout; a decoding
    // failure is corrupted.
    using ReadFile = std::variant<AppConfig, ActiveConfig>;
    static std::expected<ReadFile, ConfigurationError> readFile(std::string_view bytes);

    AtomicJSONStore configStore;
    std::shared_ptr<CredentialRepository> credentialRepo;
    InstallationIdentityStore identityStore;
    ReadLegacyPSK readLegacyPSK;
    DeleteLegacyPSK deleteLegacyPSK;

    LegacyConfigMigration(const std::filesystem::path& directory, std::shared_ptr<CredentialRepository> credentialRepo,
                          InstallationIdentityStore identityStore, ReadLegacyPSK readLegacyPSK,
                          DeleteLegacyPSK deleteLegacyPSK);
    // Reads and deletes the older item of the application's service in `keychain`.
    LegacyConfigMigration(const std::filesystem::path& directory, std::shared_ptr<CredentialRepository> credentialRepo,
                          InstallationIdentityStore identityStore, std::shared_ptr<GenericPasswordStore> keychain);

    // Start-up passes no stage; tests stop after one with `MigrationCrash`. Other failures:
    // `ConfigStoreError::corrupted`, `LegacyConfigMigrationError`, and the file system's, the
    // keychain's and the repositories' errors unchanged.
    std::expected<Outcome, ConfigurationError> migrateIfNeeded(std::optional<Stage> crashAfter = std::nullopt) const;

private:
    std::expected<Outcome, ConfigurationError> migrateVersioned(ActiveConfig config,
                                                                std::optional<Stage> crashAfter) const;
    std::expected<Outcome, ConfigurationError> migrateLegacy(const AppConfig& legacy,
                                                             std::optional<Stage> crashAfter) const;
    std::expected<void, ConfigurationError> writeConfig(const ActiveConfig& config) const;
};

}  // namespace veltrin
