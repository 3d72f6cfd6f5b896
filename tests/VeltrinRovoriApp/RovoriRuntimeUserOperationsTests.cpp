// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRovoriApp/RovoriRuntimeUserOperations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingCameraSource.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/FakeActionRuntime.hpp"
#include "VeltrinRovoriApp/RuntimeHomeActions.hpp"
#include "VeltrinRovoriApp/RuntimeOnboardingActions.hpp"
#include "VeltrinRovoriApp/RuntimePairingInvitationImporter.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Support/RovoriRuntimeHarness.hpp"

namespace veltrin {
namespace {

using test_support::CountingLayoutProvider;
using test_support::FakeActionRuntime;
using test_support::finishOnMain;
using test_support::RovoriRuntimeHarness;

template <typename E, typename T>
bool failsWith(const std::expected<T, AppError>& result, E error) {
    return !result && result.error().template is<E>() && *result.error().template as<E>() == error;
}

CalibrationLayout oneDisplay() {
    return *CalibrationLayout::make({CalibrationDisplay{"display-1", "Pantalla", {0, 0, 1920, 1080}, true}}, {960, 1120});
}

// The adapters over the runtime object itself: its mode, snapshot and camera decision are
// the ones they test.
TEST(RovoriRuntimeUserOperations, AdaptersSeeTheRuntimeItself) {
    const auto draft = OnboardingDraft::fresh();
    test_support::RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(draft);
    options.cameraAuthorization = CameraAuthorizationState::denied;
    RovoriRuntimeHarness harness(options);
    auto& main = *harness.scheduler;
    const auto runtime = std::make_shared<RovoriRuntimeUserOperations>(harness.runtime);
    EXPECT_EQ(runtime->mode(), harness.runtime->mode());
    EXPECT_EQ(&runtime->snapshot(), &harness.runtime->snapshot());

    const auto drafts = std::make_shared<FakeActionRuntime>();
    const auto displays = std::make_shared<CountingLayoutProvider>(oneDisplay());
    RuntimeOnboardingActions onboarding(runtime, drafts, displays,
                                        std::make_shared<testing::ListedCameras>(
                                            std::vector<CameraDevice>{{"usb-1", "Cámara USB"}}));
    RuntimeHomeActions home(runtime, displays);

    // Access refused: the camera cannot be chosen, but the list is still read.
    EXPECT_TRUE(failsWith(finishOnMain(main, onboarding.selectCamera("usb-1", draft)), RuntimeError::cameraUnavailable()));
    EXPECT_TRUE(drafts->calls.empty());
    EXPECT_EQ(finishOnMain(main, onboarding.prepareCamera(draft)),
              (std::vector<CameraChoice>{{"usb-1", "Cámara USB"}}));

    // A runtime that was never started has no working camera: no display is read.
    EXPECT_TRUE(failsWith(finishOnMain(main, onboarding.beginCalibration(CalibrationPlan(oneDisplay(), true), draft)),
                          RuntimeError::cameraUnavailable()));
    EXPECT_EQ(displays->reads, 0);
    EXPECT_TRUE(failsWith(finishOnMain(main, onboarding.cancelCalibration(draft)), RuntimeConfigurationError::draftChanged));
    EXPECT_TRUE(failsWith(finishOnMain(main, home.prepareActiveCalibrationLayout()),
                          RuntimeConfigurationError::activeConfigurationChanged));
    EXPECT_FALSE(finishOnMain(main, home.confirmCalibrationTarget("s:1")));
    EXPECT_EQ(harness.runtime->mode(), RuntimeMode::onboarding(draft));
}

// The draft edits and invitation imports reach the runtime object itself: the role already
// chosen comes back as it is, without a transaction, and the runtime's refusal of an import
// on a host's draft arrives unchanged.
TEST(RovoriRuntimeUserOperations, DraftEditsAndImportsReachTheRuntime) {
    auto draft = OnboardingDraft::fresh();
    draft.role = RuntimeRole::host;
    test_support::RovoriRuntimeHarnessOptions options;
    options.mode = RuntimeMode::onboarding(draft);
    RovoriRuntimeHarness harness(options);
    auto& main = *harness.scheduler;
    const auto runtime = std::make_shared<RovoriRuntimeUserOperations>(harness.runtime);
    RuntimeOnboardingActions onboarding(runtime, runtime, std::make_shared<CountingLayoutProvider>(oneDisplay()),
                                        std::make_shared<testing::ListedCameras>(std::vector<CameraDevice>{}));
    RuntimePairingInvitationImporter importer(runtime);

    const auto kept = finishOnMain(main, onboarding.setRole(RuntimeRole::host, draft));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, draft);
    EXPECT_TRUE(failsWith(finishOnMain(main, importer.importPairingInvitation(Bytes{1, 2, 3})),
                          PairingCoordinatorError::roleMismatch));
    EXPECT_EQ(harness.runtime->mode(), RuntimeMode::onboarding(draft));
}

}  // namespace
}  // namespace veltrin
