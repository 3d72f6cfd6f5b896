#pragma once

#include "GazeCore/CalibrationCoding.hpp"
#include "GazeCore/CalibrationGeometry.hpp"
#include "Toolkit/Json.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

class CalibrationLayout;

// The display edge a camera sits on. `allCalibrationCameraEdges` is also the order in
// which the nearest mount is searched.
enum class CalibrationCameraEdge {
    top,
    right,
    bottom,
    left,
};

inline constexpr std::array<CalibrationCameraEdge, 4> allCalibrationCameraEdges{
    CalibrationCameraEdge::top, CalibrationCameraEdge::right, CalibrationCameraEdge::bottom,
    CalibrationCameraEdge::left};

// "top", "right", "bottom", "left".
std::string_view rawValue(CalibrationCameraEdge edge);
std::optional<CalibrationCameraEdge> calibrationCameraEdgeFromRawValue(std::string_view text);

// Where the camera is mounted: on `edge` of the display `displayID`, at `fraction` along
// it (left to right on top and bottom, bottom to top on left and right).
struct CalibrationCameraMount {
    std::string displayID;
    CalibrationCameraEdge edge = CalibrationCameraEdge::top;
    double fraction = 0;

    friend bool operator==(const CalibrationCameraMount&, const CalibrationCameraMount&) = default;

    // The mount whose camera point lies nearest to `point`. With a usable step (present,
    // positive, finite) fractions are multiples of it within [0.05, 0.95]; without one
    // they lie in [0, 1]. Ties go to the earlier display, then the earlier edge. The
    // layout must have a display (every validated layout has).
    static CalibrationCameraMount nearest(const CalibrationPoint& point, const CalibrationLayout& layout,
                                          std::optional<double> fractionStep = std::nullopt);

    // {"displayID", "edge", "fraction"}
    json::Json toJson() const;
    static std::expected<CalibrationCameraMount, CalibrationCodingError> fromJson(const json::Json& value);
};

}  // namespace veltrin
