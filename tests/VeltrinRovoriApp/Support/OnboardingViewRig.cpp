// g++ 12 reports Asio's coroutine frames as mismatched once inlined, a false report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "OnboardingViewRig.hpp"

namespace veltrin::test_support {

using DraftResult = OnboardingRuntimeActing::DraftResult;
using Result = OnboardingRuntimeActing::Result;

asio::awaitable<DraftResult> RecordingOnboardingRuntime::setRole(RuntimeRole role, OnboardingDraft expected) {
    roles.push_back(role);
    calls.emplace_back("setRole");
    co_return expected;
}
asio::awaitable<DraftResult> RecordingOnboardingRuntime::changePeer(OnboardingDraft expected) {
    calls.emplace_back("changePeer");
    co_return expected;
}
asio::awaitable<void> RecordingOnboardingRuntime::continueLocalNetworkSetup() {
    calls.emplace_back("continueLocalNetworkSetup");
    co_return;
}
asio::awaitable<DraftResult> RecordingOnboardingRuntime::ensureHostInvitation(OnboardingDraft expected) {
    calls.emplace_back("ensureHostInvitation");
    co_return expected;
}
asio::awaitable<DraftResult> RecordingOnboardingRuntime::selectDiscoveredEndpoint(ServiceEndpoint, std::string,
                                                                                  OnboardingDraft expected) {
    calls.emplace_back("selectDiscoveredEndpoint");
    co_return expected;
}
asio::awaitable<DraftResult> RecordingOnboardingRuntime::useManualAddress(std::string, std::uint16_t,
                                                                          OnboardingDraft expected) {
    calls.emplace_back("useManualAddress");
    co_return expected;
}
asio::awaitable<DraftResult> RecordingOnboardingRuntime::selectCamera(std::string, OnboardingDraft expected) {
    calls.emplace_back("selectCamera");
    co_return expected;
}
asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> RecordingOnboardingRuntime::prepareCamera(
    OnboardingDraft) {
    calls.emplace_back("prepareCamera");
    co_return cameras;
}
asio::awaitable<std::expected<CalibrationLayout, AppError>> RecordingOnboardingRuntime::prepareCalibrationLayout(
    OnboardingDraft) {
    calls.emplace_back("prepareCalibrationLayout");
    co_return std::unexpected(AppError::cancellation());
}
asio::awaitable<Result> RecordingOnboardingRuntime::beginCalibration(CalibrationPlan, OnboardingDraft) {
    calls.emplace_back("beginCalibration");
    co_return Result{};
}
asio::awaitable<Result> RecordingOnboardingRuntime::confirmCalibrationTarget(std::string, OnboardingDraft) {
    calls.emplace_back("confirmCalibrationTarget");
    co_return Result{};
}
asio::awaitable<Result> RecordingOnboardingRuntime::cancelCalibration(OnboardingDraft) {
    calls.emplace_back("cancelCalibration");
    co_return Result{};
}
asio::awaitable<Result> RecordingOnboardingRuntime::cancelOnboarding(OnboardingDraft) {
    calls.emplace_back("cancelOnboarding");
    co_return Result{};
}
asio::awaitable<PreparingControlOutcome> RecordingOnboardingRuntime::prepareInputControl(OnboardingDraft) {
    calls.emplace_back("prepareInputControl");
    co_return preparingOutcome;
}

}  // namespace veltrin::test_support
