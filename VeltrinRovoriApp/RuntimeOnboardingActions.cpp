// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRovoriApp/RuntimeOnboardingActions.hpp"

#include <utility>
#include <variant>

#include "Toolkit/DetachedTaskPool.hpp"
#include "VeltrinRovoriApp/AppErrorWrapping.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetector.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"

namespace veltrin {

namespace {

OnboardingRuntimeActing::DraftResult storedDraft(RuntimeDraftOperating::DraftResult result) {
    if (!result) return std::unexpected(appError(result.error()));
    return std::move(*result);
}

std::unexpected<AppError> draftChanged() { return std::unexpected(AppError(RuntimeConfigurationError::draftChanged)); }

}  // namespace

RuntimeOnboardingActions::RuntimeOnboardingActions(
    std::shared_ptr<RuntimeUserOperating> runtime, std::shared_ptr<RuntimeDraftOperating> draftOperations,
    std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider, std::shared_ptr<const CameraCaptureSystem> cameras)
    : runtime_(std::move(runtime)),
      draftOperations_(std::move(draftOperations)),
      calibrationLayoutProvider_(std::move(calibrationLayoutProvider)),
      cameras_(std::move(cameras)) {}

bool RuntimeOnboardingActions::isOnboarding(const OnboardingDraft& expected) const {
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&runtime_->mode().value);
    return onboarding && onboarding->draft == expected;
}

bool RuntimeOnboardingActions::isCalibrating(const OnboardingDraft& expected) const {
    const auto* calibrating = std::get_if<RuntimeMode::Calibrating>(&runtime_->mode().value);
    if (!calibrating) return false;
    const auto* draft = std::get_if<CalibrationContext::Draft>(&calibrating->context.value);
    return draft && draft->draft == expected;
}

asio::awaitable<OnboardingRuntimeActing::DraftResult> RuntimeOnboardingActions::setRole(RuntimeRole role,
                                                                                       OnboardingDraft expected) {
    const auto drafts = draftOperations_;
    co_return storedDraft(co_await drafts->setRole(role, std::move(expected)));
}

asio::awaitable<OnboardingRuntimeActing::DraftResult> RuntimeOnboardingActions::changePeer(OnboardingDraft expected) {
    const auto drafts = draftOperations_;
    co_return storedDraft(co_await drafts->changePeer(std::move(expected)));
}

asio::awaitable<void> RuntimeOnboardingActions::continueLocalNetworkSetup() {
    const auto runtime = runtime_;
    co_await runtime->continueLocalNetworkSetup();
}

asio::awaitable<OnboardingRuntimeActing::DraftResult> RuntimeOnboardingActions::ensureHostInvitation(
    OnboardingDraft expected) {
    const auto drafts = draftOperations_;
    co_return storedDraft(co_await drafts->ensureHostInvitation(std::move(expected)));
}

asio::awaitable<OnboardingRuntimeActing::DraftResult> RuntimeOnboardingActions::selectDiscoveredEndpoint(
    ServiceEndpoint endpoint, std::string displayName, OnboardingDraft expected) {
    const auto drafts = draftOperations_;
    co_return storedDraft(
        co_await drafts->selectDiscoveredEndpoint(std::move(endpoint), std::move(displayName), std::move(expected)));
}

asio::awaitable<OnboardingRuntimeActing::DraftResult> RuntimeOnboardingActions::useManualAddress(
    std::string host, std::uint16_t port, OnboardingDraft expected) {
    const auto drafts = draftOperations_;
    co_return storedDraft(co_await drafts->useManualAddress(std::move(host), port, std::move(expected)));
}

asio::awaitable<OnboardingRuntimeActing::DraftResult> RuntimeOnboardingActions::selectCamera(std::string id,
                                                                                            OnboardingDraft expected) {
    const auto runtime = runtime_;
    const auto drafts = draftOperations_;
    const auto decision = co_await runtime->requestCameraAccessAndStart();
    if (decision.state != CameraAuthorizationState::authorized) {
        co_return std::unexpected(AppError(RuntimeError::cameraUnavailable()));
    }
    co_return storedDraft(co_await drafts->selectCamera(std::move(id), std::move(expected)));
}

asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> RuntimeOnboardingActions::prepareCamera(
    OnboardingDraft expected) {
    const auto runtime = runtime_;
    const auto cameras = cameras_;
    if (!isOnboarding(expected)) co_return draftChanged();
    // Whatever it decides: the list is read either way.
    co_await runtime->requestCameraAccessAndStart();
    if (!isOnboarding(expected)) co_return draftChanged();
    // Borrows the frame's copy: GCC 12 destroys an owning closure built for a co_await twice.
    const auto listCameras = [&cameras] { return CameraPoseSource::availableCameras(*cameras); };
    const auto devices = co_await runDetached(listCameras);
    std::vector<CameraChoice> choices;
    choices.reserve(devices.size());
    for (const auto& device : devices) choices.push_back(CameraChoice{device.id, device.name});
    co_return choices;
}

asio::awaitable<std::expected<CalibrationLayout, AppError>> RuntimeOnboardingActions::prepareCalibrationLayout(
    OnboardingDraft expected) {
    if (!isOnboarding(expected)) co_return draftChanged();
    std::optional<CalibrationLayout> previous;
    if (expected.calibration) previous = expected.calibration->layout;
    auto layout = calibrationLayoutProvider_->currentLayout(previous);
    if (!layout) co_return std::unexpected(appError(layout.error()));
    co_return std::move(*layout);
}

asio::awaitable<OnboardingRuntimeActing::Result> RuntimeOnboardingActions::beginCalibration(CalibrationPlan plan,
                                                                                           OnboardingDraft expected) {
    const auto runtime = runtime_;
    if (!runtime->snapshot().camera.operational) co_return std::unexpected(AppError(RuntimeError::cameraUnavailable()));
    const auto live = calibrationLayoutProvider_->currentLayout(plan.layout);
    if (!live) co_return std::unexpected(appError(live.error()));
    if (!CalibrationLayoutDetector::topologyMatches(plan.layout.displays, live->displays)) {
        co_return std::unexpected(AppError(CalibrationLayoutDetectionError::topologyChanged()));
    }
    auto context = CalibrationContext::draft(expected);
    co_await runtime->beginCalibration(std::move(context), std::move(plan));
    // The runtime refuses silently: only the mode tells whether this calibration started.
    if (!isCalibrating(expected)) co_return draftChanged();
    co_return Result{};
}

asio::awaitable<OnboardingRuntimeActing::Result> RuntimeOnboardingActions::confirmCalibrationTarget(
    std::string id, OnboardingDraft expected) {
    if (!isCalibrating(expected) || !runtime_->confirmCalibrationTarget(id)) co_return draftChanged();
    co_return Result{};
}

asio::awaitable<OnboardingRuntimeActing::Result> RuntimeOnboardingActions::cancelCalibration(OnboardingDraft expected) {
    const auto runtime = runtime_;
    if (!isCalibrating(expected)) co_return draftChanged();
    co_await runtime->cancelCalibration();
    co_return Result{};
}

asio::awaitable<OnboardingRuntimeActing::Result> RuntimeOnboardingActions::cancelOnboarding(OnboardingDraft expected) {
    const auto runtime = runtime_;
    if (!isOnboarding(expected) && !isCalibrating(expected)) co_return draftChanged();
    co_await runtime->cancelOnboarding();
    co_return Result{};
}

asio::awaitable<PreparingControlOutcome> RuntimeOnboardingActions::prepareInputControl(OnboardingDraft expectedDraft) {
    const auto runtime = runtime_;
    co_return co_await runtime->prepareInputControl(std::move(expectedDraft));
}

asio::awaitable<std::expected<void, AppError>> RuntimeOnboardingActions::applyPairingRole(RuntimeRole role) {
    const auto drafts = draftOperations_;
    const auto* onboarding = std::get_if<RuntimeMode::Onboarding>(&runtime_->mode().value);
    if (!onboarding) co_return std::unexpected(AppError(PairingCoordinatorError::draftUnavailable));
    auto draft = onboarding->draft;
    const auto stored = co_await drafts->setRole(role, std::move(draft));
    if (!stored) co_return std::unexpected(appError(stored.error()));
    co_return std::expected<void, AppError>{};
}

}  // namespace veltrin
