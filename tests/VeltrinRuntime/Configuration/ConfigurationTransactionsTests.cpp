#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

UuidBytes invitationB() { return *parseUuid("e0000000-0000-4000-8000-00000000000b"); }
Bytes hash(std::uint8_t fill, std::size_t size = 32) { return Bytes(size, fill); }
DraftPairing invitation(const UuidBytes& id = invitationA()) { return DraftPairing::invitation(id, peerB()); }
DraftPairing candidate(CredentialID key, Bytes transcript, std::optional<std::int64_t> authenticatedAtMs,
                       PeerID peer = peerB(), UuidBytes id = invitationA()) {
    return DraftPairing::candidate(id, std::move(key), std::move(peer), std::move(transcript), authenticatedAtMs);
}

TEST(PairingProgressionTest, AllowsOnlyTheHandshakesOwnAdvances) {
    using P = std::optional<DraftPairing>;
    struct Row {
        const char* name;
        P seen;
        P next;
        bool allowed;
    };
    const std::vector<Row> rows = {
        {"absent stays absent", std::nullopt, std::nullopt, true},
        {"equal value", invitation(), invitation(), true},
        {"absent to present", std::nullopt, invitation(), false},
        {"present to absent", invitation(), std::nullopt, false},
        {"reuseActive changed", DraftPairing::reuseActive(peerB(), credentialA()),
         candidate(credentialB(), hash(1), std::nullopt), false},
        {"invitation to its candidate", invitation(), candidate(credentialB(), hash(1), std::nullopt), true},
        {"invitation to an authenticated candidate", invitation(), candidate(credentialB(), hash(1), 5), true},
        {"invitation to another invitation's candidate", invitation(),
         candidate(credentialB(), hash(1), std::nullopt, peerB(), invitationB()), false},
        {"invitation to a candidate with a short hash", invitation(), candidate(credentialB(), hash(1, 31), std::nullopt),
         false},
        {"invitation to another invitation", invitation(), invitation(invitationB()), false},
        {"candidate authenticated", candidate(credentialB(), hash(1), std::nullopt),
         candidate(credentialB(), hash(1), 5), true},
        {"authentication time changed", candidate(credentialB(), hash(1), 5), candidate(credentialB(), hash(1), 6),
         false},
        {"authentication time removed", candidate(credentialB(), hash(1), 5),
         candidate(credentialB(), hash(1), std::nullopt), false},
        {"fresh derivation before authentication", candidate(credentialB(), hash(1), std::nullopt),
         candidate(credentialC(), hash(2), std::nullopt), true},
        {"fresh derivation authenticated at once", candidate(credentialB(), hash(1), std::nullopt),
         candidate(credentialC(), hash(2), 5), false},
        {"fresh derivation after authentication", candidate(credentialB(), hash(1), 5),
         candidate(credentialC(), hash(2), 5), false},
        {"another peer", candidate(credentialB(), hash(1), std::nullopt),
         candidate(credentialB(), hash(1), 5, peerA()), false},
        {"another invitation", candidate(credentialB(), hash(1), std::nullopt),
         candidate(credentialB(), hash(1), 5, peerB(), invitationB()), false},
        {"old hash short", candidate(credentialB(), hash(1, 31), std::nullopt),
         candidate(credentialB(), hash(1, 31), 5), false},
        {"candidate back to invitation", candidate(credentialB(), hash(1), std::nullopt), invitation(), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ConfigurationCoordinator::pairingProgressionIsAllowed(row.seen, row.next), row.allowed) << row.name;
}

// "config.json" whose deletion can be made to fail, counting the writes that reached it.
class FaultyConfigRepository final : public ConfigRepository {
public:
    explicit FaultyConfigRepository(const std::filesystem::path& folder) : file(folder) {}
    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const override { return file.loadActive(); }
    std::expected<void, ConfigurationError> writeActive(const ActiveConfig& config) const override {
        ++writes;
        return file.writeActive(config);
    }
    std::expected<void, ConfigurationError> deleteActive() const override {
        if (deleteFails) return std::unexpected(fileSystemError(EACCES));
        return file.deleteActive();
    }
    bool hasConfigArtifact() const override { return file.hasConfigArtifact(); }
    std::atomic<bool> deleteFails{false};
    mutable std::atomic<int> writes{0};
    FileConfigRepository file;
};

// "draft.json" whose saves fail once `savesLeft` reaches zero.
class FaultyDraftStore final : public DraftRepository {
public:
    explicit FaultyDraftStore(const std::filesystem::path& folder) : file(folder) {}
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const override { return file.load(); }
    std::expected<void, ConfigurationError> save(const OnboardingDraft& draft) const override {
        if (savesLeft == 0) return std::unexpected(fileSystemError(EIO));
        --savesLeft;
        return file.save(draft);
    }
    std::expected<void, ConfigurationError> remove() const override { return file.remove(); }
    bool hasDraftArtifact() const override { return file.hasDraftArtifact(); }
    mutable std::atomic<int> savesLeft{1000};
    FileDraftRepository file;
};

class ConfigurationTransactionsTest : public ::testing::Test {
protected:
    ConfigurationTransactionsTest() {
        coordinator = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
    }

    // The committed configuration with its key, as the caller last saw it.
    ActiveConfig storeActive(ActiveConfig config = oldActive()) {
        EXPECT_TRUE(configs->writeActive(config));
        EXPECT_TRUE(keys->save(Bytes(32, 1), *config.credentialID));
        configs->writes = 0;
        return config;
    }
    OnboardingDraft storeDraft(std::optional<RuntimeRole> role, std::optional<DraftPairing> pairing = std::nullopt) {
        auto draft = OnboardingDraft::fresh();
        draft.draftID = draftA();
        draft.role = role;
        draft.pairing = std::move(pairing);
        EXPECT_TRUE(drafts->save(draft));
        return draft;
    }
    std::optional<ActiveConfig> storedConfig() { return *configs->loadActive(); }
    std::optional<OnboardingDraft> storedDraft() { return *drafts->load(); }
    // The pairing coordinator of this computer (peer A), attached as start-up does.
    void attachPairing() {
        pairing = std::make_shared<PairingCoordinator>(coordinator, registry, secrets, peerA(), [] { return 10000; });
        coordinator->attachPairingCoordinator(pairing);
    }

    TemporaryFolder folder;
    std::shared_ptr<FaultyConfigRepository> configs = std::make_shared<FaultyConfigRepository>(folder.path());
    std::shared_ptr<FaultyDraftStore> drafts = std::make_shared<FaultyDraftStore>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<InMemoryInvitationRegistry> registry = std::make_shared<InMemoryInvitationRegistry>();
    std::shared_ptr<InMemoryBootstrapSecretRepository> secrets = std::make_shared<InMemoryBootstrapSecretRepository>();
    std::shared_ptr<ConfigurationCoordinator> coordinator;
    std::shared_ptr<PairingCoordinator> pairing;
};

const ConfigurationError activeChanged{RuntimeConfigurationError::activeConfigurationChanged};
const ConfigurationError invalidDraft{RuntimeConfigurationError::invalidDraft};
const ConfigurationError draftChanged{RuntimeConfigurationError::draftChanged};

template <typename T>
std::optional<ConfigurationError> errorOf(const std::expected<T, ConfigurationError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

TEST_F(ConfigurationTransactionsTest, SettingsTransactionsWriteOnlyARealChangeOfTheConfigurationTheCallerSaw) {
    using Transaction = std::function<std::expected<ActiveConfig, ConfigurationError>(ConfigurationCoordinator&,
                                                                                      const ActiveConfig&)>;
    const auto calibrationB = GazeCalibration{ZoneBox{-25, 25, -5, 15}, ZoneBox{-15, 15, -35, -10},
                                              {ZoneBox{-25, 0, -5, 15}, ZoneBox{0, 25, -5, 15}}, std::nullopt};
    const PanicShortcutPreference newShortcut{40, PanicShortcutModifiers{9}};
    struct Row {
        const char* name;
        std::function<void(ActiveConfig&)> stored;  // how the stored configuration differs from the old one
        Transaction transaction;
        std::function<void(ActiveConfig&)> change;  // what the transaction makes of it
        int writes;
    };
    const std::vector<Row> rows = {
        {"install a calibration", [](ActiveConfig&) {},
         [&](ConfigurationCoordinator& c, const ActiveConfig& e) {
             return c.installActiveCalibration("camera-new", calibrationB, e);
         },
         [&](ActiveConfig& config) {
             config.cameraID = "camera-new";
             config.calibration = calibrationB;
         },
         1},
        {"install a calibration where there was none", [](ActiveConfig& config) { config.calibration.reset(); },
         [&](ConfigurationCoordinator& c, const ActiveConfig& e) {
             return c.installActiveCalibration("camera-old", calibrationB, e);
         },
         [&](ActiveConfig& config) { config.calibration = calibrationB; }, 1},
        {"invalidate the calibration", [](ActiveConfig&) {},
         [](ConfigurationCoordinator& c, const ActiveConfig& e) { return c.invalidateActiveCalibration(e); },
         [](ActiveConfig& config) { config.calibration.reset(); }, 1},
        {"invalidate a missing calibration", [](ActiveConfig& config) { config.calibration.reset(); },
         [](ConfigurationCoordinator& c, const ActiveConfig& e) { return c.invalidateActiveCalibration(e); },
         [](ActiveConfig&) {}, 0},
        {"change the panic shortcut", [](ActiveConfig&) {},
         [&](ConfigurationCoordinator& c, const ActiveConfig& e) { return c.persistPanicShortcut(newShortcut, e); },
         [&](ActiveConfig& config) { config.panicShortcut = newShortcut; }, 1},
        {"keep the panic shortcut", [](ActiveConfig&) {},
         [](ConfigurationCoordinator& c, const ActiveConfig& e) {
             return c.persistPanicShortcut(PanicShortcutPreference{12, PanicShortcutModifiers{5}}, e);
         },
         [](ActiveConfig&) {}, 0},
        {"measure only again", [](ActiveConfig& config) { config.inputMode = InputMode::control; },
         [](ConfigurationCoordinator& c, const ActiveConfig& e) { return c.persistRovoriInputMode(e); },
         [](ActiveConfig& config) { config.inputMode = InputMode::rovori; }, 1},
        {"already measuring only", [](ActiveConfig&) {},
         [](ConfigurationCoordinator& c, const ActiveConfig& e) { return c.persistRovoriInputMode(e); },
         [](ActiveConfig&) {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(configs->deleteActive());
        configs->writes = 0;
        auto seen = oldActive();
        row.stored(seen);
        // Nothing stored: the caller's configuration is gone.
        EXPECT_EQ(errorOf(row.transaction(*coordinator, seen)), activeChanged);

        seen = storeActive(seen);
        // A caller that saw another value of any field is refused and nothing is written.
        auto stale = seen;
        stale.peerHost = "other-host.local";
        EXPECT_EQ(errorOf(row.transaction(*coordinator, stale)), activeChanged);
        EXPECT_EQ(storedConfig(), seen);

        auto expected = seen;
        row.change(expected);
        const auto result = row.transaction(*coordinator, seen);
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(*result, expected);
        EXPECT_EQ(storedConfig(), expected);
        EXPECT_EQ(configs->writes, row.writes);
    }
}

TEST_F(ConfigurationTransactionsTest, CalibrationWithoutACameraAndInvalidShortcutsAreRefusedBeforeTheStore) {
    const auto seen = storeActive();
    EXPECT_EQ(errorOf(coordinator->installActiveCalibration(std::nullopt, calibrationA(), seen)), invalidDraft);

    struct Row {
        const char* name;
        PanicShortcutPreference shortcut;
    };
    const std::vector<Row> invalid = {
        {"key code above 127", {128, PanicShortcutModifiers{5}}},
        {"a modifier outside the four", {12, PanicShortcutModifiers{16 | 5}}},
        {"a single modifier", {12, PanicShortcutModifiers{PanicShortcutModifiers::shift}}},
        {"no modifier", {12, PanicShortcutModifiers{0}}},
    };
    auto stale = seen;
    stale.cameraID.reset();
    for (const auto& [name, shortcut] : invalid) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf(coordinator->persistPanicShortcut(shortcut, seen)), invalidDraft);
        // Checked before the compare-and-swap: a stale caller learns the shortcut is invalid.
        EXPECT_EQ(errorOf(coordinator->persistPanicShortcut(shortcut, stale)), invalidDraft);
    }
    EXPECT_EQ(configs->writes, 0);
    EXPECT_EQ(storedConfig(), seen);

    // The largest key code with two modifiers is accepted.
    const PanicShortcutPreference highest{127, PanicShortcutModifiers{PanicShortcutModifiers::option |
                                                                     PanicShortcutModifiers::shift}};
    const auto stored = coordinator->persistPanicShortcut(highest, seen);
    ASSERT_TRUE(stored);
    EXPECT_EQ(storedConfig()->panicShortcut, highest);
}

TEST_F(ConfigurationTransactionsTest, CancellingOnboardingReturnsToTheCommittedConfigurationOrStartsOver) {
    attachPairing();
    // No committed configuration: a fresh draft that keeps the old draft's port; the old
    // candidate's key and invitation secret go.
    auto old = storeDraft(RuntimeRole::satellite, candidate(credentialB(), hash(0x42), std::nullopt));
    old.port = 50000;
    ASSERT_TRUE(drafts->save(old));
    ASSERT_TRUE(keys->save(Bytes(32, 2), credentialB()));
    ASSERT_TRUE(secrets->save(Bytes(32, 3), invitationA()));
    auto cancelled = coordinator->cancelOnboarding();
    ASSERT_TRUE(cancelled) << describe(cancelled.error());
    const auto* clean = std::get_if<OnboardingCancellationResult::CleanDraft>(&cancelled->value);
    ASSERT_NE(clean, nullptr);
    EXPECT_NE(clean->draft.draftID, old.draftID);
    auto startedOver = OnboardingDraft::fresh();
    startedOver.draftID = clean->draft.draftID;
    startedOver.port = 50000;
    EXPECT_EQ(clean->draft, startedOver);
    EXPECT_EQ(storedDraft(), clean->draft);
    EXPECT_FALSE(keys->load(credentialB())->has_value());
    EXPECT_FALSE(secrets->load(invitationA())->has_value());

    // No draft either: the default port.
    ASSERT_TRUE(drafts->remove());
    cancelled = coordinator->cancelOnboarding();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(std::holds_alternative<OnboardingCancellationResult::CleanDraft>(cancelled->value));
    EXPECT_EQ(std::get<OnboardingCancellationResult::CleanDraft>(cancelled->value).draft.port, 48620);

    // A reconfiguration: back to the configuration as stored, untouched, and the draft goes; a
    // candidate's key goes unless the configuration uses it.
    const auto active = storeActive();
    auto reconfiguration = reuseActiveDraft();
    reconfiguration.pairing = candidate(credentialB(), hash(0x42), std::nullopt);
    ASSERT_TRUE(drafts->save(reconfiguration));
    ASSERT_TRUE(keys->save(Bytes(32, 2), credentialB()));
    cancelled = coordinator->cancelOnboarding();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, OnboardingCancellationResult{OnboardingCancellationResult::Active{active}});
    EXPECT_EQ(configs->writes, 0);
    EXPECT_EQ(storedConfig(), active);
    EXPECT_FALSE(storedDraft());
    EXPECT_FALSE(keys->load(credentialB())->has_value());
    EXPECT_TRUE(keys->load(credentialA())->has_value());

    // The displays changed meanwhile: the configuration comes back without its calibration.
    reconfiguration = reuseActiveDraft();
    reconfiguration.activeRollbackCalibrationNeedsRestart = true;
    ASSERT_TRUE(drafts->save(reconfiguration));
    cancelled = coordinator->cancelOnboarding();
    ASSERT_TRUE(cancelled);
    auto uncalibrated = active;
    uncalibrated.calibration.reset();
    EXPECT_EQ(*cancelled, OnboardingCancellationResult{OnboardingCancellationResult::Active{uncalibrated}});
    EXPECT_EQ(storedConfig(), uncalibrated);
    EXPECT_FALSE(storedDraft());
    EXPECT_TRUE(keys->load(credentialA())->has_value());
}

TEST_F(ConfigurationTransactionsTest, HostInvitationIsEnsuredOnlyOnTheDraftTheCallerSaw) {
    const auto satellite = storeDraft(RuntimeRole::satellite);
    EXPECT_EQ(errorOf(coordinator->ensureHostPairingInvitation(satellite)),
              ConfigurationError(PairingCoordinatorError::roleMismatch));
    const auto undecided = storeDraft(std::nullopt);
    EXPECT_EQ(errorOf(coordinator->ensureHostPairingInvitation(undecided)),
              ConfigurationError(PairingCoordinatorError::roleMismatch));

    auto host = storeDraft(RuntimeRole::host);
    EXPECT_EQ(errorOf(coordinator->ensureHostPairingInvitation(undecided)), draftChanged);
    EXPECT_EQ(errorOf(coordinator->ensureHostPairingInvitation(host)),
              ConfigurationError(PairingCoordinatorError::authorityUnavailable));

    // A draft that already holds a pairing comes back unchanged: no invitation is made.
    attachPairing();
    const auto paired = storeDraft(RuntimeRole::host, DraftPairing::invitation(invitationA(), peerA()));
    EXPECT_EQ(coordinator->ensureHostPairingInvitation(paired), paired);
    EXPECT_TRUE(registry->allRecords()->empty());
    EXPECT_TRUE(secrets->allInvitationIDs()->empty());

    host = storeDraft(RuntimeRole::host);
    const auto ensured = coordinator->ensureHostPairingInvitation(host);
    ASSERT_TRUE(ensured) << describe(ensured.error());
    EXPECT_EQ(ensured->draftID, host.draftID);
    EXPECT_EQ(ensured->role, RuntimeRole::host);
    ASSERT_TRUE(ensured->pairing && ensured->pairing->kind() == DraftPairing::Case::invitation);
    const auto id = *ensured->pairing->referencedInvitationID();
    EXPECT_EQ(*ensured->pairing, DraftPairing::invitation(id, peerA()));
    EXPECT_EQ(storedDraft(), *ensured);
    const auto record = *registry->recordFor(id);
    ASSERT_TRUE(record && record->pending());
    EXPECT_EQ(record->pending()->expiresAtUnixMs, 10000 + PairingCoordinator::invitationTTLms);
    EXPECT_EQ((*secrets->load(id))->size(), 32u);
    // Asked again with what it returned: the same invitation.
    EXPECT_EQ(coordinator->ensureHostPairingInvitation(*ensured), *ensured);
}

TEST_F(ConfigurationTransactionsTest, ManualInvitationImportReturnsTheSatellitesStoredDraft) {
    const PairingInvitation invitation{2, invitationA(), peerB(), SecretBytes(Bytes(32, 0x5a)), 1000, 20000};
    const auto text = *PairingInvitationCodec::encodeManual(invitation);
    const auto before = storeDraft(RuntimeRole::satellite);
    EXPECT_EQ(errorOf(coordinator->importManualPairingInvitation(text, RuntimeRole::satellite)),
              ConfigurationError(PairingCoordinatorError::authorityUnavailable));
    EXPECT_EQ(storedDraft(), before);
    EXPECT_TRUE(secrets->allInvitationIDs()->empty());

    attachPairing();
    // The pairing coordinator's refusal passes through unchanged.
    EXPECT_EQ(errorOf(coordinator->importManualPairingInvitation(text, RuntimeRole::host)),
              ConfigurationError(PairingInvitationError::onlySatelliteMayImport));
    const auto imported = coordinator->importManualPairingInvitation(text, RuntimeRole::satellite);
    ASSERT_TRUE(imported) << describe(imported.error());
    auto expected = before;
    expected.pairing = DraftPairing::invitation(invitationA(), peerB());
    expected.selectedPeerID = peerB();
    EXPECT_EQ(*imported, expected);
    EXPECT_EQ(storedDraft(), expected);
    EXPECT_TRUE(secrets->load(invitationA())->has_value());
}

TEST_F(ConfigurationTransactionsTest, ASaveKeepsThePairingTheHandshakeStoredMeanwhile) {
    auto seen = candidateDraft();
    seen.pairing = invitation();
    ASSERT_TRUE(drafts->save(seen));
    // The handshake advances the stored draft to a candidate.
    auto advanced = seen;
    advanced.pairing = candidate(credentialB(), hash(0x42), std::nullopt);
    ASSERT_TRUE(keys->save(Bytes(32, 7), credentialB()));
    ASSERT_TRUE(drafts->save(advanced));

    auto edited = seen;
    edited.manualHost = "other-host.local";
    const auto saved = coordinator->saveUpdatedDraft(edited, seen);
    ASSERT_TRUE(saved) << describe(saved.error());
    EXPECT_EQ(saved->manualHost, "other-host.local");
    EXPECT_EQ(saved->pairing, advanced.pairing);
    EXPECT_EQ(saved->selectedPeerID, peerB());
    EXPECT_EQ(**drafts->load(), *saved);
    EXPECT_TRUE(keys->load(credentialB())->has_value());

    // A caller that saw something the store never held is refused.
    auto stale = seen;
    stale.port = 1234;
    EXPECT_EQ(coordinator->saveUpdatedDraft(edited, stale).error(),
              ConfigurationError(RuntimeConfigurationError::draftChanged));
}

TEST_F(ConfigurationTransactionsTest, BeginAndCancelRefuseAnActiveConfigurationWithoutItsKey) {
    ASSERT_TRUE(configs->writeActive(oldActive()));
    EXPECT_EQ(coordinator->beginOnboardingDraft().error(),
              ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged));
    EXPECT_EQ(coordinator->cancelOnboarding().error(),
              ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged));

    const auto forgotten = coordinator->forgetLocalPairing();
    ASSERT_TRUE(forgotten);
    EXPECT_TRUE(forgotten->activeRemoved);
    EXPECT_TRUE(forgotten->cleanupWarnings.empty());
    EXPECT_FALSE(*configs->loadActive());
    const auto begun = coordinator->beginOnboardingDraft();
    ASSERT_TRUE(begun);
    EXPECT_EQ(*begun, forgotten->cleanDraft);
}

// A key that cannot be read (a locked keyring) is that error: nothing may take it for a
// configuration that changed, nor write anything.
TEST_F(ConfigurationTransactionsTest, BeginAndCancelPassOnAKeyThatCannotBeRead) {
    auto locked = std::make_shared<ListingCredentialRepository>();
    ASSERT_TRUE(configs->writeActive(oldActive()));
    ASSERT_TRUE(locked->save(Bytes(32, 1), *oldActive().credentialID));
    locked->loadFails = true;
    auto overLocked = std::make_shared<ConfigurationCoordinator>(
        configs, drafts, locked, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; });
    const ConfigurationError keyUnreadable{SecretRepositoryError::unexpectedStatus(2)};
    EXPECT_EQ(overLocked->beginOnboardingDraft().error(), keyUnreadable);
    EXPECT_FALSE(storedDraft());
    storeDraft(RuntimeRole::host);
    EXPECT_EQ(overLocked->cancelOnboarding().error(), keyUnreadable);
    EXPECT_TRUE(storedDraft());
    EXPECT_EQ(storedConfig(), oldActive());
}

TEST_F(ConfigurationTransactionsTest, ForgettingDeletesAnUnreadableConfiguration) {
    {
        std::ofstream(folder.path() / "config.json") << "{not json";
    }
    ASSERT_TRUE(keys->save(Bytes(32, 1), credentialA()));
    const auto forgotten = coordinator->forgetLocalPairing();
    ASSERT_TRUE(forgotten);
    EXPECT_TRUE(forgotten->activeRemoved);
    ASSERT_EQ(forgotten->cleanupWarnings.size(), 1u);
    EXPECT_TRUE(forgotten->cleanupWarnings[0].starts_with(
        "no se pudo leer la configuración activa; se retirará el artefacto: "));
    EXPECT_FALSE(configs->hasConfigArtifact());
    EXPECT_TRUE(keys->allCredentialIDs()->empty());
    EXPECT_EQ(**drafts->load(), forgotten->cleanDraft);
    EXPECT_EQ(forgotten->cleanDraft.port, 48620);
    EXPECT_TRUE(forgotten->localPeerID.has_value());
}

TEST_F(ConfigurationTransactionsTest, AFailedDeletionIsUndoneOrReportedWithItsFailedRestore) {
    auto config = oldActive();
    ASSERT_TRUE(configs->writeActive(config));
    ASSERT_TRUE(keys->save(Bytes(32, 1), credentialA()));
    const auto old = reuseActiveDraft();
    ASSERT_TRUE(drafts->save(old));
    configs->deleteFails = true;

    const auto refused = coordinator->forgetLocalPairing();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fileSystemError(EACCES));
    EXPECT_EQ(**drafts->load(), old);
    EXPECT_EQ(**configs->loadActive(), config);
    EXPECT_TRUE(keys->load(credentialA())->has_value());

    drafts->savesLeft = 1;  // the clean draft is saved, the old one cannot be put back
    const auto forgotten = coordinator->forgetLocalPairing();
    ASSERT_TRUE(forgotten);
    EXPECT_FALSE(forgotten->activeRemoved);
    ASSERT_EQ(forgotten->cleanupWarnings.size(), 2u);
    EXPECT_TRUE(forgotten->cleanupWarnings[0].starts_with("no se pudo retirar la configuración activa: "));
    EXPECT_TRUE(forgotten->cleanupWarnings[1].starts_with("no se pudo restaurar el draft anterior: "));
    EXPECT_TRUE(keys->load(credentialA())->has_value());
}

}  // namespace
}  // namespace veltrin
