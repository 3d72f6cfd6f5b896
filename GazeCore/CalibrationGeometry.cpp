#include "GazeCore/CalibrationGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace veltrin {

bool CalibrationPoint::isFinite() const { return std::isfinite(x) && std::isfinite(y); }

json::Json CalibrationPoint::toJson() const { return json::Json{{"x", x}, {"y", y}}; }

std::expected<CalibrationPoint, CalibrationCodingError> CalibrationPoint::fromJson(const json::Json& value) {
    auto x = calibration_coding::requireDouble(value, "x");
    if (!x) return std::unexpected(x.error());
    auto y = calibration_coding::requireDouble(value, "y");
    if (!y) return std::unexpected(y.error());
    return CalibrationPoint{*x, *y};
}

bool CalibrationRect::isValid() const {
    constexpr double limit = 100000;
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) && width > 0 &&
           height > 0 && width <= limit && height <= limit;
}

CalibrationPoint CalibrationRect::point(double fx, double fy) const {
    return CalibrationPoint{x + fx * width, y + fy * height};
}

double CalibrationRect::distanceSquared(const CalibrationPoint& p) const {
    const double dx = std::min(maxX(), std::max(p.x, minX())) - p.x;
    const double dy = std::min(maxY(), std::max(p.y, minY())) - p.y;
    return dx * dx + dy * dy;
}

json::Json CalibrationRect::toJson() const {
    return json::Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

std::expected<CalibrationRect, CalibrationCodingError> CalibrationRect::fromJson(const json::Json& value) {
    using calibration_coding::requireDouble;
    auto x = requireDouble(value, "x");
    if (!x) return std::unexpected(x.error());
    auto y = requireDouble(value, "y");
    if (!y) return std::unexpected(y.error());
    auto width = requireDouble(value, "width");
    if (!width) return std::unexpected(width.error());
    auto height = requireDouble(value, "height");
    if (!height) return std::unexpected(height.error());
    return CalibrationRect{*x, *y, *width, *height};
}

}  // namespace veltrin
