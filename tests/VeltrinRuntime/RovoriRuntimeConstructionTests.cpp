// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <thread>

#include "VeltrinRuntime/Input/HostInputRouterHarness.hpp"
#include "VeltrinRuntime/Support/InMemoryEventTapBackend.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeConstructionTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeConstructionTag> {
    static RuntimeRole role(const RovoriRuntimeCore& r) { return r.role; }
    static std::uint16_t port(const RovoriRuntimeCore& r) { return r.port; }
    static const std::optional<std::string>& peerHost(const RovoriRuntimeCore& r) { return r.peerHost; }
    static const std::optional<ActiveConfig>& activeConfig(const RovoriRuntimeCore& r) { return r.activeConfig; }
    static bool hasClassifier(const RovoriRuntimeCore& r) { return r.classifier.has_value(); }
    static bool hasValidationClassifier(const RovoriRuntimeCore& r) { return r.validationClassifier.has_value(); }
    static std::optional<std::string> cameraID(const RovoriRuntimeCore& r) { return r.cameraIDBox->get(); }
    static bool activeTopologyInvalidated(const RovoriRuntimeCore& r) {
        return r.activeCalibrationDisplayTopologyInvalidated;
    }
    static bool draftTopologyInvalidated(const RovoriRuntimeCore& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static bool hasHotPath(const RovoriRuntimeCore& r) { return r.inputHotPath != nullptr; }
    static bool hotPathHasMotionStatusHandler(const RovoriRuntimeCore& r) {
        return static_cast<bool>(r.inputHotPath->motionStatusHandler());
    }
    static RuntimeInputHotPath::MotionStatusHandler motionStatusHandler(const RovoriRuntimeCore& r) {
        return r.inputHotPath->motionStatusHandler();
    }
    static const std::shared_ptr<HostInputRouter>& router(const RovoriRuntimeCore& r) { return r.hostInputRouter; }
    static std::optional<std::uint64_t> probeToken(const RovoriRuntimeCore& r) { return r.hostCaptureProbeBridgeToken; }
    static const InputRuntimeState& inputState(const RovoriRuntimeCore& r) { return r.inputRuntimeState; }
    static const InputAuthorityJournalTracker& journalTracker(const RovoriRuntimeCore& r) {
        return r.inputAuthorityJournal;
    }
    static bool started(const RovoriRuntimeCore& r) { return r.started; }
    static const InputControlPreparationState& preparation(const RovoriRuntimeCore& r) {
        return r.controlPreparationState;
    }
    static bool& panicLatched(RovoriRuntimeCore& r) { return r.inputPanicLatched; }
    static bool& cleanupUncertainLatched(RovoriRuntimeCore& r) { return r.inputCleanupUncertainLatched; }
    static InputRuntimeState inactive(const RovoriRuntimeCore& r) { return r.inactiveInputRuntimeState(); }
};

namespace {

using Access = RovoriRuntimeTestAccess<RovoriRuntimeConstructionTag>;
using test_support::RovoriRuntimeHarness;
using test_support::RovoriRuntimeHarnessOptions;

ActiveConfig hostConfig(InputMode inputMode = InputMode::control) {
    ActiveConfig config;
    config.role = RuntimeRole::host;
    config.port = 50123;
    config.peerHost = "peer.local";
    config.cameraID = "camera-1";
    config.calibration = configuration_test::calibrationA();
    config.credentialID = configuration_test::credentialA();
    config.expectedPeerID = configuration_test::peerB();
    config.inputMode = inputMode;
    return config;
}

ActiveConfig satelliteConfig() {
    ActiveConfig config = hostConfig();
    config.role = RuntimeRole::satellite;
    return config;
}

TEST(RovoriRuntimeConstruction, StartingModeIsAdopted) {
    OnboardingDraft draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::satellite;
    draft.port = 50999;
    draft.manualHost = "typed.local";
    draft.cameraID = "draft-camera";
    draft.calibration = configuration_test::calibrationA();
    draft.activeRollbackCalibrationNeedsRestart = true;
    OnboardingDraft restartDraft = draft;
    restartDraft.calibrationNeedsRestart = true;
    OnboardingDraft roleless = OnboardingDraft::fresh();
    const ActiveConfig other = hostConfig(InputMode::rovori);
    const ActiveConfig measured = satelliteConfig();

    struct Case {
        const char* name;
        RuntimeMode mode;
        std::optional<ActiveConfig> argument;
        RuntimeRole role;
        std::uint16_t port;
        std::optional<std::string> peerHost;
        std::optional<ActiveConfig> active;
        bool classifier;
        bool validationClassifier;
        std::optional<std::string> cameraID;
        bool activeInvalidated;
        bool draftInvalidated;
    };
    const Case cases[] = {
        {"onboarding keeps the argument", RuntimeMode::onboarding(draft), other, RuntimeRole::satellite, 50999,
         "typed.local", other, false, true, "draft-camera", true, false},
        {"onboarding whose calibration must restart", RuntimeMode::onboarding(restartDraft), std::nullopt,
         RuntimeRole::satellite, 50999, "typed.local", std::nullopt, false, false, "draft-camera", false, true},
        {"a draft without a role is a host", RuntimeMode::onboarding(roleless), std::nullopt, RuntimeRole::host,
         veltrinDefaultPort, std::nullopt, std::nullopt, false, false, std::nullopt, false, false},
        {"calibrating a draft", RuntimeMode::calibrating(CalibrationContext::draft(draft)), std::nullopt,
         RuntimeRole::satellite, 50999, "typed.local", std::nullopt, false, true, "draft-camera", false, false},
        {"measuring adopts its own configuration", RuntimeMode::measuring(measured), other, RuntimeRole::satellite,
         50123, "peer.local", measured, true, false, "camera-1", false, false},
        {"recalibrating the active configuration", RuntimeMode::calibrating(CalibrationContext::active(measured)),
         std::nullopt, RuntimeRole::satellite, 50123, "peer.local", measured, true, false, "camera-1", false, false},
        {"paused", RuntimeMode::paused(PauseContext::user), other, RuntimeRole::host, veltrinDefaultPort,
         std::nullopt, std::nullopt, false, false, std::nullopt, false, false},
        {"stopping", RuntimeMode::stopping(), other, RuntimeRole::host, veltrinDefaultPort, std::nullopt,
         std::nullopt, false, false, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarnessOptions options;
        options.mode = c.mode;
        options.activeConfig = c.argument;
        RovoriRuntimeHarness harness(options);
        const RovoriRuntimeCore& runtime = *harness.runtime;
        EXPECT_EQ(Access::role(runtime), c.role);
        EXPECT_EQ(Access::port(runtime), c.port);
        EXPECT_EQ(Access::peerHost(runtime), c.peerHost);
        EXPECT_EQ(Access::activeConfig(runtime), c.active);
        EXPECT_EQ(Access::hasClassifier(runtime), c.classifier);
        EXPECT_EQ(Access::hasValidationClassifier(runtime), c.validationClassifier);
        EXPECT_EQ(Access::cameraID(runtime), c.cameraID);
        EXPECT_EQ(Access::activeTopologyInvalidated(runtime), c.activeInvalidated);
        EXPECT_EQ(Access::draftTopologyInvalidated(runtime), c.draftInvalidated);
        EXPECT_EQ(runtime.mode(), c.mode);
        EXPECT_FALSE(Access::started(runtime));
        EXPECT_EQ(runtime.snapshot().role, c.role);
    }
}

InputRuntimeState pausedHost(SafetyReason reason, bool cleanupUncertain) {
    return InputRuntimeState(InputMode::control, LeaseOwner::host, LeaseOwner::host,
                             InputTransferState::pausedHost(reason), InputRoutingMode::hostPassThrough,
                             InputReadinessProjection::unavailable(), InputReadinessProjection::unavailable(), reason,
                             cleanupUncertain);
}

PanicShortcut routerShortcut(const RovoriRuntimeCore& runtime) {
    return HostInputRouterTestAccess::fields(*Access::router(runtime)).panicShortcut;
}

TEST(RovoriRuntimeConstruction, TheHostInputPathExistsOnlyWithControlActivation) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(hostConfig());
    RovoriRuntimeHarness disabled(options);
    EXPECT_FALSE(Access::hasHotPath(*disabled.runtime));
    EXPECT_EQ(Access::router(*disabled.runtime), nullptr);
    EXPECT_EQ(Access::probeToken(*disabled.runtime), std::nullopt);
    EXPECT_FALSE(Access::preparation(*disabled.runtime).featureEnabled);
    EXPECT_EQ(Access::inputState(*disabled.runtime), InputRuntimeState::initial())
        << "control is not configured without activation";
    EXPECT_FALSE(disabled.runtime->snapshot().inputControlConfigured);

    options.controlActivationEnabled = true;
    RovoriRuntimeHarness enabled(options);
    ASSERT_TRUE(Access::hasHotPath(*enabled.runtime));
    ASSERT_NE(Access::router(*enabled.runtime), nullptr);
    EXPECT_TRUE(Access::probeToken(*enabled.runtime).has_value());
    EXPECT_EQ(Access::probeToken(*enabled.runtime), enabled.probeBridge->generationForTesting());
    EXPECT_TRUE(Access::preparation(*enabled.runtime).featureEnabled);
    EXPECT_EQ(Access::inputState(*enabled.runtime), pausedHost(SafetyReason::network, false));
    EXPECT_EQ(Access::journalTracker(*enabled.runtime).previousState(), pausedHost(SafetyReason::network, false));
    EXPECT_TRUE(enabled.runtime->snapshot().inputControlConfigured);
    EXPECT_EQ(enabled.runtime->snapshot().input, pausedHost(SafetyReason::network, false));
    EXPECT_TRUE(Access::hotPathHasMotionStatusHandler(*enabled.runtime));

    // The probe holds the hot path weakly: once the runtime and its hot path are gone it
    // answers that the operation was cancelled.
    enabled.runtime.reset();
    EXPECT_EQ(enabled.run(enabled.probeBridge->checkCaptureSuppression()),
              InputCapabilityStatus::error(InputPermissionIssue::operationCancelled));
}

TEST(RovoriRuntimeConstruction, AHotPathReportOnlyHopsToTheMainExecutorAndHoldsTheRuntimeWeakly) {
    RovoriRuntimeHarnessOptions options;
    options.controlActivationEnabled = true;
    RovoriRuntimeHarness harness(options);
    const auto report = Access::motionStatusHandler(*harness.runtime);
    const MotionLaneStatus status{SessionID{SessionID::Storage{}}, true, std::nullopt};
    const std::size_t pendingBefore = harness.scheduler->pendingCount();
    std::thread([&] { report(status, ContinuousInstant{1}); }).join();
    EXPECT_EQ(harness.scheduler->pendingCount(), pendingBefore + 1) << "one task queued, nothing run on the caller";
    harness.scheduler->runDue();

    std::weak_ptr<RovoriRuntimeCore> weak = harness.runtime;
    harness.runtime.reset();
    EXPECT_TRUE(weak.expired()) << "the report callbacks do not keep the runtime";
    std::thread([&] { report(status, ContinuousInstant{2}); }).join();
    harness.scheduler->runDue();
}

// A probe source that cannot prepare its event.
class UnpreparedProbePoster final : public CaptureProbePosting {
public:
    std::optional<CapturedEventRecord> prepare(std::uint64_t) override { return std::nullopt; }
    bool post() override { return false; }
    void release() override {}
};

TEST(RovoriRuntimeConstruction, TheCaptureProbeUsesThePosterOfTheDependencies) {
    auto made = std::make_shared<int>(0);
    RovoriRuntimeHarnessOptions options;
    options.controlActivationEnabled = true;
    options.adjust = [made](RuntimeDependencies& dependencies) {
        dependencies.eventTapBackend = std::make_shared<runtime_test::InMemoryEventTapBackend>();
        dependencies.eventHIDStateReader = std::make_shared<runtime_test::SettableHIDStateReader>();
        dependencies.makeCaptureProbePoster = [made]() -> std::unique_ptr<CaptureProbePosting> {
            ++*made;
            return std::make_unique<UnpreparedProbePoster>();
        };
    };
    RovoriRuntimeHarness harness(options);
    EXPECT_EQ(harness.run(harness.probeBridge->checkCaptureSuppression()),
              InputCapabilityStatus::error(InputPermissionIssue::captureProbeFailed));
    EXPECT_EQ(*made, 1);
}

TEST(RovoriRuntimeConstruction, TheRouterGetsTheStoredShortcutOrTheRecommendedOne) {
    PanicShortcutPreference f12;
    f12.keyCode = 111;
    f12.modifiers = PanicShortcutModifiers{PanicShortcutModifiers::control | PanicShortcutModifiers::shift};
    PanicShortcutPreference oneModifier;
    oneModifier.keyCode = 111;
    oneModifier.modifiers = PanicShortcutModifiers{PanicShortcutModifiers::command};
    PanicShortcutPreference keyTooHigh;
    keyTooHigh.keyCode = 128;
    PanicShortcutPreference allModifiers;
    allModifiers.keyCode = 0;
    allModifiers.modifiers = PanicShortcutModifiers{15};

    struct Case {
        const char* name;
        std::optional<PanicShortcutPreference> stored;  // none: no active configuration
        PanicShortcut router;
    };
    const Case cases[] = {
        {"no configuration", std::nullopt, PanicShortcut::recommended()},
        {"control and shift", f12, PanicShortcut{*InputKeyCode::make(111), InputFlags{InputFlags::control | InputFlags::shift}}},
        {"every modifier", allModifiers,
         PanicShortcut{*InputKeyCode::make(0), InputFlags{InputFlags::control | InputFlags::alternate | InputFlags::command |
                                                   InputFlags::shift}}},
        {"one modifier", oneModifier, PanicShortcut::recommended()},
        {"key code 128", keyTooHigh, PanicShortcut::recommended()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarnessOptions options;
        options.controlActivationEnabled = true;
        options.mode = RuntimeMode::onboarding(OnboardingDraft::fresh());
        if (c.stored) {
            ActiveConfig config = hostConfig();
            config.panicShortcut = *c.stored;
            options.activeConfig = config;
        }
        RovoriRuntimeHarness harness(options);
        EXPECT_EQ(routerShortcut(*harness.runtime), c.router);
        // The snapshot shows the stored preference, even one the router cannot use.
        EXPECT_EQ(harness.runtime->snapshot().panicShortcut, c.stored.value_or(PanicShortcutPreference::defaultValue()));
        if (!c.stored) {
            EXPECT_EQ(Access::inputState(*harness.runtime), InputRuntimeState::initial());
        }
    }
}

TEST(RovoriRuntimeConstruction, TheInputStateOfNoSessionFollowsRoleAndLatches) {
    struct Case {
        const char* name;
        ActiveConfig config;
        bool panic;
        bool cleanupUncertain;
        InputRuntimeState expected;
    };
    const Case cases[] = {
        {"host", hostConfig(), false, false, pausedHost(SafetyReason::network, false)},
        {"host with panic latched", hostConfig(), true, false, pausedHost(SafetyReason::panic, false)},
        {"host with panic and cleanup in doubt", hostConfig(), true, true, pausedHost(SafetyReason::panic, true)},
        {"host with cleanup in doubt", hostConfig(), false, true, pausedHost(SafetyReason::helper, true)},
        {"satellite with panic latched", satelliteConfig(), true, false, pausedHost(SafetyReason::network, false)},
        {"satellite with cleanup in doubt", satelliteConfig(), true, true, pausedHost(SafetyReason::helper, true)},
        {"rovori mode", hostConfig(InputMode::rovori), true, true, InputRuntimeState::initial()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RovoriRuntimeHarnessOptions options;
        options.controlActivationEnabled = true;
        options.mode = RuntimeMode::measuring(c.config);
        RovoriRuntimeHarness harness(options);
        Access::panicLatched(harness.state()) = c.panic;
        Access::cleanupUncertainLatched(harness.state()) = c.cleanupUncertain;
        EXPECT_EQ(Access::inactive(*harness.runtime), c.expected);
    }
}

TEST(RovoriRuntimeConstruction, FirstSnapshotCarriesTheStartupErrorAndStartsNothing) {
    RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::measuring(hostConfig());
    options.startupError = RuntimeError::configurationFailed("x");
    options.localNetworkProtectionApplies = true;
    options.cameraAuthorization = CameraAuthorizationState::denied;
    RovoriRuntimeHarness harness(options);
    const RuntimeSnapshot& first = harness.runtime->snapshot();
    EXPECT_EQ(first.lastError, RuntimeError::configurationFailed("x"));
    EXPECT_EQ(first.lifecycle, RuntimeLifecycle::measuring);
    EXPECT_EQ(first.network.privacy, NetworkPrivacyStatus::unknown);
    EXPECT_EQ(first.camera, (CameraStatus{CameraLifecycle::failed, CameraAuthorizationState::denied, false, std::nullopt}));
    EXPECT_EQ(first.inputPermissions, RoleInputPermissionState::pending(RuntimeRole::host));
    EXPECT_TRUE(harness.published.empty()) << "the first snapshot is read, not handed out";
    harness.scheduler->advance(5000);
    EXPECT_EQ(harness.scheduler->pendingCount(), 0u) << "no timer runs before start()";

    RovoriRuntimeHarnessOptions linux;
    linux.mode = RuntimeMode::measuring(satelliteConfig());
    RovoriRuntimeHarness satellite(linux);
    EXPECT_EQ(satellite.runtime->snapshot().network.privacy, NetworkPrivacyStatus::notApplicable);
    EXPECT_EQ(satellite.runtime->snapshot().inputPermissions, RoleInputPermissionState::pending(RuntimeRole::satellite));
}

}  // namespace
}  // namespace veltrin
