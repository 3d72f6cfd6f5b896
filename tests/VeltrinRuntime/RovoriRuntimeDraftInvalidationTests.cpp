// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeDraftInvalidationTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeDraftInvalidationTag> {
    using R = RovoriRuntimeCore;
    static RuntimeMode& mode(R& r) { return r.mode_; }
    static std::optional<ActiveConfig>& activeConfig(R& r) { return r.activeConfig; }
    static std::optional<GazeClassifier>& classifier(R& r) { return r.classifier; }
    static std::optional<RuntimeError>& lastError(R& r) { return r.lastError; }
    static bool& mutationInFlight(R& r) { return r.configurationMutationInFlight; }
    static asio::awaitable<std::optional<OnboardingDraft>> invalidateDraft(R& r, OnboardingDraft draft, bool rollback) {
        return r.invalidateDraftCalibrationDurably(std::move(draft), rollback);
    }
    static void adopt(R& r, const ActiveConfig& config) { r.adoptInvalidatedActiveCalibration(config); }
    static asio::awaitable<bool> persistDraftFlags(R& r, bool rollback) {
        co_await r.persistCurrentDraftCalibrationInvalidationIfNeeded(rollback);
        co_return true;
    }
    static asio::awaitable<bool> persistRollbackFlag(R& r) {
        co_await r.persistCurrentActiveRollbackCalibrationInvalidationIfNeeded();
        co_return true;
    }
    static asio::awaitable<bool> retry(R& r, DraftID draftID, bool draft, bool rollback) {
        co_await r.retryPersistCalibrationTopologyInvalidation(std::move(draftID), draft, rollback);
        co_return true;
    }
};

namespace {

using DraftInvalidationAccess = RovoriRuntimeTestAccess<RovoriRuntimeDraftInvalidationTag>;
using test_support::FakeRuntimeConfigurationManager;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using Operation = FakeRuntimeConfigurationManager::Operation;

const RuntimeError notice = RuntimeError::calibrationFailed(
    "Cambió la disposición de pantallas. La clasificación se ha detenido; confirma el mapa y recalibra. El control "
    "manual sigue disponible.");

GazeCalibration calibrationB() {
    return GazeCalibration{ZoneBox{-25, 25, -5, 15}, ZoneBox{-20, 20, -40, -15},
                           {ZoneBox{-25, 0, -5, 15}, ZoneBox{0, 25, -5, 15}}, std::nullopt};
}

OnboardingDraft calibratedDraft() {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.draftID = configuration_test::draftA();
    draft.role = RuntimeRole::host;
    draft.cameraID = "camera-1";
    draft.calibration = configuration_test::calibrationA();
    return draft;
}

ActiveConfig calibratedConfig() {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.cameraID = "camera-1";
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    return config;
}

OnboardingDraft flagged(OnboardingDraft draft, bool own, bool rollback) {
    draft.calibrationNeedsRestart = draft.calibrationNeedsRestart || own;
    draft.activeRollbackCalibrationNeedsRestart = draft.activeRollbackCalibrationNeedsRestart || rollback;
    return draft;
}

// A runtime onboarding `shown` (stored as `stored`), with a calibrated configuration kept for
// rollback unless told otherwise.
RovoriRuntimeHarnessOptions onboarding(const OnboardingDraft& shown, bool rollbackCalibrated = true) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(shown);
    ActiveConfig config = calibratedConfig();
    if (!rollbackCalibrated) config.calibration.reset();
    options.activeConfig = config;
    return options;
}

TEST(RovoriRuntimeDurableDraftInvalidation, WritesOnceThenRebasesOntoTheStoredDraftWhileItStillApplies) {
    const OnboardingDraft given = calibratedDraft();
    OnboardingDraft otherDraftID = given;
    otherDraftID.draftID = *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000b");
    OnboardingDraft edited = given;  // edited meanwhile, same calibration
    edited.manualHost = "peer.local";
    OnboardingDraft recalibrated = given;
    recalibrated.calibration = calibrationB();
    OnboardingDraft uncalibrated = given;
    uncalibrated.calibration.reset();
    OnboardingDraft uncalibratedMarked = uncalibrated;  // marked earlier, nothing to restart now
    uncalibratedMarked.calibrationNeedsRestart = true;
    uncalibratedMarked.manualHost = "peer.local";

    struct Case {
        const char* name;
        OnboardingDraft given;
        std::optional<OnboardingDraft> stored;  // what the store holds when the call starts
        bool rollback;
        std::function<void(FakeRuntimeConfigurationManager&)> faults;
        std::optional<OnboardingDraft> expected;
        std::size_t saves;
    };
    const auto none = [](FakeRuntimeConfigurationManager&) {};
    const std::vector<Case> cases{
        {"first write, even when nothing changes", uncalibrated, uncalibrated, false, none, uncalibrated, 1},
        {"first write sets both flags", given, given, true, none, flagged(given, true, true), 1},
        {"another draft", given, otherDraftID, true, none, std::nullopt, 1},
        {"another calibration, still valid", given, recalibrated, true, none, std::nullopt, 1},
        {"another calibration already marked: the rollback flag is added", given, flagged(recalibrated, true, false),
         true, none, flagged(recalibrated, true, true), 2},
        {"another calibration already marked, nothing to add: no second write", given,
         flagged(recalibrated, true, false), false, none, flagged(recalibrated, true, false), 1},
        {"the same calibration in a newer record", given, edited, false, none, flagged(edited, true, false), 2},
        {"no calibration on either side: the restart flag becomes false", uncalibrated, uncalibratedMarked, true,
         none, flagged([&] {
             OnboardingDraft d = uncalibratedMarked;
             d.calibrationNeedsRestart = false;
             return d;
         }(), false, true),
         2},
        {"the reload fails", given, edited, true,
         [](FakeRuntimeConfigurationManager& s) {
             s.failNext(Operation::loadOnboardingDraftConfiguration,
                        ConfigurationError(RuntimeConfigurationError::draftChanged));
         },
         std::nullopt, 1},
        {"nothing stored", given, std::nullopt, true, none, std::nullopt, 1},
        {"both writes fail", given, given, true,
         [](FakeRuntimeConfigurationManager& s) {
             s.failNext(Operation::saveUpdatedDraft, ConfigurationError(RuntimeConfigurationError::draftChanged));
             s.failNext(Operation::saveUpdatedDraft, ConfigurationError(RuntimeConfigurationError::draftChanged));
         },
         std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarness harness(onboarding(c.given));
        harness.configuration->setDraft(c.stored);
        c.faults(*harness.configuration);
        std::optional<std::optional<OnboardingDraft>> result =
            harness.run(DraftInvalidationAccess::invalidateDraft(harness.state(), c.given, c.rollback));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(harness.configuration->callCount(Operation::saveUpdatedDraft), c.saves);
        if (c.expected) {
            EXPECT_EQ(harness.configuration->draft(), c.expected) << "what is returned is stored";
        }
        EXPECT_EQ(DraftInvalidationAccess::lastError(harness.state()), std::nullopt) << "store errors are never shown";
    }
}

TEST(RovoriRuntimeDurableDraftInvalidation, AdoptionTakesTheConfigurationInByMode) {
    const ActiveConfig adopted = [] {
        ActiveConfig config = calibratedConfig();
        config.calibration.reset();
        return config;
    }();
    const std::vector<std::pair<const char*, RuntimeMode>> modes{
        {"measuring", RuntimeMode::measuring(calibratedConfig())},
        {"onboarding", RuntimeMode::onboarding(calibratedDraft())},
        {"calibrating", RuntimeMode::calibrating(CalibrationContext::active(calibratedConfig()))},
        {"paused", RuntimeMode::paused(PauseContext::user)},
        {"stopping", RuntimeMode::stopping()},
    };
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        RovoriRuntimeHarnessOptions options;
        options.mode = mode;
        options.activeConfig = calibratedConfig();
        RovoriRuntimeHarness harness(options);
        RovoriRuntimeCore& r = harness.state();
        DraftInvalidationAccess::activeConfig(r) = calibratedConfig();
        DraftInvalidationAccess::classifier(r).emplace(configuration_test::calibrationA());
        const std::size_t published = harness.published.size();
        DraftInvalidationAccess::adopt(r, adopted);
        const bool stopping = mode.kind() == RuntimeMode::Case::stopping;
        EXPECT_EQ(DraftInvalidationAccess::activeConfig(r), stopping ? calibratedConfig() : adopted);
        EXPECT_EQ(DraftInvalidationAccess::classifier(r).has_value(), stopping);
        EXPECT_EQ(r.mode(), mode.kind() == RuntimeMode::Case::measuring ? RuntimeMode::measuring(adopted) : mode);
        EXPECT_EQ(harness.published.size(), published) << "the caller publishes";
    }
}

TEST(RovoriRuntimeDurableDraftInvalidation, CurrentDraftFlagsAreStoredThroughTheDraftEdit) {
    const OnboardingDraft draft = calibratedDraft();
    struct Case {
        const char* name;
        bool rollbackCalibrated;
        bool rollbackAsked;
        OnboardingDraft expected;
    };
    const std::vector<Case> cases{
        {"both flags", true, true, flagged(draft, true, true)},
        {"rollback not asked", true, false, flagged(draft, true, false)},
        {"rollback without calibration", false, true, flagged(draft, true, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarness harness(onboarding(draft, c.rollbackCalibrated));
        harness.configuration->setDraft(draft);
        ASSERT_TRUE(harness.run(DraftInvalidationAccess::persistDraftFlags(harness.state(), c.rollbackAsked)));
        EXPECT_EQ(harness.configuration->draft(), c.expected);
        EXPECT_EQ(harness.state().mode(), RuntimeMode::onboarding(c.expected));
        EXPECT_FALSE(DraftInvalidationAccess::mutationInFlight(harness.state()));
    }

    // Nothing to change: no store call.
    RovoriRuntimeHarness harness(onboarding(flagged(draft, true, true)));
    ASSERT_TRUE(harness.run(DraftInvalidationAccess::persistDraftFlags(harness.state(), true)));
    EXPECT_TRUE(harness.configuration->calls().empty());

    // The rollback flag alone; not without a calibrated configuration, nor once set.
    for (const bool calibrated : {true, false}) {
        RovoriRuntimeHarness rollback(onboarding(draft, calibrated));
        rollback.configuration->setDraft(draft);
        ASSERT_TRUE(rollback.run(DraftInvalidationAccess::persistRollbackFlag(rollback.state())));
        EXPECT_EQ(rollback.configuration->draft(), calibrated ? flagged(draft, false, true) : draft);
        EXPECT_EQ(rollback.configuration->callCount(Operation::saveUpdatedDraft), calibrated ? 1u : 0u);
    }
}

TEST(RovoriRuntimeDurableDraftInvalidation, AFailedFlagWriteIsRetriedOnceOntoTheStoredDraft) {
    const OnboardingDraft shown = calibratedDraft();
    OnboardingDraft stored = shown;  // edited elsewhere: the draft edit's write is refused
    stored.manualHost = "peer.local";
    RovoriRuntimeHarness harness(onboarding(shown));
    harness.configuration->setDraft(stored);
    ASSERT_TRUE(harness.run(DraftInvalidationAccess::persistDraftFlags(harness.state(), true)));
    EXPECT_EQ(harness.configuration->callCount(Operation::saveUpdatedDraft), 2u);
    EXPECT_EQ(harness.configuration->draft(), flagged(stored, true, true));
    EXPECT_EQ(harness.state().mode(), RuntimeMode::onboarding(flagged(stored, true, true)));
    EXPECT_EQ(DraftInvalidationAccess::lastError(harness.state()), notice);
    EXPECT_EQ(harness.published.back().lastError, notice);
    EXPECT_FALSE(DraftInvalidationAccess::mutationInFlight(harness.state()));

    // The retry fails too: nothing more is attempted, the slot is free again.
    RovoriRuntimeHarness failing(onboarding(shown));
    failing.configuration->setDraft(stored);
    failing.configuration->failAlways(Operation::saveUpdatedDraft,
                                      ConfigurationError(RuntimeConfigurationError::draftChanged));
    ASSERT_TRUE(failing.run(DraftInvalidationAccess::persistDraftFlags(failing.state(), true)));
    EXPECT_EQ(failing.configuration->callCount(Operation::saveUpdatedDraft), 2u);
    EXPECT_EQ(failing.state().mode(), RuntimeMode::onboarding(shown));
    EXPECT_FALSE(DraftInvalidationAccess::mutationInFlight(failing.state()));
}

TEST(RovoriRuntimeDurableDraftInvalidation, WhileAnotherEditRunsOnlyTheInMemoryFlagsRecordIt) {
    const OnboardingDraft shown = calibratedDraft();
    RovoriRuntimeHarness harness(onboarding(shown));
    harness.configuration->setDraft(shown);
    DraftInvalidationAccess::mutationInFlight(harness.state()) = true;
    ASSERT_TRUE(harness.run(DraftInvalidationAccess::persistDraftFlags(harness.state(), true)));
    EXPECT_TRUE(harness.configuration->calls().empty());
    EXPECT_EQ(harness.configuration->draft(), shown);
    EXPECT_EQ(harness.state().mode(), RuntimeMode::onboarding(shown));
    EXPECT_TRUE(DraftInvalidationAccess::mutationInFlight(harness.state())) << "the other edit still owns the slot";
}

TEST(RovoriRuntimeDurableDraftInvalidation, RetryAppliesAStoredDraftThatAlreadyCarriesTheFlags) {
    const OnboardingDraft shown = calibratedDraft();
    RovoriRuntimeHarness harness(onboarding(shown));
    harness.configuration->setDraft(flagged(shown, true, true));
    ASSERT_TRUE(harness.run(DraftInvalidationAccess::retry(harness.state(), shown.draftID, true, true)));
    EXPECT_EQ(harness.configuration->callCount(Operation::saveUpdatedDraft), 0u);
    EXPECT_EQ(harness.state().mode(), RuntimeMode::onboarding(flagged(shown, true, true)));
    EXPECT_EQ(DraftInvalidationAccess::lastError(harness.state()), notice);
    EXPECT_FALSE(DraftInvalidationAccess::mutationInFlight(harness.state()));

    // Another draft shown, or another stored: nothing is applied.
    OnboardingDraft other = shown;
    other.draftID = *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000b");
    RovoriRuntimeHarness stale(onboarding(shown));
    stale.configuration->setDraft(flagged(other, true, true));
    ASSERT_TRUE(stale.run(DraftInvalidationAccess::retry(stale.state(), shown.draftID, true, true)));
    EXPECT_EQ(stale.state().mode(), RuntimeMode::onboarding(shown));
    EXPECT_EQ(DraftInvalidationAccess::lastError(stale.state()), std::nullopt);
    EXPECT_FALSE(DraftInvalidationAccess::mutationInFlight(stale.state()));
    ASSERT_TRUE(stale.run(DraftInvalidationAccess::retry(stale.state(), other.draftID, true, true)));
    EXPECT_EQ(stale.configuration->callCount(Operation::loadOnboardingDraftConfiguration), 1u);
}

}  // namespace
}  // namespace veltrin
