#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "VeltrinRuntime/Input/CursorCoordinatorError.hpp"

namespace veltrin {

// Cursor geometry is in global display coordinates, as doubles: on X11 the root
// window's, origin at the top left, y growing downwards.

// A finite point. Equal by value (−0 equals +0, and hashes alike).
class CursorPoint {
public:
    // invalidPoint unless both are finite.
    static std::expected<CursorPoint, CursorCoordinatorError> make(double x, double y);

    double x() const { return x_; }
    double y() const { return y_; }
    // This point moved by (dx, dy); invalidPoint when a result is not finite.
    std::expected<CursorPoint, CursorCoordinatorError> applying(std::int64_t dx, std::int64_t dy) const;

    bool operator==(const CursorPoint&) const = default;

private:
    CursorPoint(double x, double y) : x_(x), y_(y) {}
    double x_;
    double y_;
};

// One display's frame: finite, of positive size. Its right and bottom edges lie outside it.
class CursorBounds {
public:
    // invalidBounds unless all four are finite, width and height are above 0, and the
    // far edges (minX + width, minY + height) are finite too.
    static std::expected<CursorBounds, CursorCoordinatorError> make(double minX, double minY, double width,
                                                                    double height);

    double minX() const { return minX_; }
    double minY() const { return minY_; }
    double width() const { return width_; }
    double height() const { return height_; }
    double maxX() const { return minX_ + width_; }
    double maxY() const { return minY_ + height_; }
    CursorPoint center() const;
    bool contains(const CursorPoint& point) const;
    // One point inside the bottom-right corner, or the centre of a display narrower or
    // shorter than two points.
    CursorPoint parkingPoint() const;
    // The point limited to [minX, the largest double below maxX] and likewise in y.
    CursorPoint clamping(const CursorPoint& point) const;

    bool operator==(const CursorBounds&) const = default;

private:
    CursorBounds(double minX, double minY, double width, double height)
        : minX_(minX), minY_(minY), width_(width), height_(height) {}
    double minX_;
    double minY_;
    double width_;
    double height_;
};

// The active displays in the system's order, and which of them is the primary.
class CursorDisplayGeometry {
public:
    // noDisplayGeometry when the list is empty or the index lies outside it.
    static std::expected<CursorDisplayGeometry, CursorCoordinatorError> make(std::vector<CursorBounds> displays,
                                                                             std::int64_t primaryIndex);

    const std::vector<CursorBounds>& displays() const { return displays_; }
    std::int64_t primaryIndex() const { return primaryIndex_; }
    const CursorBounds& primary() const { return displays_[static_cast<std::size_t>(primaryIndex_)]; }

    // The point itself when a display contains it; otherwise the nearest point inside
    // a display (by squared distance; the earlier display wins a tie).
    CursorPoint clamped(const CursorPoint& point) const;

    bool operator==(const CursorDisplayGeometry&) const = default;

private:
    CursorDisplayGeometry(std::vector<CursorBounds> displays, std::int64_t primaryIndex)
        : displays_(std::move(displays)), primaryIndex_(primaryIndex) {}
    std::vector<CursorBounds> displays_;
    std::int64_t primaryIndex_;
};

}  // namespace veltrin

template <>
struct std::hash<veltrin::CursorPoint> {
    std::size_t operator()(const veltrin::CursorPoint& point) const noexcept;
};
template <>
struct std::hash<veltrin::CursorBounds> {
    std::size_t operator()(const veltrin::CursorBounds& bounds) const noexcept;
};
