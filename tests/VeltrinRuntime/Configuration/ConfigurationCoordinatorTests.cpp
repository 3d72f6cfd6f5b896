#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/InMemoryGenericPasswordStore.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"
#include "VeltrinRuntime/Configuration/AtomicJSONStore.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationCoordinator.hpp"
#include "VeltrinRuntime/Configuration/SecretServiceCredentialRepository.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;

class ConfigurationCoordinatorTest : public ::testing::Test {
public:
    std::shared_ptr<ConfigurationCoordinator> makeCoordinator(bool withValidator = true) {
        std::optional<ConfigurationCoordinator::CandidateCommitValidator> validator;
        if (withValidator) {
            validator = [this](const UuidBytes&, const CredentialID&, const PeerID&) -> std::expected<bool, ConfigurationError> {
                return consumed;
            };
        }
        return std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; }, validator);
    }

    void storeKey(const CredentialID& id, std::size_t length = 32) { ASSERT_TRUE(keys->save(Bytes(length, 7), id)); }
    std::unordered_set<CredentialID> storedKeys() { return *keys->allCredentialIDs(); }
    std::optional<ActiveConfig> storedConfig() { return *configs->loadActive(); }
    std::optional<OnboardingDraft> storedDraft() { return *drafts->load(); }

    // The old configuration with its key, an orphan key, and the draft with its key.
    void prepare(const OnboardingDraft& draft) {
        ASSERT_TRUE(configs->writeActive(oldActive()));
        storeKey(credentialA());
        storeKey(credentialC());
        if (draft.pairing && draft.pairing->kind() == DraftPairing::Case::candidate) storeKey(credentialB());
        ASSERT_TRUE(drafts->save(draft));
        configs->writes = 0;
    }

    TemporaryFolder folder;
    std::shared_ptr<CountingConfigRepository> configs = std::make_shared<CountingConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<ListingCredentialRepository> keys = std::make_shared<ListingCredentialRepository>();
    bool consumed = true;
};

// Run under ThreadSanitizer as well.
class ConfigurationCoordinatorConcurrencyTest : public ConfigurationCoordinatorTest {};

template <typename T>
std::optional<ConfigurationError> errorOf(const std::expected<T, ConfigurationError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

TEST_F(ConfigurationCoordinatorTest, CommitWritesTheConfigurationThenDeletesOtherKeysThenTheDraft) {
    const auto draft = candidateDraft();
    prepare(draft);
    auto coordinator = makeCoordinator();
    CommitTrace trace;
    const auto committed = coordinator->commit(draft, std::nullopt, &trace);
    ASSERT_TRUE(committed) << describe(committed.error());

    ActiveConfig expected;
    expected.role = RuntimeRole::satellite;
    expected.expectedPeerID = peerB();
    expected.peerHost = "host-b.local";
    expected.cameraID = "camera-new";
    expected.calibration = calibrationA();
    expected.credentialID = credentialB();
    expected.committedDraftID = draft.draftID;
    expected.inputMode = InputMode::rovori;
    expected.panicShortcut = oldActive().panicShortcut;  // kept from the configuration replaced
    EXPECT_EQ(*committed, expected);
    EXPECT_EQ(storedConfig(), expected);
    EXPECT_FALSE(storedDraft());
    EXPECT_EQ(storedKeys(), std::unordered_set{credentialB()});

    const auto steps = trace.snapshot();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps.front(), CommitOperation::writeConfig());
    const std::vector<CommitOperation> deletions(steps.begin() + 1, steps.begin() + 3);
    EXPECT_TRUE(std::ranges::count(deletions, CommitOperation::deleteCredential(credentialA())) == 1 &&
                std::ranges::count(deletions, CommitOperation::deleteCredential(credentialC())) == 1);
    EXPECT_EQ(steps.back(), CommitOperation::deleteDraft());
}

TEST_F(ConfigurationCoordinatorTest, CommittedValuesFollowTheDraftAndTheReplacedConfiguration) {
    struct Case {
        const char* name;
        bool oldConfigStored;
        std::optional<std::int64_t> permissionVersion;
        PanicShortcutPreference shortcut;
        std::optional<std::int64_t> committedVersion;
    };
    const Case cases[] = {
        {"no old configuration: default shortcut", false, 1, PanicShortcutPreference{53, PanicShortcutModifiers{7}}, 1},
        {"old shortcut kept, unknown version dropped", true, 2, oldActive().panicShortcut, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder other;
        configs = std::make_shared<CountingConfigRepository>(other.path());
        drafts = std::make_shared<FileDraftRepository>(other.path());
        keys = std::make_shared<ListingCredentialRepository>();
        auto draft = candidateDraft();
        draft.inputPermissionOnboardingVersion = c.permissionVersion;
        if (c.oldConfigStored) {
            ASSERT_TRUE(configs->writeActive(oldActive()));
        }
        storeKey(credentialB());
        ASSERT_TRUE(drafts->save(draft));
        const auto committed = makeCoordinator()->commitOnboardingDraft(draft);
        ASSERT_TRUE(committed) << describe(committed.error());
        EXPECT_EQ(committed->panicShortcut, c.shortcut);
        EXPECT_EQ(committed->inputPermissionOnboardingVersion, c.committedVersion);
    }
}

TEST_F(ConfigurationCoordinatorTest, CommitOfADraftThatIsNotTheStoredOneWritesNothing) {
    auto draft = candidateDraft();
    prepare(draft);
    auto coordinator = makeCoordinator();
    auto moved = draft;
    moved.manualHost = "elsewhere.local";
    EXPECT_EQ(errorOf(coordinator->commitOnboardingDraft(moved)), ConfigurationError{RuntimeConfigurationError::draftChanged});
    ASSERT_TRUE(drafts->remove());
    EXPECT_EQ(errorOf(coordinator->commitOnboardingDraft(draft)), ConfigurationError{RuntimeConfigurationError::draftChanged});
    EXPECT_EQ(configs->writes, 0);
    EXPECT_EQ(storedConfig(), oldActive());
    EXPECT_EQ(storedKeys().size(), 3u);
}

// What a refused commit reports, for drafts that break several rules at once.
struct PrecedenceCase {
    const char* name;
    std::function<void(OnboardingDraft&, ConfigurationCoordinatorTest&)> change;
    CommitError expected;
};

class ConfigurationCoordinatorPrecedenceTest : public ConfigurationCoordinatorTest {
protected:
    void expectRefusals(const OnboardingDraft& base, const std::vector<PrecedenceCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TemporaryFolder other;
            configs = std::make_shared<CountingConfigRepository>(other.path());
            drafts = std::make_shared<FileDraftRepository>(other.path());
            keys = std::make_shared<ListingCredentialRepository>();
            consumed = true;
            auto draft = base;
            prepare(draft);
            c.change(draft, *this);
            ASSERT_TRUE(drafts->save(draft));
            configs->writes = 0;
            const auto result = makeCoordinator(withValidator)->commitOnboardingDraft(draft);
            EXPECT_EQ(errorOf(result), ConfigurationError{c.expected});
            EXPECT_EQ(configs->writes, 0);
            EXPECT_TRUE(storedDraft());
            withValidator = true;
        }
    }
    bool withValidator = true;
};

TEST_F(ConfigurationCoordinatorPrecedenceTest, CandidatePairing) {
    using T = ConfigurationCoordinatorTest;
    const auto noTime = [](OnboardingDraft& d, T&) {
        std::get<DraftPairing::Candidate>(d.pairing->value).authenticatedAtMs.reset();
    };
    const auto noKey = [](OnboardingDraft&, T& t) { ASSERT_TRUE(t.keys->remove(credentialB())); };
    const auto shortKey = [](OnboardingDraft&, T& t) { ASSERT_TRUE(t.keys->save(Bytes(31, 1), credentialB())); };
    const auto notConsumed = [](OnboardingDraft&, T& t) { t.consumed = false; };
    const auto wrongSelection = [](OnboardingDraft& d, T&) { d.selectedPeerID = peerA(); };
    const auto all = [](auto... changes) {
        return [=](OnboardingDraft& d, T& t) { (changes(d, t), ...); };
    };
    expectRefusals(candidateDraft(), {
        {"no camera before any pairing fault", all([](OnboardingDraft& d, T&) { d.cameraID.reset(); d.calibration.reset(); }, noTime, noKey),
         CommitError::incompleteConfiguration},
        {"calibration to redo", [](OnboardingDraft& d, T&) { d.calibrationNeedsRestart = true; }, CommitError::incompleteConfiguration},
        {"no role", [](OnboardingDraft& d, T&) { d.role.reset(); }, CommitError::incompleteConfiguration},
        {"not authenticated before the key is looked at", all(noTime, noKey, notConsumed, wrongSelection), CommitError::pairingNotReady},
        {"no key before consumption", all(noKey, notConsumed, wrongSelection), CommitError::credentialMissing},
        {"31-byte key", shortKey, CommitError::credentialMissing},
        {"not consumed before the selection", all(notConsumed, wrongSelection), CommitError::pairingNotReady},
        {"selected peer not the pairing's", wrongSelection, CommitError::invalidDraft},
        {"no selected peer", [](OnboardingDraft& d, T&) { d.selectedPeerID.reset(); }, CommitError::invalidDraft},
        {"validator refuses a short transcript hash",
         [](OnboardingDraft& d, T&) { std::get<DraftPairing::Candidate>(d.pairing->value).transcriptHash = Bytes(31, 1); },
         CommitError::invalidDraft},
        {"invitation", [](OnboardingDraft& d, T&) { d.pairing = DraftPairing::invitation(invitationA(), peerB()); }, CommitError::pairingNotReady},
        {"no pairing", [](OnboardingDraft& d, T&) { d.pairing.reset(); }, CommitError::pairingNotReady},
    });
}

TEST_F(ConfigurationCoordinatorPrecedenceTest, CandidateWithoutAnyConsumptionCheckIsNotReady) {
    withValidator = false;
    expectRefusals(candidateDraft(), {{"no validator", [](OnboardingDraft&, ConfigurationCoordinatorTest&) {}, CommitError::pairingNotReady}});
}

TEST_F(ConfigurationCoordinatorPrecedenceTest, ReuseActivePairing) {
    using T = ConfigurationCoordinatorTest;
    const auto storeConfig = [](auto change) {
        return [=](OnboardingDraft&, T& t) {
            auto config = oldActive();
            change(config);
            ASSERT_TRUE(t.configs->writeActive(config));
        };
    };
    expectRefusals(reuseActiveDraft(), {
        {"calibration to redo before a mismatch",
         [](OnboardingDraft& d, T& t) { d.calibrationNeedsRestart = true; ASSERT_TRUE(t.configs->deleteActive()); },
         CommitError::incompleteConfiguration},
        {"no configuration stored", [](OnboardingDraft&, T& t) { ASSERT_TRUE(t.configs->deleteActive()); }, CommitError::reuseActiveMismatch},
        {"other expected peer", storeConfig([](ActiveConfig& c) { c.expectedPeerID = peerB(); }), CommitError::reuseActiveMismatch},
        {"no expected peer", storeConfig([](ActiveConfig& c) { c.expectedPeerID.reset(); }), CommitError::reuseActiveMismatch},
        {"other credential", storeConfig([](ActiveConfig& c) { c.credentialID = credentialB(); }), CommitError::reuseActiveMismatch},
        {"31-byte key", [](OnboardingDraft&, T& t) { ASSERT_TRUE(t.keys->save(Bytes(31, 1), credentialA())); }, CommitError::reuseActiveMismatch},
        {"mismatch before the selection",
         [](OnboardingDraft& d, T& t) { d.selectedPeerID.reset(); ASSERT_TRUE(t.keys->remove(credentialA())); },
         CommitError::reuseActiveMismatch},
        {"no selected peer", [](OnboardingDraft& d, T&) { d.selectedPeerID.reset(); }, CommitError::invalidDraft},
        {"validator refuses port 0", [](OnboardingDraft& d, T&) { d.port = 0; }, CommitError::invalidDraft},
    });
}

// The repair table: a commit stopped after each stage, then start-up.
TEST_F(ConfigurationCoordinatorTest, CrashMatrixEndsInTheNewConfigurationAfterStartUp) {
    struct Kind {
        const char* name;
        OnboardingDraft draft;
        CredentialID newKey;
        std::unordered_set<CredentialID> oldKeys;
    };
    const Kind kinds[] = {
        {"reuseActive", reuseActiveDraft(), credentialA(), {credentialA(), credentialC()}},
        {"candidate", candidateDraft(), credentialB(), {credentialA(), credentialB(), credentialC()}},
    };
    struct Stage {
        CommitStage stage;
        bool draftLeft;
        bool oldKeysLeft;
        std::vector<CommitOperation::Case> steps;  // deletions of keys counted separately
    };
    using Op = CommitOperation::Case;
    const Stage stages[] = {
        {CommitStage::write, true, true, {Op::writeConfig}},
        {CommitStage::deleteOldCredentials, true, false, {Op::writeConfig, Op::deleteCredential}},
        {CommitStage::deleteDraft, false, false, {Op::writeConfig, Op::deleteCredential, Op::deleteDraft}},
    };
    for (const auto& kind : kinds) {
        for (const auto& stage : stages) {
            SCOPED_TRACE(std::string(kind.name) + " stopped after " + std::string(description(stage.stage)));
            TemporaryFolder other;
            configs = std::make_shared<CountingConfigRepository>(other.path());
            drafts = std::make_shared<FileDraftRepository>(other.path());
            keys = std::make_shared<ListingCredentialRepository>();
            prepare(kind.draft);
            auto coordinator = makeCoordinator();
            const auto expected = coordinator->withLockedRepositories(
                [&](const ConfigRepository&, const DraftRepository&, CredentialRepository&) {
                    return coordinator->buildActiveConfig(kind.draft);
                });
            ASSERT_TRUE(expected);

            CommitTrace trace;
            EXPECT_THROW((void)coordinator->commit(kind.draft, stage.stage, &trace), ConfigurationCoordinator::SimulatedCrash);
            std::vector<Op> steps;
            for (const auto& op : trace.snapshot()) {
                if (steps.empty() || steps.back() != op.kind()) steps.push_back(op.kind());
            }
            EXPECT_EQ(steps, stage.steps);
            EXPECT_EQ(storedConfig(), *expected);
            EXPECT_EQ(storedDraft().has_value(), stage.draftLeft);
            EXPECT_EQ(storedKeys(), stage.oldKeysLeft ? kind.oldKeys : std::unordered_set{kind.newKey});

            // Start-up with a fresh coordinator, as after a restart.
            ASSERT_TRUE(makeCoordinator()->reconcileOnStartup());
            EXPECT_EQ(storedConfig(), *expected);
            EXPECT_FALSE(storedDraft());
            EXPECT_EQ(storedKeys(), std::unordered_set{kind.newKey});
        }
    }
}

TEST_F(ConfigurationCoordinatorTest, StartUpBeforeAnyCommitKeepsTheDraftAndTheKeysItUses) {
    prepare(candidateDraft());
    ASSERT_TRUE(makeCoordinator()->reconcileOnStartup());
    EXPECT_EQ(storedConfig(), oldActive());
    EXPECT_EQ(storedDraft(), candidateDraft());
    EXPECT_EQ(storedKeys(), (std::unordered_set{credentialA(), credentialB()}));
}

TEST_F(ConfigurationCoordinatorTest, ResidualDraftSurvivesModeSwitchAndInvalidationButNotAnotherCamera) {
    const auto draft = reuseActiveDraft();
    prepare(draft);
    auto coordinator = makeCoordinator();
    EXPECT_THROW((void)coordinator->commit(draft, CommitStage::deleteOldCredentials, nullptr),
                 ConfigurationCoordinator::SimulatedCrash);
    auto active = *storedConfig();
    EXPECT_TRUE(coordinator->isCommittedDraftResidual(draft, active));

    active = *coordinator->persistControlModeSynchronously(InputControlPreparationRequest::active(active));
    EXPECT_TRUE(coordinator->isCommittedDraftResidual(draft, active));
    active.calibration.reset();
    ASSERT_TRUE(configs->writeActive(active));
    EXPECT_TRUE(coordinator->isCommittedDraftResidual(draft, active));

    active.cameraID = "camera-installed-later";
    ASSERT_TRUE(configs->writeActive(active));
    EXPECT_FALSE(coordinator->isCommittedDraftResidual(draft, active));
    ASSERT_TRUE(coordinator->reconcileOnStartup());
    EXPECT_EQ(storedDraft(), draft);

    auto otherDraft = draft;
    otherDraft.draftID = DraftID::random();
    EXPECT_FALSE(coordinator->isCommittedDraftResidual(otherDraft, *storedConfig()));
}

TEST_F(ConfigurationCoordinatorTest, ReconcileCredentialsKeepsOnlyReferencedKeysAndToleratesAFailingListing) {
    storeKey(credentialA());
    storeKey(credentialB());
    writeFile(folder / "draft.json", "{not json");
    keys->listingFails = true;
    ASSERT_TRUE(makeCoordinator()->reconcileCredentials());
    keys->listingFails = false;
    EXPECT_EQ(storedKeys().size(), 2u);  // listing failed: nothing deleted
    ASSERT_TRUE(makeCoordinator()->reconcileCredentials());
    EXPECT_EQ(storedKeys().size(), 2u);  // the unreadable draft may name any of them: none goes
    std::filesystem::remove(folder / "draft.json");
    ASSERT_TRUE(makeCoordinator()->reconcileCredentials());
    EXPECT_TRUE(storedKeys().empty());  // no configuration, no draft: every key goes

    writeFile(folder / "config.json", "{broken");
    storeKey(credentialA());
    EXPECT_TRUE(std::holds_alternative<ConfigStoreError>(*errorOf(makeCoordinator()->reconcileCredentials())));
    EXPECT_EQ(storedKeys().size(), 1u);
}

// One configuration folder of a user, its keys marked with its installation in the user's one
// keyring.
struct KeyringFolder {
    KeyringFolder(std::shared_ptr<GenericPasswordStore> keyring, std::string installation)
        : keys(std::make_shared<SecretServiceCredentialRepository>(keyring, "com.veltrin.rovori.test",
                                                              [installation] { return installation; })),
          coordinator(std::make_shared<ConfigurationCoordinator>(
              std::make_shared<FileConfigRepository>(folder.path()), std::make_shared<FileDraftRepository>(folder.path()),
              keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return true; }),
              [] { return std::expected<void, ConfigurationError>{}; },
              [](const UuidBytes&, const CredentialID&, const PeerID&) -> std::expected<bool, ConfigurationError> {
                  return true;
              })) {}
    bool holds(const CredentialID& id) const {
        const auto key = keys->load(id);
        return key && *key && (*key)->size() == 32;
    }

    TemporaryFolder folder;
    std::shared_ptr<SecretServiceCredentialRepository> keys;
    std::shared_ptr<ConfigurationCoordinator> coordinator;
};

// Folders sharing one keyring: a start, a commit or a forget in one never removes a key that
// another folder stored; a key an older version stored without the mark goes only when this
// folder named it; nothing goes while one of this folder's files cannot be read.
TEST(ConfigurationCoordinatorSharedKeyring, AFolderRemovesOnlyTheKeysItOwnsOrNamed) {
    auto keyring = std::make_shared<InMemoryGenericPasswordStore>();
    const auto paired = [](KeyringFolder& folder, const CredentialID& id) {
        ActiveConfig config = oldActive();
        config.credentialID = id;
        ASSERT_TRUE(FileConfigRepository(folder.folder.path()).writeActive(config));
        ASSERT_TRUE(folder.keys->save(Bytes(32, 7), id));
    };
    struct Row {
        const char* name;
        std::function<void(KeyringFolder&)> act;
    };
    const Row rows[] = {
        {"start of an empty folder", [](KeyringFolder& b) { ASSERT_TRUE(b.coordinator->reconcileOnStartup()); }},
        {"commit of a new pairing",
         [](KeyringFolder& b) {
             ASSERT_TRUE(b.keys->save(Bytes(32, 9), credentialB()));
             ASSERT_TRUE(FileDraftRepository(b.folder.path()).save(candidateDraft()));
             const auto committed = b.coordinator->commitOnboardingDraft(candidateDraft());
             ASSERT_TRUE(committed) << describe(committed.error());
             EXPECT_TRUE(b.holds(credentialB()));
         }},
        {"forget", [](KeyringFolder& b) { ASSERT_TRUE(b.coordinator->forgetLocalPairing()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        KeyringFolder a(keyring, "installation-a");
        KeyringFolder b(keyring, "installation-b");
        paired(a, credentialA());
        row.act(b);
        EXPECT_TRUE(a.holds(credentialA()));
        ASSERT_TRUE(a.coordinator->reconcileOnStartup());
        EXPECT_TRUE(a.holds(credentialA()));
        EXPECT_TRUE(b.coordinator->forgetLocalPairing());
        ASSERT_TRUE(a.keys->remove(credentialA()));
    }

    // An unmarked key of an older version: kept at start, removed once this folder replaces it.
    KeyringFolder a(keyring, "installation-a");
    ASSERT_TRUE(FileConfigRepository(a.folder.path()).writeActive(oldActive()));
    ASSERT_TRUE(keyring->store("com.veltrin.rovori.test", "pairing-psk/" + credentialA().value(), Bytes(32, 7), {}));
    ASSERT_TRUE(keyring->store("com.veltrin.rovori.test", "pairing-psk/" + credentialC().value(), Bytes(32, 7), {}));
    ASSERT_TRUE(a.coordinator->reconcileOnStartup());
    EXPECT_TRUE(a.holds(credentialA()));
    EXPECT_TRUE(a.holds(credentialC()));
    ASSERT_TRUE(a.keys->save(Bytes(32, 9), credentialB()));
    ASSERT_TRUE(FileDraftRepository(a.folder.path()).save(candidateDraft()));
    ASSERT_TRUE(a.coordinator->commitOnboardingDraft(candidateDraft()));
    EXPECT_FALSE(a.holds(credentialA()));
    EXPECT_TRUE(a.holds(credentialC())) << "never named here: another folder's, perhaps";
    EXPECT_TRUE(a.holds(credentialB()));

    // This folder's own key stays while its configuration file cannot be read.
    for (const char* damage : {"dangling link", "unreadable draft"}) {
        SCOPED_TRACE(damage);
        KeyringFolder c(keyring, "installation-c");
        ASSERT_TRUE(c.keys->save(Bytes(32, 7), credentialA()));
        if (std::string_view(damage) == "dangling link") {
            std::filesystem::create_symlink(c.folder / "not-mounted" / "config.json", c.folder / "config.json");
            EXPECT_FALSE(c.coordinator->reconcileOnStartup());
        } else {
            writeFile(c.folder / "draft.json", "{not json");
            EXPECT_TRUE(c.coordinator->reconcileOnStartup());
        }
        EXPECT_TRUE(c.holds(credentialA()));
        ASSERT_TRUE(c.keys->remove(credentialA()));
    }
}

TEST_F(ConfigurationCoordinatorTest, ControlModeSwitchOfTheActiveConfiguration) {
    auto active = oldActive();
    ASSERT_TRUE(configs->writeActive(active));
    storeKey(credentialA());
    auto coordinator = makeCoordinator();
    configs->writes = 0;

    const auto switched = coordinator->persistControlModeSynchronously(InputControlPreparationRequest::active(active));
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->inputMode, InputMode::control);
    EXPECT_EQ(storedConfig(), *switched);
    EXPECT_EQ(configs->writes, 1);

    // Already in control and as expected: returned, not written again.
    EXPECT_EQ(coordinator->persistControlModeSynchronously(InputControlPreparationRequest::active(*switched)), *switched);
    EXPECT_EQ(configs->writes, 1);

    const std::vector<std::pair<const char*, std::function<void(ActiveConfig&)>>> changes = {
        {"camera", [](ActiveConfig& c) { c.cameraID = "other"; }},
        {"input mode", [](ActiveConfig& c) { c.inputMode = InputMode::rovori; }},
        {"peer host", [](ActiveConfig& c) { c.peerHost.reset(); }},
        {"shortcut", [](ActiveConfig& c) { c.panicShortcut = PanicShortcutPreference::defaultValue(); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        auto stale = *switched;
        change(stale);
        EXPECT_EQ(errorOf(coordinator->persistControlModeSynchronously(InputControlPreparationRequest::active(stale))),
                  ConfigurationError{RuntimeConfigurationError::activeConfigurationChanged});
    }
    ASSERT_TRUE(configs->deleteActive());
    EXPECT_EQ(errorOf(coordinator->persistControlModeSynchronously(InputControlPreparationRequest::active(*switched))),
              ConfigurationError{RuntimeConfigurationError::activeConfigurationChanged});
    EXPECT_EQ(configs->writes, 1);
}

TEST_F(ConfigurationCoordinatorTest, ControlModeForADraftCommitsItInControl) {
    const auto draft = candidateDraft();
    prepare(draft);
    const auto request = InputControlPreparationRequest::draft(draft);
    const auto committed = makeCoordinator()->persistControlModeSynchronously(request);
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->inputMode, InputMode::control);
    EXPECT_TRUE(request.acceptsCommittedControl(*committed));
    EXPECT_FALSE(storedDraft());
}

TEST_F(ConfigurationCoordinatorConcurrencyTest, PersistControlModeCompletesOnceOffTheCallersThread) {
    ASSERT_TRUE(configs->writeActive(oldActive()));
    auto coordinator = makeCoordinator();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::thread::id, std::expected<ActiveConfig, ConfigurationError>>> calls;
    const auto record = [&](std::expected<ActiveConfig, ConfigurationError> result) {
        std::lock_guard guard(mutex);
        calls.emplace_back(std::this_thread::get_id(), std::move(result));
        changed.notify_all();
    };
    coordinator->persistControlMode(InputControlPreparationRequest::active(oldActive()), record);
    auto stale = oldActive();
    stale.cameraID = "other";
    coordinator->persistControlMode(InputControlPreparationRequest::active(stale), record);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() == 2; }));
    }
    coordinator.reset();  // finishes the worker; a late extra call would show below
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) EXPECT_NE(call.first, std::this_thread::get_id());
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second->inputMode, InputMode::control);
    EXPECT_EQ(errorOf(calls[1].second), ConfigurationError{RuntimeConfigurationError::activeConfigurationChanged});
}

TEST_F(ConfigurationCoordinatorTest, StoredPeerPinning) {
    auto unpinned = oldActive();
    unpinned.expectedPeerID.reset();
    ASSERT_TRUE(configs->writeActive(unpinned));
    storeKey(credentialA());
    auto coordinator = makeCoordinator();
    configs->writes = 0;
    const auto current = [] { return true; };

    // The predicate turns false between its two checks: nothing written.
    int asked = 0;
    EXPECT_EQ(coordinator->commitStoredPeerID(peerA(), credentialA(), [&] { return ++asked == 1; }),
              StoredPeerPinResult::unavailable);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(configs->writes, 0);

    EXPECT_EQ(coordinator->commitStoredPeerID(peerA(), credentialB(), current), StoredPeerPinResult::unavailable);
    EXPECT_EQ(coordinator->commitStoredPeerID(peerA(), credentialA(), [] { return false; }), StoredPeerPinResult::unavailable);
    EXPECT_EQ(configs->writes, 0);

    EXPECT_EQ(coordinator->commitStoredPeerID(peerA(), credentialA(), current), StoredPeerPinResult::pinned);
    EXPECT_EQ(storedConfig()->expectedPeerID, peerA());
    EXPECT_EQ(coordinator->commitStoredPeerID(peerA(), credentialA(), current), StoredPeerPinResult::alreadyPinned);
    EXPECT_EQ(coordinator->commitStoredPeerID(peerB(), credentialA(), current), StoredPeerPinResult::peerMismatch);
    EXPECT_EQ(configs->writes, 1);

    const auto stored = coordinator->loadActiveStoredCredential(credentialA());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->psk.size(), 32u);
    EXPECT_EQ((*stored)->expectedPeerID, peerA());
    EXPECT_EQ(coordinator->loadActiveStoredCredential(credentialB()), std::nullopt);

    storeKey(credentialA(), 31);
    EXPECT_EQ(coordinator->loadActiveStoredCredential(credentialA()), std::nullopt);
    EXPECT_EQ(coordinator->commitStoredPeerID(peerA(), credentialA(), current), StoredPeerPinResult::unavailable);
}

TEST_F(ConfigurationCoordinatorTest, HasActivePairingStateFollowsTheStores) {
    auto coordinator = makeCoordinator();
    EXPECT_FALSE(coordinator->hasActivePairingState());
    ASSERT_TRUE(drafts->save(candidateDraft()));
    EXPECT_TRUE(coordinator->hasActivePairingState());  // its key is missing: invalid draft
}

// Concurrent commits of one draft and mode switches: exactly one commit wins, the stores stay whole.
TEST_F(ConfigurationCoordinatorConcurrencyTest, ConcurrentCallersOnTheLockSeeOneCommit) {
    const auto draft = candidateDraft();
    prepare(draft);
    auto coordinator = makeCoordinator();
    std::atomic<int> committed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (coordinator->commitOnboardingDraft(draft)) ++committed;
            (void)coordinator->reconcileOnStartup();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(committed, 1);
    EXPECT_EQ(storedConfig()->credentialID, credentialB());
    EXPECT_FALSE(storedDraft());
    EXPECT_EQ(storedKeys(), std::unordered_set{credentialB()});
}

// A process committing is killed at random points; after start-up the stores are either all
// old (with the draft and its key) or all new, never a mix and never a damaged file.
TEST(ConfigurationCoordinatorKillLoop, StartUpAfterAKilledCommitLeavesOldOrNew) {
    std::mt19937 random(std::random_device{}());
    std::chrono::microseconds commitTime{0};
    int sawOld = 0;
    int sawNew = 0;
    // Round 0 lets the commit finish to learn how long it takes; the others kill it within that time.
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TemporaryFolder folder;
        auto configs = std::make_shared<FileConfigRepository>(folder.path());
        auto drafts = std::make_shared<FileDraftRepository>(folder.path());
        auto keys = std::make_shared<FolderCredentialRepository>(folder / "keys");
        const auto draft = candidateDraft();
        ASSERT_TRUE(configs->writeActive(oldActive()));
        for (const auto& id : {credentialA(), credentialB(), credentialC()}) ASSERT_TRUE(keys->save(Bytes(32, 3), id));
        ASSERT_TRUE(drafts->save(draft));
        const auto make = [&] {
            return std::make_shared<ConfigurationCoordinator>(
                configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
                [] { return std::expected<void, ConfigurationError>{}; },
                [](const UuidBytes&, const CredentialID&, const PeerID&) { return std::expected<bool, ConfigurationError>{true}; });
        };

        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto coordinator = make();
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            const auto result = coordinator->commitOnboardingDraft(draft);
            ::_exit(result ? 0 : 1);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        const auto started = std::chrono::steady_clock::now();
        if (round > 0) {
            std::uniform_int_distribution<long> delay(0, std::max<long>(commitTime.count(), 1));
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (round == 0) {
            commitTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        }
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }

        // The next start, as the bootstrap runs it: first the temporaries the killed write left.
        removeInterruptedWrites(folder.path(), std::filesystem::file_time_type::clock::now());
        ASSERT_TRUE(make()->reconcileOnStartup());
        for (const auto& name : folderEntries(folder.path())) {
            EXPECT_TRUE(name == "config.json" || name == "draft.json" || name == "keys") << name;
        }
        const auto config = configs->loadActive();
        const auto storedDraft = drafts->load();
        ASSERT_TRUE(config && *config) << "configuration unreadable or gone";
        ASSERT_TRUE(storedDraft) << "draft unreadable";
        const auto stored = *keys->allCredentialIDs();
        if (**config == oldActive()) {
            ++sawOld;
            EXPECT_EQ(*storedDraft, draft);
            EXPECT_EQ(stored, (std::unordered_set{credentialA(), credentialB()}));
        } else {
            ++sawNew;
            EXPECT_EQ((*config)->credentialID, credentialB());
            EXPECT_EQ((*config)->committedDraftID, draft.draftID);
            EXPECT_FALSE(*storedDraft);
            EXPECT_EQ(stored, std::unordered_set{credentialB()});
        }
    }
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
    // The kills landed on both sides of the configuration's rename.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace veltrin
