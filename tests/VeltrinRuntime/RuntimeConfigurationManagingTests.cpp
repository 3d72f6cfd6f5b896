// The defaults of the configuration store interface, and the in-memory store the runtime's
// tests use in its place.
// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/ConfigurationTestValues.hpp"
#include "Support/FakeRuntimeConfigurationManager.hpp"
#include "Support/HandshakeTestValues.hpp"
#include "Support/MainExecutorDriving.hpp"
#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using Operation = test_support::FakeRuntimeConfigurationManager::Operation;

class NoCredentials final : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    void prepareCredential(const CredentialRequest&, HandshakeCredentialProvider::Completion completion) override {
        completion(std::unexpected(LinkFailure::credentialPreparationFailed));
    }
    void commit(const AuthenticatedPeerCommit&, PeerCommitStore::Completion completion) override { completion(false); }
};

// Only the operations an implementer must give; the stored link configuration records the
// configuration it was made from, or fails when told to.
class MinimalStore final : public RuntimeConfigurationManaging {
public:
    std::vector<ActiveConfig> sources;
    std::optional<ConfigurationError> storedLinkFailure;

    Result<std::optional<ActiveConfig>> loadActiveConfiguration() const override { return std::nullopt; }
    Result<OnboardingDraft> beginOnboardingDraft() override { return OnboardingDraft::fresh(); }
    Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft& updated, const OnboardingDraft&) override {
        return updated;
    }
    Result<OnboardingCancellationResult> cancelOnboarding() override {
        return OnboardingCancellationResult{OnboardingCancellationResult::CleanDraft{OnboardingDraft::fresh()}};
    }
    Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>&, const GazeCalibration&,
                                                  const ActiveConfig& expected) override {
        return expected;
    }
    Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig& config, const PeerID& localPeerID,
                                                                 const StoredAuthorityTicket&) override {
        sources.push_back(config);
        if (storedLinkFailure) return std::unexpected(*storedLinkFailure);
        auto credentials = std::make_shared<NoCredentials>();
        return RuntimeLinkConfiguration(localPeerID, {}, config.expectedPeerID, credentials, credentials, std::nullopt, [] {});
    }
    Result<ForgetLocalPairingResult> forgetLocalPairing() override {
        return ForgetLocalPairingResult{std::nullopt, OnboardingDraft::fresh(), false, {}};
    }
};

ActiveConfig pairedConfig(RuntimeRole role = RuntimeRole::host) {
    return ActiveConfig{.role = role, .expectedPeerID = peerA(), .credentialID = credentialA()};
}

OnboardingDraft draftWith(std::optional<DraftPairing> pairing) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.pairing = std::move(pairing);
    return draft;
}

TEST(RuntimeConfigurationManaging, DefaultsRefuseWhatTheImplementerLeftOut) {
    MinimalStore store;
    const ActiveConfig active = pairedConfig();
    const OnboardingDraft draft = OnboardingDraft::fresh();
    EXPECT_EQ(store.loadOnboardingDraftConfiguration().value(), std::nullopt);

    const ConfigurationError authorityUnavailable = PairingCoordinatorError::authorityUnavailable;
    const ConfigurationError draftChanged = RuntimeConfigurationError::draftChanged;
    const ConfigurationError activeChanged = RuntimeConfigurationError::activeConfigurationChanged;
    EXPECT_EQ(store.importPairingInvitationData("{}", RuntimeRole::satellite).error(), authorityUnavailable);
    EXPECT_EQ(store.importManualPairingInvitation("VT2-x", RuntimeRole::satellite).error(), authorityUnavailable);
    EXPECT_EQ(store.ensureHostPairingInvitation(draft).error(), draftChanged);
    EXPECT_EQ(store.commitOnboardingDraft(draft).error(), draftChanged);
    EXPECT_EQ(store.invalidateActiveCalibration(active).error(), activeChanged);
    EXPECT_EQ(store.persistPanicShortcut(PanicShortcutPreference::defaultValue(), active).error(), activeChanged);
    EXPECT_EQ(store.persistRovoriInputMode(active).error(), activeChanged);
}

TEST(RuntimeConfigurationManaging, DefaultLinkConfigurationUsesTheModesCommittedConfiguration) {
    const ActiveConfig current = pairedConfig(RuntimeRole::host);
    const ActiveConfig rollback = pairedConfig(RuntimeRole::satellite);
    ActiveConfig otherPeer = rollback;
    otherPeer.expectedPeerID = peerB();
    ActiveConfig noPeer = rollback;
    noPeer.expectedPeerID.reset();
    ActiveConfig otherCredential = rollback;
    otherCredential.credentialID = credentialB();
    ActiveConfig noCredential = rollback;
    noCredential.credentialID.reset();

    const OnboardingDraft reuse = draftWith(DraftPairing::reuseActive(peerA(), credentialA()));
    const OnboardingDraft invitation = draftWith(DraftPairing::invitation(*parseUuid(makeLowercaseUuid()), peerA()));
    const OnboardingDraft candidate = draftWith(DraftPairing::candidate(*parseUuid(makeLowercaseUuid()), credentialA(),
                                                                        peerA(), Bytes(32, 1), std::nullopt));
    const OnboardingDraft unpaired = draftWith(std::nullopt);

    const struct {
        const char* name;
        RuntimeMode mode;
        std::optional<ActiveConfig> rollback;
        std::optional<ActiveConfig> used;
    } cases[] = {
        {"measuring", RuntimeMode::measuring(current), rollback, current},
        {"recalibrating", RuntimeMode::calibrating(CalibrationContext::active(current)), rollback, current},
        {"paused by the user", RuntimeMode::paused(PauseContext::user), rollback, rollback},
        {"paused by the journal", RuntimeMode::paused(PauseContext::journalFailure), rollback, rollback},
        {"paused without rollback", RuntimeMode::paused(PauseContext::user), std::nullopt, std::nullopt},
        {"stopping", RuntimeMode::stopping(), rollback, std::nullopt},
        {"onboarding, reuse matching", RuntimeMode::onboarding(reuse), rollback, rollback},
        {"draft calibration, reuse matching", RuntimeMode::calibrating(CalibrationContext::draft(reuse)), rollback,
         rollback},
        {"onboarding, reuse without rollback", RuntimeMode::onboarding(reuse), std::nullopt, std::nullopt},
        {"onboarding, rollback of another peer", RuntimeMode::onboarding(reuse), otherPeer, std::nullopt},
        {"onboarding, rollback without peer", RuntimeMode::onboarding(reuse), noPeer, std::nullopt},
        {"onboarding, rollback of another credential", RuntimeMode::onboarding(reuse), otherCredential, std::nullopt},
        {"onboarding, rollback without credential", RuntimeMode::onboarding(reuse), noCredential, std::nullopt},
        {"draft calibration, rollback of another peer", RuntimeMode::calibrating(CalibrationContext::draft(reuse)),
         otherPeer, std::nullopt},
        {"onboarding, invitation", RuntimeMode::onboarding(invitation), rollback, std::nullopt},
        {"onboarding, candidate", RuntimeMode::onboarding(candidate), rollback, std::nullopt},
        {"onboarding, no pairing", RuntimeMode::onboarding(unpaired), rollback, std::nullopt},
    };
    auto fence = StoredAuthorityFence::make();
    for (const auto& c : cases) {
        MinimalStore store;
        const auto made = store.makeLinkConfiguration(c.mode, c.rollback, peerB(), fence->reserve());
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(made->has_value(), c.used.has_value()) << c.name;
        if (c.used) {
            ASSERT_EQ(store.sources.size(), 1u) << c.name;
            EXPECT_EQ(store.sources[0], *c.used) << c.name;
            EXPECT_EQ((*made)->localPeerID(), peerB()) << c.name;
        } else {
            EXPECT_TRUE(store.sources.empty()) << c.name;
        }
    }
}

TEST(RuntimeConfigurationManaging, DefaultLinkConfigurationPassesTheStoresErrorThrough) {
    MinimalStore store;
    store.storedLinkFailure = StoredLinkConfigurationError::configurationNotExecutable;
    const auto made = store.makeDefaultStoredLinkConfiguration(RuntimeMode::measuring(pairedConfig()), std::nullopt,
                                                               peerB(), StoredAuthorityFence::make()->reserve());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), ConfigurationError(StoredLinkConfigurationError::configurationNotExecutable));
}

// The runtime awaits a store call on a detached task: a held call keeps the main executor
// free, and when released it runs against what is stored then.
TEST(FakeRuntimeConfigurationManagerConcurrency, AHeldCallLeavesTheMainExecutorFreeAndSeesTheStoreWhenReleased) {
    ManualRuntimeScheduler main;
    test_support::FakeRuntimeConfigurationManager store(peerB());
    const OnboardingDraft seen = draftWith(std::nullopt);
    store.setDraft(seen);
    store.hold(Operation::saveUpdatedDraft);

    std::optional<RuntimeConfigurationManaging::Result<OnboardingDraft>> saved;
    std::atomic<bool> done{false};
    asio::co_spawn(
        MainExecutorAsioAdapter(main),
        [&]() -> asio::awaitable<void> {
            OnboardingDraft updated = seen;
            updated.port = 50000;
            saved = co_await runDetached([&] { return store.saveUpdatedDraft(updated, seen); });
            done = true;
        },
        asio::detached);
    main.runDue();
    ASSERT_TRUE(store.waitUntilHeld(Operation::saveUpdatedDraft));
    bool timerRan = false;
    main.scheduleOnce(10, [&] { timerRan = true; });
    main.advance(10);
    EXPECT_TRUE(timerRan);
    EXPECT_FALSE(done.load());

    OnboardingDraft movedOn = seen;
    movedOn.cameraID = "other";
    store.setDraft(movedOn);
    store.release(Operation::saveUpdatedDraft);
    ASSERT_TRUE(test_support::runDueUntil(main, [&] { return done.load(); }));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->error(), ConfigurationError(RuntimeConfigurationError::draftChanged));
    EXPECT_EQ(store.draft(), movedOn);
}

TEST(FakeRuntimeConfigurationManager, InjectedErrorsComeFirstThenTheStoreAnswers) {
    test_support::FakeRuntimeConfigurationManager store(peerB());
    const ActiveConfig active = pairedConfig();
    store.setActive(active);
    const ConfigurationError unreadable = fileSystemError(EIO);
    store.failNext(Operation::loadActiveConfiguration, unreadable);
    EXPECT_EQ(store.loadActiveConfiguration().error(), unreadable);
    EXPECT_EQ(store.loadActiveConfiguration().value(), active);

    store.failAlways(Operation::persistRovoriInputMode, unreadable);
    EXPECT_EQ(store.persistRovoriInputMode(active).error(), unreadable);
    EXPECT_EQ(store.persistRovoriInputMode(active).error(), unreadable);
    store.failAlways(Operation::persistRovoriInputMode, std::nullopt);
    EXPECT_TRUE(store.persistRovoriInputMode(active));
    ActiveConfig stale = active;
    stale.port = 1;
    EXPECT_EQ(store.persistRovoriInputMode(stale).error(), ConfigurationError(RuntimeConfigurationError::activeConfigurationChanged));
    EXPECT_EQ(store.callCount(Operation::persistRovoriInputMode), 4u);
    EXPECT_EQ(store.calls().front(), Operation::loadActiveConfiguration);
}

TEST(FakeRuntimeConfigurationManager, LinkConfigurationsFollowTheModeAndTheirTicket) {
    test_support::FakeRuntimeConfigurationManager store(peerB());
    const ActiveConfig active = pairedConfig();
    store.setActive(active);
    auto fence = StoredAuthorityFence::make();

    const auto none = store.makeLinkConfiguration(RuntimeMode::stopping(), active, peerB(), fence->reserve());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    ActiveConfig notStored = active;
    notStored.port = 1;
    EXPECT_EQ(store.makeLinkConfiguration(RuntimeMode::measuring(notStored), std::nullopt, peerB(), fence->reserve()).error(),
              ConfigurationError(StoredLinkConfigurationError::configurationNotExecutable));

    const auto made = store.makeLinkConfiguration(RuntimeMode::measuring(active), std::nullopt, peerB(), fence->reserve());
    ASSERT_TRUE(made && *made);
    const RuntimeLinkConfiguration& configuration = **made;
    EXPECT_EQ(configuration.expectedPeerID(), peerA());
    EXPECT_EQ(store.linkConfigurationSources(), (std::vector<ActiveConfig>{notStored, active}));
    auto answered = [&] {
        std::optional<bool> keyGiven;
        configuration.credentialProvider()->prepareCredential(
            handshake_test::requestFor(
                handshake_test::transcriptFor(peerA(), peerB(), configuration.offers()), peerA()),
            [&](std::expected<CredentialMaterial, LinkFailure> material) { keyGiven = material.has_value(); });
        return keyGiven;
    };
    EXPECT_EQ(answered(), true);
    configuration.invalidateAuthority();
    EXPECT_EQ(answered(), false);
}

}  // namespace
}  // namespace veltrin
