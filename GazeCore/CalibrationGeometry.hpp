#pragma once

#include "GazeCore/CalibrationCoding.hpp"
#include "Toolkit/Json.hpp"

#include <expected>

namespace veltrin {

// Points and rectangles of the global display space, in which y grows upward: a frame's
// origin is its lower-left corner and its top edge lies at y + height.
struct CalibrationPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const CalibrationPoint&, const CalibrationPoint&) = default;

    bool isFinite() const;

    // {"x", "y"}
    json::Json toJson() const;
    static std::expected<CalibrationPoint, CalibrationCodingError> fromJson(const json::Json& value);
};

struct CalibrationRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const CalibrationRect&, const CalibrationRect&) = default;

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }

    // All four fields finite, 0 < width ≤ 100000 and 0 < height ≤ 100000.
    bool isValid() const;

    // (x + fx × width, y + fy × height); the fractions are not clamped.
    CalibrationPoint point(double fx, double fy) const;

    // Squared distance from `p` to the nearest point of the rectangle; 0 inside or on it.
    double distanceSquared(const CalibrationPoint& p) const;

    // {"height", "width", "x", "y"}
    json::Json toJson() const;
    static std::expected<CalibrationRect, CalibrationCodingError> fromJson(const json::Json& value);
};

}  // namespace veltrin
