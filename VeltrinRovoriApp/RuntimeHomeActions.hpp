#pragma once

#include <memory>

#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRovoriApp/HomeRuntimeActing.hpp"
#include "VeltrinRovoriApp/RuntimeUserOperating.hpp"

namespace veltrin {

// The home actions over the runtime: each forwards, except that a recalibration first reads
// the live displays and refuses a plan made for others. Holds no state of its own; main
// executor only.
class RuntimeHomeActions final : public HomeRuntimeActing {
public:
    RuntimeHomeActions(std::shared_ptr<RuntimeUserOperating> runtime,
                       std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider);

    asio::awaitable<Result> requestInputOwner(LeaseOwner owner) override;
    asio::awaitable<Result> setAutomaticInputControlEnabled(bool enabled) override;
    asio::awaitable<void> triggerInputPanic() override;
    asio::awaitable<Result> rearmInputAfterPanic() override;
    asio::awaitable<Result> updatePanicShortcut(PanicShortcutPreference preference) override;
    asio::awaitable<void> pause() override;
    asio::awaitable<void> resume() override;
    // `activeConfigurationChanged` unless measuring; else a reading that keeps the camera
    // placement of the configuration's calibration layout.
    asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareActiveCalibrationLayout() override;
    // `topologyChanged` when the live displays are not the plan's; the runtime is not called.
    asio::awaitable<Result> beginActiveCalibration(CalibrationPlan plan) override;
    asio::awaitable<void> cancelCalibration() override;
    asio::awaitable<bool> confirmCalibrationTarget(std::string id) override;
    asio::awaitable<Result> markLastDecisionFalse() override;
    asio::awaitable<void> beginOnboarding() override;
    asio::awaitable<void> forgetThisComputer(double timeoutMs) override;

private:
    std::shared_ptr<RuntimeUserOperating> runtime_;
    std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider_;
};

}  // namespace veltrin
