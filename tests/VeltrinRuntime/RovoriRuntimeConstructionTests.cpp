#include <gtest/gtest.h>

#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {

struct RovoriRuntimeConstructionTag;

template <>
struct RovoriRuntimeTestAccess<RovoriRuntimeConstructionTag> {
    static RuntimeRole role(const RovoriRuntime& r) { return r.role; }
    static std::uint16_t port(const RovoriRuntime& r) { return r.port; }
    static const std::optional<std::string>& peerHost(const RovoriRuntime& r) { return r.peerHost; }
    static const std::optional<ActiveConfig>& activeConfig(const RovoriRuntime& r) { return r.activeConfig; }
    static bool hasClassifier(const RovoriRuntime& r) { return r.classifier.has_value(); }
    static bool hasValidationClassifier(const RovoriRuntime& r) { return r.validationClassifier.has_value(); }
    static std::optional<std::string> cameraID(const RovoriRuntime& r) { return r.cameraIDBox->get(); }
    static bool activeTopologyInvalidated(const RovoriRuntime& r) {
        return r.activeCalibrationDisplayTopologyInvalidated;
    }
    static bool draftTopologyInvalidated(const RovoriRuntime& r) { return r.draftCalibrationDisplayTopologyInvalidated; }
    static bool hasHotPath(const RovoriRuntime& r) { return r.inputHotPath != nullptr; }
    static const std::shared_ptr<HostInputRouter>& router(const RovoriRuntime& r) { return r.hostInputRouter; }
    static std::optional<std::uint64_t> probeToken(const RovoriRuntime& r) { return r.hostCaptureProbeBridgeToken; }
    static const InputRuntimeState& inputState(const RovoriRuntime& r) { return r.inputRuntimeState; }
    static const InputAuthorityJournalTracker& journalTracker(const RovoriRuntime& r) {
        return r.inputAuthorityJournal;
    }
    static bool started(const RovoriRuntime& r) { return r.started; }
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
        const RovoriRuntime& runtime = *harness.runtime;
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

}  // namespace
}  // namespace veltrin
