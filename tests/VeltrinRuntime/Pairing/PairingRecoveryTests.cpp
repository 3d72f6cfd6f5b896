#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

UuidBytes invitationX() { return *parseUuid("e0000000-0000-4000-8000-0000000000ff"); }

// The four stores and both coordinators. This computer is the satellite (peer A); the host is
// peer B.
struct RecoveryStores {
    RecoveryStores() {
        configuration = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, peerA(), [] { return 10000; });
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

}  // namespace
}  // namespace veltrin
