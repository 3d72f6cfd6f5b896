#include "VeltrinRuntime/Configuration/LegacyConfigMigration.hpp"

#include <utility>

namespace veltrin {

namespace {

constexpr std::size_t pairingKeyLength = 32;

std::optional<RuntimeRole> legacyRole(std::string_view text) {
    if (text == "host") return RuntimeRole::host;
    if (text == "satellite") return RuntimeRole::satellite;
    return std::nullopt;
}

}  // namespace

std::string LegacyConfigMigration::Outcome::description() const {
    switch (kind_) {
        case Case::migrated: return "migrated(" + credentialID_.value_or(CredentialID(UuidBytes{})).value() + ")";
        case Case::noLegacyConfig: return "noLegacyConfig";
        case Case::alreadyMigrated: return "alreadyMigrated";
        case Case::migratedToVersion3: return "migratedToVersion3";
    }
    return {};
}

LegacyConfigMigration::LegacyConfigMigration(const std::filesystem::path& directory,
                                             std::shared_ptr<CredentialRepository> credentialRepo,
                                             InstallationIdentityStore identityStore, ReadLegacyPSK readLegacyPSK,
                                             DeleteLegacyPSK deleteLegacyPSK)
    : configStore{directory / "config.json"},
      credentialRepo(std::move(credentialRepo)),
      identityStore(std::move(identityStore)),
      readLegacyPSK(std::move(readLegacyPSK)),
      deleteLegacyPSK(std::move(deleteLegacyPSK)) {}

LegacyConfigMigration::LegacyConfigMigration(const std::filesystem::path& directory,
                                             std::shared_ptr<CredentialRepository> credentialRepo,
                                             InstallationIdentityStore identityStore,
                                             std::shared_ptr<GenericPasswordStore> keychain)
    : LegacyConfigMigration(directory, std::move(credentialRepo), std::move(identityStore),
                            LegacyPairingSecrets::reader(keychain), LegacyPairingSecrets::deleter(keychain)) {}

std::expected<LegacyConfigMigration::ReadFile, ConfigurationError> LegacyConfigMigration::readFile(
    std::string_view bytes) {
    const auto value = json::parse(bytes);
    if (!value || !value->is_object()) return std::unexpected(ConfigStoreError::corrupted);
    if (value->contains("schemaVersion")) {
        auto config = ActiveConfig::fromJson(*value);
        if (!config) return std::unexpected(ConfigStoreError::corrupted);
        return ReadFile(std::move(*config));
    }
    auto legacy = AppConfig::fromJson(*value);
    if (!legacy) return std::unexpected(ConfigStoreError::corrupted);
    return ReadFile(std::move(*legacy));
}

std::expected<LegacyConfigMigration::Outcome, ConfigurationError> LegacyConfigMigration::migrateIfNeeded(
    std::optional<Stage> crashAfter) const {
    if (!configStore.exists()) return Outcome::noLegacyConfig();
    auto bytes = configStore.read();
    if (!bytes) return std::unexpected(std::move(bytes).error());
    // Gone between the two looks: nothing to migrate.
    if (!*bytes) return Outcome::noLegacyConfig();
    auto read = readFile(**bytes);
    if (!read) return std::unexpected(std::move(read).error());
    if (auto* config = std::get_if<ActiveConfig>(&*read)) return migrateVersioned(std::move(*config), crashAfter);
    return migrateLegacy(std::get<AppConfig>(*read), crashAfter);
}

std::expected<LegacyConfigMigration::Outcome, ConfigurationError> LegacyConfigMigration::migrateVersioned(
    ActiveConfig config, std::optional<Stage> crashAfter) const {
    auto legacyKey = readLegacyPSK();
    if (!legacyKey) return std::unexpected(std::move(legacyKey).error());
    const bool hasLegacyKey = legacyKey->has_value();
    legacyKey->reset();

    if (hasLegacyKey) {
        if (!config.credentialID) return std::unexpected(LegacyConfigMigrationError::referencedCredentialMissing());
        auto replacement = credentialRepo->load(*config.credentialID);
        if (!replacement) return std::unexpected(ConfigurationError(std::move(replacement).error()));
        if (!*replacement || (*replacement)->size() != pairingKeyLength) {
            return std::unexpected(LegacyConfigMigrationError::referencedCredentialMissing());
        }
    }

    if (config.schemaVersion == ActiveConfig::currentSchemaVersion) {
        if (hasLegacyKey) {
            if (auto deleted = deleteLegacyPSK(); !deleted) return std::unexpected(std::move(deleted).error());
        }
        return Outcome::alreadyMigrated();
    }

    config.schemaVersion = ActiveConfig::currentSchemaVersion;
    config.inputMode = InputMode::rovori;
    config.panicShortcut = PanicShortcutPreference::defaultValue();
    config.inputPermissionOnboardingVersion.reset();
    if (auto written = writeConfig(config); !written) return std::unexpected(std::move(written).error());
    if (crashAfter == Stage::config) return std::unexpected(MigrationCrash{});
    if (hasLegacyKey) {
        if (auto deleted = deleteLegacyPSK(); !deleted) return std::unexpected(std::move(deleted).error());
    }
    return Outcome::migratedToVersion3();
}

std::expected<LegacyConfigMigration::Outcome, ConfigurationError> LegacyConfigMigration::migrateLegacy(
    const AppConfig& legacy, std::optional<Stage> crashAfter) const {
    const auto role = legacyRole(legacy.role);
    if (!role) return std::unexpected(LegacyConfigMigrationError::unsupportedLegacyRole(legacy.role));

    auto legacyKey = readLegacyPSK();
    if (!legacyKey) return std::unexpected(std::move(legacyKey).error());
    if (!*legacyKey) return std::unexpected(LegacyConfigMigrationError::missingLegacyCredential());
    const SecretBytes& key = **legacyKey;
    if (key.size() != pairingKeyLength) {
        return std::unexpected(
            LegacyConfigMigrationError::invalidLegacyCredentialLength(static_cast<std::int64_t>(key.size())));
    }

    if (auto identity = identityStore.adoptForMigration(); !identity) {
        return std::unexpected(std::move(identity).error());
    }
    if (crashAfter == Stage::identity) return std::unexpected(MigrationCrash{});

    const CredentialID credentialID = CredentialID::random();
    if (auto saved = credentialRepo->save(key.view(), credentialID); !saved) {
        return std::unexpected(ConfigurationError(std::move(saved).error()));
    }
    if (crashAfter == Stage::credential) return std::unexpected(MigrationCrash{});

    ActiveConfig config;
    config.schemaVersion = ActiveConfig::currentSchemaVersion;
    config.role = *role;
    config.peerHost = legacy.peerHost;
    config.port = legacy.port;
    config.cameraID = legacy.cameraID;
    config.calibration = legacy.calibration;
    config.credentialID = credentialID;
    config.inputMode = InputMode::rovori;
    config.panicShortcut = PanicShortcutPreference::defaultValue();
    if (auto written = writeConfig(config); !written) return std::unexpected(std::move(written).error());
    if (crashAfter == Stage::config) return std::unexpected(MigrationCrash{});

    if (auto deleted = deleteLegacyPSK(); !deleted) return std::unexpected(std::move(deleted).error());
    return Outcome::migrated(credentialID);
}

std::expected<void, ConfigurationError> LegacyConfigMigration::writeConfig(const ActiveConfig& config) const {
    auto value = config.toJson();
    if (!value) return std::unexpected(ConfigurationError(std::move(value).error()));
    return configStore.write(*value);
}

}  // namespace veltrin
