#pragma once

#include <memory>

#include "VeltrinRovoriApp/RuntimeDraftOperating.hpp"
#include "VeltrinRovoriApp/RuntimeUserOperating.hpp"
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

// The runtime object's own operations, its draft edits and invitation operations among
// them, passed through unchanged.
class RovoriRuntimeUserOperations final : public RuntimeUserOperating, public RuntimeDraftOperating {
public:
    explicit RovoriRuntimeUserOperations(std::shared_ptr<RovoriRuntime> runtime);

    const RuntimeMode& mode() const override;
    const RuntimeSnapshot& snapshot() const override;

    asio::awaitable<std::expected<void, ManualInputControlError>> requestInputOwner(LeaseOwner owner) override;
    asio::awaitable<std::expected<void, ManualInputControlError>> setAutomaticInputControlEnabled(
        bool enabled) override;
    asio::awaitable<void> triggerInputPanic() override;
    asio::awaitable<std::expected<void, ManualInputControlError>> rearmInputAfterPanic() override;
    asio::awaitable<std::expected<void, ManualInputControlError>> updatePanicShortcut(
        PanicShortcutPreference preference) override;
    asio::awaitable<void> pause() override;
    asio::awaitable<void> resume() override;
    asio::awaitable<std::expected<void, RuntimeError>> markLastDecisionFalse() override;
    asio::awaitable<void> beginOnboarding() override;
    asio::awaitable<void> cancelOnboarding() override;
    asio::awaitable<void> forgetThisComputer(double timeoutMs) override;
    asio::awaitable<void> continueLocalNetworkSetup() override;
    asio::awaitable<CameraAuthorizationDecision> requestCameraAccessAndStart() override;
    asio::awaitable<void> beginCalibration(CalibrationContext context, std::optional<CalibrationPlan> plan) override;
    asio::awaitable<std::expected<void, RuntimeError>> beginActiveCalibration(
        std::optional<CalibrationPlan> plan) override;
    bool confirmCalibrationTarget(std::string_view id) override;
    asio::awaitable<void> cancelCalibration() override;
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) override;

    asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) override;
    asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) override;
    asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint endpoint, std::string displayName,
                                                          OnboardingDraft expected) override;
    asio::awaitable<DraftResult> useManualAddress(std::string host, std::uint16_t port,
                                                  OnboardingDraft expected) override;
    asio::awaitable<DraftResult> selectCamera(std::string id, OnboardingDraft expected) override;
    asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) override;
    asio::awaitable<ImportResult> importPairingInvitation(Bytes data) override;
    asio::awaitable<ImportResult> importManualPairingInvitation(std::string text) override;

private:
    std::shared_ptr<RovoriRuntime> runtime_;
};

}  // namespace veltrin
