#include "VeltrinRovoriApp/RovoriRuntimeTopologyReports.hpp"

#include <utility>

#include "Toolkit/Precondition.hpp"

namespace veltrin {

RovoriRuntimeTopologyReports::RovoriRuntimeTopologyReports(std::weak_ptr<RovoriRuntime> runtime)
    : runtime_(std::move(runtime)) {}

std::uint64_t RovoriRuntimeTopologyReports::reserveCalibrationDisplayTopologyChange() {
    const auto runtime = runtime_.lock();
    requirePrecondition(runtime != nullptr, "a display-topology reservation needs the runtime");
    return runtime->reserveCalibrationDisplayTopologyChange();
}

asio::awaitable<void> RovoriRuntimeTopologyReports::calibrationDisplayTopologyDidChange(std::uint64_t reservation) {
    const auto runtime = runtime_.lock();
    if (!runtime) co_return;
    co_await runtime->calibrationDisplayTopologyDidChange(reservation);
}

asio::awaitable<void> RovoriRuntimeTopologyReports::draftCalibrationDisplayTopologyDidChange(
    std::uint64_t reservation) {
    const auto runtime = runtime_.lock();
    if (!runtime) co_return;
    co_await runtime->draftCalibrationDisplayTopologyDidChange(reservation);
}

asio::awaitable<void> RovoriRuntimeTopologyReports::activeRollbackCalibrationDisplayTopologyDidChange(
    std::uint64_t reservation) {
    const auto runtime = runtime_.lock();
    if (!runtime) co_return;
    co_await runtime->activeRollbackCalibrationDisplayTopologyDidChange(reservation);
}

std::optional<CalibrationLayout> RovoriRuntimeTopologyReports::activeCalibrationLayoutForTopologyValidation() const {
    const auto runtime = runtime_.lock();
    if (!runtime) return std::nullopt;
    return runtime->activeCalibrationLayoutForTopologyValidation();
}

}  // namespace veltrin
