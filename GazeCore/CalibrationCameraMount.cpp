#include "GazeCore/CalibrationCameraMount.hpp"

#include "GazeCore/CalibrationFractionSnapping.hpp"
#include "GazeCore/CalibrationLayout.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

std::string_view rawValue(CalibrationCameraEdge edge) {
    switch (edge) {
        case CalibrationCameraEdge::top: return "top";
        case CalibrationCameraEdge::right: return "right";
        case CalibrationCameraEdge::bottom: return "bottom";
        case CalibrationCameraEdge::left: return "left";
    }
    return "top";
}

std::optional<CalibrationCameraEdge> calibrationCameraEdgeFromRawValue(std::string_view text) {
    for (CalibrationCameraEdge edge : allCalibrationCameraEdges) {
        if (rawValue(edge) == text) return edge;
    }
    return std::nullopt;
}

double snappedCalibrationFraction(double u, std::optional<double> step) {
    if (step && !(*step > 0 && std::isfinite(*step))) step.reset();
    if (step) {
        double snapped = std::round(u / *step) * *step;
        if (std::isnan(snapped)) snapped = 0.05;
        return std::min(0.95, std::max(0.05, snapped));
    }
    if (std::isnan(u)) return 0;
    return std::min(1.0, std::max(0.0, u));
}

CalibrationCameraMount CalibrationCameraMount::nearest(const CalibrationPoint& point, const CalibrationLayout& layout,
                                                       std::optional<double> fractionStep) {
    if (fractionStep && !(*fractionStep > 0 && std::isfinite(*fractionStep))) fractionStep.reset();

    std::optional<CalibrationCameraMount> best;
    double bestDistance = 0;
    for (const CalibrationDisplay& display : layout.displays) {
        const CalibrationRect& f = display.frame;
        for (CalibrationCameraEdge edge : allCalibrationCameraEdges) {
            const bool horizontal = edge == CalibrationCameraEdge::top || edge == CalibrationCameraEdge::bottom;
            const double u = horizontal ? (point.x - f.x) / f.width : (point.y - f.y) / f.height;
            const double fraction = snappedCalibrationFraction(u, fractionStep);
            auto candidate = layout.cameraPoint(display.id, edge, fraction);
            if (!candidate) continue;
            const double dx = candidate->x - point.x;
            const double dy = candidate->y - point.y;
            const double distance = dx * dx + dy * dy;
            if (!best || distance < bestDistance) {
                best = CalibrationCameraMount{display.id, edge, fraction};
                bestDistance = distance;
            }
        }
    }
    if (best) return *best;
    const std::string firstID = layout.displays.empty() ? std::string() : layout.displays.front().id;
    return CalibrationCameraMount{firstID, CalibrationCameraEdge::top, 0.5};
}

json::Json CalibrationCameraMount::toJson() const {
    return json::Json{{"displayID", displayID}, {"edge", std::string(rawValue(edge))}, {"fraction", fraction}};
}

std::expected<CalibrationCameraMount, CalibrationCodingError> CalibrationCameraMount::fromJson(const json::Json& value) {
    using namespace calibration_coding;
    auto displayID = requireString(value, "displayID");
    if (!displayID) return std::unexpected(displayID.error());
    auto edgeText = requireString(value, "edge");
    if (!edgeText) return std::unexpected(edgeText.error());
    auto edge = calibrationCameraEdgeFromRawValue(*edgeText);
    if (!edge) return std::unexpected(CalibrationCodingError::typeMismatch);
    auto fraction = requireDouble(value, "fraction");
    if (!fraction) return std::unexpected(fraction.error());
    return CalibrationCameraMount{std::move(*displayID), *edge, *fraction};
}

}  // namespace veltrin
