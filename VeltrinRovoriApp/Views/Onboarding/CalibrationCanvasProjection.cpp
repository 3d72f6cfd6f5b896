#include "VeltrinRovoriApp/Views/Onboarding/CalibrationCanvasProjection.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {

// Truncated toward zero, in decimal; frames are at most 100000 wide or high.
std::string wholeUnits(double value) {
    if (!std::isfinite(value)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

}  // namespace

CalibrationCanvasProjection::CalibrationCanvasProjection(const CalibrationLayout& layout, double width,
                                                         double height) {
    double minX = 0, maxX = 1, minY = 0, maxY = 1;
    if (!layout.displays.empty()) {
        const CalibrationRect& first = layout.displays.front().frame;
        minX = first.x;
        maxX = first.x + first.width;
        minY = first.y;
        maxY = first.y + first.height;
        for (const CalibrationDisplay& display : layout.displays) {
            const CalibrationRect& f = display.frame;
            minX = std::min(minX, f.x);
            maxX = std::max(maxX, f.x + f.width);
            minY = std::min(minY, f.y);
            maxY = std::max(maxY, f.y + f.height);
        }
    }
    const double spanX = maxX - minX;
    const double spanY = maxY - minY;
    const double margin = std::max(std::max(spanX, spanY) * 0.08, 80.0);
    desktopBounds = CalibrationRect{minX - margin, minY - margin, spanX + 2 * margin, spanY + 2 * margin};
    scale = std::min(std::max(height - 24, 1.0) / desktopBounds.height,
                     std::max(width - 24, 1.0) / desktopBounds.width);
    offsetX = (width - desktopBounds.width * scale) * 0.5;
    offsetY = (height - desktopBounds.height * scale) * 0.5;
}

CalibrationPoint CalibrationCanvasProjection::canvasPoint(const CalibrationPoint& p) const {
    return {offsetX + (p.x - desktopBounds.x) * scale,
            offsetY + (desktopBounds.y + desktopBounds.height - p.y) * scale};
}

CalibrationRect CalibrationCanvasProjection::canvasRect(const CalibrationRect& f) const {
    return {offsetX + (f.x - desktopBounds.x) * scale,
            offsetY + (desktopBounds.y + desktopBounds.height - (f.y + f.height)) * scale, f.width * scale,
            f.height * scale};
}

CalibrationPoint CalibrationCanvasProjection::layoutPoint(const CalibrationPoint& c) const {
    return {desktopBounds.x + (c.x - offsetX) / scale,
            desktopBounds.y + desktopBounds.height - (c.y - offsetY) / scale};
}

std::optional<std::pair<CalibrationPoint, CalibrationCameraMount>> CalibrationCanvasProjection::cameraAt(
    const CalibrationLayout& layout, const CalibrationPoint& canvas) const {
    if (layout.displays.empty()) return std::nullopt;
    const CalibrationCameraMount mount = CalibrationCameraMount::nearest(layoutPoint(canvas), layout, fractionStep);
    auto point = layout.cameraPoint(mount.displayID, mount.edge, mount.fraction);
    if (!point) return std::nullopt;
    return std::make_pair(*point, mount);
}

std::string CalibrationDisplayPresentation::frameSize(const CalibrationDisplay& display) {
    return wholeUnits(display.frame.width) + " × " + wholeUnits(display.frame.height);
}

std::string CalibrationDisplayPresentation::pickerLabel(const CalibrationDisplay& display,
                                                        const std::vector<CalibrationDisplay>& displays) {
    std::string label = display.disambiguatedName(displays) + " — " + frameSize(display);
    if (display.isMain) label += ", principal";
    return label;
}

}  // namespace veltrin
