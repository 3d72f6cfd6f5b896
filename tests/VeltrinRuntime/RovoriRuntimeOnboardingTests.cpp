// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeOnboardingRig.hpp"

namespace veltrin {
namespace {

using test_support::FakeRuntimeConfigurationManager;
using test_support::InMemoryJournal;
using test_support::OnboardingRig;
using test_support::onboardingPairedConfig;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeOnboardingTag>;
using Operation = FakeRuntimeConfigurationManager::Operation;

ConfigurationError ioError() { return ConfigurationError(fileSystemError(EIO)); }

bool logged(const std::vector<std::string>& log, std::string_view entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}
std::size_t position(const std::vector<std::string>& log, std::string_view entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

TEST(RovoriRuntimeBeginOnboarding, TheLinkStaysUpOnlyForADraftReusingTheActivePairing) {
    struct Row {
        const char* name;
        // What the store's begun draft starts from (the runtime's own configuration stays).
        std::function<void(OnboardingRig&)> prepare;
        bool drained;
    };
    const std::vector<Row> rows = {
        {"reusing the active peer and credential", [](OnboardingRig&) {}, false},
        {"another credential",
         [](OnboardingRig& rig) {
             ActiveConfig other = onboardingPairedConfig();
             other.credentialID = configuration_test::credentialB();
             rig.store().setActive(other);
         },
         true},
        {"another peer",
         [](OnboardingRig& rig) {
             ActiveConfig other = onboardingPairedConfig();
             other.expectedPeerID = configuration_test::peerA();
             rig.store().setActive(other);
         },
         true},
        {"no stored configuration", [](OnboardingRig& rig) { rig.store().setActive(std::nullopt); }, true},
        {"an active configuration without credential",
         [](OnboardingRig& rig) { Access::activeConfig(rig.r())->credentialID.reset(); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig;
        auto& r = rig.r();
        rig.installWorkers();
        row.prepare(rig);
        auto begin = rig.begin();
        ASSERT_TRUE(begin.ends());
        ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
        EXPECT_EQ(*r.mode().onboardingDraft(), *rig.store().draft());
        EXPECT_EQ(Access::hasListenerWorker(r), !row.drained);
        EXPECT_EQ(logged(rig.log->entries(), "stop.listener"), row.drained);
        // The configuration in force stays the one to return to; nothing is started.
        EXPECT_TRUE(Access::activeConfig(r).has_value());
        EXPECT_FALSE(logged(rig.log->entries(), "store.makeLinkConfiguration"));
        EXPECT_FALSE(Access::mutationInFlight(r));
    }
}

TEST(RovoriRuntimeBeginOnboarding, AHostClosesItsMeasurementSessionAndASatelliteReportsAtOnce) {
    {
        OnboardingRig rig;
        auto& r = rig.r();
        auto journal = std::make_shared<InMemoryJournal>();
        Access::journal(r) = journal;
        Access::measurementSessionOpen(r) = true;
        auto begin = rig.begin();
        ASSERT_TRUE(begin.ends());
        EXPECT_FALSE(Access::measurementSessionOpen(r));
        const auto entries = journal->readEntries();
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), 1u);
        EXPECT_EQ(entries->front().kind, JournalEntry::Kind::sessionEnd);
        EXPECT_FALSE(Access::hasClassifier(r));
    }
    {
        OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
        auto& r = rig.r();
        ASSERT_TRUE(Access::hasClassifier(r));
        auto begin = rig.begin();
        ASSERT_TRUE(begin.ends());
        // One report, not ready (no classifier), after the permission reset and before the store.
        const std::vector<std::string> log = rig.log->entries();
        ASSERT_EQ(rig.dialer->sent().size(), 1u);
        EXPECT_FALSE(rig.dialer->sent().front().ready);
        EXPECT_LT(position(log, "permissions.invalidate"), position(log, "dialer.report(notReady)"));
        EXPECT_LT(position(log, "dialer.report(notReady)"), position(log, "store.beginOnboardingDraft"));
        EXPECT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(RuntimeRole::satellite));
    }
}

TEST(RovoriRuntimeBeginOnboarding, ADisplayChangeMarksTheDraftAndStoresItBeforeEntering) {
    struct Row {
        const char* name;
        bool invalidated;
        bool draftHasCalibration;
        bool markingFails;
    };
    const std::vector<Row> rows = {
        {"no display change", false, true, false},
        {"a draft with calibration", true, true, false},
        {"a draft without calibration", true, false, false},
        {"the marking cannot be stored", true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ActiveConfig config = onboardingPairedConfig();
        if (!row.draftHasCalibration) config.calibration.reset();
        OnboardingRig rig(config);
        auto& r = rig.r();
        Access::activeTopologyInvalidated(r) = row.invalidated;
        if (row.markingFails) rig.store().failNext(Operation::saveUpdatedDraft, ioError());
        const std::size_t published = rig.harness.published.size();
        auto begin = rig.begin();
        ASSERT_TRUE(begin.ends());

        const OnboardingDraft begun = OnboardingDraft::reconfiguring(config);
        const OnboardingDraft* entered = r.mode().onboardingDraft();
        ASSERT_NE(entered, nullptr);
        EXPECT_EQ(entered->calibration, begun.calibration) << "the calibration is kept";
        const bool marked = row.invalidated && !row.markingFails;
        EXPECT_EQ(entered->activeRollbackCalibrationNeedsRestart, marked);
        EXPECT_EQ(entered->calibrationNeedsRestart, marked && row.draftHasCalibration);
        EXPECT_EQ(*entered, *rig.store().draft()) << "what is entered is what is stored";
        EXPECT_EQ(rig.store().callCount(Operation::saveUpdatedDraft), row.invalidated ? 1u : 0u);
        // The flags set for the marking stay set whether or not it was stored.
        EXPECT_EQ(Access::activeTopologyInvalidated(r), row.invalidated);
        EXPECT_EQ(Access::draftTopologyInvalidated(r), row.invalidated && row.draftHasCalibration);
        // A calibration to be measured again serves no validation.
        EXPECT_EQ(Access::hasValidationClassifier(r), !row.invalidated && row.draftHasCalibration);
        if (row.markingFails) {
            EXPECT_EQ(Access::lastError(r),
                      RuntimeError::configurationFailed("no se pudo guardar la invalidación de la calibración: " +
                                                        describe(ioError())));
        } else {
            EXPECT_FALSE(Access::lastError(r).has_value());
        }
        // The mode changed once, after the store: one snapshot in onboarding, the last one.
        std::size_t onboardingSnapshots = 0;
        for (std::size_t i = published; i < rig.harness.published.size(); ++i) {
            onboardingSnapshots += rig.harness.published[i].lifecycle == RuntimeLifecycle::onboarding ? 1 : 0;
        }
        EXPECT_EQ(onboardingSnapshots, 1u);
        EXPECT_EQ(rig.harness.published.back().onboardingDraft, *entered);
    }
}

TEST(RovoriRuntimeBeginOnboarding, AFailingStoreStillEntersOnboardingWithTheUnpairedCurrentDraft) {
    OnboardingRig rig;
    auto& r = rig.r();
    rig.installWorkers();
    Access::lastError(r) = RuntimeError::listenerFailed("listener");
    rig.store().failNext(Operation::beginOnboardingDraft, ConfigurationError(RuntimeConfigurationError::draftChanged));
    auto begin = rig.begin();
    ASSERT_TRUE(begin.ends());

    ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
    OnboardingDraft expected = OnboardingDraft::reconfiguring(onboardingPairedConfig());
    expected.pairing.reset();
    OnboardingDraft entered = *r.mode().onboardingDraft();
    expected.draftID = entered.draftID;  // a new draft each time
    EXPECT_EQ(entered, expected);
    EXPECT_FALSE(rig.store().draft().has_value()) << "nothing was stored";
    EXPECT_EQ(Access::lastError(r),
              RuntimeError::configurationFailed("no se pudo guardar la reconfiguración: draftChanged"));
    EXPECT_FALSE(Access::hasListenerWorker(r)) << "the link was drained";
    EXPECT_TRUE(Access::activeConfig(r).has_value());
    EXPECT_FALSE(Access::mutationInFlight(r));
    EXPECT_EQ(rig.harness.published.back(), r.snapshot());
}

TEST(RovoriRuntimeCancelOnboarding, IsRefusedOutsideOnboardingAndWhileAnythingElseHoldsTheRuntime) {
    const std::vector<std::pair<const char*, std::function<void(RovoriRuntimeCore&)>>> rows = {
        {"measuring", [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::measuring(onboardingPairedConfig()); }},
        {"paused", [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::paused(PauseContext::user); }},
        {"stopping", [](RovoriRuntimeCore& r) { Access::mode(r) = RuntimeMode::stopping(); }},
        {"recalibrating", [](RovoriRuntimeCore& r) {
             Access::mode(r) = RuntimeMode::calibrating(CalibrationContext::active(onboardingPairedConfig()));
         }},
        {"journal closure timed out", [](RovoriRuntimeCore& r) { Access::journalClosureTimedOut(r) = true; }},
        {"forgetting", [](RovoriRuntimeCore& r) { Access::forgetting(r) = true; }},
        {"another change", [](RovoriRuntimeCore& r) { Access::mutationInFlight(r) = true; }},
    };
    for (const auto& [name, enter] : rows) {
        SCOPED_TRACE(name);
        OnboardingRig rig;
        auto& r = rig.r();
        rig.enterOnboarding();
        ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
        enter(r);
        const RuntimeMode mode = r.mode();
        const std::uint64_t generation = Access::transitionGeneration(r);
        const std::size_t published = rig.harness.published.size();
        auto cancel = rig.cancel();
        EXPECT_TRUE(cancel.ended());
        EXPECT_EQ(r.mode(), mode);
        EXPECT_EQ(Access::transitionGeneration(r), generation);
        EXPECT_EQ(rig.harness.published.size(), published);
        EXPECT_EQ(rig.store().callCount(Operation::cancelOnboarding), 0u);
    }
}

TEST(RovoriRuntimeCancelOnboarding, ReturnsToTheActiveConfigurationRestartingTheCameraOnlyWhenItChanged) {
    struct Row {
        const char* name;
        std::optional<std::string> draftCamera;
        bool restarted;
    };
    const std::vector<Row> rows = {
        {"the same camera", "camera-1", false},
        {"another camera", "camera-2", true},
        {"no camera against one", std::nullopt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingRig rig;
        auto& r = rig.r();
        rig.enterOnboarding();
        Access::setCameraID(r, row.draftCamera);
        Access::started(r) = true;
        rig.installWorkers();
        const RuntimeError earlier = RuntimeError::configurationFailed("no se pudo guardar el onboarding: draftChanged");
        Access::lastError(r) = earlier;
        rig.log->clear();
        auto cancel = rig.cancel();
        ASSERT_TRUE(cancel.ends());

        EXPECT_EQ(r.mode(), RuntimeMode::measuring(onboardingPairedConfig()));
        EXPECT_EQ(Access::cameraID(r), "camera-1");
        EXPECT_TRUE(Access::hasClassifier(r));
        const std::vector<std::string> log = rig.log->entries();
        EXPECT_EQ(logged(log, "stop.camera"), row.restarted);
        // The drained network came back for measuring, after the store and any camera restart.
        ASSERT_TRUE(logged(log, "store.makeLinkConfiguration"));
        EXPECT_LT(position(log, "store.cancelOnboarding"), position(log, "store.makeLinkConfiguration"));
        if (row.restarted) {
            EXPECT_LT(position(log, "store.cancelOnboarding"), position(log, "stop.camera"));
            EXPECT_LT(position(log, "stop.camera"), position(log, "store.makeLinkConfiguration"));
        }
        // The earlier configuration failure is gone; what the restarted network reports stays
        // (here the harness has no listener to open).
        EXPECT_NE(Access::lastError(r), earlier);
        EXPECT_FALSE(Access::mutationInFlight(r));
        EXPECT_EQ(rig.harness.published.back(), r.snapshot());
    }
}

TEST(RovoriRuntimeCancelOnboarding, AControllingComputerChecksItsPermissionsAgainBeforeTheNetworkComesBack) {
    // The reconfiguration invalidated them; the control session the restarted network brings
    // reads its evidence from this check, which cannot run beside the session's own tap.
    for (const RuntimeRole role : {RuntimeRole::host, RuntimeRole::satellite}) {
        SCOPED_TRACE(description(role));
        ActiveConfig config = onboardingPairedConfig(role);
        config.inputMode = InputMode::control;
        OnboardingRig rig(config);
        auto& r = rig.r();
        const RoleInputPermissionState granted =
            role == RuntimeRole::host
                ? RoleInputPermissionState::host(test_support::grantedHostPermissions())
                : RoleInputPermissionState::satellite({InputCapabilityStatus::granted(), InputCapabilityStatus::granted(),
                                                       InputCapabilityStatus::granted(), 0});
        rig.permissions->checked = granted;
        Access::started(r) = true;
        Access::permissionState(r) = granted;
        rig.installWorkers();
        rig.enterOnboarding();
        ASSERT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(role));
        rig.log->clear();

        auto cancel = rig.cancel();
        ASSERT_TRUE(cancel.ends());
        ASSERT_EQ(r.mode(), RuntimeMode::measuring(config));
        EXPECT_EQ(Access::permissionState(r), granted);
        EXPECT_EQ(r.snapshot().inputPermissions, granted);
        const std::vector<std::string> log = rig.log->entries();
        ASSERT_TRUE(logged(log, "permissions.check"));
        EXPECT_LT(position(log, "store.cancelOnboarding"), position(log, "permissions.check"));
        EXPECT_LT(position(log, "permissions.check"), position(log, "store.makeLinkConfiguration"));
    }
}

TEST(RovoriRuntimeCancelOnboarding, CancelsADraftsCalibrationFirstThenTheOnboarding) {
    OnboardingRig rig;
    auto& r = rig.r();
    const OnboardingDraft draft = rig.enterOnboarding();
    Access::mode(r) = RuntimeMode::calibrating(CalibrationContext::draft(draft));
    auto cancel = rig.cancel();
    ASSERT_TRUE(cancel.ends());
    EXPECT_EQ(rig.store().callCount(Operation::cancelOnboarding), 1u);
    EXPECT_EQ(r.mode(), RuntimeMode::measuring(onboardingPairedConfig()));
    EXPECT_FALSE(Access::mutationInFlight(r));
}

TEST(RovoriRuntimeCancelOnboarding, ASatelliteReportsNotReadyThenDrainsBeforeTheStore) {
    OnboardingRig rig(onboardingPairedConfig(RuntimeRole::satellite));
    auto& r = rig.r();
    rig.enterOnboarding();
    rig.installWorkers();
    rig.log->clear();
    auto cancel = rig.cancel();
    ASSERT_TRUE(cancel.ends());
    const std::vector<std::string> log = rig.log->entries();
    const std::size_t store = position(log, "store.cancelOnboarding");
    ASSERT_LT(store, log.size());
    EXPECT_EQ(log.front(), "dialer.notReady");
    for (const char* stop : {"stop.listener", "stop.dialer", "stop.browser", "stop.path"}) {
        EXPECT_GT(position(log, stop), 0u) << stop;
        EXPECT_LT(position(log, stop), store) << stop;
    }
    EXPECT_EQ(r.mode(), RuntimeMode::measuring(onboardingPairedConfig(RuntimeRole::satellite)));
}

TEST(RovoriRuntimeCancelOnboarding, WithoutAConfigurationACleanDraftStartsNothing) {
    OnboardingRig rig(std::nullopt);
    auto& r = rig.r();
    Access::started(r) = true;
    rig.installWorkers();
    Access::localNetworkStatus(r).accessRequested = true;
    auto cancel = rig.cancel();
    ASSERT_TRUE(cancel.ends());

    ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
    EXPECT_EQ(*r.mode().onboardingDraft(), *rig.store().draft());
    EXPECT_FALSE(Access::activeConfig(r).has_value());
    EXPECT_FALSE(Access::hasClassifier(r));
    EXPECT_EQ(Access::localNetworkStatus(r), LocalNetworkStatus::initial(false));
    const std::vector<std::string> log = rig.log->entries();
    EXPECT_TRUE(logged(log, "stop.camera"));
    EXPECT_FALSE(logged(log, "store.makeLinkConfiguration"));
    EXPECT_FALSE(logged(log, "camera.start"));
    EXPECT_FALSE(Access::hasBrowserWorker(r));
    EXPECT_FALSE(Access::mutationInFlight(r));
}

TEST(RovoriRuntimeCancelOnboarding, AFailingStoreKeepsTheDraftAndRestartsTheNetworkWhenStarted) {
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        OnboardingRig rig;
        auto& r = rig.r();
        const OnboardingDraft draft = rig.enterOnboarding();
        Access::started(r) = started;
        // An onboarding network starts only once local-network access was asked for.
        Access::localNetworkStatus(r).accessRequested = true;
        rig.installWorkers();
        rig.log->clear();
        rig.store().failNext(Operation::cancelOnboarding,
                             ConfigurationError(SecretRepositoryError::unexpectedStatus(-25300)));
        auto cancel = rig.cancel();
        ASSERT_TRUE(cancel.ends());

        EXPECT_EQ(r.mode(), RuntimeMode::onboarding(draft));
        if (!started) {
            EXPECT_EQ(Access::lastError(r), RuntimeError::configurationFailed(
                                                 "no se pudo cancelar la reconfiguración: unexpectedStatus(-25300)"));
        }
        // A started runtime's restarted network may report its own failure after it (here the
        // harness has no listener to open).
        EXPECT_EQ(logged(rig.log->entries(), "store.makeLinkConfiguration"), started);
        EXPECT_FALSE(Access::mutationInFlight(r));
        EXPECT_EQ(rig.harness.published.back(), r.snapshot());
    }
}

}  // namespace
}  // namespace veltrin
