#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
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

// "config.json" whose reading or deletion can be made to fail.
class FaultyConfigRepository final : public ConfigRepository {
public:
    explicit FaultyConfigRepository(const std::filesystem::path& folder) : file(folder) {}
    std::expected<std::optional<ActiveConfig>, ConfigurationError> loadActive() const override { return file.loadActive(); }
    std::expected<void, ConfigurationError> writeActive(const ActiveConfig& config) const override {
        return file.writeActive(config);
    }
    std::expected<void, ConfigurationError> deleteActive() const override {
        if (deleteFails) return std::unexpected(fileSystemError(EACCES));
        return file.deleteActive();
    }
    bool hasConfigArtifact() const override { return file.hasConfigArtifact(); }
    std::atomic<bool> deleteFails{false};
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

    TemporaryFolder folder;
    std::shared_ptr<FaultyConfigRepository> configs = std::make_shared<FaultyConfigRepository>(folder.path());
    std::shared_ptr<FaultyDraftStore> drafts = std::make_shared<FaultyDraftStore>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<ConfigurationCoordinator> coordinator;
};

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
