#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/HandshakeTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using namespace handshake_test;

const SecretRepositoryError refusedBySecretService = SecretRepositoryError::unexpectedStatus(-1, "injected");

// Stores whose calls can run a hook or fail, counting the writes that reached them.
class HookedCredentials final : public CredentialRepository {
public:
    std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) override {
        ++saves;
        auto saved = keys.save(key, id);
        if (afterSave) afterSave();
        return saved;
    }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) override { return keys.load(id); }
    std::expected<void, SecretRepositoryError> remove(const CredentialID& id) override { return keys.remove(id); }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() override {
        return keys.allCredentialIDs();
    }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() override {
        return keys.ownedCredentialIDs();
    }
    std::size_t count() { return keys.allCredentialIDs()->size(); }

    InMemoryCredentialRepository keys;
    std::function<void()> afterSave;
    int saves = 0;
};

class HookedDrafts final : public DraftRepository {
public:
    explicit HookedDrafts(const std::filesystem::path& folder) : file(folder) {}
    std::expected<std::optional<OnboardingDraft>, ConfigurationError> load() const override { return file.load(); }
    std::expected<void, ConfigurationError> save(const OnboardingDraft& draft) const override {
        ++saves;
        auto saved = file.save(draft);
        if (afterSave) afterSave();
        return saved;
    }
    std::expected<void, ConfigurationError> remove() const override { return file.remove(); }
    bool hasDraftArtifact() const override { return file.hasDraftArtifact(); }

    FileDraftRepository file;
    std::function<void()> afterSave;
    mutable int saves = 0;
};

class HookedSecrets final : public BootstrapSecretRepository {
public:
    std::expected<void, SecretRepositoryError> save(ByteView secret, const UuidBytes& id) override { return secrets.save(secret, id); }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const UuidBytes& id) override {
        if (beforeLoad) beforeLoad();
        return secrets.load(id);
    }
    std::expected<void, SecretRepositoryError> remove(const UuidBytes& id) override {
        if (removeFails) return std::unexpected(refusedBySecretService);
        return secrets.remove(id);
    }
    std::expected<std::set<UuidBytes>, SecretRepositoryError> allInvitationIDs() override {
        return secrets.allInvitationIDs();
    }
    std::expected<std::set<UuidBytes>, SecretRepositoryError> ownedInvitationIDs() override {
        return secrets.ownedInvitationIDs();
    }

    InMemoryBootstrapSecretRepository secrets;
    std::function<void()> beforeLoad;
    bool removeFails = false;
};

class HookedRegistry final : public InvitationRegistry {
public:
    std::expected<std::optional<InvitationRegistryRecord>, ConfigurationError> recordFor(const UuidBytes& id) override {
        if (failReadsFrom && ++reads >= *failReadsFrom) return std::unexpected(InvitationRegistryError::corrupted);
        return records.recordFor(id);
    }
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> allRecords() override {
        return records.allRecords();
    }
    std::expected<std::vector<InvitationRegistryRecord>, ConfigurationError> installPending(
        const UuidBytes& id, const PendingInvitationRecord& record) override {
        return records.installPending(id, record);
    }
    std::expected<InvitationConsumptionResult, ConfigurationError> consume(
        const UuidBytes& id, const PendingInvitationRecord& expected, const ConsumedInvitationRecord& consumed) override {
        ++consumes;
        if (consumeFails) return std::unexpected(InvitationRegistryError::corrupted);
        return records.consume(id, expected, consumed);
    }
    std::expected<bool, ConfigurationError> removePending(
        const UuidBytes& id, const std::optional<PendingInvitationRecord>& expected) override {
        return records.removePending(id, expected);
    }

    InMemoryInvitationRegistry records;
    std::optional<int> failReadsFrom;  // the read, counted from the next one, that fails first
    int reads = 0;
    bool consumeFails = false;
    int consumes = 0;
};

// A host (peer A) that created an invitation for its draft; peer B is the satellite.
struct HostPairing {
    HostPairing() {
        configuration = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        pairing = std::make_shared<PairingCoordinator>(configuration, registry, secrets, peerA(),
                                                       [this] { return now.load(); });
        configuration->attachPairingCoordinator(pairing);
        auto draft = OnboardingDraft::fresh();
        draft.draftID = draftA();
        draft.role = RuntimeRole::host;
        EXPECT_TRUE(drafts->save(draft));
        invitationID = pairing->createInvitation(RuntimeRole::host, 10000)->invitationID;
    }

    // The first attempt's provider and store of a fresh link configuration.
    struct Attempt {
        std::shared_ptr<HandshakeCredentialProvider> provider;
        std::shared_ptr<PeerCommitStore> store;
        std::vector<CredentialOffer> offers;
        std::optional<PeerID> expectedPeerID;
    };
    Attempt attempt() {
        auto made = pairing->makeLinkConfiguration(fence->reserve());
        EXPECT_TRUE(made);
        if (!made) return {};
        return {made->credentialProvider(), made->peerCommitStore(), made->offers(), made->expectedPeerID()};
    }
    CredentialOffer bootstrapOffer() const { return CredentialOffer::bootstrap(invitationID); }
    CredentialRequest bootstrapRequest() { return requestFor(transcriptFor(peerA(), peerB(), {bootstrapOffer()}), peerB()); }

    static std::expected<CredentialMaterial, LinkFailure> prepare(const Attempt& with, const CredentialRequest& request) {
        std::optional<std::expected<CredentialMaterial, LinkFailure>> answer;
        with.provider->prepareCredential(request, [&](auto result) { answer.emplace(std::move(result)); });
        EXPECT_TRUE(answer);
        return answer ? std::move(*answer) : std::unexpected(LinkFailure::timeout);
    }
    static bool commit(const Attempt& with, const AuthenticatedPeerCommit& commit) {
        int answers = 0;
        bool result = false;
        with.store->commit(commit, [&](bool ok) {
            result = ok;
            ++answers;
        });
        EXPECT_EQ(answers, 1);
        return result;
    }

    OnboardingDraft storedDraft() { return **drafts->load(); }
    const DraftPairing::Candidate* candidate(const OnboardingDraft& draft) {
        return draft.pairing ? std::get_if<DraftPairing::Candidate>(&draft.pairing->value) : nullptr;
    }
    InvitationRegistryRecord record() { return **registry->records.recordFor(invitationID); }
    bool hasSecret() { return secrets->secrets.load(invitationID)->has_value(); }

    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<HookedDrafts> drafts = std::make_shared<HookedDrafts>(folder.path());
    std::shared_ptr<HookedCredentials> keys = std::make_shared<HookedCredentials>();
    std::shared_ptr<HookedRegistry> registry = std::make_shared<HookedRegistry>();
    std::shared_ptr<HookedSecrets> secrets = std::make_shared<HookedSecrets>();
    std::atomic<std::int64_t> now{1000};
    std::shared_ptr<ConfigurationCoordinator> configuration;
    std::shared_ptr<PairingCoordinator> pairing;
    std::shared_ptr<StoredAuthorityFence> fence = StoredAuthorityFence::make();
    UuidBytes invitationID{};
};

class PairingHandshakeCredentialsTest : public ::testing::Test, public HostPairing {};

TEST_F(PairingHandshakeCredentialsTest, BootstrapPreparationMakesACandidateAndReplacesAnEarlierOne) {
    auto first = attempt();
    EXPECT_EQ(first.offers, std::vector{bootstrapOffer()});
    EXPECT_EQ(first.expectedPeerID, std::nullopt);

    const auto material = prepare(first, bootstrapRequest());
    ASSERT_TRUE(material);
    const auto draft = storedDraft();
    const auto* held = candidate(draft);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->credentialID.value(), material->credentialID);
    EXPECT_EQ(held->peerID, peerB());
    EXPECT_EQ(held->authenticatedAtMs, std::nullopt);
    EXPECT_EQ(draft.selectedPeerID, peerB());
    EXPECT_EQ(keys->count(), 1u);

    // An unauthenticated candidate offers its key first, then the invitation.
    auto second = attempt();
    const auto storedTag = CredentialOffer::stored(CredentialOffer::credentialTag(material->psk.view()));
    EXPECT_EQ(second.offers, (std::vector{storedTag, bootstrapOffer()}));
    const auto replaced = prepare(second, bootstrapRequest());
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->credentialID, material->credentialID);
    EXPECT_EQ(keys->count(), 1u);
    EXPECT_EQ(candidate(storedDraft())->credentialID.value(), replaced->credentialID);
}

TEST_F(PairingHandshakeCredentialsTest, AnInvitationAtItsExpiryOffersNothingAndIsExpired) {
    now = record().pending()->expiresAtUnixMs;
    EXPECT_EQ(pairing->makeLinkConfiguration(fence->reserve()).error(),
              ConfigurationError(PairingCoordinatorError::authorityUnavailable));
    EXPECT_FALSE(registry->records.recordFor(invitationID)->has_value());
    EXPECT_EQ(storedDraft().pairing, std::nullopt);
    EXPECT_FALSE(hasSecret());
}

TEST_F(PairingHandshakeCredentialsTest, AConsumedInvitationInTheDraftGivesNoConfiguration) {
    auto made = pairing->makeLinkConfiguration(fence->reserve());
    ASSERT_TRUE(made);
    const auto pending = *record().pending();
    ASSERT_TRUE(registry->records.consume(invitationID, pending,
                                          ConsumedInvitationRecord{1200, peerB(), credentialB()}));
    EXPECT_EQ(pairing->makeLinkConfiguration(fence->reserve()).error(),
              ConfigurationError(PairingCoordinatorError::invitationConsumed));
    const auto later = configuration->makeLinkConfiguration(RuntimeMode::onboarding(storedDraft()), std::nullopt,
                                                            peerA(), fence->reserve());
    EXPECT_EQ(later.error(), ConfigurationError(PairingCoordinatorError::invitationConsumed));
    std::optional<HandshakeAttemptConfiguration> attempt;
    bool answered = false;
    made->attemptConfigurationProvider().resolve([&](auto resolved) {
        attempt = std::move(resolved);
        answered = true;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(attempt);
}

// Where the tickets go stale during a bootstrap preparation, and what the stores keep.
TEST_F(PairingHandshakeCredentialsTest, PreparationStalenessMatrix) {
    const auto draftBefore = storedDraft();
    {
        SCOPED_TRACE("stale before the key is written");
        auto tested = attempt();
        secrets->beforeLoad = [this] { fence->reserve(); };
        EXPECT_EQ(prepare(tested, bootstrapRequest()).error(), LinkFailure::credentialPreparationFailed);
        secrets->beforeLoad = nullptr;
        EXPECT_EQ(keys->saves, 0);
        EXPECT_EQ(storedDraft(), draftBefore);
    }
    {
        SCOPED_TRACE("stale after the key is written: the key is deleted");
        auto tested = attempt();
        keys->afterSave = [this] { fence->reserve(); };
        EXPECT_EQ(prepare(tested, bootstrapRequest()).error(), LinkFailure::credentialPreparationFailed);
        keys->afterSave = nullptr;
        EXPECT_EQ(keys->saves, 1);
        EXPECT_EQ(keys->count(), 0u);
        EXPECT_EQ(storedDraft(), draftBefore);
    }
    {
        SCOPED_TRACE("a read error after the key is written leaves it for reconciliation");
        auto tested = attempt();
        registry->failReadsFrom = 2;  // the re-read after the key was written
        registry->reads = 0;
        EXPECT_EQ(prepare(tested, bootstrapRequest()).error(), LinkFailure::credentialPreparationFailed);
        registry->failReadsFrom.reset();
        EXPECT_EQ(keys->count(), 1u);
        EXPECT_EQ(storedDraft(), draftBefore);
        ASSERT_TRUE(configuration->reconcileCredentials());
        EXPECT_EQ(keys->count(), 0u);
    }
    {
        SCOPED_TRACE("stale after the draft is written: the stores keep the candidate");
        auto tested = attempt();
        drafts->afterSave = [this] { fence->reserve(); };
        EXPECT_EQ(prepare(tested, bootstrapRequest()).error(), LinkFailure::credentialPreparationFailed);
        drafts->afterSave = nullptr;
        ASSERT_NE(candidate(storedDraft()), nullptr);
        EXPECT_EQ(keys->count(), 1u);
    }
}

TEST_F(PairingHandshakeCredentialsTest, CommitStampsConsumesAndDeletesTheSecretOnce) {
    auto tested = attempt();
    const auto request = bootstrapRequest();
    const auto material = prepare(tested, request);
    ASSERT_TRUE(material);
    const auto commitMade = commitFor(request, material->credentialID);

    now = 1500;
    ASSERT_TRUE(commit(tested, commitMade));
    const auto stamped = storedDraft();
    const auto* held = candidate(stamped);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->authenticatedAtMs, 1500);
    const auto afterCommit = record();
    const auto* consumed = afterCommit.consumed();
    ASSERT_NE(consumed, nullptr);
    EXPECT_EQ(consumed->peerID, peerB());
    EXPECT_EQ(consumed->credentialID.value(), material->credentialID);
    EXPECT_FALSE(hasSecret());

    const int draftWrites = drafts->saves;
    const int consumes = registry->consumes;
    EXPECT_TRUE(commit(tested, commitMade));
    EXPECT_EQ(drafts->saves, draftWrites);
    EXPECT_EQ(registry->consumes, consumes);

    // The consumed candidate now offers only its key, expecting its peer.
    const auto later = attempt();
    EXPECT_EQ(later.offers.size(), 1u);
    EXPECT_TRUE(later.offers.front().isStored());
    EXPECT_EQ(later.expectedPeerID, peerB());
}

// A stop after each write of the commit, then start-up recovery.
TEST_F(PairingHandshakeCredentialsTest, CommitCrashMatrix) {
    for (int stopAfter : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "stop after write " << stopAfter);
        HostPairing fresh;
        auto tested = fresh.attempt();
        const auto request = fresh.bootstrapRequest();
        const auto material = fresh.prepare(tested, request);
        ASSERT_TRUE(material);
        fresh.registry->consumeFails = stopAfter == 1;
        fresh.secrets->removeFails = stopAfter == 2;
        const bool committed = fresh.commit(tested, commitFor(request, material->credentialID));
        EXPECT_EQ(committed, stopAfter != 1);
        EXPECT_NE(fresh.candidate(fresh.storedDraft())->authenticatedAtMs, std::nullopt);
        EXPECT_EQ(fresh.record().consumed() != nullptr, stopAfter != 1);
        EXPECT_EQ(fresh.hasSecret(), stopAfter != 3);

        fresh.registry->consumeFails = false;
        fresh.secrets->removeFails = false;
        const auto recovered = fresh.pairing->recoverPairingState();
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->invalidatedArtifactCount, 0);
        const auto afterRecovery = fresh.record();
        const auto* consumed = afterRecovery.consumed();
        ASSERT_NE(consumed, nullptr);
        EXPECT_EQ(consumed->peerID, peerB());
        EXPECT_EQ(consumed->credentialID.value(), material->credentialID);
        EXPECT_FALSE(fresh.hasSecret());
        EXPECT_EQ(fresh.keys->count(), 1u);
    }
}

TEST_F(PairingHandshakeCredentialsTest, ACommitThatMeetsAStampedCandidateFinishesIt) {
    auto tested = attempt();
    const auto request = bootstrapRequest();
    const auto material = prepare(tested, request);
    ASSERT_TRUE(material);
    registry->consumeFails = true;
    EXPECT_FALSE(commit(tested, commitFor(request, material->credentialID)));
    registry->consumeFails = false;
    EXPECT_TRUE(commit(tested, commitFor(request, material->credentialID)));
    EXPECT_NE(record().consumed(), nullptr);
    EXPECT_FALSE(hasSecret());
}

// Whatever the remote claims, these fail closed and write nothing.
TEST_F(PairingHandshakeCredentialsTest, RequestsAndCommitsThatDoNotFitAreRefused) {
    const Bytes tag = CredentialOffer::credentialTag(Bytes(32, 7));
    Bytes longer = tag;
    longer.push_back(0);
    auto swapped = requestFor(transcriptFor(peerB(), peerA(), {bootstrapOffer()}, false), peerB());
    auto claimsOurs = bootstrapRequest();
    claimsOurs.remotePeerID = peerA();
    struct Case {
        const char* name;
        CredentialRequest request;
    };
    const std::vector<Case> cases{
        {"we hold the satellite's position as a host", swapped},
        {"remote claims our identity", claimsOurs},
        {"15-byte stored tag",
         requestFor(transcriptFor(peerA(), peerB(), {CredentialOffer::stored(Bytes(tag.begin(), tag.end() - 1))}),
                    peerB())},
        {"17-byte stored tag", requestFor(transcriptFor(peerA(), peerB(), {CredentialOffer::stored(longer)}), peerB())},
        {"another invitation",
         requestFor(transcriptFor(peerA(), peerB(), {CredentialOffer::bootstrap(invitationA())}), peerB())},
    };
    const auto draftBefore = storedDraft();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tested = attempt();
        EXPECT_EQ(prepare(tested, c.request).error(), LinkFailure::credentialPreparationFailed);
    }
    EXPECT_EQ(keys->saves, 0);
    EXPECT_EQ(storedDraft(), draftBefore);

    auto tested = attempt();
    const auto request = bootstrapRequest();
    const auto material = prepare(tested, request);
    ASSERT_TRUE(material);
    const int draftWrites = drafts->saves;
    EXPECT_FALSE(commit(tested, commitFor(bootstrapRequest(), material->credentialID)));  // never prepared
    EXPECT_FALSE(commit(tested, commitFor(request, credentialB().value())));              // another credential
    EXPECT_FALSE(commit(attempt(), commitFor(request, material->credentialID)));          // another attempt
    EXPECT_EQ(drafts->saves, draftWrites);
    EXPECT_EQ(registry->consumes, 0);
    EXPECT_TRUE(hasSecret());
}

TEST_F(PairingHandshakeCredentialsTest, TheFirstPreparedCommitOfASessionWins) {
    auto tested = attempt();
    const auto request = bootstrapRequest();
    const auto first = prepare(tested, request);
    const auto second = prepare(tested, request);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->credentialID, second->credentialID);
    // The second key is remembered under nothing, so its commit fails; the first key was
    // replaced in the stores, so its commit fails too.
    EXPECT_FALSE(commit(tested, commitFor(request, second->credentialID)));
    EXPECT_FALSE(commit(tested, commitFor(request, first->credentialID)));
    EXPECT_EQ(registry->consumes, 0);
}

TEST_F(PairingHandshakeCredentialsTest, TheSixtyFifthSessionEvictsTheFirst) {
    const auto material = prepare(attempt(), bootstrapRequest());
    ASSERT_TRUE(material);
    const auto stored = CredentialOffer::stored(CredentialOffer::credentialTag(material->psk.view()));
    auto tested = attempt();
    std::vector<CredentialRequest> requests;
    for (int i = 0; i < 65; ++i) {
        requests.push_back(requestFor(transcriptFor(peerA(), peerB(), {stored}), peerB()));
        ASSERT_TRUE(prepare(tested, requests.back()));
    }
    EXPECT_FALSE(commit(tested, commitFor(requests.front(), material->credentialID)));
    EXPECT_EQ(registry->consumes, 0);
    EXPECT_TRUE(commit(tested, commitFor(requests[1], material->credentialID)));
}

}  // namespace
}  // namespace veltrin
