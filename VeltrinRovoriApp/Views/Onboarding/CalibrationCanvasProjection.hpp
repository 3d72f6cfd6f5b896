#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GazeCore/CalibrationLayout.hpp"

namespace veltrin {

// Maps layout coordinates (y up) to canvas points (y down) and back: the displays' bounding
// box grown by a margin, scaled the same on both axes to fit the canvas less 24 points, and
// centred. The only place the vertical axis flips.
struct CalibrationCanvasProjection {
    static constexpr double fractionStep = 0.05;

    CalibrationRect desktopBounds;
    double scale = 1;
    double offsetX = 0;
    double offsetY = 0;

    CalibrationCanvasProjection(const CalibrationLayout& layout, double width, double height);

    CalibrationPoint canvasPoint(const CalibrationPoint& layoutPoint) const;
    // A display frame as a canvas rectangle: left, top, width, height.
    CalibrationRect canvasRect(const CalibrationRect& frame) const;
    CalibrationPoint layoutPoint(const CalibrationPoint& canvasPoint) const;

    // The mount nearest a pointer on the canvas (fractions on the 0.05 grid) with its camera
    // point; none only for a layout without that mount's display.
    std::optional<std::pair<CalibrationPoint, CalibrationCameraMount>> cameraAt(const CalibrationLayout& layout,
                                                                              const CalibrationPoint& canvas) const;
};

// The texts of a display in the editor's map and picker.
struct CalibrationDisplayPresentation {
    CalibrationDisplayPresentation() = delete;
    // "Monitor — 1 de 2 — 2560 × 1440, principal": the disambiguated name, the frame's whole
    // width and height, and ", principal" for the main display.
    static std::string pickerLabel(const CalibrationDisplay& display, const std::vector<CalibrationDisplay>& displays);
    // "2560 × 1440".
    static std::string frameSize(const CalibrationDisplay& display);
};

}  // namespace veltrin
