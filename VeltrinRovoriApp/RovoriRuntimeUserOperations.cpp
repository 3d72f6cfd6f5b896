// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRovoriApp/RovoriRuntimeUserOperations.hpp"

#include <utility>

namespace veltrin {

RovoriRuntimeUserOperations::RovoriRuntimeUserOperations(std::shared_ptr<RovoriRuntime> runtime)
    : runtime_(std::move(runtime)) {}

const RuntimeMode& RovoriRuntimeUserOperations::mode() const { return runtime_->mode(); }
const RuntimeSnapshot& RovoriRuntimeUserOperations::snapshot() const { return runtime_->snapshot(); }

// Each operation keeps the runtime alive until it has ended.

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeUserOperations::requestInputOwner(
    LeaseOwner owner) {
    const auto runtime = runtime_;
    co_return co_await runtime->requestInputOwner(owner);
}

asio::awaitable<std::expected<void, ManualInputControlError>>
RovoriRuntimeUserOperations::setAutomaticInputControlEnabled(bool enabled) {
    const auto runtime = runtime_;
    co_return co_await runtime->setAutomaticInputControlEnabled(enabled);
}

asio::awaitable<void> RovoriRuntimeUserOperations::triggerInputPanic() {
    const auto runtime = runtime_;
    co_await runtime->triggerInputPanic();
}

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeUserOperations::rearmInputAfterPanic() {
    const auto runtime = runtime_;
    co_return co_await runtime->rearmInputAfterPanic();
}

asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeUserOperations::updatePanicShortcut(
    PanicShortcutPreference preference) {
    const auto runtime = runtime_;
    co_return co_await runtime->updatePanicShortcut(preference);
}

asio::awaitable<void> RovoriRuntimeUserOperations::pause() {
    const auto runtime = runtime_;
    co_await runtime->pause();
}

asio::awaitable<void> RovoriRuntimeUserOperations::resume() {
    const auto runtime = runtime_;
    co_await runtime->resume();
}

asio::awaitable<std::expected<void, RuntimeError>> RovoriRuntimeUserOperations::markLastDecisionFalse() {
    const auto runtime = runtime_;
    co_return co_await runtime->markLastDecisionFalse();
}

asio::awaitable<void> RovoriRuntimeUserOperations::beginOnboarding() {
    const auto runtime = runtime_;
    co_await runtime->beginOnboarding();
}

asio::awaitable<void> RovoriRuntimeUserOperations::cancelOnboarding() {
    const auto runtime = runtime_;
    co_await runtime->cancelOnboarding();
}

asio::awaitable<void> RovoriRuntimeUserOperations::forgetThisComputer(double timeoutMs) {
    const auto runtime = runtime_;
    co_await runtime->forgetThisComputer(timeoutMs);
}

asio::awaitable<void> RovoriRuntimeUserOperations::continueLocalNetworkSetup() {
    const auto runtime = runtime_;
    co_await runtime->continueLocalNetworkSetup();
}

asio::awaitable<CameraAuthorizationDecision> RovoriRuntimeUserOperations::requestCameraAccessAndStart() {
    const auto runtime = runtime_;
    co_return co_await runtime->requestCameraAccessAndStart();
}

asio::awaitable<void> RovoriRuntimeUserOperations::beginCalibration(CalibrationContext context,
                                                                     std::optional<CalibrationPlan> plan) {
    const auto runtime = runtime_;
    co_await runtime->beginCalibration(std::move(context), std::move(plan));
}

asio::awaitable<std::expected<void, RuntimeError>> RovoriRuntimeUserOperations::beginActiveCalibration(
    std::optional<CalibrationPlan> plan) {
    const auto runtime = runtime_;
    co_return co_await runtime->beginActiveCalibration(std::move(plan));
}

bool RovoriRuntimeUserOperations::confirmCalibrationTarget(std::string_view id) {
    return runtime_->confirmCalibrationTarget(id);
}

asio::awaitable<void> RovoriRuntimeUserOperations::cancelCalibration() {
    const auto runtime = runtime_;
    co_await runtime->cancelCalibration();
}

asio::awaitable<PreparingControlOutcome> RovoriRuntimeUserOperations::prepareInputControl(
    OnboardingDraft expectedDraft) {
    const auto runtime = runtime_;
    co_return co_await runtime->prepareInputControl(std::move(expectedDraft));
}

asio::awaitable<RuntimeDraftOperating::DraftResult> RovoriRuntimeUserOperations::setRole(RuntimeRole role,
                                                                                        OnboardingDraft expected) {
    const auto runtime = runtime_;
    co_return co_await runtime->setRole(role, std::move(expected));
}

asio::awaitable<RuntimeDraftOperating::DraftResult> RovoriRuntimeUserOperations::changePeer(OnboardingDraft expected) {
    const auto runtime = runtime_;
    co_return co_await runtime->changePeer(std::move(expected));
}

asio::awaitable<RuntimeDraftOperating::DraftResult> RovoriRuntimeUserOperations::selectDiscoveredEndpoint(
    ServiceEndpoint endpoint, std::string displayName, OnboardingDraft expected) {
    const auto runtime = runtime_;
    co_return co_await runtime->selectDiscoveredEndpoint(std::move(endpoint), std::move(displayName),
                                                         std::move(expected));
}

asio::awaitable<RuntimeDraftOperating::DraftResult> RovoriRuntimeUserOperations::useManualAddress(
    std::string host, std::uint16_t port, OnboardingDraft expected) {
    const auto runtime = runtime_;
    co_return co_await runtime->useManualAddress(std::move(host), port, std::move(expected));
}

asio::awaitable<RuntimeDraftOperating::DraftResult> RovoriRuntimeUserOperations::selectCamera(std::string id,
                                                                                             OnboardingDraft expected) {
    const auto runtime = runtime_;
    co_return co_await runtime->selectCamera(std::move(id), std::move(expected));
}

asio::awaitable<RuntimeDraftOperating::DraftResult> RovoriRuntimeUserOperations::ensureHostInvitation(
    OnboardingDraft expected) {
    const auto runtime = runtime_;
    co_return co_await runtime->ensureHostInvitation(std::move(expected));
}

asio::awaitable<RuntimeDraftOperating::ImportResult> RovoriRuntimeUserOperations::importPairingInvitation(Bytes data) {
    const auto runtime = runtime_;
    co_return co_await runtime->importPairingInvitation(std::move(data));
}

asio::awaitable<RuntimeDraftOperating::ImportResult> RovoriRuntimeUserOperations::importManualPairingInvitation(
    std::string text) {
    const auto runtime = runtime_;
    co_return co_await runtime->importManualPairingInvitation(std::move(text));
}

}  // namespace veltrin
