#include "VeltrinRuntime/Input/CursorDisplayGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Toolkit/Hashing.hpp"

namespace veltrin {

std::expected<CursorPoint, CursorCoordinatorError> CursorPoint::make(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(CursorCoordinatorError::invalidPoint);
    return CursorPoint(x, y);
}

std::expected<CursorPoint, CursorCoordinatorError> CursorPoint::applying(std::int64_t dx, std::int64_t dy) const {
    return make(x_ + static_cast<double>(dx), y_ + static_cast<double>(dy));
}

std::expected<CursorBounds, CursorCoordinatorError> CursorBounds::make(double minX, double minY, double width,
                                                                       double height) {
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(width) || !std::isfinite(height) ||
        !(width > 0) || !(height > 0) || !std::isfinite(minX + width) || !std::isfinite(minY + height)) {
        return std::unexpected(CursorCoordinatorError::invalidBounds);
    }
    return CursorBounds(minX, minY, width, height);
}

CursorPoint CursorBounds::center() const { return *CursorPoint::make(minX_ + width_ / 2, minY_ + height_ / 2); }

bool CursorBounds::contains(const CursorPoint& point) const {
    return minX_ <= point.x() && point.x() < maxX() && minY_ <= point.y() && point.y() < maxY();
}

CursorPoint CursorBounds::parkingPoint() const {
    return *CursorPoint::make(maxX() - std::min(width_ / 2, 1.0), maxY() - std::min(height_ / 2, 1.0));
}

CursorPoint CursorBounds::clamping(const CursorPoint& point) const {
    const double infinity = std::numeric_limits<double>::infinity();
    // The largest double below the edge can round below the origin only for a
    // display narrower than the spacing of doubles there; the origin then wins.
    const double highX = std::max(minX_, std::nextafter(maxX(), -infinity));
    const double highY = std::max(minY_, std::nextafter(maxY(), -infinity));
    return *CursorPoint::make(std::clamp(point.x(), minX_, highX), std::clamp(point.y(), minY_, highY));
}

std::expected<CursorDisplayGeometry, CursorCoordinatorError> CursorDisplayGeometry::make(
    std::vector<CursorBounds> displays, std::int64_t primaryIndex) {
    if (displays.empty() || primaryIndex < 0 || static_cast<std::uint64_t>(primaryIndex) >= displays.size()) {
        return std::unexpected(CursorCoordinatorError::noDisplayGeometry);
    }
    return CursorDisplayGeometry(std::move(displays), primaryIndex);
}

CursorPoint CursorDisplayGeometry::clamped(const CursorPoint& point) const {
    for (const CursorBounds& display : displays_) {
        if (display.contains(point)) return point;
    }
    CursorPoint best = displays_.front().clamping(point);
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const CursorBounds& display : displays_) {
        const CursorPoint candidate = display.clamping(point);
        const double dx = candidate.x() - point.x();
        const double dy = candidate.y() - point.y();
        const double distance = dx * dx + dy * dy;
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace veltrin

std::size_t std::hash<veltrin::CursorPoint>::operator()(const veltrin::CursorPoint& point) const noexcept {
    // −0 and +0 are equal, so they must hash alike.
    return veltrin::hashValues(point.x() == 0 ? 0.0 : point.x(), point.y() == 0 ? 0.0 : point.y());
}

std::size_t std::hash<veltrin::CursorBounds>::operator()(const veltrin::CursorBounds& bounds) const noexcept {
    return veltrin::hashValues(bounds.minX(), bounds.minY(), bounds.width(), bounds.height());
}
