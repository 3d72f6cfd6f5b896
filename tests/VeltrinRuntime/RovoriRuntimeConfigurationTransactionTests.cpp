// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeOnboardingRig.hpp"

namespace veltrin {
namespace {

using test_support::FakeRuntimeConfigurationManager;
using test_support::OnboardingRig;
using test_support::onboardingPairedConfig;
using test_support::runDueUntil;
using test_support::StartedOperation;
using Access = RovoriRuntimeTestAccess<RovoriRuntimeOnboardingTag>;
using Operation = FakeRuntimeConfigurationManager::Operation;

constexpr std::string_view beginPrefix = "no se pudo guardar la reconfiguración: ";
constexpr std::string_view cancelPrefix = "no se pudo cancelar la reconfiguración: ";

ConfigurationError ioError() { return ConfigurationError(fileSystemError(EIO)); }

TEST(RovoriRuntimeConfigurationTransaction, TheDraftGuardPassesOnlyTheDraftBeingEditedWhenNothingElseRuns) {
    OnboardingRig rig;
    auto& r = rig.r();
    const OnboardingDraft draft = rig.enterOnboarding();
    ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
    EXPECT_TRUE(Access::requireCurrentOnboardingDraft(r, draft).has_value());

    // Any one of the thirteen fields differing is a changed draft.
    const std::vector<std::pair<const char*, std::function<void(OnboardingDraft&)>>> edits = {
        {"schemaVersion", [](OnboardingDraft& d) { d.schemaVersion = 2; }},
        {"draftID", [](OnboardingDraft& d) { d.draftID = configuration_test::draftA(); }},
        {"role", [](OnboardingDraft& d) { d.role = RuntimeRole::satellite; }},
        {"selectedPeerID", [](OnboardingDraft& d) { d.selectedPeerID.reset(); }},
        {"selectedEndpointDescription", [](OnboardingDraft& d) { d.selectedEndpointDescription = "Mac"; }},
        {"manualHost", [](OnboardingDraft& d) { d.manualHost = "other.local"; }},
        {"port", [](OnboardingDraft& d) { d.port = 50001; }},
        {"pairing", [](OnboardingDraft& d) { d.pairing.reset(); }},
        {"cameraID", [](OnboardingDraft& d) { d.cameraID = "camera-2"; }},
        {"calibration", [](OnboardingDraft& d) { d.calibration.reset(); }},
        {"calibrationNeedsRestart", [](OnboardingDraft& d) { d.calibrationNeedsRestart = true; }},
        {"activeRollbackCalibrationNeedsRestart",
         [](OnboardingDraft& d) { d.activeRollbackCalibrationNeedsRestart = true; }},
        {"inputPermissionOnboardingVersion", [](OnboardingDraft& d) { d.inputPermissionOnboardingVersion = 7; }},
    };
    for (const auto& [field, edit] : edits) {
        OnboardingDraft expected = draft;
        edit(expected);
        ASSERT_NE(expected, draft) << field;
        EXPECT_EQ(Access::requireCurrentOnboardingDraft(r, expected),
                  std::unexpected(RuntimeConfigurationError::draftChanged))
            << field;
    }

    // The same draft is refused while anything else holds the runtime, and outside onboarding.
    const std::vector<std::pair<const char*, std::function<void(RovoriRuntimeCore&)>>> states = {
        {"in flight", [](RovoriRuntimeCore& rt) { Access::mutationInFlight(rt) = true; }},
        {"forgetting", [](RovoriRuntimeCore& rt) { Access::forgetting(rt) = true; }},
        {"stopping", [](RovoriRuntimeCore& rt) { Access::mode(rt) = RuntimeMode::stopping(); }},
        {"measuring", [](RovoriRuntimeCore& rt) { Access::mode(rt) = RuntimeMode::measuring(onboardingPairedConfig()); }},
        {"calibrating the draft",
         [&draft](RovoriRuntimeCore& rt) { Access::mode(rt) = RuntimeMode::calibrating(CalibrationContext::draft(draft)); }},
    };
    for (const auto& [name, enter] : states) {
        const RuntimeMode mode = r.mode();
        enter(r);
        EXPECT_EQ(Access::requireCurrentOnboardingDraft(r, draft),
                  std::unexpected(RuntimeConfigurationError::draftChanged))
            << name;
        Access::mutationInFlight(r) = false;
        Access::forgetting(r) = false;
        Access::mode(r) = mode;
    }
}

TEST(RovoriRuntimeConfigurationTransaction, QuiescesBeforeItsFirstSuspensionAndNeverUndoesIt) {
    OnboardingRig rig;
    auto& r = rig.r();
    Access::automatic(r) = AutomaticInputControlState::active;
    Access::measurementActivationPending(r) = true;
    const std::uint64_t journalLoad = Access::journalLoadGeneration(r);
    const std::uint64_t calibration = Access::calibrationGeneration(r);
    const std::uint64_t transition = Access::transitionGeneration(r);
    const std::uint64_t expiry = Access::remoteHealthExpiryGeneration(r);
    rig.store().failNext(Operation::beginOnboardingDraft, ioError());

    bool checked = false;
    rig.permissions->duringInvalidate = [&] {
        checked = true;
        EXPECT_TRUE(Access::mutationInFlight(r));
        EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
        EXPECT_EQ(Access::calibrationGeneration(r), calibration + 1);
        EXPECT_EQ(Access::journalLoadGeneration(r), journalLoad + 1);
        EXPECT_FALSE(Access::measurementActivationPending(r));
        EXPECT_NE(Access::remoteHealthExpiryGeneration(r), expiry) << "the remote-health expiry was cancelled";
        EXPECT_EQ(Access::transitionGeneration(r), transition + 1);
        // The role in force had its permissions reset.
        EXPECT_EQ(Access::permissionState(r), RoleInputPermissionState::pending(RuntimeRole::host));
    };
    auto begin = rig.begin();
    ASSERT_TRUE(begin.ends());
    EXPECT_TRUE(checked);

    // The store failed, and nothing of the quiesce came back.
    EXPECT_EQ(Access::automatic(r), AutomaticInputControlState::off);
    EXPECT_FALSE(Access::measurementActivationPending(r));
    EXPECT_FALSE(Access::mutationInFlight(r));
}

TEST(RovoriRuntimeConfigurationTransaction, TransactionsRunOneAtATimeWithConsecutiveGenerations) {
    for (const bool secondIsCancel : {false, true}) {
        OnboardingRig rig;
        auto& r = rig.r();
        rig.store().hold(Operation::beginOnboardingDraft);
        const std::uint64_t before = Access::transitionGeneration(r);
        auto first = rig.begin();
        ASSERT_TRUE(rig.store().waitUntilHeld(Operation::beginOnboardingDraft));
        EXPECT_EQ(Access::transitionGeneration(r), before + 1);

        // Onboarding as far as the cancel's guard can see, so only the flag refuses it.
        const RuntimeMode mode = r.mode();
        if (secondIsCancel) Access::mode(r) = RuntimeMode::onboarding(OnboardingDraft::fresh());
        const std::size_t published = rig.harness.published.size();
        auto second = secondIsCancel ? rig.cancel() : rig.begin();
        EXPECT_TRUE(second.ended()) << secondIsCancel;
        EXPECT_EQ(rig.harness.published.size(), published) << secondIsCancel;
        EXPECT_EQ(Access::transitionGeneration(r), before + 1) << secondIsCancel;
        EXPECT_TRUE(Access::mutationInFlight(r)) << "the first still holds it";
        EXPECT_EQ(rig.store().callCount(Operation::cancelOnboarding), 0u);
        EXPECT_EQ(rig.store().callCount(Operation::beginOnboardingDraft), 1u);
        Access::mode(r) = mode;

        rig.store().release(Operation::beginOnboardingDraft);
        ASSERT_TRUE(first.ends());
        EXPECT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding) << "the first was unaffected";
        EXPECT_FALSE(Access::mutationInFlight(r));

        auto third = rig.cancel();
        ASSERT_TRUE(third.ends());
        EXPECT_EQ(Access::transitionGeneration(r), before + 2);
        EXPECT_EQ(r.mode(), RuntimeMode::measuring(onboardingPairedConfig()));
    }
}

// A stop at each point where a transaction suspends: whatever the store answers afterwards is
// not applied and not published, the flag is cleared, and a store failure is still recorded.
struct StaleRow {
    const char* name;
    bool cancel = false;
    RuntimeRole role = RuntimeRole::host;
    bool withoutConfiguration = false;
    // Prepares the runtime and starts nothing.
    std::function<void(OnboardingRig&)> prepare;
    // After the operation started: true once it waits at the row's point.
    std::function<bool(OnboardingRig&)> reach;
    // Lets the operation go on.
    std::function<void(OnboardingRig&)> release;
    std::optional<std::string> failure;
};

// Runs the main executor until the rig's log holds `entry` (the store's and the teardowns'
// entries are logged before they wait in their holds).
bool pumpUntilLogged(OnboardingRig& rig, std::string_view entry) {
    return runDueUntil(rig.scheduler(), [&] {
        const std::vector<std::string> log = rig.log->entries();
        return std::find(log.begin(), log.end(), entry) != log.end();
    });
}
std::function<bool(OnboardingRig&)> logged(std::string entry) {
    return [entry](OnboardingRig& rig) { return pumpUntilLogged(rig, entry); };
}
void openTeardowns(OnboardingRig& rig) { rig.teardownHold->open(); }
// Holds the store's call, waits for it, then holds teardowns and lets the call go on to the
// camera's stop.
std::function<bool(OnboardingRig&)> cameraStopAfter(Operation operation, std::string storeEntry) {
    return [operation, storeEntry](OnboardingRig& rig) {
        if (!pumpUntilLogged(rig, storeEntry)) return false;
        rig.holdTeardowns->store(true);
        rig.store().release(operation);
        return pumpUntilLogged(rig, "stop.camera");
    };
}

std::vector<StaleRow> staleRows() {
    const auto holdStore = [](Operation operation) {
        return [operation](OnboardingRig& rig) { rig.store().hold(operation); };
    };
    const auto releaseStore = [](Operation operation) {
        return [operation](OnboardingRig& rig) { rig.store().release(operation); };
    };
    const auto releaseFailing = [](Operation operation) {
        return [operation](OnboardingRig& rig) { rig.store().releaseFailing(operation, ioError()); };
    };
    const auto holdTeardowns = [](OnboardingRig& rig) { rig.holdTeardowns->store(true); };
    const std::string io = describe(ioError());
    std::vector<StaleRow> rows;

    rows.push_back({.name = "begin: permission invalidation",
                    .prepare = [](OnboardingRig& rig) { rig.permissions->holdInvalidation = true; },
                    .reach = [](OnboardingRig& rig) {
                        return runDueUntil(rig.scheduler(), [&] { return rig.permissions->heldCount() == 1; });
                    },
                    .release = [](OnboardingRig& rig) { rig.permissions->release(); },
                    .failure = std::nullopt});
    rows.push_back({.name = "begin: store call",
                    .prepare = holdStore(Operation::beginOnboardingDraft),
                    .reach = logged("store.beginOnboardingDraft"),
                    .release = releaseStore(Operation::beginOnboardingDraft),
                    .failure = std::nullopt});
    rows.push_back({.name = "begin: failing store call",
                    .prepare = holdStore(Operation::beginOnboardingDraft),
                    .reach = logged("store.beginOnboardingDraft"),
                    .release = releaseFailing(Operation::beginOnboardingDraft),
                    .failure = std::string(beginPrefix) + io});
    rows.push_back({.name = "begin: network drain",
                    .prepare =
                        [holdTeardowns](OnboardingRig& rig) {
                            // A stored draft whose pairing is not the active one's: the link goes.
                            ActiveConfig other = onboardingPairedConfig();
                            other.credentialID = configuration_test::credentialB();
                            rig.store().setActive(other);
                            holdTeardowns(rig);
                        },
                    .reach = logged("stop.listener"),
                    .release = openTeardowns,
                    .failure = std::nullopt});
    rows.push_back({.name = "begin: storing the topology marking",
                    .prepare =
                        [holdStore](OnboardingRig& rig) {
                            Access::activeTopologyInvalidated(rig.r()) = true;
                            holdStore(Operation::saveUpdatedDraft)(rig);
                        },
                    .reach = logged("store.saveUpdatedDraft"),
                    .release = releaseStore(Operation::saveUpdatedDraft),
                    .failure = std::nullopt});
    rows.push_back({.name = "cancel: not-ready report",
                    .cancel = true,
                    .role = RuntimeRole::satellite,
                    .prepare = [](OnboardingRig& rig) { rig.dialer->holdReports = true; },
                    .reach = [](OnboardingRig& rig) {
                        return runDueUntil(rig.scheduler(), [&] { return rig.dialer->waitingReports() == 1; });
                    },
                    .release = [](OnboardingRig& rig) { rig.dialer->deliverWaitingReports(); },
                    .failure = std::nullopt});
    rows.push_back({.name = "cancel: network drain",
                    .cancel = true,
                    .prepare = holdTeardowns,
                    .reach = logged("stop.listener"),
                    .release = openTeardowns,
                    .failure = std::nullopt});
    rows.push_back({.name = "cancel: store call",
                    .cancel = true,
                    .prepare = holdStore(Operation::cancelOnboarding),
                    .reach = logged("store.cancelOnboarding"),
                    .release = releaseStore(Operation::cancelOnboarding),
                    .failure = std::nullopt});
    rows.push_back({.name = "cancel: failing store call",
                    .cancel = true,
                    .prepare = holdStore(Operation::cancelOnboarding),
                    .reach = logged("store.cancelOnboarding"),
                    .release = releaseFailing(Operation::cancelOnboarding),
                    .failure = std::string(cancelPrefix) + io});
    rows.push_back({.name = "cancel: camera stop",
                    .cancel = true,
                    .prepare =
                        [holdStore](OnboardingRig& rig) {
                            Access::setCameraID(rig.r(), "camera-2");
                            holdStore(Operation::cancelOnboarding)(rig);
                        },
                    .reach = cameraStopAfter(Operation::cancelOnboarding, "store.cancelOnboarding"),
                    .release = openTeardowns,
                    .failure = std::nullopt});
    rows.push_back({.name = "cancel: camera start",
                    .cancel = true,
                    .prepare =
                        [](OnboardingRig& rig) {
                            Access::setCameraID(rig.r(), "camera-2");
                            Access::dropCameraWorker(rig.r());
                            rig.holdCameraStarts();
                        },
                    .reach = logged("camera.start"),
                    .release = [](OnboardingRig& rig) { (*rig.cameraStartHoldSlot)->open(); },
                    .failure = std::nullopt});
    rows.push_back({.name = "cancel to a clean draft: camera stop",
                    .cancel = true,
                    .withoutConfiguration = true,
                    .prepare = holdStore(Operation::cancelOnboarding),
                    .reach = cameraStopAfter(Operation::cancelOnboarding, "store.cancelOnboarding"),
                    .release = openTeardowns,
                    .failure = std::nullopt});
    return rows;
}

TEST(RovoriRuntimeConfigurationTransaction, AStopAtAnySuspensionMakesTheResultStale) {
    for (const StaleRow& row : staleRows()) {
        SCOPED_TRACE(row.name);
        std::optional<ActiveConfig> config;
        if (!row.withoutConfiguration) config = onboardingPairedConfig(row.role);
        OnboardingRig rig(config);
        auto& r = rig.r();
        if (row.cancel && config) {
            rig.enterOnboarding();
            ASSERT_EQ(r.mode().kind(), RuntimeMode::Case::onboarding);
        }
        rig.log->clear();
        Access::started(r) = true;
        rig.installWorkers();
        row.prepare(rig);

        auto operation = row.cancel ? rig.cancel() : rig.begin();
        if (!row.reach(rig)) {
            std::string log;
            for (const std::string& entry : rig.log->entries()) log += entry + " ";
            ADD_FAILURE() << "never reached; asked: " << log;
            continue;
        }
        EXPECT_TRUE(Access::mutationInFlight(r));
        const std::size_t published = rig.harness.published.size();
        auto stop = rig.stop();
        row.release(rig);
        ASSERT_TRUE(operation.ends());
        ASSERT_TRUE(stop.ends());

        EXPECT_FALSE(Access::mutationInFlight(r));
        EXPECT_EQ(r.mode(), RuntimeMode::stopping());
        for (std::size_t i = published; i < rig.harness.published.size(); ++i) {
            EXPECT_EQ(rig.harness.published[i].lifecycle, RuntimeLifecycle::stopping) << "snapshot " << i;
        }
        if (row.failure) {
            EXPECT_EQ(Access::lastError(r), RuntimeError::configurationFailed(*row.failure));
        } else if (Access::lastError(r)) {
            EXPECT_NE(Access::lastError(r)->kind(), RuntimeError::Case::configurationFailed);
        }
    }
}

// What `lastError` holds after a transaction, given what it held before.
struct LastErrorRow {
    const char* name;
    std::optional<RuntimeError> before;
    bool cancel = false;
    bool fails = false;
    std::optional<RuntimeError> after;
};

TEST(RovoriRuntimeConfigurationTransaction, ASuccessClearsOnlyAConfigurationFailure) {
    const RuntimeError configurationFailed = RuntimeError::configurationFailed("no se pudo guardar el onboarding: x");
    const RuntimeError journalFailed = RuntimeError::journalFailed("no se pudo leer el journal: x");
    const RuntimeError listenerFailed = RuntimeError::listenerFailed("listener");
    const std::string io = describe(ioError());
    const std::vector<LastErrorRow> rows = {
        {"begin leaves a configuration failure", configurationFailed, false, false, configurationFailed},
        {"begin leaves nothing as nothing", std::nullopt, false, false, std::nullopt},
        {"a failed begin reports", journalFailed, false, true,
         RuntimeError::configurationFailed(std::string(beginPrefix) + io)},
        {"cancel clears a configuration failure", configurationFailed, true, false, std::nullopt},
        {"cancel keeps a journal failure", journalFailed, true, false, journalFailed},
        {"cancel keeps a listener failure", listenerFailed, true, false, listenerFailed},
        {"a failed cancel reports", listenerFailed, true, true,
         RuntimeError::configurationFailed(std::string(cancelPrefix) + io)},
    };
    for (const LastErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Cancelling returns to a clean draft here: measuring resets would shape the error.
        OnboardingRig rig(std::nullopt);
        auto& r = rig.r();
        Access::lastError(r) = row.before;
        const Operation operation = row.cancel ? Operation::cancelOnboarding : Operation::beginOnboardingDraft;
        if (row.fails) rig.store().failNext(operation, ioError());
        auto transaction = row.cancel ? rig.cancel() : rig.begin();
        ASSERT_TRUE(transaction.ends());
        EXPECT_EQ(rig.store().callCount(operation), 1u);
        EXPECT_EQ(Access::lastError(r), row.after);
        EXPECT_EQ(rig.harness.published.back().lastError, row.after);
    }
}

TEST(RovoriRuntimeConfigurationTransaction, TheFailureTextIsThePrefixAndTheErrorsOwnDescription) {
    const std::vector<std::pair<ConfigurationError, std::string>> cases = {
        {ConfigurationError(RuntimeConfigurationError::draftChanged), "draftChanged"},
        {ConfigurationError(SecretRepositoryError::unexpectedStatus(-25300)), "unexpectedStatus(-25300)"},
        {ConfigurationError(PairingCoordinatorError::roleMismatch), "roleMismatch"},
    };
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(Access::failureText("no se pudo guardar el onboarding: ", error),
                  "no se pudo guardar el onboarding: " + description);
        // Never the text the user is shown for a refused change.
        if (const auto* refusal = std::get_if<RuntimeConfigurationError>(&error)) {
            EXPECT_EQ(Access::failureText("", error).find(userFacingErrorDescription(*refusal)), std::string::npos);
        }
    }

    // Through an operation: the error with its payload, unchanged.
    OnboardingRig rig;
    rig.store().failNext(Operation::beginOnboardingDraft,
                         ConfigurationError(SecretRepositoryError::unexpectedStatus(-25300)));
    auto begin = rig.begin();
    ASSERT_TRUE(begin.ends());
    EXPECT_EQ(Access::lastError(rig.r()),
              RuntimeError::configurationFailed("no se pudo guardar la reconfiguración: unexpectedStatus(-25300)"));
}

TEST(RovoriRuntimeConfigurationTransaction, TheStoreCallRunsOffTheMainExecutor) {
    OnboardingRig rig;
    rig.store().hold(Operation::beginOnboardingDraft);
    auto begin = rig.begin();
    // The main executor is free while the store works: the runtime's own thread is not the one
    // waiting in the store.
    ASSERT_TRUE(rig.store().waitUntilHeld(Operation::beginOnboardingDraft));
    bool ran = false;
    rig.scheduler().async([&] { ran = true; });
    rig.scheduler().runDue();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(begin.ended());
    rig.store().release(Operation::beginOnboardingDraft);
    ASSERT_TRUE(begin.ends());
    EXPECT_TRUE(std::all_of(rig.harness.publishedOnMainExecutor.begin(), rig.harness.publishedOnMainExecutor.end(),
                            [](bool onMain) { return onMain; }));
}

}  // namespace
}  // namespace veltrin
