#pragma once

#include <memory>

#include "VeltrinRovoriApp/CalibrationDisplayTopologyReporting.hpp"
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

// The runtime object's own reservations and display-change reports, passed through. Holds
// the runtime weakly: a report whose runtime is gone does nothing, and a task holding this
// object never keeps the runtime alive (a reservation is taken only while the composition
// holds the runtime). A report holds the runtime while it runs.
class RovoriRuntimeTopologyReports final : public CalibrationDisplayTopologyReporting {
public:
    explicit RovoriRuntimeTopologyReports(std::weak_ptr<RovoriRuntime> runtime);

    std::uint64_t reserveCalibrationDisplayTopologyChange() override;
    asio::awaitable<void> calibrationDisplayTopologyDidChange(std::uint64_t reservation) override;
    asio::awaitable<void> draftCalibrationDisplayTopologyDidChange(std::uint64_t reservation) override;
    asio::awaitable<void> activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t reservation) override;
    std::optional<CalibrationLayout> activeCalibrationLayoutForTopologyValidation() const override;

private:
    std::weak_ptr<RovoriRuntime> runtime_;
};

}  // namespace veltrin
