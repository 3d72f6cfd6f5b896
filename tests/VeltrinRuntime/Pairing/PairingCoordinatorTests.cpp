#include <gtest/gtest.h>

#include <atomic>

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
using InvitationError = PairingInvitationError;
using CoordinatorError = PairingCoordinatorError;

const SecretRepositoryError injectedSecretServiceFailure = SecretRepositoryError::unexpectedStatus(-1, "injected");

class FaultyBootstrapSecrets final : public BootstrapSecretRepository {
public:
    std::expected<void, SecretRepositoryError> save(ByteView secret, const UuidBytes& id) override {
        if (saveFails) return std::unexpected(injectedSecretServiceFailure);
        return secrets.save(secret, id);
    }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const UuidBytes& id) override {
        return secrets.load(id);
    }
    std::expected<void, SecretRepositoryError> remove(const UuidBytes& id) override { return secrets.remove(id); }
    std::expected<std::set<UuidBytes>, SecretRepositoryError> allInvitationIDs() override {
        return secrets.allInvitationIDs();
    }
    std::expected<std::set<UuidBytes>, SecretRepositoryError> ownedInvitationIDs() override {
        return secrets.ownedInvitationIDs();
    }
    std::atomic<bool> saveFails{false};
    InMemoryBootstrapSecretRepository secrets;
};

class FaultyRegistry final : public InvitationRegistry {
public:
    std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> recordFor(const UuidBytes& id) override {
        return records.recordFor(id);
    }
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> allRecords() override {
        return records.allRecords();
    }
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> installPending(
        const UuidBytes& id, const PendingInvitationRecord& record) override {
        if (installFails) return std::unexpected(InvitationRegistryError::corrupted);
        return records.installPending(id, record);
    }
    std::expected<InvitationConsumptionResult, ConfigurationError> consume(
        const UuidBytes& id, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) override {
        return records.consume(id, expected, consumed);
    }
    std::expected<bool, ConfigurationError> removePending(
        const UuidBytes& id, const std::optional<PendingInvitationRecord>& expected) override {
        return records.removePending(id, expected);
    }
    std::atomic<bool> installFails{false};
    InMemoryInvitationRegistry records;
};

class FaultyDraftRepository final : public DraftRepository {
public:
    explicit FaultyDraftRepository(const std::filesystem::path& folder) : file(folder) {}
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const override { return file.load(); }
    std::expected<void, ConfigurationError> save(const OnboardingDraft& draft) const override {
        if (saveFails) return std::unexpected(fileSystemError(EIO));
        return file.save(draft);
    }
    std::expected<void, ConfigurationError> remove() const override { return file.remove(); }
    bool hasDraftArtifact() const override { return file.hasDraftArtifact(); }
    mutable std::atomic<bool> saveFails{false};
    FileDraftRepository file;
};

template <typename T>
bool failsWith(const std::expected<T, ConfigurationError>& result, ConfigurationError error) {
    return !result && result.error() == error;
}

class PairingCoordinatorTest : public ::testing::Test {
protected:
    PairingCoordinatorTest() {
        configuration = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, peerA(), [this] { return now.load(); });
    }

    void storeDraft(std::optional<RuntimeRole> role, DraftID id = draftA()) {
        auto draft = OnboardingDraft::fresh();
        draft.draftID = id;
        draft.role = role;
        ASSERT_TRUE(drafts->save(draft));
    }
    OnboardingDraft storedDraft() { return **drafts->load(); }
    std::optional<InvitationRegistryRecord> record(const UuidBytes& id) { return *registry->recordFor(id); }
    bool hasSecret(const UuidBytes& id) { return secrets->secrets.load(id)->has_value(); }

    // An invitation of peer B as the satellite receives it.
    PairingInvitation hostInvitation(std::int64_t expires = 20000) {
        return PairingInvitation{2, invitationA(), peerB(), SecretBytes(Bytes(32, 0x5a)), 1000, expires};
    }

    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FaultyDraftRepository> drafts = std::make_shared<FaultyDraftRepository>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<FaultyRegistry> registry = std::make_shared<FaultyRegistry>();
    std::shared_ptr<FaultyBootstrapSecrets> secrets = std::make_shared<FaultyBootstrapSecrets>();
    std::atomic<std::int64_t> now{10000};
    std::shared_ptr<ConfigurationCoordinator> configuration;
    std::shared_ptr<PairingCoordinator> pairing;
};

TEST_F(PairingCoordinatorTest, HostCreatesAndShowsItsInvitation) {
    EXPECT_TRUE(failsWith(pairing->createInvitation(RuntimeRole::satellite, 1), InvitationError::onlyHostMayCreate));
    EXPECT_TRUE(failsWith(pairing->createInvitation(RuntimeRole::host, 1), CoordinatorError::draftUnavailable));
    storeDraft(std::nullopt);
    EXPECT_TRUE(failsWith(pairing->createInvitation(RuntimeRole::host, 1), CoordinatorError::roleMismatch));
    storeDraft(RuntimeRole::host);
    EXPECT_TRUE(failsWith(pairing->createInvitation(RuntimeRole::host, 0), InvitationError::invalidTimestamps));

    const auto made = pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms);
    ASSERT_TRUE(made) << describe(made.error());
    EXPECT_EQ(made->expiresAtUnixMs - made->createdAtUnixMs, 600000);
    EXPECT_EQ(made->createdAtUnixMs, 10000);
    EXPECT_EQ(made->hostPeerID, peerA());
    EXPECT_EQ(made->bootstrapSecret.size(), 32u);
    EXPECT_EQ(storedDraft().pairing, DraftPairing::invitation(made->invitationID, peerA()));
    EXPECT_EQ(storedDraft().selectedPeerID, std::nullopt);
    ASSERT_TRUE(record(made->invitationID) && record(made->invitationID)->pending());

    EXPECT_EQ(pairing->pendingInvitation(made->invitationID, RuntimeRole::host), *made);
    const auto json = pairing->encodedInvitation(made->invitationID, RuntimeRole::host);
    ASSERT_TRUE(json);
    EXPECT_EQ(PairingInvitationCodec::decodeStructure(*json), *made);
    const auto text = pairing->manualInvitation(made->invitationID, RuntimeRole::host);
    ASSERT_TRUE(text);
    EXPECT_EQ(PairingInvitationCodec::decodeManualStructure(*text), *made);
    const auto file = pairing->exportInvitation(made->invitationID, RuntimeRole::host, folder / "out");
    ASSERT_TRUE(file);
    EXPECT_TRUE(std::filesystem::exists(*file));

    EXPECT_TRUE(failsWith(pairing->pendingInvitation(made->invitationID, RuntimeRole::satellite),
                          InvitationError::onlyHostMayCreate));
    EXPECT_TRUE(failsWith(pairing->pendingInvitation(invitationA(), RuntimeRole::host),
                          CoordinatorError::invitationUnavailable));

    // A new invitation replaces the draft's earlier one and deletes its secret.
    const auto next = pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms);
    ASSERT_TRUE(next);
    EXPECT_FALSE(hasSecret(made->invitationID));
    EXPECT_FALSE(record(made->invitationID));
    EXPECT_TRUE(hasSecret(next->invitationID));
}

TEST_F(PairingCoordinatorTest, AFailingSecureGeneratorRefusesTheInvitationAndChangesNothing) {
    // The generator fails on the identifier's draw, then on the secret's.
    for (const int failingDraw : {1, 2}) {
        SCOPED_TRACE(failingDraw);
        storeDraft(RuntimeRole::host);
        int draws = 0;
        const auto failing = std::make_shared<PairingCoordinator>(
            configuration, registry, secrets, peerA(), [this] { return now.load(); }, PairingCoordinator::MakeCredentialID{},
            [&](std::size_t count) -> std::expected<Bytes, InvitationError> {
                if (++draws == failingDraw) return std::unexpected(InvitationError::randomGenerationFailed);
                return Bytes(count, 0x33);
            });
        EXPECT_TRUE(failsWith(failing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms),
                              InvitationError::randomGenerationFailed));
        EXPECT_EQ(draws, failingDraw);
        EXPECT_EQ(storedDraft().pairing, std::nullopt);
        EXPECT_EQ(registry->allRecords()->size(), 0u);
        EXPECT_EQ(secrets->allInvitationIDs()->size(), 0u);
    }
}

TEST_F(PairingCoordinatorTest, ShowingExpiresTheInvitationFromItsEndInstant) {
    storeDraft(RuntimeRole::host);
    const auto made = pairing->createInvitation(RuntimeRole::host, 5000);
    ASSERT_TRUE(made);
    now = made->expiresAtUnixMs - 1;
    EXPECT_TRUE(pairing->manualInvitation(made->invitationID, RuntimeRole::host));
    now = made->expiresAtUnixMs;
    EXPECT_TRUE(failsWith(pairing->encodedInvitation(made->invitationID, RuntimeRole::host),
                          CoordinatorError::invitationExpired));
    EXPECT_EQ(storedDraft().pairing, std::nullopt);
    EXPECT_FALSE(record(made->invitationID));
    EXPECT_FALSE(hasSecret(made->invitationID));
}

TEST_F(PairingCoordinatorTest, AShortSecretIsUnavailableAndKeepsTheRecord) {
    storeDraft(RuntimeRole::host);
    const auto made = pairing->createInvitation(RuntimeRole::host, 5000);
    ASSERT_TRUE(made);
    ASSERT_TRUE(secrets->secrets.save(Bytes(31, 1), made->invitationID));
    EXPECT_TRUE(failsWith(pairing->pendingInvitation(made->invitationID, RuntimeRole::host),
                          CoordinatorError::bootstrapSecretUnavailable));
    EXPECT_TRUE(record(made->invitationID));
    EXPECT_EQ(storedDraft().pairing, DraftPairing::invitation(made->invitationID, peerA()));
}

TEST_F(PairingCoordinatorTest, SatelliteImportsOnceIntoItsDraft) {
    EXPECT_TRUE(failsWith(pairing->importInvitationData("not json", RuntimeRole::host),
                          InvitationError::onlySatelliteMayImport));
    EXPECT_TRUE(failsWith(pairing->importManualInvitation("", RuntimeRole::host), InvitationError::onlySatelliteMayImport));
    storeDraft(RuntimeRole::satellite);
    const auto json = *PairingInvitationCodec::encode(hostInvitation());
    EXPECT_TRUE(failsWith(pairing->importInvitationData("[]", RuntimeRole::satellite), InvitationError::invalidTopLevel));

    ASSERT_TRUE(pairing->importInvitationData(json, RuntimeRole::satellite));
    EXPECT_EQ(storedDraft().pairing, DraftPairing::invitation(invitationA(), peerB()));
    EXPECT_EQ(storedDraft().selectedPeerID, peerB());
    EXPECT_TRUE(hasSecret(invitationA()));
    // The same invitation again is fine, as manual text or as a value.
    EXPECT_TRUE(pairing->importManualInvitation(*PairingInvitationCodec::encodeManual(hostInvitation()), RuntimeRole::satellite));
    EXPECT_TRUE(pairing->importInvitation(hostInvitation(), RuntimeRole::satellite));
    // The same invitation with another secret, or into another draft, conflicts.
    auto otherSecret = hostInvitation();
    otherSecret.bootstrapSecret = SecretBytes(Bytes(32, 0x11));
    EXPECT_TRUE(failsWith(pairing->importInvitation(otherSecret, RuntimeRole::satellite), CoordinatorError::commitConflict));
    storeDraft(RuntimeRole::satellite, *DraftID::fromUuidString("d0000000-0000-4000-8000-0000000000ff"));
    EXPECT_TRUE(failsWith(pairing->importInvitationData(json, RuntimeRole::satellite), CoordinatorError::commitConflict));

    // Consumed: refused before the expiry is looked at.
    const auto pending = *record(invitationA())->pending();
    ASSERT_TRUE(registry->consume(invitationA(), pending, ConsumedInvitationRecord{1500, peerB(), credentialB()}));
    now = 1'000'000;
    EXPECT_TRUE(failsWith(pairing->importInvitationData(json, RuntimeRole::satellite), CoordinatorError::invitationConsumed));
}

TEST_F(PairingCoordinatorTest, ImportRefusesAnExpiredInvitationAndAHostDraft) {
    storeDraft(RuntimeRole::satellite);
    now = 20000;
    EXPECT_TRUE(failsWith(pairing->importInvitation(hostInvitation(20000), RuntimeRole::satellite), InvitationError::expired));
    now = 19999;
    storeDraft(RuntimeRole::host);
    EXPECT_TRUE(failsWith(pairing->importInvitation(hostInvitation(20000), RuntimeRole::satellite), CoordinatorError::roleMismatch));
    EXPECT_FALSE(hasSecret(invitationA()));
}

TEST_F(PairingCoordinatorTest, EachFailedInstallStepLeavesARecoverableState) {
    storeDraft(RuntimeRole::satellite);
    const auto before = storedDraft();

    secrets->saveFails = true;
    EXPECT_TRUE(failsWith(pairing->importInvitation(hostInvitation(), RuntimeRole::satellite), injectedSecretServiceFailure));
    EXPECT_FALSE(hasSecret(invitationA()));
    EXPECT_FALSE(record(invitationA()));
    EXPECT_EQ(storedDraft(), before);
    secrets->saveFails = false;

    // The registry refuses: the secret just saved is deleted again.
    registry->installFails = true;
    EXPECT_TRUE(failsWith(pairing->importInvitation(hostInvitation(), RuntimeRole::satellite), InvitationRegistryError::corrupted));
    EXPECT_FALSE(hasSecret(invitationA()));
    EXPECT_FALSE(record(invitationA()));
    EXPECT_EQ(storedDraft(), before);

    // ...or restored when it was there before.
    ASSERT_TRUE(secrets->secrets.save(hostInvitation().bootstrapSecret.view(), invitationA()));
    EXPECT_FALSE(pairing->importInvitation(hostInvitation(), RuntimeRole::satellite));
    ASSERT_TRUE(hasSecret(invitationA()));
    EXPECT_EQ(ByteView((*secrets->secrets.load(invitationA()))->view()).size(), 32u);
    registry->installFails = false;
    ASSERT_TRUE(secrets->secrets.remove(invitationA()));

    // The draft cannot be saved: record and secret stay for start-up recovery.
    drafts->saveFails = true;
    EXPECT_TRUE(failsWith(pairing->importInvitation(hostInvitation(), RuntimeRole::satellite), fileSystemError(EIO)));
    EXPECT_TRUE(hasSecret(invitationA()));
    EXPECT_TRUE(record(invitationA()) && record(invitationA())->pending());
    EXPECT_EQ(storedDraft(), before);
}

TEST_F(PairingCoordinatorTest, ReplacingACandidateDeletesWhatOnlyItUsed) {
    const auto oldInvitation = *parseUuid("e0000000-0000-4000-8000-0000000000bb");
    for (const bool credentialIsActive : {false, true}) {
        SCOPED_TRACE(credentialIsActive ? "active credential" : "draft-only credential");
        ASSERT_TRUE(configs->deleteActive());
        if (credentialIsActive) {
            auto active = oldActive();
            active.credentialID = credentialB();
            ASSERT_TRUE(configs->writeActive(active));
        }
        auto draft = OnboardingDraft::fresh();
        draft.draftID = draftA();
        draft.role = RuntimeRole::satellite;
        draft.pairing = DraftPairing::candidate(oldInvitation, credentialB(), peerB(), Bytes(32, 0x42), 1000);
        ASSERT_TRUE(drafts->save(draft));
        ASSERT_TRUE(keys->save(Bytes(32, 7), credentialB()));
        ASSERT_TRUE(secrets->secrets.save(Bytes(32, 9), oldInvitation));

        ASSERT_TRUE(pairing->importInvitation(hostInvitation(), RuntimeRole::satellite));
        EXPECT_EQ(storedDraft().pairing, DraftPairing::invitation(invitationA(), peerB()));
        EXPECT_EQ(keys->load(credentialB())->has_value(), credentialIsActive);
        EXPECT_EQ(hasSecret(oldInvitation), credentialIsActive);
    }
}

TEST_F(PairingCoordinatorTest, ACandidateCommitAsksTheAttachedCoordinator) {
    auto draft = candidateDraft();
    ASSERT_TRUE(drafts->save(draft));
    ASSERT_TRUE(keys->save(Bytes(32, 7), credentialB()));
    // Not attached and no test validator: never ready.
    EXPECT_TRUE(failsWith(configuration->commitOnboardingDraft(draft), CommitError::pairingNotReady));
    configuration->attachPairingCoordinator(pairing);

    const PendingInvitationRecord pending{1000, 20000, draftA(), peerB()};
    ASSERT_TRUE(registry->installPending(invitationA(), pending));
    EXPECT_EQ(pairing->isCandidateConsumed(invitationA(), credentialB(), peerB()), false);
    EXPECT_TRUE(failsWith(configuration->commitOnboardingDraft(draft), CommitError::pairingNotReady));

    ASSERT_TRUE(registry->consume(invitationA(), pending, ConsumedInvitationRecord{1500, peerB(), credentialB()}));
    EXPECT_EQ(pairing->isCandidateConsumed(invitationA(), credentialA(), peerB()), false);
    EXPECT_EQ(pairing->isCandidateConsumed(invitationA(), credentialB(), peerA()), false);
    EXPECT_EQ(pairing->isCandidateConsumed(*parseUuid("e0000000-0000-4000-8000-0000000000bb"), credentialB(), peerB()), false);
    EXPECT_EQ(pairing->isCandidateConsumed(invitationA(), credentialB(), peerB()), true);
    const auto committed = configuration->commitOnboardingDraft(draft);
    ASSERT_TRUE(committed) << describe(committed.error());
    EXPECT_EQ(committed->credentialID, credentialB());
}

}  // namespace
}  // namespace veltrin
