#pragma once

// A standard header before Asio (see OnboardingRuntimeActing.hpp).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "ViewApplication.hpp"
#include "VeltrinRovoriApp/AccessibilitySettings.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/OnboardingRuntimeActing.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin::test_support {

// The wizard's runtime actions, each recorded by name (with the role for `setRole`); draft
// actions answer with the draft they were given, the others succeed.
class RecordingOnboardingRuntime final : public OnboardingRuntimeActing {
public:
    std::vector<std::string> calls;
    std::vector<RuntimeRole> roles;
    // What `prepareCamera` lists.
    std::vector<CameraChoice> cameras;
    // What `prepareInputControl` ends with.
    PreparingControlOutcome preparingOutcome{PreparingControlOutcome::FeatureDisabled{}};

    asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) override;
    asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) override;
    asio::awaitable<void> continueLocalNetworkSetup() override;
    asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) override;
    asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint, std::string,
                                                          OnboardingDraft expected) override;
    asio::awaitable<DraftResult> useManualAddress(std::string, std::uint16_t, OnboardingDraft expected) override;
    asio::awaitable<DraftResult> selectCamera(std::string, OnboardingDraft expected) override;
    asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> prepareCamera(OnboardingDraft) override;
    asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareCalibrationLayout(OnboardingDraft) override;
    asio::awaitable<Result> beginCalibration(CalibrationPlan, OnboardingDraft) override;
    asio::awaitable<Result> confirmCalibrationTarget(std::string, OnboardingDraft) override;
    asio::awaitable<Result> cancelCalibration(OnboardingDraft) override;
    asio::awaitable<Result> cancelOnboarding(OnboardingDraft) override;
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft) override;
};

// What keeps the helper running, as a test sets it; the helper's program at a fixed place.
class SettableHelperSupervision final : public HelperSupervisionReading {
public:
    HelperSupervision value = HelperSupervision::userManager;
    HelperSupervision helperSupervision() const override { return value; }
    std::filesystem::path helperProgram() const override { return "/opt/veltrin/bin/VeltrinInputInjector"; }
};

// A draft every step of which is complete, for the given role.
inline OnboardingDraft completeDraft(RuntimeRole role = RuntimeRole::host) {
    namespace ct = configuration_test;
    OnboardingDraft d = OnboardingDraft::fresh();
    d.draftID = ct::draftA();
    d.role = role;
    d.selectedPeerID = ct::peerA();
    d.pairing = DraftPairing::reuseActive(ct::peerA(), ct::credentialA());
    d.cameraID = "cam-1";
    d.calibration = ct::calibrationA();
    return d;
}

// A model whose wizard intents run on a manual main executor against recorded runtime
// actions, with a window to show views in; the window is active, so keys and focus work.
struct OnboardingViewRig {
    QApplication* application = viewApplication();
    ManualRuntimeScheduler main;
    std::shared_ptr<RecordingOnboardingRuntime> runtime = std::make_shared<RecordingOnboardingRuntime>();
    std::shared_ptr<InMemoryAccessibilitySettings> accessibility = std::make_shared<InMemoryAccessibilitySettings>();
    std::shared_ptr<AppModel> model;
    QWidget window;
    // This computer's addresses as the system lists them; none unless a test says.
    std::shared_ptr<std::vector<std::string>> addresses = std::make_shared<std::vector<std::string>>();
    // A user manager keeps the helper running unless a test says otherwise.
    std::shared_ptr<SettableHelperSupervision> supervision = std::make_shared<SettableHelperSupervision>();

    OnboardingViewRig() {
        AppModel::Collaborators c;
        c.onboardingRuntime = runtime;
        c.mainExecutor = &main;
        c.reachableAddresses = [listed = addresses] { return *listed; };
        c.helperSupervision = supervision;
        model = AppModel::make(std::move(c));
        window.resize(780, 680);
    }

    // The runtime onboarding `draft` (the model moves to its first incomplete step), with
    // any changes to the snapshot.
    RuntimeSnapshot onboarding(const OnboardingDraft& draft, bool cameraOperational = true) {
        RuntimeSnapshot s;
        s.lifecycle = RuntimeLifecycle::onboarding;
        s.onboardingDraft = draft;
        s.camera.operational = cameraOperational;
        return s;
    }
    void apply(const RuntimeSnapshot& s) { model->apply(s, RuntimeMode::onboarding(*s.onboardingDraft)); }

    void show() {
        window.show();
        QApplication::setActiveWindow(&window);
        settle();
    }
    // Runs the intents' tasks and Qt's posted events until both are quiet.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            main.runDue();
            processPostedEvents();
        }
    }
};

}  // namespace veltrin::test_support
