#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerAuthority.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using Configuration = std::expected<std::optional<RuntimeLinkConfiguration>, ConfigurationError>;

const ConfigurationError notExecutable{StoredLinkConfigurationError::configurationNotExecutable};

// The next attempt's configuration, as the link would ask for it.
std::optional<HandshakeAttemptConfiguration> resolveAttempt(const RuntimeLinkConfiguration& configuration) {
    std::optional<HandshakeAttemptConfiguration> resolved;
    bool answered = false;
    configuration.attemptConfigurationProvider().resolve([&](std::optional<HandshakeAttemptConfiguration> answer) {
        resolved = std::move(answer);
        answered = true;
    });
    EXPECT_TRUE(answered);
    return resolved;
}

// Counts the key reads of the repository it passes everything to.
class CountingCredentials final : public CredentialRepository {
public:
    explicit CountingCredentials(std::shared_ptr<CredentialRepository> inner) : inner_(std::move(inner)) {}
    std::expected<void, SecretRepositoryError> save(ByteView key, const CredentialID& id) override {
        return inner_->save(key, id);
    }
    std::expected<std::optional<SecretBytes>, SecretRepositoryError> load(const CredentialID& id) override {
        ++loads;
        return inner_->load(id);
    }
    std::expected<void, SecretRepositoryError> remove(const CredentialID& id) override { return inner_->remove(id); }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> allCredentialIDs() override {
        return inner_->allCredentialIDs();
    }
    std::expected<std::unordered_set<CredentialID>, SecretRepositoryError> ownedCredentialIDs() override {
        return inner_->ownedCredentialIDs();
    }
    std::atomic<int> loads{0};

private:
    std::shared_ptr<CredentialRepository> inner_;
};

// The scheduler's state letter of one of this process's threads: 'S' while it sleeps.
char threadState(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// A satellite paired with peer A under credential A (the stored configuration `oldActive()`).
class StoredLinkConfigurationTest : public ::testing::Test {
protected:
    StoredLinkConfigurationTest() {
        coordinator = std::make_shared<ConfigurationCoordinator>(
            configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
            [] { return std::expected<void, ConfigurationError>{}; });
        EXPECT_TRUE(configs->writeActive(oldActive()));
        EXPECT_TRUE(keys->save(key, credentialA()));
    }

    Configuration make(const RuntimeMode& mode, const std::optional<ActiveConfig>& rollback = std::nullopt) {
        return coordinator->makeLinkConfiguration(mode, rollback, peerB(), fence->reserve());
    }
    CredentialOffer storedOffer() const { return CredentialOffer::stored(CredentialOffer::credentialTag(key)); }
    void change(const std::function<void(ActiveConfig&)>& edit) {
        auto config = **configs->loadActive();
        edit(config);
        ASSERT_TRUE(configs->writeActive(config));
    }

    TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<ConfigurationCoordinator> coordinator;
    std::shared_ptr<StoredAuthorityFence> fence = StoredAuthorityFence::make();
    Bytes key = Bytes(32, 0x6d);
};

TEST_F(StoredLinkConfigurationTest, TheModeChoosesTheCommittedConfiguration) {
    const ActiveConfig active = oldActive();
    ActiveConfig withoutCredential = active;
    withoutCredential.credentialID.reset();
    auto reuse = OnboardingDraft::reconfiguring(active);
    auto otherCredential = reuse;
    otherCredential.pairing = DraftPairing::reuseActive(peerA(), credentialB());
    auto unpaired = reuse;
    unpaired.pairing.reset();

    struct Case {
        const char* name;
        RuntimeMode mode;
        std::optional<ActiveConfig> rollback;
        bool linked;
    };
    const std::vector<Case> cases{
        {"measuring", RuntimeMode::measuring(active), std::nullopt, true},
        {"calibrating the active configuration", RuntimeMode::calibrating(CalibrationContext::active(active)),
         std::nullopt, true},
        {"paused with a rollback", RuntimeMode::paused(PauseContext::user), active, true},
        {"paused without a rollback", RuntimeMode::paused(PauseContext::journalFailure), std::nullopt, false},
        {"stopping", RuntimeMode::stopping(), active, false},
        {"onboarding that reuses the rollback's pairing", RuntimeMode::onboarding(reuse), active, true},
        {"calibrating a draft that reuses it", RuntimeMode::calibrating(CalibrationContext::draft(reuse)), active, true},
        {"reuse without a rollback", RuntimeMode::onboarding(reuse), std::nullopt, false},
        {"reuse of another credential", RuntimeMode::onboarding(otherCredential), active, false},
        {"reuse of a rollback without credential", RuntimeMode::onboarding(reuse), withoutCredential, false},
        {"onboarding without pairing", RuntimeMode::onboarding(unpaired), active, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = make(c.mode, c.rollback);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->has_value(), c.linked);
        if (!c.linked) continue;
        const auto& configuration = **made;
        EXPECT_EQ(configuration.localPeerID(), peerB());
        EXPECT_EQ(configuration.offers(), std::vector{storedOffer()});
        EXPECT_EQ(configuration.expectedPeerID(), peerA());
        EXPECT_NE(configuration.credentialProvider(), nullptr);
        EXPECT_EQ(std::dynamic_pointer_cast<PeerCommitStore>(configuration.credentialProvider()),
                  configuration.peerCommitStore());
    }
}

TEST_F(StoredLinkConfigurationTest, APairingInProgressNeedsThePairingCoordinator) {
    auto draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::satellite;
    draft.pairing = DraftPairing::invitation(invitationA(), peerA());
    EXPECT_EQ(make(RuntimeMode::onboarding(draft), oldActive()).error(),
              ConfigurationError(PairingCoordinatorError::authorityUnavailable));
    draft.pairing = DraftPairing::candidate(invitationA(), credentialB(), peerA(), Bytes(32, 1), std::nullopt);
    EXPECT_EQ(make(RuntimeMode::calibrating(CalibrationContext::draft(draft)), oldActive()).error(),
              ConfigurationError(PairingCoordinatorError::authorityUnavailable));
}

TEST_F(StoredLinkConfigurationTest, OnlyTheStoredConfigurationWithItsKeyIsExecutable) {
    auto recalibrated = oldActive();
    recalibrated.calibration->myScreenRegions.push_back(recalibrated.calibration->neutral);
    EXPECT_EQ(make(RuntimeMode::measuring(recalibrated)).error(), notExecutable);
    EXPECT_TRUE(make(RuntimeMode::measuring(oldActive())));

    ASSERT_TRUE(keys->save(Bytes(31, 1), credentialA()));
    EXPECT_EQ(make(RuntimeMode::measuring(oldActive())).error(), notExecutable);

    change([](ActiveConfig& config) { config.credentialID.reset(); });
    EXPECT_EQ(make(RuntimeMode::measuring(**configs->loadActive())).error(), notExecutable);
}

TEST_F(StoredLinkConfigurationTest, AStaleTicketIsNotExecutable) {
    const auto ticket = fence->reserve();
    ticket.invalidate();
    EXPECT_EQ(coordinator->makeStoredLinkConfiguration(oldActive(), peerB(), ticket).error(), notExecutable);
}

TEST_F(StoredLinkConfigurationTest, AfterInvalidationEveryAttemptIsAbsent) {
    const auto made = make(RuntimeMode::measuring(oldActive()));
    ASSERT_TRUE(made && *made);
    const auto& configuration = **made;
    const auto attempt = resolveAttempt(configuration);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->offers(), std::vector{storedOffer()});

    configuration.invalidateAuthority();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(resolveAttempt(configuration));
    // An authority handed out before refuses too.
    auto* authority = dynamic_cast<StoredPeerAuthority*>(attempt->credentialProvider().get());
    ASSERT_NE(authority, nullptr);
    EXPECT_FALSE(authority->isCurrent());

    // Invalidating again, once a newer configuration exists, leaves the newer one alone.
    const auto newer = make(RuntimeMode::measuring(oldActive()));
    configuration.invalidateAuthority();
    EXPECT_TRUE(resolveAttempt(**newer));
}

TEST_F(StoredLinkConfigurationTest, AnAttemptGivenUpWhileWaitingForTheLockReadsNoKey) {
    const auto counting = std::make_shared<CountingCredentials>(keys);
    const auto counted = std::make_shared<ConfigurationCoordinator>(
        configs, drafts, counting, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; });
    const auto made = counted->makeLinkConfiguration(RuntimeMode::measuring(oldActive()), std::nullopt, peerB(),
                                                     fence->reserve());
    ASSERT_TRUE(made && *made);
    const int loadsBefore = counting->loads;

    const auto attempt = std::make_shared<HandshakeAttemptTicket>();
    std::atomic<pid_t> resolver{0};
    std::optional<std::optional<HandshakeAttemptConfiguration>> answer;
    std::thread asking;
    counted->withLockedRepositories([&](const auto&, const auto&, auto&) {
        asking = std::thread([&] {
            resolver = ::gettid();
            (**made).attemptConfigurationProvider().resolve(
                attempt, [&](std::optional<HandshakeAttemptConfiguration> resolved) { answer = std::move(resolved); });
        });
        // Past the attempt's check, the resolver sleeps on the lock held here; its connection ends meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((resolver == 0 || threadState(resolver) != 'S') && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        attempt->invalidate();
        return 0;
    });
    asking.join();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(counting->loads, loadsBefore);
}

TEST_F(StoredLinkConfigurationTest, EachAttemptRereadsTheStoredConfiguration) {
    const auto made = make(RuntimeMode::measuring(oldActive()));
    ASSERT_TRUE(made && *made);
    const auto& configuration = **made;

    change([](ActiveConfig& config) {
        config.cameraID = "camera-other";
        config.panicShortcut = PanicShortcutPreference::defaultValue();
        config.expectedPeerID = peerB();
    });
    const auto attempt = resolveAttempt(configuration);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->expectedPeerID(), peerB());

    change([](ActiveConfig& config) { config.port += 1; });
    EXPECT_FALSE(resolveAttempt(configuration));
    change([](ActiveConfig& config) {
        config.port -= 1;
        config.role = RuntimeRole::host;
    });
    EXPECT_FALSE(resolveAttempt(configuration));
    change([](ActiveConfig& config) { config.role = RuntimeRole::satellite; });
    EXPECT_TRUE(resolveAttempt(configuration));
    ASSERT_TRUE(keys->remove(credentialA()));
    EXPECT_FALSE(resolveAttempt(configuration));
}

}  // namespace
}  // namespace veltrin
