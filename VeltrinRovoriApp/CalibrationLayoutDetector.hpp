#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "GazeCore/CalibrationDisplay.hpp"
#include "GazeCore/CalibrationLayout.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRovoriApp/DetectedDisplay.hpp"
#include "VeltrinRovoriApp/DetectedDisplaySource.hpp"

namespace veltrin {

// The pure rules that turn what the system reports into a calibration layout.
//
// Display order: left edge ascending, then top edge (y + height) descending, then id in
// plain byte order; a stable sort with exact floating-point comparison.
struct CalibrationLayoutDetector {
    CalibrationLayoutDetector() = delete;

    // Checks, in order: a display number, then an identifier that is not blank. The id is
    // kept as read, surrounding spaces included.
    static std::expected<DetectedDisplay, CalibrationLayoutDetectionError> detectedDisplay(
        const DetectedDisplaySource& source, std::uint32_t mainDisplayNumber);

    // The displays in display order. With a `previous` layout of the same displays, its
    // camera point stays, and its mount (or the mount nearest that point); otherwise the
    // camera sits 40 points above the middle of the main display's top edge.
    static std::expected<CalibrationLayout, CalibrationLayoutReadError> makeLayout(
        std::span<const DetectedDisplay> displays, const std::optional<CalibrationLayout>& previous);

    // Same count and, in display order, the same id, frame and main flag; names ignored.
    static bool topologyMatches(std::span<const CalibrationDisplay> a, std::span<const CalibrationDisplay> b);
};

}  // namespace veltrin
