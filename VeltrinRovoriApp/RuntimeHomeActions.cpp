#include "VeltrinRovoriApp/RuntimeHomeActions.hpp"

#include <utility>
#include <variant>

#include "VeltrinRovoriApp/AppErrorWrapping.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetector.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"

namespace veltrin {

namespace {

template <typename E>
HomeRuntimeActing::Result homeResult(const std::expected<void, E>& result) {
    if (!result) return std::unexpected(AppError(result.error()));
    return {};
}

}  // namespace

RuntimeHomeActions::RuntimeHomeActions(std::shared_ptr<RuntimeUserOperating> runtime,
                                       std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider)
    : runtime_(std::move(runtime)), calibrationLayoutProvider_(std::move(calibrationLayoutProvider)) {}

asio::awaitable<HomeRuntimeActing::Result> RuntimeHomeActions::requestInputOwner(LeaseOwner owner) {
    const auto runtime = runtime_;
    co_return homeResult(co_await runtime->requestInputOwner(owner));
}

asio::awaitable<HomeRuntimeActing::Result> RuntimeHomeActions::setAutomaticInputControlEnabled(bool enabled) {
    const auto runtime = runtime_;
    co_return homeResult(co_await runtime->setAutomaticInputControlEnabled(enabled));
}

asio::awaitable<void> RuntimeHomeActions::triggerInputPanic() {
    const auto runtime = runtime_;
    co_await runtime->triggerInputPanic();
}

asio::awaitable<HomeRuntimeActing::Result> RuntimeHomeActions::rearmInputAfterPanic() {
    const auto runtime = runtime_;
    co_return homeResult(co_await runtime->rearmInputAfterPanic());
}

asio::awaitable<HomeRuntimeActing::Result> RuntimeHomeActions::updatePanicShortcut(
    PanicShortcutPreference preference) {
    const auto runtime = runtime_;
    co_return homeResult(co_await runtime->updatePanicShortcut(preference));
}

asio::awaitable<void> RuntimeHomeActions::pause() {
    const auto runtime = runtime_;
    co_await runtime->pause();
}

asio::awaitable<void> RuntimeHomeActions::resume() {
    const auto runtime = runtime_;
    co_await runtime->resume();
}

asio::awaitable<std::expected<CalibrationLayout, AppError>> RuntimeHomeActions::prepareActiveCalibrationLayout() {
    const auto* measuring = std::get_if<RuntimeMode::Measuring>(&runtime_->mode().value);
    if (!measuring) co_return std::unexpected(AppError(RuntimeConfigurationError::activeConfigurationChanged));
    std::optional<CalibrationLayout> previous;
    if (measuring->config.calibration) previous = measuring->config.calibration->layout;
    auto layout = calibrationLayoutProvider_->currentLayout(previous);
    if (!layout) co_return std::unexpected(appError(layout.error()));
    co_return std::move(*layout);
}

asio::awaitable<HomeRuntimeActing::Result> RuntimeHomeActions::beginActiveCalibration(CalibrationPlan plan) {
    const auto runtime = runtime_;
    const auto live = calibrationLayoutProvider_->currentLayout(plan.layout);
    if (!live) co_return std::unexpected(appError(live.error()));
    if (!CalibrationLayoutDetector::topologyMatches(plan.layout.displays, live->displays)) {
        co_return std::unexpected(AppError(CalibrationLayoutDetectionError::topologyChanged()));
    }
    co_return homeResult(co_await runtime->beginActiveCalibration(std::move(plan)));
}

asio::awaitable<void> RuntimeHomeActions::cancelCalibration() {
    const auto runtime = runtime_;
    co_await runtime->cancelCalibration();
}

asio::awaitable<bool> RuntimeHomeActions::confirmCalibrationTarget(std::string id) {
    co_return runtime_->confirmCalibrationTarget(id);
}

asio::awaitable<HomeRuntimeActing::Result> RuntimeHomeActions::markLastDecisionFalse() {
    const auto runtime = runtime_;
    co_return homeResult(co_await runtime->markLastDecisionFalse());
}

asio::awaitable<void> RuntimeHomeActions::beginOnboarding() {
    const auto runtime = runtime_;
    co_await runtime->beginOnboarding();
}

asio::awaitable<void> RuntimeHomeActions::forgetThisComputer(double timeoutMs) {
    const auto runtime = runtime_;
    co_await runtime->forgetThisComputer(timeoutMs);
}

}  // namespace veltrin
