// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/AppTestSupport.hpp"
#include "Support/FakeActionRuntime.hpp"
#include "RecordingCameraSource.hpp"
#include "VeltrinRovoriApp/AppErrorWrapping.hpp"
#include "VeltrinRovoriApp/RuntimeHomeActions.hpp"
#include "VeltrinRovoriApp/RuntimeOnboardingActions.hpp"
#include "VeltrinRovoriApp/RuntimePairingInvitationImporter.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

using test_support::CountingLayoutProvider;
using test_support::FakeActionRuntime;

// Runs one action on the manual main executor to its end and gives its value.
template <typename T>
T run(ManualRuntimeScheduler& main, asio::awaitable<T> operation) {
    return test_support::finishOnMain(main, std::move(operation));
}

CalibrationLayout layoutWithMainDisplay(double width) {
    return *CalibrationLayout::make({CalibrationDisplay{"display-1", "Pantalla", {0, 0, width, 1080}, true}},
                                    {width / 2, 1120});
}

OnboardingDraft draftWithCamera(std::string camera) {
    auto draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    draft.cameraID = std::move(camera);
    return draft;
}

template <typename E, typename T>
bool failsWith(const std::expected<T, AppError>& result, E error) {
    return !result && result.error().template is<E>() && *result.error().template as<E>() == error;
}

struct Rig {
    ManualRuntimeScheduler main;
    std::shared_ptr<FakeActionRuntime> runtime = std::make_shared<FakeActionRuntime>();
    std::shared_ptr<CountingLayoutProvider> displays =
        std::make_shared<CountingLayoutProvider>(layoutWithMainDisplay(1920));
    std::shared_ptr<testing::ListedCameras> cameras = std::make_shared<testing::ListedCameras>(
        std::vector<CameraDevice>{{"usb-1", "Cámara USB"}, {"built-in", "Cámara integrada"}});
    RuntimeHomeActions home{runtime, displays};
    RuntimeOnboardingActions onboarding{runtime, runtime, displays, cameras};
    OnboardingDraft draft = draftWithCamera("usb-1");
    CalibrationPlan plan{layoutWithMainDisplay(1920), true};

    Rig() {
        runtime->currentMode = RuntimeMode::onboarding(draft);
        runtime->currentSnapshot.camera.operational = true;
    }
};

// Every refusal that belongs to the adapters themselves, with what the runtime was asked
// before it and how many times the displays were read.
TEST(RuntimeActionAdapters, TheirOwnRefusalsInOrder) {
    using Check = std::function<bool(Rig&)>;
    const struct {
        const char* situation;
        std::function<void(Rig&)> arrange;
        Check act;
        std::vector<std::string> runtimeCalls;
        int displayReads;
    } cases[] = {
        {"calibration with a camera that gives no frames",
         [](Rig& rig) { rig.runtime->currentSnapshot.camera.operational = false; },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.beginCalibration(rig.plan, rig.draft)),
                              RuntimeError::cameraUnavailable());
         },
         {}, 0},
        {"calibration whose displays moved",
         [](Rig& rig) { rig.displays->layout = layoutWithMainDisplay(2560); },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.beginCalibration(rig.plan, rig.draft)),
                              CalibrationLayoutDetectionError::topologyChanged());
         },
         {}, 1},
        {"calibration with unreadable displays",
         [](Rig& rig) { rig.displays->layout = std::unexpected(CalibrationLayoutDetectionError::noUsableDisplays()); },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.beginCalibration(rig.plan, rig.draft)),
                              CalibrationLayoutDetectionError::noUsableDisplays());
         },
         {}, 1},
        {"calibration the runtime did not start",
         [](Rig& rig) { rig.runtime->calibrationStarts = false; },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.beginCalibration(rig.plan, rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {"beginCalibration"}, 1},
        {"calibration the runtime started for another draft",
         [](Rig& rig) { rig.runtime->currentMode = RuntimeMode::onboarding(draftWithCamera("built-in")); },
         [](Rig& rig) {
             rig.runtime->calibrationStarts = false;
             rig.runtime->currentMode = RuntimeMode::calibrating(CalibrationContext::draft(draftWithCamera("built-in")));
             return failsWith(run(rig.main, rig.onboarding.beginCalibration(rig.plan, rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {"beginCalibration"}, 1},
        {"recalibration whose displays moved",
         [](Rig& rig) { rig.displays->layout = layoutWithMainDisplay(1280); },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.home.beginActiveCalibration(rig.plan)),
                              CalibrationLayoutDetectionError::topologyChanged());
         },
         {}, 1},
        {"active layout while onboarding", [](Rig&) {},
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.home.prepareActiveCalibrationLayout()),
                              RuntimeConfigurationError::activeConfigurationChanged);
         },
         {}, 0},
        {"draft layout of another draft", [](Rig&) {},
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.prepareCalibrationLayout(draftWithCamera("built-in"))),
                              RuntimeConfigurationError::draftChanged);
         },
         {}, 0},
        {"camera choice without camera access",
         [](Rig& rig) { rig.runtime->cameraAccess = CameraAuthorizationState::denied; },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.selectCamera("usb-1", rig.draft)),
                              RuntimeError::cameraUnavailable());
         },
         {"requestCameraAccessAndStart"}, 0},
        {"camera list for a draft that changed during the access request",
         [](Rig& rig) {
             rig.runtime->duringCameraRequest = [&rig] {
                 auto changed = rig.draft;
                 changed.manualHost = "otro.local";  // one field of thirteen
                 rig.runtime->currentMode = RuntimeMode::onboarding(changed);
             };
         },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.prepareCamera(rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {"requestCameraAccessAndStart"}, 0},
        {"camera list while calibrating",
         [](Rig& rig) { rig.runtime->currentMode = RuntimeMode::calibrating(CalibrationContext::draft(rig.draft)); },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.prepareCamera(rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {}, 0},
        {"target confirmation while onboarding", [](Rig&) {},
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.confirmCalibrationTarget("s:1", rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {}, 0},
        {"target confirmation the runtime refuses",
         [](Rig& rig) {
             rig.runtime->currentMode = RuntimeMode::calibrating(CalibrationContext::draft(rig.draft));
             rig.runtime->confirmationAccepted = false;
         },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.confirmCalibrationTarget("s:1", rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {"confirmCalibrationTarget"}, 0},
        {"calibration cancel for another draft",
         [](Rig& rig) {
             rig.runtime->currentMode = RuntimeMode::calibrating(CalibrationContext::draft(draftWithCamera("x")));
         },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.cancelCalibration(rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {}, 0},
        {"onboarding cancel while measuring",
         [](Rig& rig) { rig.runtime->currentMode = RuntimeMode::measuring(ActiveConfig{}); },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.cancelOnboarding(rig.draft)),
                              RuntimeConfigurationError::draftChanged);
         },
         {}, 0},
        {"pairing role while a draft is being calibrated",
         [](Rig& rig) { rig.runtime->currentMode = RuntimeMode::calibrating(CalibrationContext::draft(rig.draft)); },
         [](Rig& rig) {
             return failsWith(run(rig.main, rig.onboarding.applyPairingRole(RuntimeRole::satellite)),
                              PairingCoordinatorError::draftUnavailable);
         },
         {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        Rig rig;
        c.arrange(rig);
        EXPECT_TRUE(c.act(rig));
        EXPECT_EQ(rig.runtime->calls, c.runtimeCalls);
        EXPECT_EQ(rig.displays->reads, c.displayReads);
    }
}

TEST(RuntimeActionAdapters, CalibrationStepsReachTheRuntimeForTheSameDraft) {
    Rig rig;
    const auto layout = run(rig.main, rig.onboarding.prepareCalibrationLayout(rig.draft));
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout, layoutWithMainDisplay(1920));

    EXPECT_TRUE(run(rig.main, rig.onboarding.beginCalibration(rig.plan, rig.draft)));
    EXPECT_EQ(rig.runtime->currentMode, RuntimeMode::calibrating(CalibrationContext::draft(rig.draft)));
    EXPECT_TRUE(run(rig.main, rig.onboarding.confirmCalibrationTarget("s:1", rig.draft)));
    EXPECT_TRUE(run(rig.main, rig.onboarding.cancelCalibration(rig.draft)));
    // Cancelling onboarding is allowed while the same draft is being calibrated.
    EXPECT_TRUE(run(rig.main, rig.onboarding.cancelOnboarding(rig.draft)));
    EXPECT_EQ(rig.runtime->calls, (std::vector<std::string>{"beginCalibration", "confirmCalibrationTarget",
                                                            "cancelCalibration", "cancelOnboarding"}));

    // A recalibration of the configuration in force reads the displays with its layout.
    auto calibration = configuration_test::calibrationA();
    calibration.layout = layoutWithMainDisplay(1920);
    ActiveConfig config;
    config.calibration = calibration;
    rig.runtime->currentMode = RuntimeMode::measuring(config);
    EXPECT_TRUE(run(rig.main, rig.home.prepareActiveCalibrationLayout()));
    EXPECT_EQ(rig.displays->previous, layoutWithMainDisplay(1920));
    EXPECT_TRUE(run(rig.main, rig.home.beginActiveCalibration(rig.plan)));
    EXPECT_EQ(rig.runtime->calls.back(), "beginActiveCalibration");
}

TEST(RuntimeActionAdapters, CameraListAfterTheAccessRequestWhateverItDecides) {
    for (const auto access : {CameraAuthorizationState::authorized, CameraAuthorizationState::denied}) {
        Rig rig;
        rig.runtime->cameraAccess = access;
        const auto listed = run(rig.main, rig.onboarding.prepareCamera(rig.draft));
        ASSERT_TRUE(listed);
        EXPECT_EQ(*listed, (std::vector<CameraChoice>{{"usb-1", "Cámara USB"}, {"built-in", "Cámara integrada"}}));
        EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{"requestCameraAccessAndStart"});
    }

    // No camera at all still asks for access, and is a success.
    Rig rig;
    RuntimeOnboardingActions withoutCameras(rig.runtime, rig.runtime, rig.displays,
                                            std::make_shared<testing::ListedCameras>(std::vector<CameraDevice>{}));
    const auto empty = run(rig.main, withoutCameras.prepareCamera(rig.draft));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{"requestCameraAccessAndStart"});
}

TEST(RuntimeActionAdapters, PairingRoleIsSetOnTheDraftBeingOnboarded) {
    Rig rig;
    EXPECT_TRUE(run(rig.main, rig.onboarding.applyPairingRole(RuntimeRole::satellite)));
    EXPECT_EQ(rig.runtime->roles, std::vector<RuntimeRole>{RuntimeRole::satellite});
    EXPECT_EQ(rig.runtime->expectedDrafts, std::vector<OnboardingDraft>{rig.draft});

    rig.runtime->draftResult = std::unexpected(RuntimeConfigurationError::draftChanged);
    EXPECT_TRUE(failsWith(run(rig.main, rig.onboarding.applyPairingRole(RuntimeRole::host)),
                          RuntimeConfigurationError::draftChanged));
}

// The runtime's own failures come back unchanged, as their own type.
TEST(RuntimeActionAdapters, ForwardedFailuresPassUnchanged) {
    Rig rig;
    rig.runtime->manualResult = std::unexpected(ManualInputControlError::hostOnly);
    EXPECT_TRUE(failsWith(run(rig.main, rig.home.requestInputOwner(LeaseOwner::satellite)),
                          ManualInputControlError::hostOnly));
    rig.runtime->runtimeResult = std::unexpected(RuntimeError::noMarkableDecision());
    EXPECT_TRUE(failsWith(run(rig.main, rig.home.markLastDecisionFalse()), RuntimeError::noMarkableDecision()));

    rig.runtime->draftResult = std::unexpected(RuntimeConfigurationError::invalidDraft);
    EXPECT_TRUE(failsWith(run(rig.main, rig.onboarding.useManualAddress("  ", 0, rig.draft)),
                          RuntimeConfigurationError::invalidDraft));
    rig.runtime->draftResult = std::unexpected(PairingCoordinatorError::roleMismatch);
    EXPECT_TRUE(failsWith(run(rig.main, rig.onboarding.ensureHostInvitation(rig.draft)),
                          PairingCoordinatorError::roleMismatch));
    rig.runtime->importResult = std::unexpected(PairingInvitationError::invalidTopLevel);
    RuntimePairingInvitationImporter importer(rig.runtime);
    EXPECT_TRUE(failsWith(run(rig.main, importer.importPairingInvitation(Bytes{'[', ']'})),
                          PairingInvitationError::invalidTopLevel));
    EXPECT_EQ(rig.runtime->importedData, (Bytes{'[', ']'}));

    // An errno from the store has no type of its own to travel as: it stays the store's error.
    const ConfigurationError storeFailure = fileSystemError(EIO);
    rig.runtime->draftResult = std::unexpected(storeFailure);
    const auto failed = run(rig.main, rig.onboarding.changePeer(rig.draft));
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().is<ConfigurationError>());
    EXPECT_EQ(*failed.error().as<ConfigurationError>(), storeFailure);

    // A success gives the stored draft back as the runtime gave it.
    auto stored = rig.draft;
    stored.port = 50000;
    rig.runtime->draftResult = stored;
    EXPECT_EQ(run(rig.main, rig.onboarding.selectCamera("usb-1", rig.draft)), stored);
}

}  // namespace
}  // namespace veltrin
