#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/SecretServiceBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

UuidBytes invitationX() { return *parseUuid("e0000000-0000-4000-8000-0000000000ff"); }

// "draft.json" that can be read but not written.
class RefusingDraftRepository final : public DraftRepository {
public:
    explicit RefusingDraftRepository(const std::filesystem::path& folder) : file(folder) {}
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const override { return file.load(); }
    std::expected<void, ConfigurationError> save(const OnboardingDraft&) const override {
        return std::unexpected(fileSystemError(EIO));
    }
    std::expected<void, ConfigurationError> remove() const override { return std::unexpected(fileSystemError(EIO)); }
    bool hasDraftArtifact() const override { return file.hasDraftArtifact(); }
    FileDraftRepository file;
};

// The four stores and both coordinators. This computer is the satellite (peer A); the host is
// peer B.
struct RecoveryStores {
    RecoveryStores() {
        configuration = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, peerA(), [] { return 10000; });
    }

    struct Coordinators {
        std::shared_ptr<ConfigurationCoordinator> configuration;
        std::shared_ptr<PairingCoordinator> pairing;
    };
    // Coordinators over the same stores but another draft repository (and key store).
    Coordinators coordinatorsOver(std::shared_ptr<const DraftRepository> draftRepository,
                                  std::shared_ptr<CredentialRepository> credentials = nullptr) {
        auto other = std::make_shared<ConfigurationCoordinator>(
            configs, std::move(draftRepository), credentials ? std::move(credentials) : keys,
            std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        return {other, std::make_shared<PairingCoordinator>(other, registry, secrets, peerA(), [] { return 10000; })};
    }

    static OnboardingDraft draftWith(std::optional<DraftPairing> held) {
        auto draft = candidateDraft();
        draft.pairing = std::move(held);
        if (!draft.pairing) draft.selectedPeerID.reset();
        return draft;
    }
    static PendingInvitationRecord pendingRecord(std::int64_t expires = 20000) {
        return PendingInvitationRecord{1000, expires, draftA(), peerB()};
    }

    struct Stores {
        std::optional<OnboardingDraft> draft;
        std::vector<InvitationRegistryRecord> records;
        std::set<UuidBytes> secretIDs;
        std::unordered_set<CredentialID> credentialIDs;
        bool operator==(const Stores&) const = default;
    };
    Stores stores() {
        Stores now;
        now.draft = drafts->load().value();
        now.records = registry->allRecords().value();
        now.secretIDs = secrets->allInvitationIDs().value();
        now.credentialIDs = keys->allCredentialIDs().value();
        return now;
    }

    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<InMemoryInvitationRegistry> registry = std::make_shared<InMemoryInvitationRegistry>();
    std::shared_ptr<InMemoryBootstrapSecretRepository> secrets = std::make_shared<InMemoryBootstrapSecretRepository>();
    std::shared_ptr<ConfigurationCoordinator> configuration;
    std::shared_ptr<PairingCoordinator> pairing;
};

enum class RecordState { none, pending, pendingExpired, consumed };
enum class SecretState { present, short31, absent };

struct RecoveryRow {
    std::string name;
    std::optional<DraftPairing> draftPairing;  // of a satellite draft of draft A
    RecordState record;
    SecretState secret;
    bool credential;  // key B stored
    // Expected afterwards.
    std::optional<DraftPairing> pairingAfter;
    std::optional<RecordState> recordAfter;  // none: no record of invitation A
    bool secretAfter;
    bool credentialAfter;
    std::int64_t count;
};

DraftPairing heldInvitation(const UuidBytes& id = invitationA()) { return DraftPairing::invitation(id, peerB()); }
DraftPairing heldCandidate(std::optional<std::int64_t> authenticatedAtMs) {
    return DraftPairing::candidate(invitationA(), credentialB(), peerB(), Bytes(32, 0x42), authenticatedAtMs);
}

TEST(PairingRecoveryTest, RepairsEachStoreCombinationAndASecondRunChangesNothing) {
    const std::vector<RecoveryRow> rows = {
        {"nothing stored", std::nullopt, RecordState::none, SecretState::absent, false, std::nullopt, std::nullopt,
         false, false, 0},
        {"orphan secret swept", std::nullopt, RecordState::none, SecretState::present, false, std::nullopt,
         std::nullopt, false, false, 0},
        {"pending re-attached to an empty draft", std::nullopt, RecordState::pending, SecretState::present, false,
         heldInvitation(), RecordState::pending, true, false, 0},
        {"held invitation kept", heldInvitation(), RecordState::pending, SecretState::present, false, heldInvitation(),
         RecordState::pending, true, false, 0},
        {"expired on time", heldInvitation(), RecordState::pendingExpired, SecretState::present, false, std::nullopt,
         std::nullopt, false, false, 0},
        {"secret 31 bytes", heldInvitation(), RecordState::pending, SecretState::short31, false, std::nullopt,
         std::nullopt, false, false, 1},
        {"secret lost", heldInvitation(), RecordState::pending, SecretState::absent, false, std::nullopt, std::nullopt,
         false, false, 1},
        {"invitation without record", heldInvitation(invitationX()), RecordState::none, SecretState::absent, false,
         std::nullopt, std::nullopt, false, false, 1},
        {"consumed invitation still held", heldInvitation(), RecordState::consumed, SecretState::present, false,
         std::nullopt, RecordState::consumed, false, false, 1},
        {"authenticated candidate completes", heldCandidate(5000), RecordState::pending, SecretState::present, true,
         heldCandidate(5000), RecordState::consumed, false, true, 0},
        {"authenticated at expiry", heldCandidate(20000), RecordState::pending, SecretState::present, true,
         std::nullopt, std::nullopt, false, false, 1},
        {"authenticated candidate without key", heldCandidate(5000), RecordState::pending, SecretState::present,
         false, std::nullopt, std::nullopt, false, false, 1},
        {"unauthenticated candidate falls back", heldCandidate(std::nullopt), RecordState::pending,
         SecretState::present, false, heldInvitation(), RecordState::pending, true, false, 0},
        {"unauthenticated candidate kept", heldCandidate(std::nullopt), RecordState::pending, SecretState::present,
         true, heldCandidate(std::nullopt), RecordState::pending, true, true, 0},
        {"consumed by this candidate", heldCandidate(5000), RecordState::consumed, SecretState::present, true,
         heldCandidate(5000), RecordState::consumed, false, true, 0},
        {"consumed candidate without key", heldCandidate(5000), RecordState::consumed, SecretState::absent, false,
         std::nullopt, RecordState::consumed, false, false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecoveryStores f;
        ASSERT_TRUE(f.drafts->save(RecoveryStores::draftWith(row.draftPairing)));
        switch (row.record) {
            case RecordState::none: break;
            case RecordState::pending: ASSERT_TRUE(f.registry->installPending(invitationA(), RecoveryStores::pendingRecord())); break;
            case RecordState::pendingExpired:
                ASSERT_TRUE(f.registry->installPending(invitationA(), RecoveryStores::pendingRecord(9000)));
                break;
            case RecordState::consumed:
                ASSERT_TRUE(f.registry->installPending(invitationA(), RecoveryStores::pendingRecord()));
                ASSERT_TRUE(f.registry->consume(invitationA(), RecoveryStores::pendingRecord(),
                                                ConsumedInvitationRecord{6000, peerB(), credentialB()}));
                break;
        }
        if (row.secret != SecretState::absent) {
            ASSERT_TRUE(f.secrets->save(Bytes(row.secret == SecretState::present ? 32 : 31, 0x5a), invitationA()));
        }
        if (row.credential) {
            ASSERT_TRUE(f.keys->save(Bytes(32, 0x77), credentialB()));
        }

        const auto outcome = f.pairing->recoverPairingState();
        ASSERT_TRUE(outcome) << describe(outcome.error());
        EXPECT_EQ(outcome->invalidatedArtifactCount, row.count);

        const auto draft = **f.drafts->load();
        EXPECT_EQ(draft.pairing, row.pairingAfter);
        const std::optional<PeerID> selectionAfter = row.pairingAfter ? std::optional<PeerID>(peerB()) : std::nullopt;
        EXPECT_EQ(draft.selectedPeerID, selectionAfter);
        const auto record = *f.registry->recordFor(invitationA());
        if (!row.recordAfter) {
            EXPECT_FALSE(record.has_value());
        } else {
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->consumed() != nullptr, *row.recordAfter == RecordState::consumed);
            if (record->consumed() && row.record == RecordState::pending) {
                EXPECT_EQ(*record->consumed(), (ConsumedInvitationRecord{10000, peerB(), credentialB()}));
            }
        }
        EXPECT_EQ(f.secrets->load(invitationA())->has_value(), row.secretAfter);
        EXPECT_EQ(f.keys->load(credentialB())->has_value(), row.credentialAfter);

        const auto before = f.stores();
        const auto again = f.pairing->recoverPairingState();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->invalidatedArtifactCount, 0);
        EXPECT_TRUE(f.stores() == before);
    }
}

// A keyring that cannot be read (locked, or no Secret Service) is no missing key: recovery ends
// with its error and every store is left as it was, so the next start with the keyring
// unlocked completes the pairing.
TEST(PairingRecoveryTest, AnUnreadableKeyEndsRecoveryBeforeAnyWrite) {
    struct Row {
        std::string name;
        std::optional<std::int64_t> authenticatedAtMs;
        RecordState record;
        DraftPairing pairingAfterUnlock;
        RecordState recordAfterUnlock;
    };
    const std::vector<Row> rows = {
        {"consumed + authenticated candidate", 5000, RecordState::consumed, heldCandidate(5000), RecordState::consumed},
        {"pending + authenticated candidate", 5000, RecordState::pending, heldCandidate(5000), RecordState::consumed},
        {"pending + unauthenticated candidate", std::nullopt, RecordState::pending, heldCandidate(std::nullopt),
         RecordState::pending},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecoveryStores f;
        auto keys = std::make_shared<ListingCredentialRepository>();
        ASSERT_TRUE(keys->save(Bytes(32, 0x77), credentialB()));
        ASSERT_TRUE(f.drafts->save(RecoveryStores::draftWith(heldCandidate(row.authenticatedAtMs))));
        ASSERT_TRUE(f.registry->installPending(invitationA(), RecoveryStores::pendingRecord()));
        if (row.record == RecordState::consumed) {
            ASSERT_TRUE(f.registry->consume(invitationA(), RecoveryStores::pendingRecord(),
                                            ConsumedInvitationRecord{6000, peerB(), credentialB()}));
        }
        ASSERT_TRUE(f.secrets->save(Bytes(32, 0x5a), invitationA()));
        const auto draftBefore = f.drafts->load().value();
        const auto recordsBefore = f.registry->allRecords().value();
        const auto secretsBefore = f.secrets->allInvitationIDs().value();

        keys->loadFails = true;
        auto locked = f.coordinatorsOver(f.drafts, keys);
        const auto outcome = locked.pairing->recoverPairingState();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), ConfigurationError(SecretRepositoryError::unexpectedStatus(2)));
        EXPECT_EQ(f.drafts->load().value(), draftBefore);
        EXPECT_EQ(f.registry->allRecords().value(), recordsBefore);
        EXPECT_EQ(f.secrets->allInvitationIDs().value(), secretsBefore);
        EXPECT_EQ(keys->allCredentialIDs().value(), std::unordered_set<CredentialID>{credentialB()});

        keys->loadFails = false;
        auto unlocked = f.coordinatorsOver(f.drafts, keys);
        const auto repaired = unlocked.pairing->recoverPairingState();
        ASSERT_TRUE(repaired) << describe(repaired.error());
        EXPECT_EQ(repaired->invalidatedArtifactCount, 0);
        EXPECT_EQ((**f.drafts->load()).pairing, row.pairingAfterUnlock);
        EXPECT_EQ((*f.registry->recordFor(invitationA()))->consumed() != nullptr,
                  row.recordAfterUnlock == RecordState::consumed);
        EXPECT_TRUE(keys->load(credentialB())->has_value());
    }
}

TEST(PairingRecoveryTest, AnInstallStoppedAfterEachWriteIsRepaired) {
    // Stopped after the secret: the secret is swept, nothing is counted.
    {
        RecoveryStores f;
        ASSERT_TRUE(f.secrets->save(Bytes(32, 1), invitationA()));
        EXPECT_EQ(f.pairing->recoverPairingState()->invalidatedArtifactCount, 0);
        EXPECT_TRUE(f.secrets->allInvitationIDs()->empty());
    }
    // Stopped after the registry record: the draft gets its invitation back.
    RecoveryStores f;
    auto draft = RecoveryStores::draftWith(std::nullopt);
    draft.role = RuntimeRole::host;
    ASSERT_TRUE(f.drafts->save(draft));
    auto refusing = f.coordinatorsOver(std::make_shared<RefusingDraftRepository>(f.folder.path()));
    const auto created = refusing.pairing->createInvitation(RuntimeRole::host, 600000);
    ASSERT_FALSE(created);
    const auto records = f.registry->allRecords().value();
    ASSERT_EQ(records.size(), 1u);
    const auto id = records[0].invitationID;
    EXPECT_FALSE((**f.drafts->load()).pairing.has_value());

    const auto outcome = f.pairing->recoverPairingState();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->invalidatedArtifactCount, 0);
    EXPECT_EQ((**f.drafts->load()).pairing, DraftPairing::invitation(id, peerA()));
    EXPECT_FALSE((**f.drafts->load()).selectedPeerID.has_value());
    EXPECT_TRUE(f.secrets->load(id)->has_value());
}

TEST(PairingRecoveryTest, CleanUpRemovesPendingStateAndKeepsConsumedRecords) {
    RecoveryStores f;
    const auto other = *parseUuid("e0000000-0000-4000-8000-00000000000b");
    ASSERT_TRUE(f.registry->installPending(invitationA(), RecoveryStores::pendingRecord()));
    ASSERT_TRUE(f.registry->consume(invitationA(), RecoveryStores::pendingRecord(),
                                    ConsumedInvitationRecord{6000, peerB(), credentialB()}));
    ASSERT_TRUE(f.registry->installPending(other, PendingInvitationRecord{1000, 20000, DraftID::random(), peerA()}));
    for (const auto& id : {invitationA(), other, invitationX()}) {
        ASSERT_TRUE(f.secrets->save(Bytes(32, 1), id));
    }

    // A pairing's own artifacts only; reuseActive and none touch nothing.
    ASSERT_TRUE(f.pairing->discardPairingArtifacts(std::nullopt));
    ASSERT_TRUE(f.pairing->discardPairingArtifacts(DraftPairing::reuseActive(peerB(), credentialA())));
    EXPECT_EQ(f.secrets->allInvitationIDs()->size(), 3u);
    ASSERT_TRUE(f.pairing->discardPairingArtifacts(DraftPairing::invitation(other, peerA())));
    EXPECT_FALSE(f.registry->recordFor(other)->has_value());
    EXPECT_FALSE(f.secrets->load(other)->has_value());

    ASSERT_TRUE(f.registry->installPending(other, PendingInvitationRecord{1000, 20000, DraftID::random(), peerA()}));
    ASSERT_TRUE(f.secrets->save(Bytes(32, 1), other));
    ASSERT_TRUE(f.pairing->forgetPendingPairingState());
    const auto records = f.registry->allRecords().value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].consumed());
    EXPECT_TRUE(f.secrets->allInvitationIDs()->empty());
}

// Configuration folders sharing the user's one keyring: a recovery or a forget in this folder
// removes only the invitation secrets this folder saved; another folder's, and an unmarked one an
// older version saved, stay.
TEST(PairingRecoveryTest, FoldersSharingTheKeyringKeepEachOthersInvitationSecrets) {
    const std::string service = "com.veltrin.rovori.test";
    auto keyring = std::make_shared<InMemoryGenericPasswordStore>();
    auto mine = std::make_shared<SecretServiceBootstrapSecretRepository>(keyring, service, [] { return "this"; });
    SecretServiceBootstrapSecretRepository theirs(keyring, service, [] { return "other"; });
    const UuidBytes theirInvitation = *parseUuid("e0000000-0000-4000-8000-0000000000a1");
    const UuidBytes olderInvitation = *parseUuid("e0000000-0000-4000-8000-0000000000a2");
    const UuidBytes myOrphan = *parseUuid("e0000000-0000-4000-8000-0000000000a3");
    RecoveryStores f;
    const auto pairing = std::make_shared<PairingCoordinator>(f.configuration, f.registry, mine, peerA(),
                                                              [] { return 10000; });
    const auto still = [&](const UuidBytes& id) {
        const auto secret = mine->load(id);
        return secret && secret->has_value();
    };
    for (const bool forgetting : {false, true}) {
        ASSERT_TRUE(theirs.save(Bytes(32, 1), theirInvitation));
        ASSERT_TRUE(keyring->store(service, "invitation/" + formatUuid(olderInvitation), Bytes(32, 2), {}));
        ASSERT_TRUE(mine->save(Bytes(32, 3), myOrphan));
        EXPECT_EQ(mine->ownedInvitationIDs().value(), std::set<UuidBytes>{myOrphan});
        if (forgetting) {
            ASSERT_TRUE(pairing->forgetPendingPairingState());
        } else {
            ASSERT_TRUE(pairing->recoverPairingState());
        }
        EXPECT_TRUE(still(theirInvitation)) << forgetting;
        EXPECT_TRUE(still(olderInvitation)) << forgetting;
        EXPECT_FALSE(still(myOrphan)) << forgetting;
    }
}

// Random combinations of the four stores, as crashes and hand edits leave them, with or without
// a draft store that refuses writes.
TEST(PairingRecoveryTest, RandomStoresEndConsistent) {
    std::mt19937 random(38);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<UuidBytes> ids = {invitationA(), invitationX(), *parseUuid("e0000000-0000-4000-8000-00000000000b")};
    const std::vector<PeerID> peers = {peerA(), peerB()};
    const std::vector<CredentialID> credentials = {credentialA(), credentialB(), credentialC()};

    int failed = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        RecoveryStores f;
        if (pick(3) == 0) {
            ASSERT_TRUE(f.configs->writeActive(oldActive()));
        }
        for (const auto& id : ids) {
            const int kind = pick(3);
            if (kind == 0) continue;
            const PendingInvitationRecord pending{1000, pick(2) ? 20000 : 9000, pick(4) ? draftA() : DraftID::random(),
                                                  peers[pick(2)]};
            ASSERT_TRUE(f.registry->installPending(id, pending));
            if (kind == 2) {
                ASSERT_TRUE(f.registry->consume(id, pending,
                                                ConsumedInvitationRecord{6000, peers[pick(2)], credentials[pick(3)]}));
            }
        }
        for (const auto& id : ids) {
            const int secret = pick(3);
            if (secret > 0) {
                ASSERT_TRUE(f.secrets->save(Bytes(secret == 1 ? 32 : 31, 0x5a), id));
            }
        }
        for (const auto& id : credentials) {
            if (pick(2)) {
                ASSERT_TRUE(f.keys->save(Bytes(pick(4) ? 32 : 31, 0x77), id));
            }
        }
        if (pick(5)) {
            auto draft = candidateDraft();
            const int role = pick(4);
            draft.role = role == 0 ? std::nullopt : std::optional(role == 1 ? RuntimeRole::host : RuntimeRole::satellite);
            draft.selectedPeerID = pick(3) ? std::optional(peers[pick(2)]) : std::nullopt;
            const auto& id = ids[pick(3)];
            const std::optional<std::int64_t> authenticated =
                pick(2) ? std::optional<std::int64_t>(pick(2) ? 5000 : 25000) : std::nullopt;
            switch (pick(4)) {
                case 0: draft.pairing.reset(); break;
                case 1: draft.pairing = DraftPairing::invitation(id, peers[pick(2)]); break;
                case 2:
                    draft.pairing = DraftPairing::candidate(id, credentials[pick(3)], peers[pick(2)],
                                                            Bytes(pick(5) ? 32 : 31, 0x42), authenticated);
                    break;
                default: draft.pairing = DraftPairing::reuseActive(peerA(), credentialA()); break;
            }
            ASSERT_TRUE(f.drafts->save(draft));
        }

        const bool writesFail = pick(4) == 0;
        const auto outcome = writesFail ? [&] {
            // Recovery's draft writes fail; everything it reads stays readable.
            auto failing = std::make_shared<RefusingDraftRepository>(f.folder.path());
            RecoveryStores::Coordinators c = f.coordinatorsOver(failing);
            return c.pairing->recoverPairingState();
        }()
                                        : f.pairing->recoverPairingState();
        if (!outcome) {
            EXPECT_TRUE(writesFail) << describe(outcome.error());
            EXPECT_EQ(outcome.error(), fileSystemError(EIO));
            ++failed;
            continue;
        }
        EXPECT_GE(outcome->invalidatedArtifactCount, 0);

        const auto draft = *f.drafts->load();
        std::optional<UuidBytes> held = draft && draft->pairing ? draft->pairing->referencedInvitationID() : std::nullopt;
        if (held) {
            EXPECT_TRUE(f.registry->recordFor(*held)->has_value());
        }
        std::set<UuidBytes> recorded;
        const auto records = f.registry->allRecords().value();
        for (const auto& record : records) {
            recorded.insert(record.invitationID);
            if (record.pending()) {
                EXPECT_EQ(std::optional(record.invitationID), held);
            }
        }
        const std::set<UuidBytes> secretIDs = f.secrets->allInvitationIDs().value();
        for (const auto& id : secretIDs) EXPECT_TRUE(recorded.contains(id));
    }
    // The combinations reach both the write failures and the successful repairs.
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 400);
}

}  // namespace
}  // namespace veltrin
