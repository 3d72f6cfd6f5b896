// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinator.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeOnboardingRig.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using test_support::FakeRuntimeConfigurationManager;
using test_support::onboardingPairedConfig;
using test_support::OnboardingRig;
using test_support::runDueUntil;
using test_support::StartedOperation;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeOnboardingTag>;
using Operation = FakeRuntimeConfigurationManager::Operation;
using DraftResult = std::expected<OnboardingDraft, ConfigurationError>;
using ImportResult = std::expected<void, ConfigurationError>;

constexpr std::string_view createPrefix = "no se pudo crear la invitación: ";
constexpr std::string_view importPrefix = "no se pudo importar la invitación: ";

ConfigurationError ioError() { return ConfigurationError(fileSystemError(EIO)); }
const ConfigurationError roleMismatch{PairingCoordinatorError::roleMismatch};
const ConfigurationError authorityUnavailable{PairingCoordinatorError::authorityUnavailable};
const ConfigurationError draftChanged{RuntimeConfigurationError::draftChanged};

bool logged(const std::vector<std::string>& log, std::string_view entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}
std::size_t position(const std::vector<std::string>& log, std::string_view entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}
bool pumpUntilLogged(OnboardingRig& rig, std::string_view entry) {
    return runDueUntil(rig.scheduler(), [&] { return logged(rig.log->entries(), entry); });
}

const ServiceEndpoint serviceA{"Mac de Ana", "_veltrin._tcp", "local.", 2, ServiceAddressFamily::ipv4,
                               "ana.local",  "192.168.1.20",  48620};

OnboardingDraft draftFor(std::optional<RuntimeRole> role, std::optional<DraftPairing> pairing = std::nullopt) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = role;
    draft.cameraID = "camera-1";
    draft.pairing = std::move(pairing);
    return draft;
}

// Enters onboarding with `draft` as the store's draft; the workers are installed (a drain
// shows in the log, which starts empty), and a satellite gets the rig's dialer.
OnboardingDraft enter(OnboardingRig& rig, const OnboardingDraft& draft) {
    rig.store().setDraft(draft);
    const OnboardingDraft entered = rig.enterOnboarding();
    EXPECT_EQ(entered, draft);
    if (draft.role == RuntimeRole::satellite) Access::dialer(rig.r()) = rig.dialer;
    rig.installWorkers();
    rig.log->clear();
    return entered;
}

StartedOperation<DraftResult> ensure(OnboardingRig& rig, const OnboardingDraft& expected) {
    return rig.run(rig.harness.runtime->ensureHostInvitation(expected));
}
StartedOperation<ImportResult> importInvitation(OnboardingRig& rig, bool document,
                                                std::string payload = "VT2-invitation") {
    if (document) return rig.run(rig.harness.runtime->importPairingInvitation(Bytes(payload.begin(), payload.end())));
    return rig.run(rig.harness.runtime->importManualPairingInvitation(payload));
}
std::string importEntry(bool document) {
    return document ? "store.importPairingInvitationData(satellite)" : "store.importManualPairingInvitation(satellite)";
}

TEST(RovoriRuntimeHostInvitation, APairedDraftComesBackUntouchedAndOtherRolesAreRefused) {
    struct Row {
        const char* name;
        OnboardingDraft draft;
        std::function<void(RovoriRuntimeCore&, OnboardingDraft&)> disturb;
        std::optional<ConfigurationError> error;  // none: the draft comes back
    };
    const auto asIs = [](RovoriRuntimeCore&, OnboardingDraft&) {};
    const std::vector<Row> rows = {
        {"a pending invitation",
         draftFor(RuntimeRole::host,
                  DraftPairing::invitation(configuration_test::invitationA(), configuration_test::peerA())),
         asIs, std::nullopt},
        {"the reused active pairing",
         draftFor(RuntimeRole::host,
                  DraftPairing::reuseActive(configuration_test::peerB(), configuration_test::credentialA())),
         asIs, std::nullopt},
        {"a satellite draft without pairing", draftFor(RuntimeRole::satellite), asIs, roleMismatch},
        {"a draft without role", draftFor(std::nullopt), asIs, roleMismatch},
        {"a stale draft", draftFor(RuntimeRole::host), [](RovoriRuntimeCore&, OnboardingDraft& d) { d.port = 1; },
         draftChanged},
        {"a paired draft while another change runs",
         draftFor(RuntimeRole::host,
                  DraftPairing::invitation(configuration_test::invitationA(), configuration_test::peerA())),
         [](RovoriRuntimeCore& r, OnboardingDraft&) { Access::mutationInFlight(r) = true; }, draftChanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig;
        auto& r = rig.r();
        OnboardingDraft expected = enter(rig, row.draft);
        row.disturb(r, expected);
        const std::uint64_t generation = Access::transitionGeneration(r);
        const std::size_t published = rig.harness.published.size();
        auto ensured = ensure(rig, expected);
        ASSERT_TRUE(ensured.ends());
        if (row.error) {
            EXPECT_EQ(ensured.value(), std::unexpected(*row.error));
        } else {
            EXPECT_EQ(ensured.value(), expected);
        }
        EXPECT_EQ(Access::transitionGeneration(r), generation);
        EXPECT_EQ(rig.harness.published.size(), published);
        EXPECT_TRUE(rig.log->entries().empty());
    }
}

TEST(RovoriRuntimeHostInvitation, TheListenerComesBackOnlyOnceLocalNetworkAccessWasRequested) {
    for (const bool accessRequested : {false, true}) {
        SCOPED_TRACE(accessRequested);
        OnboardingRig rig;
        auto& r = rig.r();
        const OnboardingDraft expected = enter(rig, draftFor(RuntimeRole::host));
        Access::started(r) = true;
        Access::localNetworkStatus(r).accessRequested = accessRequested;
        Access::selectedEndpoint(r) = serviceA;
        Access::selectedEndpointName(r) = "Mac de Ana";
        Access::lastError(r) = RuntimeError::configurationFailed(std::string(createPrefix) + "draftChanged");
        auto ensured = ensure(rig, expected);
        ASSERT_TRUE(ensured.ends());
        ASSERT_TRUE(ensured.value().has_value()) << describe(ensured.value().error());

        const OnboardingDraft& stored = *ensured.value();
        ASSERT_TRUE(stored.pairing.has_value());
        EXPECT_EQ(stored.pairing->kind(), DraftPairing::Case::invitation);
        EXPECT_EQ(std::get<DraftPairing::Invitation>(stored.pairing->value).hostPeerID, configuration_test::peerA());
        EXPECT_EQ(stored, rig.store().draft());
        EXPECT_EQ(r.mode(), RuntimeMode::onboarding(stored));
        EXPECT_FALSE(Access::selectedEndpoint(r).has_value());
        EXPECT_FALSE(Access::selectedEndpointName(r).has_value());
        const std::vector<std::string> log = rig.log->entries();
        EXPECT_FALSE(logged(log, "permissions.invalidate"));
        EXPECT_FALSE(logged(log, "dialer.notReady"));
        EXPECT_LT(position(log, "stop.listener"), position(log, "store.ensureHostPairingInvitation"));
        EXPECT_FALSE(Access::hasListenerWorker(r) && !accessRequested) << "the listener stays stopped";
        EXPECT_EQ(logged(log, "store.makeLinkConfiguration"), accessRequested);
        if (!accessRequested) {
            EXPECT_FALSE(Access::lastError(r).has_value());
        }
        EXPECT_EQ(rig.harness.published.back(), r.snapshot());
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

TEST(RovoriRuntimeHostInvitation, AFailureKeepsTheDraftReportsItAndRestartsOnlyWhereTheListenerMayRun) {
    struct Row {
        bool started;
        bool accessRequested;
    };
    for (const Row row : {Row{false, true}, Row{true, false}, Row{true, true}}) {
        SCOPED_TRACE(testing::Message() << row.started << row.accessRequested);
        OnboardingRig rig;
        auto& r = rig.r();
        const OnboardingDraft expected = enter(rig, draftFor(RuntimeRole::host));
        Access::started(r) = row.started;
        Access::localNetworkStatus(r).accessRequested = row.accessRequested;
        rig.store().failNext(Operation::ensureHostPairingInvitation, ioError());
        auto ensured = ensure(rig, expected);
        ASSERT_TRUE(ensured.ends());
        EXPECT_EQ(ensured.value(), std::unexpected(ioError()));
        EXPECT_EQ(r.mode(), RuntimeMode::onboarding(expected));
        // Recorded after the restart, so a restart's own report cannot hide it.
        EXPECT_EQ(Access::lastError(r),
                  RuntimeError::configurationFailed(std::string(createPrefix) + describe(ioError())));
        EXPECT_EQ(logged(rig.log->entries(), "store.makeLinkConfiguration"), row.started && row.accessRequested);
        EXPECT_EQ(rig.harness.published.back(), r.snapshot());
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

TEST(RovoriRuntimeInvitationImport, IsRefusedWithARoleMismatchBeforeAnythingIsQuiesced) {
    const OnboardingDraft satellite = draftFor(RuntimeRole::satellite);
    const std::vector<std::pair<const char*, std::function<void(RovoriRuntimeCore&)>>> rows = {
        {"a host draft",
         [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::onboarding(draftFor(RuntimeRole::host)); }},
        {"a draft without role",
         [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::onboarding(draftFor(std::nullopt)); }},
        {"measuring",
         [](RovoriRuntimeCore& r) {
             Access::mode(r) = RuntimeMode::measuring(onboardingPairedConfig(RuntimeRole::satellite));
         }},
        {"calibrating the draft",
         [satellite](RovoriRuntimeCore& r) {
             Access::mode(r) = RuntimeMode::calibrating(CalibrationContext::draft(satellite));
         }},
        {"paused", [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::paused(PauseContext::user); }},
        {"stopping", [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::stopping(); }},
        {"forgetting", [](RovoriRuntimeCore& r) { Access::forgetting(r) = true; }},
        {"another change", [](RovoriRuntimeCore& r) { Access::mutationInFlight(r) = true; }},
    };
    for (const bool document : {true, false}) {
        for (const auto& [name, disturb] : rows) {
            SCOPED_TRACE(testing::Message() << name << (document ? " (document)" : " (text)"));
            OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
            auto& r = rig.r();
            enter(rig, satellite);
            rig.store().setImportedDraft(satellite);
            disturb(r);
            const std::uint64_t generation = Access::transitionGeneration(r);
            const std::size_t published = rig.harness.published.size();
            auto imported = importInvitation(rig, document);
            ASSERT_TRUE(imported.ends());
            EXPECT_EQ(imported.value(), std::unexpected(roleMismatch));
            EXPECT_EQ(Access::transitionGeneration(r), generation);
            EXPECT_EQ(rig.harness.published.size(), published);
            EXPECT_TRUE(rig.log->entries().empty());
        }
    }

    // A draft edit that is still storing refuses the import the same way.
    OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
    const OnboardingDraft expected = enter(rig, satellite);
    rig.store().setImportedDraft(satellite);
    rig.store().hold(Operation::saveUpdatedDraft);
    auto edit = rig.run(rig.harness.runtime->selectCamera("camera-2", expected));
    ASSERT_TRUE(pumpUntilLogged(rig, "store.saveUpdatedDraft"));
    auto imported = importInvitation(rig, false);
    ASSERT_TRUE(imported.ends());
    EXPECT_EQ(imported.value(), std::unexpected(roleMismatch));
    rig.store().release(Operation::saveUpdatedDraft);
    ASSERT_TRUE(edit.ends());
    EXPECT_TRUE(edit.value().has_value());
    EXPECT_EQ(rig.store().callCount(Operation::importManualPairingInvitation), 0u);
}

TEST(RovoriRuntimeInvitationImport, TakesTheLinkDownAsASatelliteAndAppliesTheStoredDraft) {
    for (const bool document : {true, false}) {
        for (const bool started : {false, true}) {
            SCOPED_TRACE(testing::Message() << document << started);
            OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
            auto& r = rig.r();
            const OnboardingDraft before = enter(rig, draftFor(RuntimeRole::satellite));
            OnboardingDraft stored = before;
            stored.pairing = DraftPairing::invitation(configuration_test::invitationA(), configuration_test::peerB());
            stored.selectedPeerID = configuration_test::peerB();
            rig.store().setImportedDraft(stored);
            Access::started(r) = started;
            Access::localNetworkStatus(r).accessRequested = true;
            Access::automatic(r) = AutomaticInputControlState::active;
            Access::lastError(r) = RuntimeError::configurationFailed(std::string(importPrefix) + "expired");
            auto imported = importInvitation(rig, document);
            ASSERT_TRUE(imported.ends());
            ASSERT_TRUE(imported.value().has_value()) << describe(imported.value().error());

            EXPECT_EQ(r.mode(), RuntimeMode::onboarding(stored));
            EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
            EXPECT_FALSE(Access::lastError(r).has_value() && !started);
            const std::vector<std::string> log = rig.log->entries();
            const std::size_t store = position(log, importEntry(document));
            ASSERT_LT(store, log.size()) << "the local role named is the satellite's";
            EXPECT_FALSE(logged(log, "permissions.invalidate"));
            EXPECT_LT(position(log, "dialer.notReady"), position(log, "stop.listener"));
            EXPECT_LT(position(log, "stop.listener"), store);
            EXPECT_EQ(logged(log, "store.makeLinkConfiguration"), started);
            if (started) {
                EXPECT_GT(position(log, "store.makeLinkConfiguration"), store);
            }
            EXPECT_EQ(rig.harness.published.back(), r.snapshot());
            EXPECT_FALSE(Access::mutationInFlight(r));
        }
    }
}

TEST(RovoriRuntimeInvitationImport, AServiceChosenWithoutIdentityBelongsToTheInvitingHost) {
    struct Row {
        const char* name;
        std::optional<PeerID> identity;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"no identity: the host's", std::nullopt, true},
        {"the host's identity already", configuration_test::peerB(), true},
        {"another identity: no longer fits the draft", configuration_test::peerA(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
        auto& r = rig.r();
        OnboardingDraft before = draftFor(RuntimeRole::satellite);
        before.selectedEndpointDescription = "Mac de Ana";
        enter(rig, before);
        OnboardingDraft stored = before;
        stored.pairing = DraftPairing::invitation(configuration_test::invitationA(), configuration_test::peerB());
        stored.selectedPeerID = configuration_test::peerB();
        rig.store().setImportedDraft(stored);
        Access::selectedEndpoint(r) = serviceA;
        Access::selectedEndpointPeerID(r) = row.identity;
        Access::selectedEndpointName(r) = "Mac de Ana";
        auto imported = importInvitation(rig, true);
        ASSERT_TRUE(imported.ends());
        ASSERT_TRUE(imported.value().has_value());
        if (row.kept) {
            EXPECT_EQ(Access::selectedEndpoint(r), serviceA);
            EXPECT_EQ(Access::selectedEndpointPeerID(r), configuration_test::peerB());
            EXPECT_EQ(Access::selectedEndpointName(r), "Mac de Ana");
        } else {
            EXPECT_FALSE(Access::selectedEndpoint(r).has_value());
            EXPECT_FALSE(Access::selectedEndpointPeerID(r).has_value());
        }
    }
}

TEST(RovoriRuntimeInvitationImport, AFailureBringsBackTheDraftFromBeforeAndReportsIt) {
    const std::vector<ConfigurationError> errors = {
        ConfigurationError(PairingInvitationError::expired),
        ConfigurationError(PairingCoordinatorError::invitationConsumed),
        ioError(),
    };
    for (const ConfigurationError& error : errors) {
        for (const bool started : {false, true}) {
            SCOPED_TRACE(testing::Message() << describe(error) << started);
            OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
            auto& r = rig.r();
            const OnboardingDraft before = enter(rig, draftFor(RuntimeRole::satellite));
            Access::started(r) = started;
            Access::localNetworkStatus(r).accessRequested = true;
            rig.store().failNext(Operation::importManualPairingInvitation, error);
            auto imported = importInvitation(rig, false, "VT2-AAAA-secret");
            ASSERT_TRUE(imported.ends());
            EXPECT_EQ(imported.value(), std::unexpected(error));
            EXPECT_EQ(r.mode(), RuntimeMode::onboarding(before));
            EXPECT_EQ(Access::role(r), RuntimeRole::satellite);
            EXPECT_EQ(Access::lastError(r),
                      RuntimeError::configurationFailed(std::string(importPrefix) + describe(error)));
            EXPECT_EQ(logged(rig.log->entries(), "store.makeLinkConfiguration"), started);
            EXPECT_EQ(rig.harness.published.back(), r.snapshot());
            EXPECT_FALSE(Access::mutationInFlight(r));
        }
    }
}

TEST(RovoriRuntimeInvitationImport, AStopWhileItIsSuspendedEndsItWithoutApplyingOrReporting) {
    struct Row {
        const char* name;
        std::function<void(OnboardingRig&)> hold;
        std::string reach;
        std::function<void(OnboardingRig&)> release;
        ConfigurationError result;
    };
    const auto holdImport = [](OnboardingRig& rig) { rig.store().hold(Operation::importPairingInvitationData); };
    const std::vector<Row> rows = {
        {"network drain", [](OnboardingRig& rig) { rig.holdTeardowns->store(true); }, "stop.listener",
         [](OnboardingRig& rig) { rig.teardownHold->open(); }, authorityUnavailable},
        {"store call that succeeds", holdImport, importEntry(true),
         [](OnboardingRig& rig) { rig.store().release(Operation::importPairingInvitationData); }, authorityUnavailable},
        {"store call that fails", holdImport, importEntry(true),
         [](OnboardingRig& rig) {
             rig.store().releaseFailing(Operation::importPairingInvitationData,
                                        ConfigurationError(PairingInvitationError::expired));
         },
         ConfigurationError(PairingInvitationError::expired)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
        auto& r = rig.r();
        const OnboardingDraft before = enter(rig, draftFor(RuntimeRole::satellite));
        OnboardingDraft stored = before;
        stored.pairing = DraftPairing::invitation(configuration_test::invitationA(), configuration_test::peerB());
        rig.store().setImportedDraft(stored);
        Access::started(r) = true;
        row.hold(rig);
        auto imported = importInvitation(rig, true);
        ASSERT_TRUE(pumpUntilLogged(rig, row.reach));
        auto stop = rig.stop();
        const std::size_t published = rig.harness.published.size();
        row.release(rig);
        ASSERT_TRUE(imported.ends());
        ASSERT_TRUE(stop.ends());

        EXPECT_EQ(imported.value(), std::unexpected(row.result));
        EXPECT_EQ(r.mode(), RuntimeMode::stopping());
        for (std::size_t i = published; i < rig.harness.published.size(); ++i) {
            EXPECT_EQ(rig.harness.published[i].lifecycle, RuntimeLifecycle::stopping) << "snapshot " << i;
        }
        if (Access::lastError(r)) {
            EXPECT_NE(Access::lastError(r)->kind(), RuntimeError::Case::configurationFailed);
        }
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

// Invitations as the user hands them over, through the real stores and pairing coordinator.
struct RealPairingStores {
    configuration_test::TemporaryFolder folder;
    std::shared_ptr<FileConfigRepository> configs = std::make_shared<FileConfigRepository>(folder.path());
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path());
    std::shared_ptr<InMemoryCredentialRepository> keys = std::make_shared<InMemoryCredentialRepository>();
    std::shared_ptr<InMemoryInvitationRegistry> registry = std::make_shared<InMemoryInvitationRegistry>();
    std::shared_ptr<InMemoryBootstrapSecretRepository> secrets = std::make_shared<InMemoryBootstrapSecretRepository>();
    std::shared_ptr<std::atomic<std::int64_t>> nowMs = std::make_shared<std::atomic<std::int64_t>>(5000);
    std::shared_ptr<ConfigurationCoordinator> configuration = std::make_shared<ConfigurationCoordinator>(
        configs, drafts, keys, std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; });
    std::shared_ptr<PairingCoordinator> pairing = std::make_shared<PairingCoordinator>(
        configuration, registry, secrets, configuration_test::peerB(), [now = nowMs] { return now->load(); });

    RealPairingStores() { configuration->attachPairingCoordinator(pairing); }
};

TEST(RovoriRuntimeInvitationImport, ExpiredConsumedAndMalformedInvitationsLeaveTheDraftAndNeverShowTheSecret) {
    const PairingInvitation invitation{PairingInvitation::currentProtocolVersion,
                                       configuration_test::invitationA(),
                                       configuration_test::peerA(),
                                       SecretBytes(Bytes(32, 0x5a)),
                                       1000,
                                       1000 + PairingCoordinator::invitationTTLms};
    const std::string document = *PairingInvitationCodec::encode(invitation);
    const std::string manual = *PairingInvitationCodec::encodeManual(invitation);
    struct Row {
        const char* name;
        std::function<void(RealPairingStores&)> prepare;
        std::optional<ConfigurationError> error;  // none: imported; a malformed one has the decoder's error
        bool malformed = false;
    };
    const std::vector<Row> rows = {
        {"valid", [](RealPairingStores&) {}, std::nullopt},
        {"expired", [&](RealPairingStores& s) { s.nowMs->store(invitation.expiresAtUnixMs); },
         ConfigurationError(PairingInvitationError::expired)},
        {"consumed",
         [&](RealPairingStores& s) {
             const PendingInvitationRecord pending{invitation.createdAtUnixMs, invitation.expiresAtUnixMs,
                                                   configuration_test::draftA(), invitation.hostPeerID};
             ASSERT_TRUE(s.registry->installPending(invitation.invitationID, pending));
             ASSERT_TRUE(s.registry->consume(
                 invitation.invitationID, pending,
                 ConsumedInvitationRecord{2000, configuration_test::peerB(), configuration_test::credentialA()}));
         },
         ConfigurationError(PairingCoordinatorError::invitationConsumed)},
        {"malformed", [](RealPairingStores&) {}, std::nullopt, true},
    };
    for (const bool asDocument : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << (asDocument ? " document" : " text"));
            RealPairingStores stores;
            row.prepare(stores);
            OnboardingDraft before = draftFor(RuntimeRole::satellite);
            ASSERT_TRUE(stores.drafts->save(before));
            OnboardingRig rig(std::nullopt);
            auto& r = rig.r();
            RovoriRuntimeTestAccess<RovoriRuntimeShutdownTag>::configurationManager(r) = stores.configuration;
            Access::mode(r) = RuntimeMode::onboarding(before);
            Access::role(r) = RuntimeRole::satellite;

            std::string payload = asDocument ? document : manual;
            if (row.malformed) payload = asDocument ? "{\"v\":2,\"garbage\":" : "VT2-%%%not-base64%%%";
            auto imported = importInvitation(rig, asDocument, payload);
            ASSERT_TRUE(imported.ends());

            if (!row.error && !row.malformed) {
                ASSERT_TRUE(imported.value().has_value()) << describe(imported.value().error());
                OnboardingDraft expected = before;
                expected.pairing = DraftPairing::invitation(invitation.invitationID, invitation.hostPeerID);
                expected.selectedPeerID = invitation.hostPeerID;
                EXPECT_EQ(r.mode(), RuntimeMode::onboarding(expected));
                EXPECT_EQ(**stores.drafts->load(), expected);
                EXPECT_TRUE((*stores.secrets->load(invitation.invitationID)).has_value());
                continue;
            }
            ASSERT_FALSE(imported.value().has_value());
            if (row.error) {
                EXPECT_EQ(imported.value().error(), *row.error);
            }
            EXPECT_EQ(r.mode(), RuntimeMode::onboarding(before));
            EXPECT_EQ(**stores.drafts->load(), before);
            ASSERT_TRUE(Access::lastError(r).has_value());
            ASSERT_EQ(Access::lastError(r)->kind(), RuntimeError::Case::configurationFailed);
            const std::string shown = std::get<RuntimeError::ConfigurationFailed>(Access::lastError(r)->value).message;
            EXPECT_EQ(shown, std::string(importPrefix) + describe(imported.value().error()));
            // Nothing of what was handed over reaches the report.
            EXPECT_EQ(shown.find(payload.substr(4, 12)), std::string::npos);
            EXPECT_EQ(shown.find("WlpaWlpa"), std::string::npos) << "the secret's Base64";
        }
    }
}

}  // namespace
}  // namespace veltrin
