#include "VeltrinRovoriApp/RovoriRuntimeTopologyReports.hpp"

#include <utility>

namespace veltrin {

// STAND-IN: the runtime does not yet offer its display-topology reservation and reports.
// Until it does, reservations only count here and every report does nothing.

RovoriRuntimeTopologyReports::RovoriRuntimeTopologyReports(std::weak_ptr<RovoriRuntime> runtime)
    : runtime_(std::move(runtime)) {}

std::uint64_t RovoriRuntimeTopologyReports::reserveCalibrationDisplayTopologyChange() {
    return ++standInGeneration_;
}

asio::awaitable<void> RovoriRuntimeTopologyReports::calibrationDisplayTopologyDidChange(std::uint64_t) { co_return; }

asio::awaitable<void> RovoriRuntimeTopologyReports::draftCalibrationDisplayTopologyDidChange(std::uint64_t) {
    co_return;
}

asio::awaitable<void> RovoriRuntimeTopologyReports::activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t) {
    co_return;
}

std::optional<CalibrationLayout> RovoriRuntimeTopologyReports::activeCalibrationLayoutForTopologyValidation() const {
    return std::nullopt;
}

}  // namespace veltrin
