#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>

#include "GazeCore/CalibrationLayout.hpp"

namespace veltrin {

// The runtime's side of a change of the display arrangement, as the composition root uses
// it: a reservation taken the moment a change is noticed, then exactly one report carrying
// it, awaited on the main executor. Only a report holding the newest reservation acts; the
// outcome shows in the runtime's next snapshot. Main executor only.
class CalibrationDisplayTopologyReporting {
public:
    virtual ~CalibrationDisplayTopologyReporting() = default;

    // Synchronous; every later reservation makes this one stale.
    virtual std::uint64_t reserveCalibrationDisplayTopologyChange() = 0;
    // Every calibration the current mode holds no longer fits the displays.
    virtual asio::awaitable<void> calibrationDisplayTopologyDidChange(std::uint64_t reservation) = 0;
    // Onboarding: only the draft's calibration no longer fits.
    virtual asio::awaitable<void> draftCalibrationDisplayTopologyDidChange(std::uint64_t reservation) = 0;
    // Onboarding: only the active configuration's calibration, kept for rollback, no longer fits.
    virtual asio::awaitable<void> activeRollbackCalibrationDisplayTopologyDidChange(std::uint64_t reservation) = 0;
    // The layout of the active configuration's calibration; none without a configuration, a
    // calibration or a layout.
    virtual std::optional<CalibrationLayout> activeCalibrationLayoutForTopologyValidation() const = 0;
};

}  // namespace veltrin
