#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "GazeCore/CalibrationLayout.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRovoriApp/RuntimeDraftOperating.hpp"
#include "VeltrinRovoriApp/RuntimeUserOperating.hpp"

namespace veltrin::test_support {

// The runtime as the action adapters see it: a mode and a snapshot the test sets, every call
// recorded by name, each result the test's. `duringCameraRequest` runs inside the camera
// access request (to change the mode meanwhile); a calibration start enters calibrating the
// given draft only when `calibrationStarts`.
class FakeActionRuntime final : public RuntimeUserOperating, public RuntimeDraftOperating {
public:
    using ManualResult = std::expected<void, ManualInputControlError>;
    using RuntimeResult = std::expected<void, RuntimeError>;

    const RuntimeMode& mode() const override { return currentMode; }
    const RuntimeSnapshot& snapshot() const override { return currentSnapshot; }

    asio::awaitable<ManualResult> requestInputOwner(LeaseOwner) override { co_return record("requestInputOwner", manualResult); }
    asio::awaitable<ManualResult> setAutomaticInputControlEnabled(bool) override {
        co_return record("setAutomaticInputControlEnabled", manualResult);
    }
    asio::awaitable<void> triggerInputPanic() override { record("triggerInputPanic"); co_return; }
    asio::awaitable<ManualResult> rearmInputAfterPanic() override { co_return record("rearmInputAfterPanic", manualResult); }
    asio::awaitable<ManualResult> updatePanicShortcut(PanicShortcutPreference) override {
        co_return record("updatePanicShortcut", manualResult);
    }
    asio::awaitable<void> pause() override { record("pause"); co_return; }
    asio::awaitable<void> resume() override { record("resume"); co_return; }
    asio::awaitable<RuntimeResult> markLastDecisionFalse() override { co_return record("markLastDecisionFalse", runtimeResult); }
    asio::awaitable<void> beginOnboarding() override { record("beginOnboarding"); co_return; }
    asio::awaitable<void> cancelOnboarding() override { record("cancelOnboarding"); co_return; }
    asio::awaitable<void> forgetThisComputer(double) override { record("forgetThisComputer"); co_return; }
    asio::awaitable<void> continueLocalNetworkSetup() override { record("continueLocalNetworkSetup"); co_return; }
    asio::awaitable<CameraAuthorizationDecision> requestCameraAccessAndStart() override {
        record("requestCameraAccessAndStart");
        if (duringCameraRequest) duringCameraRequest();
        co_return CameraAuthorizationDecision{cameraAccess, false};
    }
    asio::awaitable<void> beginCalibration(CalibrationContext context, std::optional<CalibrationPlan>) override {
        record("beginCalibration");
        if (calibrationStarts) currentMode = RuntimeMode::calibrating(std::move(context));
        co_return;
    }
    asio::awaitable<RuntimeResult> beginActiveCalibration(std::optional<CalibrationPlan>) override {
        co_return record("beginActiveCalibration", runtimeResult);
    }
    bool confirmCalibrationTarget(std::string_view) override { return record("confirmCalibrationTarget", confirmationAccepted); }
    asio::awaitable<void> cancelCalibration() override { record("cancelCalibration"); co_return; }
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft) override {
        co_return record("prepareInputControl", preparingOutcome);
    }

    asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) override {
        roles.push_back(role);
        expectedDrafts.push_back(expected);
        co_return record("setRole", draftResult);
    }
    asio::awaitable<DraftResult> changePeer(OnboardingDraft) override { co_return record("changePeer", draftResult); }
    asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint, std::string, OnboardingDraft) override {
        co_return record("selectDiscoveredEndpoint", draftResult);
    }
    asio::awaitable<DraftResult> useManualAddress(std::string, std::uint16_t, OnboardingDraft) override {
        co_return record("useManualAddress", draftResult);
    }
    asio::awaitable<DraftResult> selectCamera(std::string, OnboardingDraft) override {
        co_return record("selectCamera", draftResult);
    }
    asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft) override {
        co_return record("ensureHostInvitation", draftResult);
    }
    asio::awaitable<ImportResult> importPairingInvitation(Bytes data) override {
        importedData = std::move(data);
        co_return record("importPairingInvitation", importResult);
    }
    asio::awaitable<ImportResult> importManualPairingInvitation(std::string text) override {
        importedText = std::move(text);
        co_return record("importManualPairingInvitation", importResult);
    }

    RuntimeMode currentMode = RuntimeMode::stopping();
    RuntimeSnapshot currentSnapshot;
    CameraAuthorizationState cameraAccess = CameraAuthorizationState::authorized;
    std::function<void()> duringCameraRequest;
    bool calibrationStarts = true;
    bool confirmationAccepted = true;
    ManualResult manualResult;
    RuntimeResult runtimeResult;
    DraftResult draftResult = OnboardingDraft::fresh();
    ImportResult importResult;
    PreparingControlOutcome preparingOutcome;

    std::vector<std::string> calls;
    std::vector<RuntimeRole> roles;
    std::vector<OnboardingDraft> expectedDrafts;
    Bytes importedData;
    std::string importedText;

private:
    void record(const char* name) { calls.emplace_back(name); }
    template <typename T>
    T record(const char* name, T result) {
        calls.emplace_back(name);
        return result;
    }
};

// The live displays as the test sets them, counting every reading.
class CountingLayoutProvider final : public CalibrationLayoutProviding {
public:
    explicit CountingLayoutProvider(std::expected<CalibrationLayout, CalibrationLayoutReadError> layout)
        : layout(std::move(layout)) {}
    std::expected<CalibrationLayout, CalibrationLayoutReadError> currentLayout(
        const std::optional<CalibrationLayout>& previousLayout) override {
        ++reads;
        previous = previousLayout;
        return layout;
    }

    std::expected<CalibrationLayout, CalibrationLayoutReadError> layout;
    std::optional<CalibrationLayout> previous;
    int reads = 0;
};

}  // namespace veltrin::test_support
