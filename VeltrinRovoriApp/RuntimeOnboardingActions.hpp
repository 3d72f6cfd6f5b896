#pragma once

#include <memory>

#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRovoriApp/OnboardingRuntimeActing.hpp"
#include "VeltrinRovoriApp/PairingRoleApplying.hpp"
#include "VeltrinRovoriApp/RuntimeDraftOperating.hpp"
#include "VeltrinRovoriApp/RuntimeUserOperating.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"

namespace veltrin {

// The wizard's actions over the runtime. The draft edits, the host invitation and control
// preparation forward; the camera, layout and calibration steps first check that the runtime
// still holds the very draft the person acted on (all its fields equal), testing the mode
// anew after every wait. Holds no state of its own; main executor only.
//
// The camera list is read from `cameras`, the capture system the runtime's cameras are made
// from.
class RuntimeOnboardingActions final : public OnboardingRuntimeActing, public PairingRoleApplying {
public:
    RuntimeOnboardingActions(std::shared_ptr<RuntimeUserOperating> runtime,
                             std::shared_ptr<RuntimeDraftOperating> draftOperations,
                             std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider,
                             std::shared_ptr<const CameraCaptureSystem> cameras);

    asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) override;
    asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) override;
    asio::awaitable<void> continueLocalNetworkSetup() override;
    asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) override;
    asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint endpoint, std::string displayName,
                                                          OnboardingDraft expected) override;
    asio::awaitable<DraftResult> useManualAddress(std::string host, std::uint16_t port,
                                                  OnboardingDraft expected) override;
    // Asks for camera access (starting the camera when granted) first; `cameraUnavailable`
    // unless access is authorized.
    asio::awaitable<DraftResult> selectCamera(std::string id, OnboardingDraft expected) override;
    // Asks for camera access whatever the list will hold; `draftChanged` unless onboarding the
    // same draft both before and after that request. The list is read on the detached pool.
    asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> prepareCamera(
        OnboardingDraft expected) override;
    // `draftChanged` unless onboarding the same draft; else a reading that keeps the camera
    // placement of the draft's calibration layout.
    asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareCalibrationLayout(
        OnboardingDraft expected) override;
    // In this order: `cameraUnavailable` while the camera gives no frames (no display is
    // read), `topologyChanged` when the live displays are not the plan's, the runtime's
    // start, and `draftChanged` when the runtime is not calibrating the same draft afterwards.
    asio::awaitable<Result> beginCalibration(CalibrationPlan plan, OnboardingDraft expected) override;
    // Calls the runtime only while it calibrates the same draft; its refusal is `draftChanged`.
    asio::awaitable<Result> confirmCalibrationTarget(std::string id, OnboardingDraft expected) override;
    asio::awaitable<Result> cancelCalibration(OnboardingDraft expected) override;
    // While onboarding or calibrating the same draft; else `draftChanged`.
    asio::awaitable<Result> cancelOnboarding(OnboardingDraft expected) override;
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) override;

    // Only while onboarding (calibrating included is not): the role set on the current draft,
    // the draft it gives back dropped. Otherwise `PairingCoordinatorError::draftUnavailable`.
    asio::awaitable<std::expected<void, AppError>> applyPairingRole(RuntimeRole role) override;

private:
    bool isOnboarding(const OnboardingDraft& expected) const;
    bool isCalibrating(const OnboardingDraft& expected) const;

    std::shared_ptr<RuntimeUserOperating> runtime_;
    std::shared_ptr<RuntimeDraftOperating> draftOperations_;
    std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider_;
    std::shared_ptr<const CameraCaptureSystem> cameras_;
};

}  // namespace veltrin
