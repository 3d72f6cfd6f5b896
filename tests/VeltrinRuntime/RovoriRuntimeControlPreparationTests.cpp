// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleAccess.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeLifecycleFakes.hpp"

namespace veltrin {
namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeLifecycleTag>;
using Outcome = PreparingControlOutcome;
using test_support::InMemoryJournal;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;
using test_support::ScriptedInputPermissionService;

OnboardingDraft hostDraft() {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    draft.port = 50123;
    draft.manualHost = "peer.local";
    draft.cameraID = "camera-1";
    draft.calibration = configuration_test::calibrationA();
    return draft;
}

ActiveConfig committedFrom(const OnboardingDraft& draft) {
    ActiveConfig config;
    config.role = *draft.role;
    config.port = draft.port;
    config.peerHost = draft.manualHost;
    config.cameraID = draft.cameraID;
    config.calibration = draft.calibration;
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.committedDraftID = draft.draftID;
    config.inputMode = InputMode::control;
    return config;
}

ActiveConfig withoutCalibration(ActiveConfig config) {
    config.calibration.reset();
    return config;
}

InputControlPreparationState activatedPreparation() {
    return {true, false, InputControlPreparationGates::allGrantedGates(), std::nullopt};
}

// An onboarding runtime with control activation on, over a scripted permission service.
struct PreparationRig {
    explicit PreparationRig(OnboardingDraft draft = hostDraft(), bool controlActivationEnabled = true,
                            CameraAuthorizationState camera = CameraAuthorizationState::authorized)
        : draft(std::move(draft)) {
        RovoriRuntimeHarnessOptions options;
        options.mode = RuntimeMode::onboarding(this->draft);
        options.controlActivationEnabled = controlActivationEnabled;
        options.cameraAuthorization = camera;
        options.adjust = [this](RuntimeDependencies& deps) {
            deps.inputPermissions = permissions;
            deps.makeJournal = [this] { return journal; };
        };
        harness.emplace(options);
    }

    RovoriRuntimeCore& runtime() { return harness->state(); }
    std::optional<Outcome> prepare(const OnboardingDraft& expected) {
        return harness->run(runtime().prepareInputControl(expected));
    }
    bool check(bool requestAccess) {
        return harness->run(test_support::completing(runtime().checkInputPermissions(requestAccess))).has_value();
    }

    OnboardingDraft draft;
    std::shared_ptr<ScriptedInputPermissionService> permissions = std::make_shared<ScriptedInputPermissionService>();
    std::shared_ptr<JournalWriting> journal = std::make_shared<InMemoryJournal>();
    std::optional<RovoriRuntimeHarness> harness;
};

TEST(RovoriRuntimeControlPreparation, RefusalsBeforeTheServiceChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(PreparationRig&, OnboardingDraft& expected)> setUp;
        InputPermissionIssue issue;
    };
    const std::vector<Case> cases{
        {"stale draft", [](PreparationRig&, OnboardingDraft& expected) { expected.port = 50999; },
         InputPermissionIssue::configurationUnavailable},
        {"not onboarding",
         [](PreparationRig& rig, OnboardingDraft&) {
             Access::mode(rig.runtime()) = RuntimeMode::paused(PauseContext::user);
         },
         InputPermissionIssue::configurationUnavailable},
        {"stopping",
         [](PreparationRig& rig, OnboardingDraft&) { Access::mode(rig.runtime()) = RuntimeMode::stopping(); },
         InputPermissionIssue::configurationUnavailable},
        {"draft calibration invalidated by a display change",
         [](PreparationRig& rig, OnboardingDraft&) { Access::draftTopologyInvalidated(rig.runtime()) = true; },
         InputPermissionIssue::configurationUnavailable},
        {"draft calibration to redo",
         [](PreparationRig& rig, OnboardingDraft& expected) {
             expected.calibrationNeedsRestart = true;
             Access::mode(rig.runtime()) = RuntimeMode::onboarding(expected);
         },
         InputPermissionIssue::configurationUnavailable},
        {"another change in flight",
         [](PreparationRig& rig, OnboardingDraft&) { Access::mutationInFlight(rig.runtime()) = true; },
         InputPermissionIssue::operationInProgress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparationRig rig;
        OnboardingDraft expected = rig.draft;
        c.setUp(rig, expected);
        const RuntimeMode mode = Access::mode(rig.runtime());
        const bool inFlight = Access::mutationInFlight(rig.runtime());
        const std::size_t published = rig.harness->published.size();
        EXPECT_EQ(rig.prepare(expected), Outcome::remainedRovori(c.issue));
        EXPECT_TRUE(rig.permissions->preparations.empty());
        EXPECT_EQ(rig.harness->published.size(), published);
        EXPECT_EQ(Access::mode(rig.runtime()), mode);
        EXPECT_EQ(Access::mutationInFlight(rig.runtime()), inFlight) << "another change keeps its flag";
        EXPECT_EQ(Access::permissionCheckGeneration(rig.runtime()), 0u);
    }
}

TEST(RovoriRuntimeControlPreparation, FeatureDisabledInTheDependenciesShowsAllGatesPending) {
    PreparationRig rig(hostDraft(), false);
    Access::preparationState(rig.runtime()).lastIssue = InputPermissionIssue::helperUnavailable;
    EXPECT_EQ(rig.prepare(rig.draft), Outcome::featureDisabled());
    EXPECT_EQ(Access::preparationState(rig.runtime()), InputControlPreparationState::disabled());
    EXPECT_EQ(rig.harness->published.back().controlPreparation, InputControlPreparationState::disabled());
    EXPECT_TRUE(rig.permissions->preparations.empty());
}

TEST(RovoriRuntimeControlPreparation, ServiceOutcomesWithoutActivationAreRecorded) {
    struct Case {
        const char* name;
        std::function<Outcome(const OnboardingDraft&)> serviceOutcome;
        Outcome returned;
        InputControlPreparationState state;
    };
    InputControlPreparationState refused;
    refused.featureEnabled = true;
    refused.lastIssue = InputPermissionIssue::helperUnavailable;
    InputControlPreparationState persistence;
    persistence.featureEnabled = true;
    persistence.lastIssue = InputPermissionIssue::persistenceFailed;
    const std::vector<Case> cases{
        {"service refusal",
         [](const OnboardingDraft&) { return Outcome::remainedRovori(InputPermissionIssue::helperUnavailable); },
         Outcome::remainedRovori(InputPermissionIssue::helperUnavailable), refused},
        {"service feature disabled", [](const OnboardingDraft&) { return Outcome::featureDisabled(); },
         Outcome::featureDisabled(), InputControlPreparationState::disabled()},
        {"committed without a draft",
         [](const OnboardingDraft& d) {
             ActiveConfig config = committedFrom(d);
             config.committedDraftID.reset();
             return Outcome::activated(config);
         },
         Outcome::remainedRovori(InputPermissionIssue::persistenceFailed), persistence},
        {"committed for another draft",
         [](const OnboardingDraft& d) {
             ActiveConfig config = committedFrom(d);
             config.committedDraftID = configuration_test::draftA();
             return Outcome::activated(config);
         },
         Outcome::remainedRovori(InputPermissionIssue::persistenceFailed), persistence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparationRig rig;
        rig.permissions->prepareResults.push_back(c.serviceOutcome(rig.draft));
        bool inFlightPublished = false;
        rig.permissions->duringPrepare = [&] {
            inFlightPublished = rig.harness->published.back().controlPreparation.inFlight;
        };
        EXPECT_EQ(rig.prepare(rig.draft), c.returned);
        EXPECT_TRUE(inFlightPublished) << "the preparation shows itself in flight while the service works";
        ASSERT_EQ(rig.permissions->preparations.size(), 1u);
        EXPECT_EQ(rig.permissions->preparations[0], InputControlPreparationRequest::draft(rig.draft));
        EXPECT_EQ(Access::preparationState(rig.runtime()), c.state);
        EXPECT_EQ(rig.harness->published.back().controlPreparation, c.state);
        EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
        EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::onboarding(rig.draft));
    }
}

TEST(RovoriRuntimeControlPreparation, ActivationAdoptsTheConfigurationAndChecksThePermissions) {
    PreparationRig rig;
    const ActiveConfig config = committedFrom(rig.draft);
    rig.permissions->prepareResults.push_back(Outcome::activated(config));
    EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(config));

    RovoriRuntimeCore& runtime = rig.runtime();
    EXPECT_EQ(Access::mode(runtime), RuntimeMode::measuring(config));
    EXPECT_EQ(Access::preparationState(runtime), activatedPreparation());
    EXPECT_FALSE(Access::mutationInFlight(runtime));
    EXPECT_FALSE(Access::activeTopologyInvalidated(runtime));
    EXPECT_FALSE(Access::journalHalted(runtime)) << "the journal was loaded";
    ASSERT_EQ(rig.permissions->checks.size(), 1u);
    EXPECT_EQ(rig.permissions->checks[0].role, RuntimeRole::host);
    EXPECT_FALSE(rig.permissions->checks[0].requestAccess);
    EXPECT_EQ(Access::permissionState(runtime), RoleInputPermissionState::host(test_support::grantedHostPermissions()));
    EXPECT_TRUE(Access::localNetworkStatus(runtime).accessRequested);
    EXPECT_FALSE(Access::lastError(runtime).has_value());
    EXPECT_EQ(Access::activeConfig(runtime), config);
    EXPECT_EQ(rig.harness->published.back().lifecycle, RuntimeLifecycle::measuring);
}

TEST(RovoriRuntimeControlPreparation, ADisplayChangeDuringTheServiceStillActivatesWithTheCalibrationInvalidated) {
    struct Case {
        const char* name;
        std::function<ActiveConfig(const ActiveConfig& committed)> storedMeanwhile;
        std::function<ActiveConfig(const ActiveConfig& stored)> adopted;
    };
    const std::vector<Case> cases{
        {"stored as committed", [](const ActiveConfig& c) { return c; },
         [](const ActiveConfig& s) { return withoutCalibration(s); }},
        {"a newer record of the same lineage: the first write is refused and rebased",
         [](const ActiveConfig& c) {
             ActiveConfig newer = c;
             newer.panicShortcut = PanicShortcutPreference{12, PanicShortcutModifiers{3}};
             return newer;
         },
         [](const ActiveConfig& s) { return withoutCalibration(s); }},
        {"another lineage is left alone",
         [](const ActiveConfig& c) {
             ActiveConfig other = c;
             other.credentialID = configuration_test::credentialB();
             return other;
         },
         [](const ActiveConfig& s) { return s; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparationRig rig;
        const ActiveConfig committed = committedFrom(rig.draft);
        const ActiveConfig stored = c.storedMeanwhile(committed);
        rig.harness->configuration->setActive(stored);
        rig.permissions->prepareResults.push_back(Outcome::activated(committed));
        rig.permissions->duringPrepare = [&] { ++Access::topologyGeneration(rig.runtime()); };

        const ActiveConfig adopted = c.adopted(stored);
        EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(adopted));
        EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::measuring(adopted));
        EXPECT_EQ(rig.harness->configuration->active(), adopted);
        EXPECT_TRUE(Access::activeTopologyInvalidated(rig.runtime()));
        EXPECT_FALSE(Access::draftTopologyInvalidated(rig.runtime()));
        EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
        EXPECT_EQ(Access::preparationState(rig.runtime()), activatedPreparation());
    }
}

TEST(RovoriRuntimeControlPreparation, ALaterPermissionCheckPreventsAdoption) {
    PreparationRig rig;
    const ActiveConfig config = committedFrom(rig.draft);
    rig.permissions->prepareResults.push_back(Outcome::activated(config));
    rig.permissions->duringPrepare = [&] { ++Access::permissionCheckGeneration(rig.runtime()); };
    EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(config)) << "the service committed all the same";
    EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::onboarding(rig.draft));
    EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
    EXPECT_TRUE(rig.permissions->checks.empty());
    EXPECT_TRUE(Access::preparationState(rig.runtime()).inFlight) << "the later check owns the state now";
}

TEST(RovoriRuntimeControlPreparation, AfterActivationControlStaysAtTheHostWhenSomethingIsMissing) {
    // Permissions not granted: no network access request, no camera.
    {
        PreparationRig rig;
        const ActiveConfig config = committedFrom(rig.draft);
        rig.permissions->prepareResults.push_back(Outcome::activated(config));
        HostInputPermissionState missing = test_support::grantedHostPermissions();
        missing.postEvent = InputCapabilityStatus::deniedOrRestricted(InputPermissionIssue::ambiguousDenial);
        rig.permissions->checkResults.push_back(RoleInputPermissionState::host(missing));
        Access::started(rig.runtime()) = true;
        EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(config));
        EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::measuring(config));
        EXPECT_EQ(Access::permissionState(rig.runtime()), RoleInputPermissionState::host(missing));
        EXPECT_FALSE(Access::localNetworkStatus(rig.runtime()).accessRequested);
        EXPECT_NE(Access::lastError(rig.runtime()), RuntimeError::cameraUnavailable());
        EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
    }
    // Camera access denied on a started runtime.
    {
        PreparationRig rig(hostDraft(), true, CameraAuthorizationState::denied);
        const ActiveConfig config = committedFrom(rig.draft);
        rig.permissions->prepareResults.push_back(Outcome::activated(config));
        Access::started(rig.runtime()) = true;
        EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(config));
        EXPECT_EQ(Access::mode(rig.runtime()), RuntimeMode::measuring(config));
        EXPECT_EQ(Access::lastError(rig.runtime()), RuntimeError::cameraUnavailable());
        EXPECT_EQ(rig.harness->published.back().lastError, RuntimeError::cameraUnavailable());
        EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
    }
    // An unreadable journal: no permission check.
    {
        PreparationRig rig;
        rig.journal = std::make_shared<InMemoryJournal>(std::unexpected(JournalError(JournalFileError{"read", 5})));
        const ActiveConfig config = committedFrom(rig.draft);
        rig.permissions->prepareResults.push_back(Outcome::activated(config));
        EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(config));
        EXPECT_TRUE(rig.permissions->checks.empty());
        EXPECT_TRUE(Access::journalHalted(rig.runtime()));
        EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
    }
    // The mode moves on while the permissions are checked: the result is not taken.
    {
        PreparationRig rig;
        const ActiveConfig config = committedFrom(rig.draft);
        rig.permissions->prepareResults.push_back(Outcome::activated(config));
        rig.permissions->duringCheck = [&] { Access::mode(rig.runtime()) = RuntimeMode::paused(PauseContext::user); };
        EXPECT_EQ(rig.prepare(rig.draft), Outcome::activated(config));
        EXPECT_EQ(Access::permissionState(rig.runtime()), RoleInputPermissionState::checking(RuntimeRole::host));
        EXPECT_FALSE(Access::mutationInFlight(rig.runtime()));
    }
}

TEST(RovoriRuntimeOnboardingPermissionCheck, ChecksOnlyTheDraftRoleOfThisComputerOutsideOtherChanges) {
    struct Case {
        const char* name;
        std::function<void(PreparationRig&)> setUp;
    };
    const std::vector<Case> cases{
        {"configuration change in flight", [](PreparationRig& rig) { Access::mutationInFlight(rig.runtime()) = true; }},
        {"not onboarding",
         [](PreparationRig& rig) { Access::mode(rig.runtime()) = RuntimeMode::paused(PauseContext::user); }},
        {"stopping", [](PreparationRig& rig) { Access::mode(rig.runtime()) = RuntimeMode::stopping(); }},
        {"draft without role",
         [](PreparationRig& rig) {
             OnboardingDraft draft = rig.draft;
             draft.role.reset();
             Access::mode(rig.runtime()) = RuntimeMode::onboarding(draft);
         }},
        {"draft of the other role",
         [](PreparationRig& rig) {
             OnboardingDraft draft = rig.draft;
             draft.role = RuntimeRole::satellite;
             Access::mode(rig.runtime()) = RuntimeMode::onboarding(draft);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreparationRig rig;
        c.setUp(rig);
        const std::size_t published = rig.harness->published.size();
        ASSERT_TRUE(rig.check(true));
        EXPECT_TRUE(rig.permissions->checks.empty());
        EXPECT_EQ(rig.harness->published.size(), published);
        EXPECT_EQ(Access::permissionCheckGeneration(rig.runtime()), 0u);
    }

    OnboardingDraft satelliteDraft = hostDraft();
    satelliteDraft.role = RuntimeRole::satellite;
    PreparationRig rig(satelliteDraft);
    const RoleInputPermissionState result =
        RoleInputPermissionState::satellite(test_support::satellitePermissions(std::nullopt));
    rig.permissions->checkResults.push_back(result);
    RoleInputPermissionState shownWhileChecking = RoleInputPermissionState::pending(RuntimeRole::host);
    rig.permissions->duringCheck = [&] { shownWhileChecking = rig.harness->published.back().inputPermissions; };
    ASSERT_TRUE(rig.check(true));
    ASSERT_EQ(rig.permissions->checks.size(), 1u);
    EXPECT_EQ(rig.permissions->checks[0].role, RuntimeRole::satellite);
    EXPECT_TRUE(rig.permissions->checks[0].requestAccess);
    EXPECT_EQ(shownWhileChecking, RoleInputPermissionState::checking(RuntimeRole::satellite));
    EXPECT_EQ(Access::permissionState(rig.runtime()), result);
    EXPECT_EQ(rig.harness->published.back().inputPermissions, result);
}

TEST(RovoriRuntimeOnboardingPermissionCheck, OnlyTheLatestCheckOfTheSameDraftIsTaken) {
    // A newer check supersedes an older one still running.
    {
        PreparationRig rig;
        HostInputPermissionState older = HostInputPermissionState::pending();
        rig.permissions->checkResults.push_back(RoleInputPermissionState::host(older));
        rig.permissions->checkResults.push_back(RoleInputPermissionState::host(test_support::grantedHostPermissions()));
        rig.permissions->holdCalls = true;
        auto done = std::make_shared<int>(0);
        auto run = [](RovoriRuntimeCore& r, std::shared_ptr<int> count) -> asio::awaitable<void> {
            co_await r.checkInputPermissions(false);
            ++*count;
        };
        ManualRuntimeScheduler& scheduler = *rig.harness->scheduler;
        asio::co_spawn(MainExecutorAsioAdapter(scheduler), run(rig.runtime(), done), asio::detached);
        asio::co_spawn(MainExecutorAsioAdapter(scheduler), run(rig.runtime(), done), asio::detached);
        ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return rig.permissions->heldCount() == 2; }));
        rig.permissions->release();
        ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return *done == 2; }));
        EXPECT_EQ(Access::permissionState(rig.runtime()),
                  RoleInputPermissionState::host(test_support::grantedHostPermissions()));
    }
    // The draft was replaced while the check ran.
    {
        PreparationRig rig;
        rig.permissions->duringCheck = [&] {
            Access::mode(rig.runtime()) = RuntimeMode::onboarding(hostDraft());  // a new draft identifier
        };
        ASSERT_TRUE(rig.check(false));
        EXPECT_EQ(Access::permissionState(rig.runtime()), RoleInputPermissionState::checking(RuntimeRole::host));
    }
    // The same draft edited in another field still takes the result.
    {
        PreparationRig rig;
        rig.permissions->duringCheck = [&] {
            OnboardingDraft edited = rig.draft;
            edited.port = 50999;
            Access::mode(rig.runtime()) = RuntimeMode::onboarding(edited);
        };
        ASSERT_TRUE(rig.check(false));
        EXPECT_EQ(Access::permissionState(rig.runtime()),
                  RoleInputPermissionState::host(test_support::grantedHostPermissions()));
    }
}

}  // namespace
}  // namespace veltrin
