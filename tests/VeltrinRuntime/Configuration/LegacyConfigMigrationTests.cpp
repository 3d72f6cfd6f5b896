#include <gtest/gtest.h>

#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/LegacyConfigMigration.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/SecretRepositoryContract.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin::configuration_test {
namespace {

using Stage = LegacyConfigMigration::Stage;
using Outcome = LegacyConfigMigration::Outcome;

const std::string legacyHostFile =
    R"({"role":"host","peerHost":"desk.local","port":50123,"cameraID":"cam-1","extra":true})";
const std::string existingIdentity = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// A configuration folder, the application's keychain service in memory (the older item and
// the credential repository's items side by side, as on a real computer) and the migration.
// The identity store claims pairing state throughout: the migration must not ask.
class LegacyConfigMigrationTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryGenericPasswordStore> keychain = std::make_shared<InMemoryGenericPasswordStore>();
    std::shared_ptr<SecretServiceCredentialRepository> credentials =
        std::make_shared<SecretServiceCredentialRepository>(keychain, std::string(LegacyPairingSecrets::service));
    TemporaryFolder folder;
    InstallationIdentityStore identity{folder.path(), [] { return true; }};
    LegacyConfigMigration migration{folder.path(), credentials, identity, keychain};

    std::filesystem::path configURL() const { return folder / "config.json"; }
    void writeConfig(const std::string& text) const { writeFile(configURL(), text); }
    void storeLegacyKey(std::size_t size = 32, std::uint8_t fill = 7) {
        ASSERT_TRUE(keychain->store(LegacyPairingSecrets::service, LegacyPairingSecrets::account, secretBytes(fill, size), {}));
    }
    std::optional<Bytes> legacyKey() const {
        return bytesOf(*keychain->load(LegacyPairingSecrets::service, LegacyPairingSecrets::account));
    }
    std::unordered_set<CredentialID> storedCredentials() const { return *credentials->allCredentialIDs(); }
    ActiveConfig storedConfig() const {
        auto config = ActiveConfig::fromJson(parse(readFile(configURL())));
        if (!config) throw std::logic_error("config.json does not decode");
        return *config;
    }
    // A schema-2 or schema-3 file naming credential A.
    static std::string versionedFile(int schema) {
        ActiveConfig config;
        config.schemaVersion = schema;
        config.role = RuntimeRole::satellite;
        config.expectedPeerID = peerA();
        config.peerHost = "host.local";
        config.port = 50200;
        config.calibration = calibrationA();
        config.credentialID = credentialA();
        config.committedDraftID = draftA();
        config.inputMode = InputMode::control;
        config.inputPermissionOnboardingVersion = 4;
        return written(*config.toJson());
    }
};

TEST_F(LegacyConfigMigrationTest, NoConfigFileTouchesNothing) {
    storeLegacyKey();
    EXPECT_EQ(migration.migrateIfNeeded(), Outcome::noLegacyConfig());
    EXPECT_EQ(legacyKey(), secretBytes(7));
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{});
}

TEST_F(LegacyConfigMigrationTest, LegacyHostFileBecomesSchemaThreeWithTheKeyMovedAndASecondRunChangesNothing) {
    writeConfig(legacyHostFile);
    storeLegacyKey();
    const auto outcome = migration.migrateIfNeeded();
    ASSERT_TRUE(outcome) << describe(outcome.error());
    ASSERT_EQ(outcome->kind(), Outcome::Case::migrated);
    const CredentialID id = *outcome->migratedCredentialID();
    EXPECT_EQ(canonicalUuid(id.value()), id.value());

    ActiveConfig expected;
    expected.role = RuntimeRole::host;
    expected.peerHost = "desk.local";
    expected.port = 50123;
    expected.cameraID = "cam-1";
    expected.credentialID = id;
    EXPECT_EQ(storedConfig(), expected);
    EXPECT_EQ(parse(readFile(configURL()))["inputMode"], "rovori");
    EXPECT_EQ(bytesOf(*keychain->load(LegacyPairingSecrets::service, "pairing-psk/" + id.value())), secretBytes(7));
    EXPECT_EQ(legacyKey(), std::nullopt);
    ASSERT_TRUE(identity.currentIfPresent());

    const std::string migrated = readFile(configURL());
    const std::string identityFile = readFile(identity.fileURL());
    EXPECT_EQ(migration.migrateIfNeeded(), Outcome::alreadyMigrated());
    EXPECT_EQ(readFile(configURL()), migrated);
    EXPECT_EQ(readFile(identity.fileURL()), identityFile);
    EXPECT_EQ(storedCredentials(), std::unordered_set<CredentialID>{id});
}

TEST_F(LegacyConfigMigrationTest, SchemaTwoWithoutOlderKeyIsRewrittenWithoutACredentialCheck) {
    writeConfig(versionedFile(2));  // names credential A, which is not stored
    EXPECT_EQ(migration.migrateIfNeeded(), Outcome::migratedToVersion3());
    auto expected = *ActiveConfig::fromJson(parse(versionedFile(2)));
    expected.schemaVersion = 3;
    EXPECT_EQ(storedConfig(), expected);  // rovori, default shortcut, no onboarding version
    EXPECT_EQ(storedCredentials(), std::unordered_set<CredentialID>{});
    EXPECT_EQ(migration.migrateIfNeeded(), Outcome::alreadyMigrated());
}

TEST_F(LegacyConfigMigrationTest, OlderKeyIsDeletedOnlyOnceItsSchemaThreeReplacementLoads) {
    for (int schema : {2, 3}) {
        SCOPED_TRACE(schema);
        writeConfig(versionedFile(schema));
        storeLegacyKey();
        ASSERT_TRUE(credentials->save(secretBytes(9), credentialA()));
        EXPECT_EQ(migration.migrateIfNeeded(), schema == 2 ? Outcome::migratedToVersion3() : Outcome::alreadyMigrated());
        EXPECT_EQ(legacyKey(), std::nullopt);
        EXPECT_EQ(storedConfig().schemaVersion, 3);
        EXPECT_EQ(storedCredentials(), std::unordered_set<CredentialID>{credentialA()});
    }
}

struct ErrorCase {
    std::string name;
    std::string file;
    std::optional<std::size_t> legacyKeySize;
    std::optional<std::size_t> credentialASize;
    ConfigurationError expected;
};

TEST_F(LegacyConfigMigrationTest, RefusedFilesAndKeysChangeNothing) {
    const std::string schema3 = versionedFile(3);
    std::string schema3WithoutCredential = schema3;
    {
        auto value = parse(schema3);
        value.erase("credentialID");
        schema3WithoutCredential = written(value);
    }
    const std::vector<ErrorCase> cases = {
        {"top-level array", R"([{"role":"host","port":1}])", 32, {}, ConfigStoreError::corrupted},
        {"not JSON", "{\"role\":", 32, {}, ConfigStoreError::corrupted},
        {"empty file", "", 32, {}, ConfigStoreError::corrupted},
        {"schema 4", R"({"schemaVersion":4,"role":"host","port":1})", 32, {}, ConfigStoreError::corrupted},
        {"schema null", R"({"schemaVersion":null,"role":"host","port":1})", 32, {}, ConfigStoreError::corrupted},
        {"legacy without port", R"({"role":"host"})", 32, {}, ConfigStoreError::corrupted},
        {"legacy port too large", R"({"role":"host","port":70000})", 32, {}, ConfigStoreError::corrupted},
        {"role Host, no key", R"({"role":"Host","port":1})", {}, {},
         LegacyConfigMigrationError::unsupportedLegacyRole("Host")},
        {"role Host, good key", R"({"role":"Host","port":1})", 32, {},
         LegacyConfigMigrationError::unsupportedLegacyRole("Host")},
        {"16-byte key", legacyHostFile, 16, {}, LegacyConfigMigrationError::invalidLegacyCredentialLength(16)},
        {"empty key", legacyHostFile, 0, {}, LegacyConfigMigrationError::invalidLegacyCredentialLength(0)},
        {"no key", legacyHostFile, {}, {}, LegacyConfigMigrationError::missingLegacyCredential()},
        {"schema 3, replacement missing", schema3, 32, {}, LegacyConfigMigrationError::referencedCredentialMissing()},
        {"schema 3, replacement 16 bytes", schema3, 32, 16,
         LegacyConfigMigrationError::referencedCredentialMissing()},
        {"schema 3 names no credential", schema3WithoutCredential, 32, 32,
         LegacyConfigMigrationError::referencedCredentialMissing()},
        {"schema 2, replacement missing", versionedFile(2), 32, {},
         LegacyConfigMigrationError::referencedCredentialMissing()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder caseFolder;
        auto caseSecretService = std::make_shared<InMemoryGenericPasswordStore>();
        auto caseCredentials =
            std::make_shared<SecretServiceCredentialRepository>(caseSecretService, std::string(LegacyPairingSecrets::service));
        InstallationIdentityStore caseIdentity(caseFolder.path(), [] { return false; });
        writeFile(caseFolder / "config.json", c.file);
        if (c.legacyKeySize) {
            caseSecretService->store(LegacyPairingSecrets::service, LegacyPairingSecrets::account, secretBytes(7, *c.legacyKeySize), {});
        }
        if (c.credentialASize) caseCredentials->save(secretBytes(9, *c.credentialASize), credentialA());
        LegacyConfigMigration caseMigration(caseFolder.path(), caseCredentials, caseIdentity, caseSecretService);

        const auto result = caseMigration.migrateIfNeeded();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected) << describe(result.error());
        EXPECT_EQ(readFile(caseFolder / "config.json"), c.file);
        EXPECT_EQ(folderEntries(caseFolder.path()), std::vector<std::string>{"config.json"});
        EXPECT_EQ(bytesOf(*caseSecretService->load(LegacyPairingSecrets::service, LegacyPairingSecrets::account)),
                  c.legacyKeySize ? std::optional(secretBytes(7, *c.legacyKeySize)) : std::nullopt);
        EXPECT_EQ(caseCredentials->allCredentialIDs()->size(), c.credentialASize ? 1u : 0u);
    }
}

// A locked keychain is never "no older key": the legacy path fails with the store's status
// before writing anything.
TEST_F(LegacyConfigMigrationTest, LockedKeyringIsAnErrorNeverAbsence) {
    writeConfig(legacyHostFile);
    keychain->failEveryCallWith(SecretRepositoryError::unexpectedStatus(2, "the default collection is locked"));
    const auto result = migration.migrateIfNeeded();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ConfigurationError(LegacyPairingSecretsError::unexpectedStatus(2)));
    EXPECT_EQ(describe(result.error()), "unexpectedStatus(2): the default collection is locked");
    EXPECT_EQ(readFile(configURL()), legacyHostFile);
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"config.json"});

    // The role is refused before the keychain is asked at all.
    writeConfig(R"({"role":"Host","port":1})");
    const auto refused = migration.migrateIfNeeded();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ConfigurationError(LegacyConfigMigrationError::unsupportedLegacyRole("Host")));
}

// A failed deletion of the older key leaves a schema-3 file naming its replacement; the next
// run verifies the replacement and finishes.
TEST_F(LegacyConfigMigrationTest, FailedDeletionIsReportedAndFinishedByTheNextRun) {
    writeConfig(legacyHostFile);
    storeLegacyKey();
    bool failDeletion = true;
    LegacyConfigMigration failing(folder.path(), credentials, identity, LegacyPairingSecrets::reader(keychain),
                                  [&]() -> std::expected<void, ConfigurationError> {
                                      if (failDeletion) return std::unexpected(LegacyPairingSecretsError::unexpectedStatus(5));
                                      return LegacyPairingSecrets::deleter(keychain)();
                                  });
    const auto first = failing.migrateIfNeeded();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), ConfigurationError(LegacyPairingSecretsError::unexpectedStatus(5)));
    EXPECT_EQ(storedConfig().schemaVersion, 3);
    EXPECT_EQ(legacyKey(), secretBytes(7));
    failDeletion = false;
    EXPECT_EQ(failing.migrateIfNeeded(), Outcome::alreadyMigrated());
    EXPECT_EQ(legacyKey(), std::nullopt);
}

struct CrashCase {
    bool legacyLayout;
    Stage stage;
    bool identityBefore;
    Outcome::Case secondOutcome;
    std::size_t credentialsAfter;
};

TEST_F(LegacyConfigMigrationTest, EveryStageInterruptedThenRunAgainFinishes) {
    const std::vector<CrashCase> cases = {
        {true, Stage::identity, false, Outcome::Case::migrated, 1},
        {true, Stage::identity, true, Outcome::Case::migrated, 1},
        {true, Stage::credential, false, Outcome::Case::migrated, 2},
        {true, Stage::credential, true, Outcome::Case::migrated, 2},
        {true, Stage::config, false, Outcome::Case::alreadyMigrated, 1},
        {true, Stage::config, true, Outcome::Case::alreadyMigrated, 1},
        {false, Stage::config, true, Outcome::Case::alreadyMigrated, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "legacy " << c.legacyLayout << " stage " << static_cast<int>(c.stage)
                                        << " identity " << c.identityBefore);
        TemporaryFolder caseFolder;
        auto caseSecretService = std::make_shared<InMemoryGenericPasswordStore>();
        auto caseCredentials =
            std::make_shared<SecretServiceCredentialRepository>(caseSecretService, std::string(LegacyPairingSecrets::service));
        InstallationIdentityStore caseIdentity(caseFolder.path(), [] { return true; });
        writeFile(caseFolder / "config.json", c.legacyLayout ? legacyHostFile : versionedFile(2));
        if (c.identityBefore) writeFile(caseIdentity.fileURL(), "{\"peerID\": \"" + existingIdentity + "\"}");
        caseSecretService->store(LegacyPairingSecrets::service, LegacyPairingSecrets::account, secretBytes(7), {});
        if (!c.legacyLayout) caseCredentials->save(secretBytes(9), credentialA());
        LegacyConfigMigration caseMigration(caseFolder.path(), caseCredentials, caseIdentity, caseSecretService);

        const auto crashed = caseMigration.migrateIfNeeded(c.stage);
        ASSERT_FALSE(crashed);
        ASSERT_EQ(crashed.error(), ConfigurationError(MigrationCrash{})) << describe(crashed.error());
        EXPECT_EQ(bytesOf(*caseSecretService->load(LegacyPairingSecrets::service, LegacyPairingSecrets::account)),
                  secretBytes(7));
        const auto identityAfterCrash = caseIdentity.currentIfPresent();
        if (c.legacyLayout) { ASSERT_TRUE(identityAfterCrash); }
        if (c.identityBefore) { EXPECT_EQ(identityAfterCrash->value(), existingIdentity); }

        const auto second = caseMigration.migrateIfNeeded();
        ASSERT_TRUE(second) << describe(second.error());
        EXPECT_EQ(second->kind(), c.secondOutcome);
        const auto stored = *caseCredentials->allCredentialIDs();
        EXPECT_EQ(stored.size(), c.credentialsAfter);
        const auto config = *ActiveConfig::fromJson(parse(readFile(caseFolder / "config.json")));
        EXPECT_EQ(config.schemaVersion, 3);
        ASSERT_TRUE(config.credentialID);
        EXPECT_TRUE(stored.contains(*config.credentialID));
        if (second->migratedCredentialID()) { EXPECT_EQ(config.credentialID, second->migratedCredentialID()); }
        if (!c.legacyLayout) { EXPECT_EQ(config.credentialID, credentialA()); }
        EXPECT_EQ(bytesOf(*caseCredentials->load(*config.credentialID)),
                  c.legacyLayout ? secretBytes(7) : secretBytes(9));
        EXPECT_EQ(caseIdentity.currentIfPresent(), identityAfterCrash);
        EXPECT_EQ(bytesOf(*caseSecretService->load(LegacyPairingSecrets::service, LegacyPairingSecrets::account)),
                  std::nullopt);
        EXPECT_EQ(caseMigration.migrateIfNeeded(), Outcome::alreadyMigrated());
    }
}

}  // namespace
}  // namespace veltrin::configuration_test
